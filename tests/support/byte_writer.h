// Little-endian fields appended to a byte vector, for the tests that build binary
// structures by hand (dialog templates, shortcut files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline void Put16(std::vector<uint8_t>& bytes, uint16_t value)
{
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

inline void Put32(std::vector<uint8_t>& bytes, uint32_t value)
{
    Put16(bytes, uint16_t(value));
    Put16(bytes, uint16_t(value >> 16));
}

// Little-endian fields read and overwritten in place, for tests that damage such a
// structure one field at a time.
inline uint32_t Get16At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8;
}

inline uint32_t Get32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return Get16At(bytes, offset) | Get16At(bytes, offset + 2) << 16;
}

inline void Set16At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}

inline void Set32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    Set16At(bytes, offset, value & 0xFFFF);
    Set16At(bytes, offset + 2, value >> 16);
}

// Little-endian fields appended to a byte vector, for the tests that build binary
// structures by hand (dialog templates, shortcut files).
#pragma once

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

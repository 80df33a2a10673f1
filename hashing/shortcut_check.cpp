// Shell link files: the lengths of their parts, checked before the shell reads them.
#include "hashing/shortcut_check.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

// The layout of a shell link file: a header of 76 bytes with the link class, then, as its
// flags say, the item list (a 16-bit size, then items that each begin with their own
// 16-bit size, ended by an empty one) and the link information block (a 32-bit size, a
// header of at least 28 bytes, offsets into the block).
constexpr uint32_t LINK_HEADER_BYTES = 0x4C;
constexpr uint32_t LINK_FLAGS_OFFSET = 0x14;
constexpr uint32_t HAS_ITEM_LIST = 0x1;
constexpr uint32_t HAS_LINK_INFO = 0x2;
constexpr uint8_t LINK_CLASS[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t LINK_INFO_HEADER_BYTES = 0x1C;
constexpr uint32_t LINK_INFO_UNICODE_HEADER_BYTES = 0x24;
constexpr uint32_t VOLUME_ID_AND_LOCAL_PATH = 0x1;
constexpr uint32_t NETWORK_LINK = 0x2;
constexpr uint32_t VOLUME_ID_HEADER_BYTES = 0x10;
constexpr uint32_t NETWORK_LINK_HEADER_BYTES = 0x14;

// How much of the file is read for the checks: the item list has at most 64 KiB, and the
// link information that follows it is a few hundred bytes in any shortcut that is whole.
constexpr uint32_t CHECKED_BYTES = 1048576;

namespace {

// Bytes of one part, read only inside it.
struct Part {
    const uint8_t* bytes;
    size_t size;

    bool Has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    uint32_t U16(size_t offset) const
    {
        uint16_t value = 0;
        std::memcpy(&value, bytes + offset, sizeof(value));
        return value;
    }
    uint32_t U32(size_t offset) const
    {
        uint32_t value = 0;
        std::memcpy(&value, bytes + offset, sizeof(value));
        return value;
    }
    Part Sub(size_t offset, size_t count) const { return {bytes + offset, count}; }
};

// Items, each of at least its own size field, exactly filling the list before its end.
bool ItemListFits(const Part& list)
{
    size_t offset = 0;
    while (list.Has(offset, 2)) {
        uint32_t itemBytes = list.U16(offset);
        if (itemBytes == 0)
            return offset + 2 == list.size;
        if (itemBytes < 2 || !list.Has(offset, itemBytes))
            return false;
        offset += itemBytes;
    }
    return false;
}

// An offset of the link information that must point inside it; 0 means "none" only where
// the flags leave the part out.
bool PointsInside(const Part& part, uint32_t offset) { return offset >= LINK_INFO_HEADER_BYTES && offset < part.size; }

// A string that starts at `offset` and whose terminating NUL lies inside the part: units of
// one byte (the system code page) or two (UTF-16).
constexpr size_t ANSI_UNIT_BYTES = 1;
constexpr size_t UTF16_UNIT_BYTES = 2;
bool EndsInside(const Part& part, size_t offset, size_t unitBytes)
{
    for (size_t at = offset; part.Has(at, unitBytes); at += unitBytes) {
        if ((unitBytes == ANSI_UNIT_BYTES ? part.bytes[at] : part.U16(at)) == 0)
            return true;
    }
    return false;
}

// The volume's label: in the system code page, or, when its offset is 0x14, in UTF-16 at
// the offset that follows the header.
constexpr uint32_t VOLUME_LABEL_IS_UNICODE = 0x14;
bool VolumeFits(const Part& volume)
{
    uint32_t labelOffset = volume.U32(12);
    if (labelOffset != VOLUME_LABEL_IS_UNICODE)
        return EndsInside(volume, labelOffset, ANSI_UNIT_BYTES);
    return volume.Has(16, 4) && EndsInside(volume, volume.U32(16), UTF16_UNIT_BYTES);
}

// The share's name and, where the flags say there is one, the device's; both also in
// UTF-16 when the name's offset lies beyond the 0x14 bytes of the short header, which then
// holds their offsets too.
constexpr uint32_t VALID_DEVICE = 0x1;
constexpr uint32_t NETWORK_LINK_UNICODE_HEADER_BYTES = 0x1C;
bool NetworkLinkFits(const Part& network)
{
    uint32_t flags = network.U32(4);
    uint32_t nameOffset = network.U32(8);
    uint32_t deviceOffset = network.U32(12);
    bool hasDevice = flags & VALID_DEVICE;
    if (!EndsInside(network, nameOffset, ANSI_UNIT_BYTES) || deviceOffset >= network.size ||
        (hasDevice && !EndsInside(network, deviceOffset, ANSI_UNIT_BYTES)))
        return false;
    if (nameOffset <= NETWORK_LINK_HEADER_BYTES)
        return true;
    if (!network.Has(0, NETWORK_LINK_UNICODE_HEADER_BYTES))
        return false;
    uint32_t deviceOffsetUnicode = network.U32(24);
    return EndsInside(network, network.U32(20), UTF16_UNIT_BYTES) && deviceOffsetUnicode < network.size &&
           (!hasDevice || EndsInside(network, deviceOffsetUnicode, UTF16_UNIT_BYTES));
}

bool LinkInfoFits(const Part& info)
{
    if (!info.Has(0, LINK_INFO_HEADER_BYTES))
        return false;
    uint32_t headerBytes = info.U32(4);
    if (headerBytes < LINK_INFO_HEADER_BYTES || headerBytes > info.size)
        return false;
    uint32_t flags = info.U32(8);
    bool local = flags & VOLUME_ID_AND_LOCAL_PATH;
    if (local) {
        uint32_t volumeOffset = info.U32(12);
        uint32_t localPathOffset = info.U32(16);
        if (!PointsInside(info, volumeOffset) || !PointsInside(info, localPathOffset) ||
            !info.Has(volumeOffset, VOLUME_ID_HEADER_BYTES))
            return false;
        uint32_t volumeBytes = info.U32(volumeOffset);
        if (volumeBytes < VOLUME_ID_HEADER_BYTES || !info.Has(volumeOffset, volumeBytes) ||
            !VolumeFits(info.Sub(volumeOffset, volumeBytes)) ||
            !EndsInside(info, localPathOffset, ANSI_UNIT_BYTES))
            return false;
    }
    if (flags & NETWORK_LINK) {
        uint32_t networkOffset = info.U32(20);
        if (!PointsInside(info, networkOffset) || !info.Has(networkOffset, NETWORK_LINK_HEADER_BYTES))
            return false;
        uint32_t networkBytes = info.U32(networkOffset);
        if (networkBytes < NETWORK_LINK_HEADER_BYTES || !info.Has(networkOffset, networkBytes) ||
            !NetworkLinkFits(info.Sub(networkOffset, networkBytes)))
            return false;
    }
    if (!EndsInside(info, info.U32(24), ANSI_UNIT_BYTES))
        return false;
    if (headerBytes >= LINK_INFO_UNICODE_HEADER_BYTES) {
        uint32_t localPathOffsetUnicode = info.U32(28);
        if (localPathOffsetUnicode >= info.size ||
            (local && !EndsInside(info, localPathOffsetUnicode, UTF16_UNIT_BYTES)) ||
            !EndsInside(info, info.U32(32), UTF16_UNIT_BYTES))
            return false;
    }
    return true;
}

}  // namespace

bool ShortcutPartsFit(const uint8_t* bytes, size_t size)
{
    Part file = {bytes, size};
    if (!bytes || !file.Has(0, LINK_HEADER_BYTES) || file.U32(0) != LINK_HEADER_BYTES ||
        std::memcmp(bytes + 4, LINK_CLASS, sizeof(LINK_CLASS)) != 0)
        return false;
    uint32_t flags = file.U32(LINK_FLAGS_OFFSET);
    size_t offset = LINK_HEADER_BYTES;
    if (flags & HAS_ITEM_LIST) {
        if (!file.Has(offset, 2))
            return false;
        uint32_t listBytes = file.U16(offset);
        offset += 2;
        if (!file.Has(offset, listBytes) || !ItemListFits(file.Sub(offset, listBytes)))
            return false;
        offset += listBytes;
    }
    if (flags & HAS_LINK_INFO) {
        if (!file.Has(offset, 4))
            return false;
        uint32_t infoBytes = file.U32(offset);
        if (!file.Has(offset, infoBytes) || !LinkInfoFits(file.Sub(offset, infoBytes)))
            return false;
    }
    return true;
}

bool ShortcutFileLooksWhole(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool whole = false;
    DWORD sizeHigh = 0;
    DWORD size = GetFileSize(file, &sizeHigh);
    DWORD wanted = sizeHigh != 0 || size > CHECKED_BYTES ? CHECKED_BYTES : size;
    if (auto* bytes = static_cast<uint8_t*>(malloc(wanted ? wanted : 1))) {
        DWORD read = 0;
        whole = ReadFile(file, bytes, wanted, &read, nullptr) && ShortcutPartsFit(bytes, read);
        free(bytes);
    }
    CloseHandle(file);
    return whole;
}

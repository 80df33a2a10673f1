// Shell link files: which paths name one, the lengths of their parts, checked before the
// shell reads them, and their resolution through the shell's link object.
#include "hashing/shortcut.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/path_parts.h"

// The layout of a shell link file: a header of 76 bytes with the link class, then, as its
// flags say, the item list (a 16-bit size, then items that each begin with their own
// 16-bit size, ended by an empty one) and the link information block (a 32-bit size, a
// header of at least 28 bytes, offsets into the block). The fields are named as in the
// format's documentation ([MS-SHLLINK]); each `_AT` is where the field lies in its part.

// ShellLinkHeader.
constexpr uint32_t LINK_HEADER_BYTES = 0x4C;  // also the value of HeaderSize
constexpr size_t HEADER_SIZE_AT = 0x00;
constexpr size_t LINK_CLSID_AT = 0x04;
constexpr size_t LINK_FLAGS_AT = 0x14;
constexpr uint32_t HAS_LINK_TARGET_ID_LIST = 0x1;
constexpr uint32_t HAS_LINK_INFO = 0x2;
constexpr uint8_t LINK_CLSID[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkTargetIDList: IDListSize, then ItemIDs that each begin with their ItemIDSize, then a
// TerminalID of two zero bytes.
constexpr size_t ID_LIST_SIZE_BYTES = 2;
constexpr size_t ITEM_ID_SIZE_BYTES = 2;
constexpr size_t TERMINAL_ID_BYTES = 2;

// LinkInfo.
constexpr uint32_t LINK_INFO_HEADER_BYTES = 0x1C;
constexpr uint32_t LINK_INFO_UNICODE_HEADER_BYTES = 0x24;  // with the two Unicode offsets
constexpr size_t LINK_INFO_SIZE_AT = 0;
constexpr size_t LINK_INFO_HEADER_SIZE_AT = 4;
constexpr size_t LINK_INFO_FLAGS_AT = 8;
constexpr size_t VOLUME_ID_OFFSET_AT = 12;
constexpr size_t LOCAL_BASE_PATH_OFFSET_AT = 16;
constexpr size_t COMMON_NETWORK_RELATIVE_LINK_OFFSET_AT = 20;
constexpr size_t COMMON_PATH_SUFFIX_OFFSET_AT = 24;
constexpr size_t LOCAL_BASE_PATH_OFFSET_UNICODE_AT = 28;
constexpr size_t COMMON_PATH_SUFFIX_OFFSET_UNICODE_AT = 32;
constexpr uint32_t VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1;
constexpr uint32_t COMMON_NETWORK_RELATIVE_LINK_AND_PATH_SUFFIX = 0x2;

// VolumeID.
constexpr uint32_t VOLUME_ID_HEADER_BYTES = 0x10;
constexpr size_t VOLUME_ID_SIZE_AT = 0;
constexpr size_t VOLUME_LABEL_OFFSET_AT = 12;
constexpr size_t VOLUME_LABEL_OFFSET_UNICODE_AT = 16;

// CommonNetworkRelativeLink.
constexpr uint32_t NETWORK_LINK_HEADER_BYTES = 0x14;
constexpr uint32_t NETWORK_LINK_UNICODE_HEADER_BYTES = 0x1C;  // with the two Unicode offsets
constexpr size_t COMMON_NETWORK_RELATIVE_LINK_SIZE_AT = 0;
constexpr size_t COMMON_NETWORK_RELATIVE_LINK_FLAGS_AT = 4;
constexpr size_t NET_NAME_OFFSET_AT = 8;
constexpr size_t DEVICE_NAME_OFFSET_AT = 12;
constexpr size_t NET_NAME_OFFSET_UNICODE_AT = 20;
constexpr size_t DEVICE_NAME_OFFSET_UNICODE_AT = 24;
constexpr uint32_t VALID_DEVICE = 0x1;

// How much of the file is read for the checks: the item list has at most 64 KiB, and the
// link information that follows it is a few hundred bytes in any shortcut that is whole.
constexpr uint32_t CHECKED_BYTES = 1048576;

namespace {

// Bytes of one part, read only inside it.
struct Part {
    const uint8_t* bytes;
    size_t size;

    bool Has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    bool HasU16(size_t offset) const { return Has(offset, sizeof(uint16_t)); }
    bool HasU32(size_t offset) const { return Has(offset, sizeof(uint32_t)); }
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
    while (list.Has(offset, ITEM_ID_SIZE_BYTES)) {
        uint32_t itemBytes = list.U16(offset);
        if (itemBytes == 0)
            return offset + TERMINAL_ID_BYTES == list.size;
        if (itemBytes < ITEM_ID_SIZE_BYTES || !list.Has(offset, itemBytes))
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

// The volume's label: in the system code page, or, when VolumeLabelOffset is 0x14, in
// UTF-16 at VolumeLabelOffsetUnicode, the field that then follows the header.
constexpr uint32_t VOLUME_LABEL_IS_UNICODE = 0x14;
bool VolumeFits(const Part& volume)
{
    uint32_t labelOffset = volume.U32(VOLUME_LABEL_OFFSET_AT);
    if (labelOffset != VOLUME_LABEL_IS_UNICODE)
        return EndsInside(volume, labelOffset, ANSI_UNIT_BYTES);
    return volume.HasU32(VOLUME_LABEL_OFFSET_UNICODE_AT) &&
           EndsInside(volume, volume.U32(VOLUME_LABEL_OFFSET_UNICODE_AT), UTF16_UNIT_BYTES);
}

// The share's name and, where the flags say there is one, the device's; both also in
// UTF-16 when NetNameOffset lies beyond the 0x14 bytes of the short header, which then
// holds their offsets too.
bool NetworkLinkFits(const Part& network)
{
    uint32_t flags = network.U32(COMMON_NETWORK_RELATIVE_LINK_FLAGS_AT);
    uint32_t nameOffset = network.U32(NET_NAME_OFFSET_AT);
    uint32_t deviceOffset = network.U32(DEVICE_NAME_OFFSET_AT);
    bool hasDevice = flags & VALID_DEVICE;
    if (!EndsInside(network, nameOffset, ANSI_UNIT_BYTES) || deviceOffset >= network.size ||
        (hasDevice && !EndsInside(network, deviceOffset, ANSI_UNIT_BYTES)))
        return false;
    if (nameOffset <= NETWORK_LINK_HEADER_BYTES)
        return true;
    if (!network.Has(0, NETWORK_LINK_UNICODE_HEADER_BYTES))
        return false;
    uint32_t deviceOffsetUnicode = network.U32(DEVICE_NAME_OFFSET_UNICODE_AT);
    return EndsInside(network, network.U32(NET_NAME_OFFSET_UNICODE_AT), UTF16_UNIT_BYTES) &&
           deviceOffsetUnicode < network.size &&
           (!hasDevice || EndsInside(network, deviceOffsetUnicode, UTF16_UNIT_BYTES));
}

bool LinkInfoFits(const Part& info)
{
    if (!info.Has(0, LINK_INFO_HEADER_BYTES))
        return false;
    uint32_t headerBytes = info.U32(LINK_INFO_HEADER_SIZE_AT);
    if (headerBytes < LINK_INFO_HEADER_BYTES || headerBytes > info.size)
        return false;
    uint32_t flags = info.U32(LINK_INFO_FLAGS_AT);
    bool local = flags & VOLUME_ID_AND_LOCAL_BASE_PATH;
    if (local) {
        uint32_t volumeOffset = info.U32(VOLUME_ID_OFFSET_AT);
        uint32_t localPathOffset = info.U32(LOCAL_BASE_PATH_OFFSET_AT);
        if (!PointsInside(info, volumeOffset) || !PointsInside(info, localPathOffset) ||
            !info.Has(volumeOffset, VOLUME_ID_HEADER_BYTES))
            return false;
        uint32_t volumeBytes = info.U32(volumeOffset + VOLUME_ID_SIZE_AT);
        if (volumeBytes < VOLUME_ID_HEADER_BYTES || !info.Has(volumeOffset, volumeBytes) ||
            !VolumeFits(info.Sub(volumeOffset, volumeBytes)) ||
            !EndsInside(info, localPathOffset, ANSI_UNIT_BYTES))
            return false;
    }
    if (flags & COMMON_NETWORK_RELATIVE_LINK_AND_PATH_SUFFIX) {
        uint32_t networkOffset = info.U32(COMMON_NETWORK_RELATIVE_LINK_OFFSET_AT);
        if (!PointsInside(info, networkOffset) || !info.Has(networkOffset, NETWORK_LINK_HEADER_BYTES))
            return false;
        uint32_t networkBytes = info.U32(networkOffset + COMMON_NETWORK_RELATIVE_LINK_SIZE_AT);
        if (networkBytes < NETWORK_LINK_HEADER_BYTES || !info.Has(networkOffset, networkBytes) ||
            !NetworkLinkFits(info.Sub(networkOffset, networkBytes)))
            return false;
    }
    if (!EndsInside(info, info.U32(COMMON_PATH_SUFFIX_OFFSET_AT), ANSI_UNIT_BYTES))
        return false;
    if (headerBytes >= LINK_INFO_UNICODE_HEADER_BYTES) {
        uint32_t localPathOffsetUnicode = info.U32(LOCAL_BASE_PATH_OFFSET_UNICODE_AT);
        if (localPathOffsetUnicode >= info.size ||
            (local && !EndsInside(info, localPathOffsetUnicode, UTF16_UNIT_BYTES)) ||
            !EndsInside(info, info.U32(COMMON_PATH_SUFFIX_OFFSET_UNICODE_AT), UTF16_UNIT_BYTES))
            return false;
    }
    return true;
}

}  // namespace

bool ShortcutPartsFit(const uint8_t* bytes, size_t size)
{
    Part file = {bytes, size};
    if (!bytes || !file.Has(0, LINK_HEADER_BYTES) || file.U32(HEADER_SIZE_AT) != LINK_HEADER_BYTES ||
        std::memcmp(bytes + LINK_CLSID_AT, LINK_CLSID, sizeof(LINK_CLSID)) != 0)
        return false;
    uint32_t flags = file.U32(LINK_FLAGS_AT);
    size_t offset = LINK_HEADER_BYTES;
    if (flags & HAS_LINK_TARGET_ID_LIST) {
        if (!file.Has(offset, ID_LIST_SIZE_BYTES))
            return false;
        uint32_t listBytes = file.U16(offset);
        offset += ID_LIST_SIZE_BYTES;
        if (!file.Has(offset, listBytes) || !ItemListFits(file.Sub(offset, listBytes)))
            return false;
        offset += listBytes;
    }
    if (flags & HAS_LINK_INFO) {
        if (!file.HasU32(offset + LINK_INFO_SIZE_AT))
            return false;
        uint32_t infoBytes = file.U32(offset + LINK_INFO_SIZE_AT);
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

int IsShortcutPath(const wchar_t* path)
{
    // The extension runs from the last dot of the last component to the end, so the
    // path's own tail is the extension; one that would not fit the splitter's 256
    // characters cannot be ".lnk" anyway.
    PathParts parts = SplitPath(path);
    if (parts.end - parts.extensionStart >= TEXT_CHARS)
        return 0;
    return lstrcmpiW(path + parts.extensionStart, L".lnk") == 0 ? 1 : 0;
}

// GetPath is documented to hand back at most MAX_PATH characters, so a longer target can
// come back cut without a word, and a cut path can name another file. The link's item
// list holds the whole target: its parsing name says whether the target fits the path
// buffer. When the link has no item list, or the name cannot be had, GetPath's answer
// stands.
static bool TargetIsTooLong(IShellLinkW* link)
{
    PIDLIST_ABSOLUTE item = nullptr;
    if (link->GetIDList(&item) != S_OK || !item)
        return false;
    bool tooLong = false;
    IShellFolder* desktop = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop))) {
        STRRET name = {};
        wchar_t* text = nullptr;
        if (SUCCEEDED(desktop->GetDisplayNameOf(item, SHGDN_FORPARSING, &name)) &&
            SUCCEEDED(StrRetToStrW(&name, item, &text))) {
            tooLong = lstrlenW(text) >= int(PATH_CHARS);
            CoTaskMemFree(text);
        }
        desktop->Release();
    }
    CoTaskMemFree(item);
    return tooLong;
}

HRESULT ResolveShortcut(HWND owner, const wchar_t* path, wchar_t* target)
{
    target[0] = L'\0';
    IShellLinkW* link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link));
    if (FAILED(result))
        return result;

    IPersistFile* file = nullptr;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result))
        result = file->Load(path, STGM_READ);
    // SLR_NO_UI alone: never a dialog, and no time-out of our own in the high word.
    if (SUCCEEDED(result))
        result = link->Resolve(owner, SLR_NO_UI);
    // One character more than the path buffer holds, so that a target cut to the room it
    // is given fills the extra character and is refused, never taken as another path.
    wchar_t resolved[PATH_CHARS + 1] = {};
    if (SUCCEEDED(result))
        result = link->GetPath(resolved, PATH_CHARS + 1, nullptr, SLGP_UNCPRIORITY);
    if (SUCCEEDED(result) && (lstrlenW(resolved) >= int(PATH_CHARS) || TargetIsTooLong(link)))
        result = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (SUCCEEDED(result))
        lstrcpynW(target, resolved, PATH_CHARS);

    if (file)
        file->Release();
    link->Release();
    return result;
}

void ReplaceShortcutWithTarget(HWND owner, wchar_t* path)
{
    // A shortcut whose parts do not fit in it is never given to the shell to parse.
    wchar_t target[PATH_CHARS];
    if (IsShortcutPath(path) && ShortcutFileLooksWhole(path) && SUCCEEDED(ResolveShortcut(owner, path, target)))
        lstrcpynW(path, target, PATH_CHARS);
}

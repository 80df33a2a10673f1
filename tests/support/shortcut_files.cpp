// Shortcut files written byte by byte, and one to a shell item with no file-system path.
#include "tests/support/shortcut_files.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "tests/support/byte_writer.h"
#include "tests/support/test_helpers.h"

std::vector<uint8_t> ShortcutBytesTo(const std::string& localPath)
{
    std::vector<uint8_t> bytes;
    const uint8_t linkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    constexpr uint32_t HAS_LINK_INFO = 0x2;
    Put32(bytes, 0x4C);
    bytes.insert(bytes.end(), linkClsid, linkClsid + 16);
    Put32(bytes, HAS_LINK_INFO);
    Put32(bytes, FILE_ATTRIBUTE_NORMAL);
    bytes.resize(bytes.size() + 3 * 8 + 4 + 4);  // three times, file size, icon index
    Put32(bytes, SW_SHOWNORMAL);
    bytes.resize(0x4C);  // hot key and reserved fields

    constexpr uint32_t INFO_HEADER = 0x1C;
    constexpr uint32_t VOLUME_BYTES = 0x11;  // fixed part and an empty label
    const uint32_t pathOffset = INFO_HEADER + VOLUME_BYTES;
    const uint32_t suffixOffset = pathOffset + uint32_t(localPath.size()) + 1;
    Put32(bytes, suffixOffset + 1);  // the whole link information
    Put32(bytes, INFO_HEADER);
    Put32(bytes, 1);  // a volume and a local base path
    Put32(bytes, INFO_HEADER);
    Put32(bytes, pathOffset);
    Put32(bytes, 0);  // no network location
    Put32(bytes, suffixOffset);
    Put32(bytes, VOLUME_BYTES);
    Put32(bytes, DRIVE_FIXED);
    Put32(bytes, 0x12345678);
    Put32(bytes, 0x10);
    bytes.push_back(0);
    bytes.insert(bytes.end(), localPath.begin(), localPath.end());
    bytes.push_back(0);
    bytes.push_back(0);  // empty common path suffix
    Put32(bytes, 0);            // no extra data
    return bytes;
}

bool WriteLinkFile(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return true;
}

HRESULT SaveShortcutToVirtualFolder(const std::wstring& linkPath)
{
    PIDLIST_ABSOLUTE item = nullptr;
    HRESULT result = SHGetSpecialFolderLocation(nullptr, CSIDL_CONTROLS, &item);
    if (FAILED(result))
        return result;
    result = SaveShortcut(linkPath, [&](IShellLinkW* link) { return link->SetIDList(item); });
    CoTaskMemFree(item);
    return result;
}

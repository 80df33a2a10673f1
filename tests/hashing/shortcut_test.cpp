// Shortcuts: which paths name one; the look at a shortcut's parts before the shell reads
// it, where a shortcut the shell itself saved passes, and each size or offset made to point
// outside its part fails it, as does the damaged fixture whose link information sends the
// shell's parser outside the file; in a link information block that has every string, each string that runs to the end of
// its part without its terminator fails it too. Each input lies in a block of exactly its
// size, against an inaccessible page, so that a read past its end faults. Last, what the
// shell answers for each kind of shortcut when it resolves one.
#include "hashing/shortcut.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "tests/support/byte_writer.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/reference_digests.h"
#include "tests/support/shortcut_files.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_text.h"

namespace {

constexpr size_t ITEM_LIST = 0x4C;  // the item list's size, right after the header

// The check on a copy of `bytes` that ends where an inaccessible page begins.
bool PartsFitInExactBlock(const std::vector<uint8_t>& bytes)
{
    static GuardedPages pages(1);
    if (bytes.size() > pages.Capacity()) {
        ADD_FAILURE() << "an input of " << bytes.size() << " bytes does not fit the guarded block";
        return false;
    }
    uint8_t* block = pages.EndAligned(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block);
    return ShortcutPartsFit(block, bytes.size());
}

// ---- A shortcut whose link information has every string, built by hand ----

enum LinkString {
    NO_STRING,
    LOCAL_BASE_PATH,
    COMMON_PATH_SUFFIX,
    LOCAL_BASE_PATH_UNICODE,
    COMMON_PATH_SUFFIX_UNICODE,
    VOLUME_LABEL,
    VOLUME_LABEL_UNICODE,
    NET_NAME,
    DEVICE_NAME,
    NET_NAME_UNICODE,
    DEVICE_NAME_UNICODE,
};

std::vector<uint8_t> Ansi(const char* text)
{
    return std::vector<uint8_t>(text, text + strlen(text) + 1);
}

std::vector<uint8_t> Utf16(const wchar_t* text)
{
    std::vector<uint8_t> bytes;
    for (const wchar_t* unit = text;; ++unit) {
        Put16(bytes, uint16_t(*unit));
        if (*unit == 0)
            return bytes;
    }
}

// What a part holds after its header: a string (with its terminator) or a part of its own.
struct Item {
    LinkString name;  // NO_STRING for a part
    size_t slot;      // where its offset goes in the header
    std::vector<uint8_t> bytes;
    size_t terminatorBytes;  // 0 for a part
};

// A part: its header, its items each at the offset written in its slot, its size at offset
// 0. The `unterminated` string comes last, without its terminator, so that it runs to the
// end of the part.
std::vector<uint8_t> MakePart(std::vector<uint8_t> part, std::vector<Item> items, LinkString unterminated)
{
    std::stable_partition(items.begin(), items.end(), [&](const Item& item) { return item.name != unterminated; });
    for (const Item& item : items) {
        Set32At(part, item.slot, uint32_t(part.size()));
        size_t kept = item.bytes.size() - (item.name == unterminated ? item.terminatorBytes : 0);
        part.insert(part.end(), item.bytes.begin(), item.bytes.begin() + kept);
    }
    Set32At(part, 0, uint32_t(part.size()));
    return part;
}

struct LinkLayout {
    bool unicodeLabel = true;    // the volume label in UTF-16 (label offset 0x14)
    bool unicodeNames = true;    // the share's names also in UTF-16 (NetNameOffset above 0x14)
    bool validDevice = true;     // a device name, flagged ValidDevice
};

constexpr size_t LINK_INFO = 0x4C;  // with no item list, the link information follows the header

std::vector<uint8_t> MakeShortcut(const LinkLayout& layout, LinkString unterminated)
{
    std::vector<uint8_t> volumeHeader(layout.unicodeLabel ? 0x14 : 0x10);
    Set32At(volumeHeader, 4, DRIVE_FIXED);
    std::vector<Item> volumeItems;
    if (layout.unicodeLabel) {
        Set32At(volumeHeader, 12, 0x14);
        volumeItems.push_back({VOLUME_LABEL_UNICODE, 16, Utf16(L"データ"), 2});
    } else {
        volumeItems.push_back({VOLUME_LABEL, 12, Ansi("DATA"), 1});
    }
    std::vector<uint8_t> networkHeader(layout.unicodeNames ? 0x1C : 0x14);
    Set32At(networkHeader, 4, layout.validDevice ? 0x3 : 0x2);  // ValidDevice, ValidNetType
    Set32At(networkHeader, 16, 0x00020000);  // WNNC_NET_LANMAN
    std::vector<Item> networkItems = {{NET_NAME, 8, Ansi("\\\\SERVER\\SHARE"), 1}};
    if (layout.validDevice)
        networkItems.push_back({DEVICE_NAME, 12, Ansi("Z:"), 1});
    if (layout.unicodeNames) {
        networkItems.push_back({NET_NAME_UNICODE, 20, Utf16(L"\\\\SERVER\\共有"), 2});
        if (layout.validDevice)
            networkItems.push_back({DEVICE_NAME_UNICODE, 24, Utf16(L"Z:"), 2});
    }
    std::vector<uint8_t> infoHeader(0x24);
    Set32At(infoHeader, 4, 0x24);
    Set32At(infoHeader, 8, 0x3);  // VolumeIDAndLocalBasePath, CommonNetworkRelativeLinkAndPathSuffix
    std::vector<uint8_t> info = MakePart(infoHeader,
        {
            {NO_STRING, 12, MakePart(volumeHeader, volumeItems, unterminated), 0},
            {LOCAL_BASE_PATH, 16, Ansi("C:\\DATA\\"), 1},
            {NO_STRING, 20, MakePart(networkHeader, networkItems, unterminated), 0},
            {COMMON_PATH_SUFFIX, 24, Ansi("FILE.BIN"), 1},
            {LOCAL_BASE_PATH_UNICODE, 28, Utf16(L"C:\\データ\\"), 2},
            {COMMON_PATH_SUFFIX_UNICODE, 32, Utf16(L"ファイル.bin"), 2},
        },
        unterminated);
    std::vector<uint8_t> shortcut(LINK_INFO + info.size());
    Set32At(shortcut, 0, 0x4C);
    const uint8_t linkClass[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::copy(std::begin(linkClass), std::end(linkClass), shortcut.begin() + 4);
    Set32At(shortcut, 0x14, 0x2 | 0x80);  // HasLinkInfo, IsUnicode
    std::copy(info.begin(), info.end(), shortcut.begin() + LINK_INFO);
    return shortcut;
}

// Where the share's part lies in a shortcut that MakeShortcut made.
size_t NetworkLinkAt(const std::vector<uint8_t>& shortcut)
{
    return LINK_INFO + Get32At(shortcut, LINK_INFO + 20);
}

class ShortcutTest : public testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    TempFolder folder;
};

// The shell is handed a window to own any user interface it would show; none is asked for.
class ResolveShortcutTest : public ShortcutTest {
protected:
    void SetUp() override
    {
        window = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        if (window)
            DestroyWindow(window);
    }
    HWND window = nullptr;
};

}  // namespace

TEST_F(ShortcutTest, SavedShortcutPassesAndEachPartPointingOutsideFails)
{
    const std::wstring target = folder.WritePatternFile(L"target.bin", 100);
    const std::wstring link = folder.File(L"saved.lnk");
    ASSERT_TRUE(SUCCEEDED(SaveShortcut(link, target)));
    const std::vector<uint8_t> saved = FileBytes(link);
    ASSERT_TRUE(PartsFitInExactBlock(saved)) << "a shortcut the shell saved";
    EXPECT_TRUE(ShortcutFileLooksWhole(link.c_str()));
    const uint32_t flags = Get32At(saved, 0x14);
    ASSERT_TRUE(flags & 0x1) << "the saved shortcut has an item list";
    ASSERT_TRUE(flags & 0x2) << "the saved shortcut has link information";
    const size_t info = ITEM_LIST + 2 + Get16At(saved, ITEM_LIST);
    const size_t volume = info + Get32At(saved, info + 12);

    using Change = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* name;
        Change change;
    } rows[] = {
        {"header size not 76", [](auto& b) { Set32At(b, 0, 0x4D); }},
        {"not the link class", [](auto& b) { b[4] ^= 1; }},
        {"cut inside the header", [](auto& b) { b.resize(0x40); }},
        {"item list longer than the file", [](auto& b) { Set16At(b, ITEM_LIST, 0xFFFF); }},
        {"item list one byte longer", [](auto& b) { Set16At(b, ITEM_LIST, Get16At(b, ITEM_LIST) + 1); }},
        {"first item of one byte", [](auto& b) { Set16At(b, ITEM_LIST + 2, 1); }},
        {"first item running past the list", [](auto& b) { Set16At(b, ITEM_LIST + 2, Get16At(b, ITEM_LIST) + 2); }},
        {"link information longer than the file", [=](auto& b) { Set32At(b, info, 0x7FFFFFFF); }},
        {"link information header longer than it", [=](auto& b) { Set32At(b, info + 4, Get32At(b, info) + 1); }},
        {"volume offset outside", [=](auto& b) { Set32At(b, info + 12, Get32At(b, info)); }},
        {"local path offset outside", [=](auto& b) { Set32At(b, info + 16, Get32At(b, info) + 100); }},
        {"volume size beyond the link information", [=](auto& b) { Set32At(b, volume, 0xEB864B11); }},
        {"volume label offset outside the volume", [=](auto& b) { Set32At(b, volume + 12, Get32At(b, volume)); }},
        {"path suffix offset outside", [=](auto& b) { Set32At(b, info + 24, Get32At(b, info)); }},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> bytes = saved;
        row.change(bytes);
        EXPECT_FALSE(PartsFitInExactBlock(bytes)) << row.name;
    }

    // The damaged fixture: its volume size lies far beyond its block.
    const std::wstring damaged = WindowsPathOfHostPath(SUMBRIGHT_FIXTURES_DIR "/bad_linkinfo.lnk");
    EXPECT_FALSE(ShortcutFileLooksWhole(damaged.c_str())) << "bad_linkinfo.lnk";
    EXPECT_FALSE(ShortcutFileLooksWhole(folder.File(L"missing.lnk").c_str())) << "no file";
}

// Every string of the link information must end inside its part, and the share's Unicode
// offsets, present when NetNameOffset lies beyond 0x14, must point inside it.
TEST(ShortcutStrings, EachStringEndsInsideItsPart)
{
    using Change = std::function<void(std::vector<uint8_t>&)>;
    const Change none = [](auto&) {};
    const LinkLayout every;
    const struct {
        const char* name;
        LinkLayout layout;
        LinkString unterminated;
        Change change;
        bool fits;
    } rows[] = {
        {"every string ends inside its part", every, NO_STRING, none, true},
        {"the volume label in the system code page", {false, true, true}, NO_STRING, none, true},
        {"the share's names without their UTF-16 forms", {true, false, true}, NO_STRING, none, true},
        {"no device: its offsets are 0 and not read", {true, true, false}, NO_STRING, none, true},
        {"LocalBasePath runs to the end", every, LOCAL_BASE_PATH, none, false},
        {"CommonPathSuffix runs to the end", every, COMMON_PATH_SUFFIX, none, false},
        {"LocalBasePathUnicode runs to the end", every, LOCAL_BASE_PATH_UNICODE, none, false},
        {"CommonPathSuffixUnicode runs to the end", every, COMMON_PATH_SUFFIX_UNICODE, none, false},
        {"VolumeLabel runs to the end of the volume", {false, true, true}, VOLUME_LABEL, none, false},
        {"VolumeLabelUnicode runs to the end of the volume", every, VOLUME_LABEL_UNICODE, none, false},
        {"NetName runs to the end of the share's part", every, NET_NAME, none, false},
        {"DeviceName runs to the end of the share's part", every, DEVICE_NAME, none, false},
        {"NetNameUnicode runs to the end of the share's part", every, NET_NAME_UNICODE, none, false},
        {"DeviceNameUnicode runs to the end of the share's part", every, DEVICE_NAME_UNICODE, none, false},
        {"NetNameOffsetUnicode 0xFFFFFF00", every, NO_STRING,
         [](auto& b) { Set32At(b, NetworkLinkAt(b) + 20, 0xFFFFFF00); }, false},
        {"DeviceNameOffsetUnicode 0xFFFFFF00", every, NO_STRING,
         [](auto& b) { Set32At(b, NetworkLinkAt(b) + 24, 0xFFFFFF00); }, false},
        {"DeviceNameOffsetUnicode 0xFFFFFF00 with no device", {true, true, false}, NO_STRING,
         [](auto& b) { Set32At(b, NetworkLinkAt(b) + 24, 0xFFFFFF00); }, false},
        {"NetNameOffsetUnicode at the share's part's end", every, NO_STRING,
         [](auto& b) { Set32At(b, NetworkLinkAt(b) + 20, Get32At(b, NetworkLinkAt(b))); }, false},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> bytes = MakeShortcut(row.layout, row.unterminated);
        row.change(bytes);
        EXPECT_EQ(PartsFitInExactBlock(bytes), row.fits) << row.name;
    }
}

TEST(IsShortcutPathTest, ExtensionOfTheLastComponentInAnyCase)
{
    struct Row {
        std::wstring path;
        int shortcut;
    };
    const Row rows[] = {
        {L"C:\\links\\file.lnk", 1},
        {L"C:\\links\\FILE.LNK", 1},
        {L"C:\\links\\File.Lnk", 1},
        {L"file.lNk", 1},
        {L"C:file.lnk", 1},
        {L"D:/forward/slashes.lnk", 1},
        {L"\\\\server\\share\\s.lnk", 1},
        {L"C:\\links\\archive.txt.lnk", 1},
        {L"C:\\links\\.lnk", 1},
        {L"C:\\links\\x.lnk.txt", 0},
        {L"C:\\links\\lnk", 0},
        {L"C:\\links\\xlnk", 0},
        {L"C:\\links\\x.lnkk", 0},
        {L"C:\\links\\x.ln", 0},
        {L"C:\\links\\x.lnk.", 0},
        {L"C:\\links\\x.lnk ", 0},
        {L"C:\\folder.lnk\\file", 0},
        {L"C:\\folder.lnk\\", 0},
        {L"", 0},
        {L"C:\\links\\x." + std::wstring(300, L'a'), 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsShortcutPath(row.path.c_str()), row.shortcut) << Utf8(row.path.substr(0, 40));
}

// What the shell answers for each kind of shortcut, seen through ResolveShortcut. Wine's
// Resolve with SLR_NO_UI checks nothing on disk: a target that has gone comes back as the
// path it had, with success.
TEST_F(ResolveShortcutTest, GivesTheTargetOnlyOnSuccess)
{
    const std::wstring target = folder.WritePatternFile(L"target.bin", 10);
    const std::wstring gone = folder.WritePatternFile(L"gone.bin", 10);
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"file.lnk"), target));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"folder.lnk"), folder.Path()));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"gone.lnk"), gone));
    ASSERT_TRUE(DeleteFileW(gone.c_str()));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcutToVirtualFolder(folder.File(L"virtual.lnk")));
    ASSERT_TRUE(WriteLinkFile(folder.File(L"garbage.lnk"), PatternBytes(0, 300)));
    const std::wstring tooLong = folder.File(std::wstring(250, L'z') + L"\\" + std::wstring(40, L'y'));
    ASSERT_TRUE(WriteLinkFile(folder.File(L"toolong.lnk"), ShortcutBytesTo(Utf8(tooLong))));
    ASSERT_TRUE(WriteLinkFile(folder.File(L"written.lnk"), ShortcutBytesTo(Utf8(target))));

    constexpr HRESULT ANY_FAILURE = E_FAIL;  // the shell's codes for a bad link file vary
    struct Row {
        const char* name;
        std::wstring link;
        HRESULT result;  // S_OK, S_FALSE, or ANY_FAILURE
        std::wstring target;
    };
    const Row rows[] = {
        {"shortcut to a file", folder.File(L"file.lnk"), S_OK, target},
        {"shortcut to a file, written byte by byte", folder.File(L"written.lnk"), S_OK, target},
        {"shortcut to a folder", folder.File(L"folder.lnk"), S_OK, folder.Path()},
        {"target deleted after the shortcut was made", folder.File(L"gone.lnk"), S_OK, gone},
        {"shell item without a file-system path", folder.File(L"virtual.lnk"), S_FALSE, L""},
        {"garbage bytes", folder.File(L"garbage.lnk"), ANY_FAILURE, L""},
        {"target longer than the path buffer", folder.File(L"toolong.lnk"), ANY_FAILURE, L""},
        {"no such shortcut file", folder.File(L"missing.lnk"), ANY_FAILURE, L""},
    };
    for (const Row& row : rows) {
        wchar_t resolved[PATH_CHARS];
        wmemset(resolved, L'#', PATH_CHARS);
        HRESULT result = ResolveShortcut(window, row.link.c_str(), resolved);
        if (row.result == ANY_FAILURE)
            EXPECT_TRUE(FAILED(result)) << row.name << ": result " << std::hex << result;
        else
            EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(std::wstring(resolved), row.target) << row.name << ": target";
    }
}

// Drop handles as any process may send them: the blocks that hold a well-formed drop, and
// the handles that may be read or released.
#include "app/drop_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A DROPFILES header followed by `list` (UTF-16 units, every terminator written out), with
// the header's fields as given and `extraBytes` more bytes of zeros, or fewer when negative.
std::vector<uint8_t> Block(const std::wstring& list, DWORD pFiles = sizeof(DROPFILES), BOOL wide = TRUE,
                           int extraBytes = 0)
{
    std::vector<uint8_t> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    DROPFILES header = {};
    header.pFiles = pFiles;
    header.fWide = wide;
    std::memcpy(block.data(), &header, sizeof(header));
    std::memcpy(block.data() + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    block.resize(size_t(int(block.size()) + extraBytes));
    return block;
}

// The same with ANSI names: a header with fWide 0 and then `list`'s bytes.
std::vector<uint8_t> AnsiBlock(const std::string& list, int extraBytes = 0)
{
    std::vector<uint8_t> block(sizeof(DROPFILES) + list.size());
    DROPFILES header = {};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = FALSE;
    std::memcpy(block.data(), &header, sizeof(header));
    std::memcpy(block.data() + sizeof(DROPFILES), list.data(), list.size());
    block.resize(size_t(int(block.size()) + extraBytes));
    return block;
}

const std::wstring ONE_NAME(L"C:\\a.bin\0\0", 10);
const std::wstring TWO_NAMES(L"C:\\a.bin\0C:\\b\0\0", 15);

TEST(DropHandleTest, WellFormedBlocks)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> block;
        bool wellFormed;
    };
    const Row rows[] = {
        {"one name", Block(ONE_NAME), true},
        {"two names", Block(TWO_NAMES), true},
        {"no names: the list is one empty name", Block(std::wstring(1, L'\0')), true},
        {"room to spare after the list", Block(ONE_NAME, sizeof(DROPFILES), TRUE, 64), true},
        {"list at a later offset", Block(std::wstring(1, L'x') + ONE_NAME, sizeof(DROPFILES) + 2), true},
        {"list at the offset of a later empty name", Block(ONE_NAME + std::wstring(1, L'\0'),
                                                           DWORD(sizeof(DROPFILES) + ONE_NAME.size() * 2)), true},
        {"ANSI: one name", AnsiBlock(std::string("C:\\a.bin\0\0", 10)), true},
        {"ANSI: two names", AnsiBlock(std::string("C:\\a.bin\0C:\\b\0\0", 15)), true},
        {"ANSI: no names", AnsiBlock(std::string(1, '\0')), true},
        {"ANSI: name without its terminator", AnsiBlock("C:\\a.bin"), false},
        {"ANSI: name terminated, list not ended", AnsiBlock(std::string("C:\\a.bin\0", 9)), false},
        {"ANSI: empty, header only", AnsiBlock(""), false},
        {"offset inside the header", Block(ONE_NAME, 0), false},
        {"offset one short of the header", Block(ONE_NAME, sizeof(DROPFILES) - 1), false},
        {"offset at the block's end", Block(ONE_NAME, DWORD(sizeof(DROPFILES) + ONE_NAME.size() * 2)), false},
        {"offset far beyond the block", Block(ONE_NAME, 0x7FFFFFFF), false},
        {"name without its terminator", Block(L"C:\\a.bin"), false},
        {"name terminated, list not ended", Block(std::wstring(L"C:\\a.bin\0", 9)), false},
        {"last unit cut in half", Block(ONE_NAME, sizeof(DROPFILES), TRUE, -1), false},
        {"header only", Block(L""), false},
        {"shorter than the header", Block(L"", sizeof(DROPFILES), TRUE, -1), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsWellFormedDropBlock(row.block.data(), row.block.size()), row.wellFormed) << row.name;
    EXPECT_FALSE(IsWellFormedDropBlock(nullptr, 100)) << "no block";
}

HGLOBAL GlobalBlock(UINT flags, const std::vector<uint8_t>& bytes)
{
    HGLOBAL memory = GlobalAlloc(flags, bytes.size());
    if (memory) {
        std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
        GlobalUnlock(memory);
    }
    return memory;
}

// Global memory holding a drop is read and released; the same block elsewhere (as tools
// that fake a drop write it) is read and left alone; anything else is neither.
TEST(DropHandleTest, HandlesThatMayBeReadOrReleased)
{
    const std::vector<uint8_t> drop = Block(ONE_NAME);
    HGLOBAL moveable = GlobalBlock(GHND, drop);
    HGLOBAL fixed = GlobalBlock(GPTR, drop);
    // A block of a window record's size, as GPTR makes it: a valid handle, no drop.
    HGLOBAL record = GlobalAlloc(GPTR, 12);
    std::vector<uint8_t> cut = drop;
    cut.resize(cut.size() - 2);
    HGLOBAL tooShort = GlobalBlock(GPTR, cut);
    void* pages = VirtualAlloc(nullptr, drop.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_TRUE(moveable && fixed && record && tooShort && pages);
    std::memcpy(pages, drop.data(), drop.size());
    // The drop's last bytes at the very end of a committed page, so a read past them faults.
    auto* pageEnd = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pageEnd, nullptr);
    std::vector<uint8_t> unended = Block(std::wstring(L"C:\\a.bin\0", 9));
    std::memcpy(pageEnd + 4096 - unended.size(), unended.data(), unended.size());

    struct Row {
        const char* name;
        HDROP handle;
        DropHandleCheck expected;
    };
    const Row rows[] = {
        {"moveable global drop", HDROP(moveable), {true, true}},
        {"fixed global drop", HDROP(fixed), {true, true}},
        {"drop written into committed pages", HDROP(pages), {true, false}},
        {"global block of a window record's size", HDROP(record), {false, false}},
        {"global block too short for its list", HDROP(tooShort), {false, false}},
        {"unended list against the end of its pages", HDROP(pageEnd + 4096 - unended.size()), {false, false}},
        {"handle 0", HDROP(nullptr), {false, false}},
        {"handle 1", HDROP(1), {false, false}},
        {"handle 0xFFFFFFFF", HDROP(~uintptr_t(0)), {false, false}},
    };
    for (const Row& row : rows) {
        DropHandleCheck check = CheckDropHandle(row.handle);
        EXPECT_EQ(check.wellFormed, row.expected.wellFormed) << row.name << ": well formed";
        EXPECT_EQ(check.releasable, row.expected.releasable) << row.name << ": releasable";
    }

    // Only what was releasable is gone afterwards.
    uint32_t recordBytes = uint32_t(GlobalSize(record));
    for (const Row& row : rows)
        ReleaseDropHandle(row.handle);
    EXPECT_EQ(GlobalSize(record), recordBytes) << "the record-sized block was released";
    EXPECT_NE(GlobalSize(tooShort), 0u) << "the block too short for its list was released";
    EXPECT_EQ(std::memcmp(pages, drop.data(), drop.size()), 0) << "the drop in committed pages was touched";
    GlobalFree(record);
    GlobalFree(tooShort);
    VirtualFree(pages, 0, MEM_RELEASE);
    VirtualFree(pageEnd, 0, MEM_RELEASE);
}

}  // namespace

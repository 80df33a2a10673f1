// The look at a shortcut's parts before the shell reads it: a shortcut the shell itself
// saved passes, and each size or offset made to point outside its part fails it, as does
// the damaged shortcut the shell's parser faulted on.
#include "hashing/shortcut_check.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"

namespace {

// Each damage case starts from a shortcut the shell has just written, so the test first reads that
// file's own sizes and offsets and builds its edits on them. The saved bytes must pass before any
// edit is tried, or a refusal would prove nothing. The table then goes through the check on a
// buffer, while the last two cases go through the check that opens a file by path.
constexpr size_t ITEM_LIST = 0x4C;  // the item list's size, right after the header

class ShortcutCheckTest : public testing::Test {
protected:
    // Shell links are COM objects, so the thread joins an apartment before the first test of the
    // suite and leaves it after the last.
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    TempFolder folder;
};

}  // namespace

TEST_F(ShortcutCheckTest, SavedShortcutPassesAndEachPartPointingOutsideFails)
{
    const std::wstring target = folder.WritePatternFile(L"target.bin", 100);
    const std::wstring link = folder.File(L"saved.lnk");
    ASSERT_TRUE(SUCCEEDED(SaveShortcut(link, target)));
    const std::vector<uint8_t> saved = FileBytes(link);
    ASSERT_TRUE(ShortcutPartsFit(saved.data(), saved.size())) << "a shortcut the shell saved";
    EXPECT_TRUE(ShortcutFileLooksWhole(link.c_str()));
    const uint32_t flags = Get32At(saved, 0x14);
    ASSERT_TRUE(flags & 0x1) << "the saved shortcut has an item list";
    ASSERT_TRUE(flags & 0x2) << "the saved shortcut has link information";
    // The list's size field does not count its own two bytes. A list of 0x50 bytes puts the link
    // information at 0x4C + 2 + 0x50 = 0x9E.
    const size_t info = ITEM_LIST + 2 + Get16At(saved, ITEM_LIST);
    // This offset counts from the start of the link information, not of the file.
    const size_t volume = info + Get32At(saved, info + 12);

    using Change = std::function<void(std::vector<uint8_t>&)>;
    // An offset equal to its block's size is the smallest one that lies outside, so several rows
    // use exactly that value.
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
        // A fresh copy for each row keeps one row's damage from causing the refusal of the next.
        std::vector<uint8_t> bytes = saved;
        row.change(bytes);
        EXPECT_FALSE(ShortcutPartsFit(bytes.data(), bytes.size())) << row.name;
    }

    // The shortcut found from outside: its volume size lies far beyond its block.
    const std::wstring damaged = WindowsPathOfHostPath(SUMBRIGHT_FIXTURES_DIR "/bad_idlist.lnk");
    EXPECT_FALSE(ShortcutFileLooksWhole(damaged.c_str())) << "bad_idlist.lnk";
    EXPECT_FALSE(ShortcutFileLooksWhole(folder.File(L"missing.lnk").c_str())) << "no file";
}

// The built program, started as a user or a second start would start it, and watched
// from this process: what its window shows, what a second start forwards, how it ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hashing/hash_job.h"
#include "res/resource_ids.h"
#include "tests/support/reference_digests.h"
#include "tests/support/program_run.h"
#include "tests/support/real_input.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_text.h"

namespace {

void ExpectDigestsShown(HWND window, const DigestTexts& expected)
{
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), expected.md5);
    EXPECT_EQ(ControlText(window, IDC_SHA1_VALUE), expected.sha1);
    EXPECT_EQ(ControlText(window, IDC_SHA256_VALUE), expected.sha256);
}

void CloseAndExpectZero(const ProgramRun& program, HWND window)
{
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(), 0) << "closing the window ends the program with 0";
}

class ProgramTest : public testing::Test {
protected:
    TempFolder folder;
};

}  // namespace

// A start with a file shows the file's digests and its size line; closing ends with 0.
TEST_F(ProgramTest, StartWithAFileShowsItsDigestsAndSize)
{
    std::wstring file = folder.WritePatternFile(L"start file.bin", 5000);
    ProgramRun program(L"\"" + file + L"\"");
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitForText(window, IDC_STATUS, L"5,000 バイト")) << "status: " << ControlText(window, IDC_STATUS).size();
    EXPECT_EQ(ControlText(window, IDC_PATH), file);
    ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 5000)));
    CloseAndExpectZero(program, window);
}

// A second start with a file hands it to the running instance and ends with 0 only once
// the file has been hashed there; a second start without arguments sends nothing.
TEST_F(ProgramTest, SecondStartForwardsItsCommandLine)
{
    ProgramRun first(L"");
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ControlText(window, IDC_PATH), L"") << "a start without arguments opens an empty window";

    std::wstring file = folder.WritePatternFile(L"forwarded.bin", 3 * CHUNK_BYTES);
    {
        ProgramRun second(L"\"" + file + L"\"");
        EXPECT_EQ(second.ExitCode(60000), 0);
        // No waiting here: the second start returned only after the first had hashed.
        EXPECT_EQ(ControlText(window, IDC_PATH), file);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"3 Mバイト");
        ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)));
    }
    {
        ProgramRun third(L"");
        EXPECT_EQ(third.ExitCode(), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), file) << "nothing was forwarded";
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"3 Mバイト");
    }
    CloseAndExpectZero(first, window);
}

// A second start brings a minimised window back, and then hashes its file there: a window
// only brought to the front would stay a button on the taskbar, and the user would see
// nothing happen.
TEST_F(ProgramTest, SecondStartRestoresAMinimisedWindow)
{
    ProgramRun first(L"");
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; })) << "the window could not be minimised";

    std::wstring file = folder.WritePatternFile(L"restored.bin", 4000);
    {
        ProgramRun second(L"\"" + file + L"\"");
        EXPECT_EQ(second.ExitCode(60000), 0);
    }
    EXPECT_FALSE(IsIconic(window)) << "the window is still minimised";
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(ControlText(window, IDC_PATH), file);
    ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 4000)));

    // Without a file as well: the window comes back, and nothing is hashed.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; }));
    {
        ProgramRun third(L"");
        EXPECT_EQ(third.ExitCode(), 0);
    }
    EXPECT_FALSE(IsIconic(window)) << "the window is still minimised after a start without a file";
    EXPECT_EQ(ControlText(window, IDC_PATH), file);
    CloseAndExpectZero(first, window);
}

// A second start resolves a relative path in its own current folder, where the user gave
// it, not in the running instance's: a file of the same name there is not hashed.
TEST_F(ProgramTest, SecondStartForwardsARelativePathAsItsOwnFolderNamesIt)
{
    TempFolder firstFolder;
    firstFolder.WritePatternFile(L"same name.bin", 100);
    const std::wstring meant = folder.WritePatternFile(L"same name.bin", 200);
    ProgramRun first(L"", firstFolder.Path());
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    for (const wchar_t* relative : {L"\"same name.bin\"", L"\".\\same name.bin\""}) {
        SetDlgItemTextW(window, IDC_PATH, L"");
        ProgramRun second(relative, folder.Path());
        EXPECT_EQ(second.ExitCode(60000), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), meant) << "forwarded " << Utf8(relative);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"200 バイト") << "forwarded " << Utf8(relative);
        ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 200)));
    }
    CloseAndExpectZero(first, window);
}

// A token too long for the path buffer leaves the line naming no file, at the start and in
// a second start: the earlier token, the program's own path, is not hashed in its place.
TEST_F(ProgramTest, ATokenTooLongForThePathBufferNamesNoFile)
{
    const std::wstring tooLong = L"C:\\" + std::wstring(297, L'x');
    ProgramRun first(tooLong);
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    // Answered once the message loop runs, that is after the start event.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &answer), 0);
    EXPECT_EQ(ControlText(window, IDC_PATH), L"") << "at the start";
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), L"") << "at the start";

    const std::wstring file = folder.WritePatternFile(L"shown.bin", 300);
    {
        ProgramRun second(L"\"" + file + L"\"");
        EXPECT_EQ(second.ExitCode(60000), 0);
    }
    ASSERT_EQ(ControlText(window, IDC_PATH), file);
    {
        ProgramRun third(tooLong);
        EXPECT_EQ(third.ExitCode(60000), 0);
    }
    EXPECT_EQ(ControlText(window, IDC_PATH), file) << "a second start with a too-long token changes nothing";
    ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 300)));
    CloseAndExpectZero(first, window);
}

// A tail of options only: the last token that is no option is the program's own path,
// so the program hashes its own file.
TEST_F(ProgramTest, OptionsOnlyHashTheProgramItself)
{
    ProgramRun program(L"/x");
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    DigestTexts own = OneCallDigests(FileBytes(ProgramPath()));
    ASSERT_TRUE(WaitForText(window, IDC_MD5_VALUE, own.md5));
    EXPECT_EQ(ControlText(window, IDC_PATH), ProgramPath());
    ExpectDigestsShown(window, own);
    CloseAndExpectZero(program, window);
}

// The user's Cancel on a fast run of a large file, clicked on キャンセル or pressed as Esc
// through the input queue, soon after the dialog appears and a while later: the run ends
// as cancelled. Input waits in the queue behind posted messages, so the run must leave
// the queue free for it.
TEST_F(ProgramTest, CancelByMouseOrEscapeStopsARun)
{
    // Written out and so in the cache: a sparse file of holes reads more slowly, and too
    // slowly to show the fault.
    const std::wstring file = folder.WritePatternFile(L"large.iso", 1024 * uint64_t(CHUNK_BYTES));
    const std::wstring CANCELLED = L"1,024 Mバイト （処理中断）";
    for (const UserCancel& cancel : USER_CANCELS) {
        SCOPED_TRACE(cancel.name);
        std::wstring status;
        int given = 0;
        for (int attempt = 1; attempt <= CANCEL_TRIES && status != CANCELLED; ++attempt) {
            ProgramRun program(L"\"" + file + L"\"");
            HWND dialog = nullptr;
            ASSERT_TRUE(WaitUntil([&] { return (dialog = ProgressDialogOf(program)) != nullptr; }, 20000))
                << "no progress dialog";
            given += GiveCancel(dialog, cancel);
            HWND window = program.Window();
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(WaitUntil([&] { return !ControlText(window, IDC_STATUS).empty(); }, 60000));
            status = ControlText(window, IDC_STATUS);
            if (status == CANCELLED) {
                EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), L"") << "digests of a cancelled run";
            }
            CloseAndExpectZero(program, window);
        }
        EXPECT_EQ(status, CANCELLED) << "no run of " << CANCEL_TRIES << " was cancelled (the input was given in "
                                     << given << ")";
    }
}

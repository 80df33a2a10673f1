// The built program under Wine, given inputs that make the system's own code fault beneath
// it: a damaged shortcut (the fixture bad_linkinfo.lnk, whose link information sends the
// shell's parser outside the file) by each way a file arrives, and a hostile paint message
// to a digest box. Afterwards the program has either ended with its fault message and a
// non-zero exit code, or it takes the next file, shows that file's own digests and ends on
// WM_CLOSE. It never shows one file's name with another's size or digests, and never sits
// there deaf to every file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hashing/hash_job.h"
#include "res/resource_ids.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

constexpr DWORD ANSWER_MS = 30000;

std::wstring FixturePath()
{
    return WindowsPathOfHostPath(SUMBRIGHT_FIXTURES_DIR "/bad_linkinfo.lnk");
}

// Says which of the outcomes a test accepts came about: as a property in the test's XML
// report and as a line of its output.
void ReportOutcome(const char* outcome)
{
    testing::Test::RecordProperty("outcome", outcome);
    std::printf("outcome: %s\n", outcome);
    std::fflush(stdout);
}

class DamagedInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        shortcut = folder.File(L"damaged.lnk");
        ASSERT_TRUE(CopyFileW(FixturePath().c_str(), shortcut.c_str(), FALSE)) << Utf8(FixturePath());
        shortcutBytes = FileBytes(shortcut);
        ASSERT_EQ(shortcutBytes.size(), 480u);
    }

    // The program has taken the damaged shortcut as the file it is (its parts do not fit,
    // so the shell is never asked to resolve it), takes a real file after it and closes.
    void ExpectShortcutHashedAsItselfAndTheNextFileTaken(ProgramRun& program, HWND window, const char* how)
    {
        SCOPED_TRACE(how);
        EXPECT_EQ(ControlText(window, IDC_PATH), shortcut);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"480 バイト");
        EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(shortcutBytes).md5);
        const std::wstring next = folder.WritePatternFile(L"next.bin", 3 * CHUNK_BYTES + 5);
        ASSERT_TRUE(SendCommandLineWithin(window, SecondStartLine(next), ANSWER_MS)) << "the next file was not taken";
        EXPECT_EQ(ControlText(window, IDC_PATH), next);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"3 Mバイト");
        EXPECT_EQ(ControlText(window, IDC_SHA256_VALUE), OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES + 5)).sha256);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.ExitCode(), 0) << "the program did not end on WM_CLOSE";
    }

    TempFolder folder;
    std::wstring shortcut;
    std::vector<uint8_t> shortcutBytes;
};

}  // namespace

TEST_F(DamagedInputTest, DamagedShortcutOnTheCommandLine)
{
    ProgramRun program(L"\"" + shortcut + L"\"");
    HWND window = program.Window();
    ASSERT_NE(window, nullptr) << "the program did not start, or ended (exit code " << program.ExitCode(0) << ")";
    ASSERT_TRUE(WaitUntil([&] { return !ControlText(window, IDC_STATUS).empty() || !program.Running(); }, ANSWER_MS));
    ASSERT_TRUE(program.Running()) << "the program ended with " << program.ExitCode(0);
    ExpectShortcutHashedAsItselfAndTheNextFileTaken(program, window, "command line");
}

TEST_F(DamagedInputTest, DamagedShortcutByASecondStart)
{
    ProgramRun program;
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    {
        ProgramRun second(L"\"" + shortcut + L"\"");
        EXPECT_EQ(second.ExitCode(ANSWER_MS), 0);
    }
    ASSERT_TRUE(program.Running()) << "the program ended with " << program.ExitCode(0);
    ExpectShortcutHashedAsItselfAndTheNextFileTaken(program, window, "second start");
}

// A drop as tools that fake one from another process make it: the block written into the
// program's own memory, and WM_DROPFILES sent with its address.
TEST_F(DamagedInputTest, DamagedShortcutByADrop)
{
    ProgramRun program;
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    void* remote = CopyIntoProcess(program.Process(), DropBlock({shortcut}));
    ASSERT_NE(remote, nullptr);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_DROPFILES, WPARAM(remote), 0, SMTO_NORMAL, ANSWER_MS, &answer));
    ASSERT_TRUE(program.Running()) << "the program ended with " << program.ExitCode(0);
    ExpectShortcutHashedAsItselfAndTheNextFileTaken(program, window, "drop");
}

// WM_PRINTCLIENT posted to a digest box with a wParam that is no device context, while the
// window is idle, then a real file: under Wine the box's painting faults in GDI, and the
// next file's processing faults in its turn. Either the program hides its window and ends
// with its fault message and the exception's code, or it shows the new file's own digests
// and closes normally.
TEST_F(DamagedInputTest, HostilePaintMessageThenAFile)
{
    const std::wstring first = folder.WritePatternFile(L"first.bin", 1000);
    ProgramRun program(L"\"" + first + L"\"");
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ControlText(window, IDC_STATUS) == L"1,000 バイト"; }, ANSWER_MS));
    PostMessageW(GetDlgItem(window, IDC_MD5_VALUE), WM_PRINTCLIENT, WPARAM(0x12345678), PRF_CLIENT);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer);

    const std::wstring next = folder.WritePatternFile(L"next.bin", 2000);
    bool taken = SendCommandLineWithin(window, SecondStartLine(next), 5000);
    if (HWND message = FaultMessageOf(program, taken ? 1000 : ANSWER_MS)) {
        EXPECT_FALSE(IsWindowVisible(window)) << "the window still shows the run that faulted";
        PostMessageW(message, WM_COMMAND, IDOK, 0);
        // Where RaiseFailFastException exists the end goes through it; Wine's, a stub, ends
        // the process with STATUS_FAIL_FAST_EXCEPTION instead of the code it is given
        // (fault_end_test checks the code handed to it).
        constexpr DWORD STATUS_FAIL_FAST_EXCEPTION = 0xC0000602;
        const DWORD code = DWORD(program.ExitCode());
        if (code == STATUS_FAIL_FAST_EXCEPTION)
            ReportOutcome("the fault's message, then the end through RaiseFailFastException");
        else if (code == DWORD(EXCEPTION_ACCESS_VIOLATION))
            ReportOutcome("the fault's message, then the end with the access violation's code");
        else
            ADD_FAILURE() << "the fault's message came, but the exit code is " << std::hex << code;
        return;
    }
    ASSERT_TRUE(taken) << "the file was not taken, and no fault message came";
    ReportOutcome("no fault: the next file taken");
    EXPECT_EQ(ControlText(window, IDC_PATH), next);
    EXPECT_EQ(ControlText(window, IDC_STATUS), L"2,000 バイト");
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 2000)).md5);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(), 0);
}

// The built program on a device that stalls: a FUSE file system whose reads wait
// (tests/support/stalling_mount.py mounts it around this program and names it in
// SUMBRIGHT_STALL_MOUNT). Files on it are handed to the running window by a second start,
// as a user's double click does, while another thread asks the window for WM_NULL every
// 100 ms, as the system does before it marks a window as not responding.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "res/resource_ids.h"
#include "tests/support/answer_watch.h"
#include "tests/support/program_run.h"
#include "tests/support/real_input.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_text.h"

namespace {

// The mount's folder, or empty after a failure that says why the device is missing.
std::wstring StallingFolder()
{
    const char* mount = getenv("SUMBRIGHT_STALL_MOUNT");
    if (mount && *mount) {
        std::wstring folder(mount, mount + strlen(mount));
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
            return folder;
        ADD_FAILURE() << "the stalling file system at " << mount << " cannot be seen from Wine";
        return L"";
    }
    const char* error = getenv("SUMBRIGHT_STALL_MOUNT_ERROR");
    ADD_FAILURE() << "no stalling file system: "
                  << (error ? error : "this test runs under tests/support/stalling_mount.py, which mounts it");
    return L"";
}

// A file of the stalling file system: `bytes` of the tests' pattern, whose first read of
// each open handle ("first") or every read ("every") waits `stallMs`.
std::wstring StallingFile(const std::wstring& folder, uint64_t bytes, const wchar_t* when, DWORD stallMs)
{
    return folder + L"\\" + std::to_wstring(bytes) + L"-" + when + L"-" + std::to_wstring(stallMs) + L".bin";
}

// Longer than this without an answer, and the window is not answering: the pings come
// every 100 ms and wait 100 ms each, and the machine is shared.
constexpr DWORD ANSWER_WITHIN_MS = 1000;

// Clicks キャンセル as a user does and waits for the dialog to close. Tests that run beside
// this one without the input lock can put a window of theirs over the dialog for a moment,
// and a click there is lost; a user whose click went astray clicks again, and so does this,
// up to three times. Whether the window answers is what the pings measure, not this.
bool CancelByClick(const ProgramRun& program, HWND dialog)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ClickMiddleOf(GetDlgItem(dialog, IDCANCEL)))
            continue;
        if (WaitUntil([&] { return ProgressDialogOf(program) == nullptr; }, 1500))
            return true;
    }
    return ProgressDialogOf(program) == nullptr;
}

std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

class StalledDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        stalling = StallingFolder();
        if (stalling.empty())
            GTEST_FAIL() << "see above";
    }

    std::wstring stalling;
    TempFolder folder;
};

}  // namespace

// The first read of the file waits 3 s. For a file of at most 1 MiB, which reads in one go,
// and for a larger one, read in chunks, the window answers all the while, the progress
// dialog shows before the stall is over (at once for the larger file, after a moment for
// the small one), and the digests come out right.
TEST_F(StalledDeviceTest, FirstReadThatStallsKeepsTheWindowAnsweringBehindTheDialog)
{
    constexpr DWORD STALL_MS = 3000;
    const struct {
        const char* name;
        uint64_t bytes;
        const wchar_t* sizeLine;
    } rows[] = {
        {"512 KiB, one read", 512 * 1024, L"524,288 バイト"},
        {"8 MiB, in chunks", 8 * 1048576, L"8 Mバイト"},
    };
    ProgramRun program;
    HWND window = program.Window();
    ASSERT_NE(window, nullptr) << "the program shows no window";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring file = StallingFile(stalling, row.bytes, L"first", STALL_MS);
        AnswerWatch pings(window);
        DWORD handedAt = GetTickCount();
        ProgramRun secondStart(Quoted(file));
        HWND dialog = nullptr;
        EXPECT_TRUE(WaitUntil([&] { return (dialog = ProgressDialogOf(program)) != nullptr; }, STALL_MS + 10000))
            << "no progress dialog";
        DWORD dialogAfterMs = GetTickCount() - handedAt;
        EXPECT_LT(dialogAfterMs, STALL_MS - 1000) << "the dialog came only once the read was over";
        EXPECT_TRUE(WaitUntil([&] { return ControlText(window, IDC_STATUS) == row.sizeLine; }, STALL_MS + 30000))
            << "status: " << Utf8(ControlText(window, IDC_STATUS));
        EXPECT_LT(pings.Stop(), ANSWER_WITHIN_MS) << "the window did not answer WM_NULL while the read stalled";
        EXPECT_EQ(ControlText(window, IDC_PATH), file);
        DigestTexts expected = OneCallDigests(PatternBytes(0, size_t(row.bytes)));
        EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), expected.md5);
        EXPECT_EQ(ControlText(window, IDC_SHA256_VALUE), expected.sha256);
        EXPECT_EQ(ProgressDialogOf(program), nullptr) << "the dialog stays after the run";
        EXPECT_EQ(secondStart.ExitCode(), 0) << "the second start did not end once its file was hashed";
    }
}

// Every read waits 30 s. The user cancels in the progress dialog; the worker is still in
// its read. The window answers, takes a file that arrives meanwhile for later (its path
// stays that of the stalled run) and can be moved by its caption; closing it ends the
// program promptly with exit code 0, while that read still hangs.
TEST_F(StalledDeviceTest, CancelDuringAStalledReadThenCloseEndsTheProgramPromptly)
{
    constexpr DWORD STALL_MS = 30000;
    const struct {
        const char* name;
        uint64_t bytes;
    } rows[] = {
        {"512 KiB, one read", 512 * 1024},
        {"8 MiB, in chunks", 8 * 1048576},
    };
    const std::wstring arriving = folder.WritePatternFile(L"arriving.bin", 1000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramRun program;
        HWND window = program.Window();
        ASSERT_NE(window, nullptr) << "the program shows no window";
        const std::wstring file = StallingFile(stalling, row.bytes, L"every", STALL_MS);
        AnswerWatch pings(window);
        ProgramRun secondStart(Quoted(file));
        HWND dialog = nullptr;
        if (!WaitUntil([&] { return (dialog = ProgressDialogOf(program)) != nullptr; }, 5000)) {
            ADD_FAILURE() << "no progress dialog while the read stalls";
            continue;
        }
        EXPECT_TRUE(CancelByClick(program, dialog)) << "Cancel left the dialog up";
        ProgramRun another(Quoted(arriving));
        EXPECT_EQ(another.ExitCode(5000), 0) << "the second start with a file was held up";
        Sleep(1000);  // the wait goes on: the pings show whether the window answers in it
        EXPECT_EQ(ControlText(window, IDC_PATH), file) << "a file that arrived during the run was taken at once";
        EXPECT_TRUE(IsWindowEnabled(window)) << "the window cannot be used while the read hangs";
        RECT before = {}, after = {};
        GetWindowRect(window, &before);
        EXPECT_TRUE(DragByCaption(window, 60, 40)) << "the drag could not be given";
        // Moved at all: how much of the pointer's way the move loop saw is the system's affair.
        EXPECT_TRUE(WaitUntil([&] { return GetWindowRect(window, &after) && after.left > before.left; }, 3000))
            << "the window did not move while the read hangs: left " << before.left << " -> " << after.left;

        DWORD closedAt = GetTickCount();
        PostMessageW(window, WM_CLOSE, 0, 0);
        long exitCode = program.ExitCode(5000);
        DWORD endedAfterMs = GetTickCount() - closedAt;
        EXPECT_EQ(exitCode, 0) << "the program did not end with 0 within 5 s of the close";
        EXPECT_LT(endedAfterMs, 3000u) << "closing took as long as the read";
        EXPECT_LT(pings.Stop(), ANSWER_WITHIN_MS) << "the window did not answer WM_NULL while the read hung";
    }
}

// The first read waits 4 s and the user cancels during it; a file that arrives meanwhile by
// a second start is hashed once the stalled run has come back, as during any run.
TEST_F(StalledDeviceTest, FileArrivingWhileAStalledReadIsWaitedForFollowsIt)
{
    constexpr DWORD STALL_MS = 4000;
    const std::wstring file = StallingFile(stalling, 8 * 1048576, L"first", STALL_MS);
    const std::wstring arriving = folder.WritePatternFile(L"arriving.bin", 5000);
    ProgramRun program;
    HWND window = program.Window();
    ASSERT_NE(window, nullptr) << "the program shows no window";
    AnswerWatch pings(window);
    ProgramRun secondStart(Quoted(file));
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = ProgressDialogOf(program)) != nullptr; }, 3000))
        << "no progress dialog while the read stalls";
    EXPECT_TRUE(CancelByClick(program, dialog)) << "Cancel left the dialog up";
    ProgramRun another(Quoted(arriving));
    EXPECT_TRUE(WaitUntil([&] { return ControlText(window, IDC_STATUS) == L"5,000 バイト"; }, STALL_MS + 20000))
        << "the file that arrived was not hashed after the run; status: " << Utf8(ControlText(window, IDC_STATUS));
    EXPECT_EQ(ControlText(window, IDC_PATH), arriving);
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 5000)).md5);
    EXPECT_LT(pings.Stop(), ANSWER_WITHIN_MS) << "the window did not answer WM_NULL while the read stalled";
}

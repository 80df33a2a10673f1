// A fault inside file processing ends the program once and visibly: in the program's twin
// (sumbright_fault_twin, whose seam faults on purpose in the progress dialog's timer), the
// windows go, the message stays up until OK is pressed with the mouse, and the process ends
// with the fault's code. A second fault while the program is ending ends it at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/real_input.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_text.h"

namespace {

constexpr DWORD MESSAGE_MS = 30000;
// A fault while the program is ending ends it within this.
constexpr DWORD AT_ONCE_MS = 3000;
// The message must stay up this long by itself: nothing but OK ends it.
constexpr DWORD STAYS_UP_MS = 1500;

const std::wstring FAULT_TEXT =
    L"ファイルの処理中に予期しないエラー (例外 0xC0000005) が起きたため、Sumbright を終了します。";

std::string ReportOf(const std::wstring& path)
{
    std::ifstream file(Utf8(path));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class FaultEndTest : public testing::Test {
protected:
    // Starts the twin on a chunked file, in `mode`, and waits for its main window.
    void Start(const std::string& mode)
    {
        SetEnvironmentVariableA("SUMBRIGHT_FAULT_TWIN", mode.c_str());
        SetEnvironmentVariableW(L"SUMBRIGHT_FAULT_TWIN_REPORT", report.c_str());
        DeleteFileW(report.c_str());
        const std::wstring file = folder.WritePatternFile(L"run.bin", 16 * 1048576);
        program.emplace(L"\"" + file + L"\"");
        SetEnvironmentVariableA("SUMBRIGHT_FAULT_TWIN", nullptr);
        SetEnvironmentVariableA("SUMBRIGHT_FAULT_TWIN_REPORT", nullptr);
        window = program->Window();
        ASSERT_NE(window, nullptr) << "the twin did not start, or ended (exit code " << program->ExitCode(0) << ")";
    }
    // No window of the program is visible but `message`: the main window and the progress
    // dialog are gone.
    void ExpectOnlyTheMessageVisible(HWND message)
    {
        EXPECT_FALSE(IsWindowVisible(window)) << "the main window still shows the run that faulted";
        HWND other = program->VisibleWindowWhere([&](HWND candidate) { return candidate != message; });
        EXPECT_EQ(other, nullptr) << "another window of the program is still visible";
    }

    TempFolder folder;
    std::wstring report = folder.File(L"fail-fast.txt");
    std::optional<ProgramRun> program;
    HWND window = nullptr;
};

}  // namespace

// The progress dialog's timer faults on every tick, the first one inside the run. The
// message stays up (the timer never runs again, and nothing hides the message), OK pressed
// with the mouse ends the process with the fault's code. Where RaiseFailFastException
// exists it is what ends the process, given the fault's own record and context.
TEST_F(FaultEndTest, OneFaultShowsTheMessageUntilOk)
{
    const struct {
        const char* mode;
        bool failFast;  // the end goes through RaiseFailFastException
    } rows[] = {
        {"timer", true},
        {"timer,no-fail-fast", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        Start(row.mode);
        std::wstring text;
        HWND message = FaultMessageOf(*program, MESSAGE_MS, &text);
        ASSERT_NE(message, nullptr) << "no fault message came; exit code " << std::hex << program->ExitCode(0);
        EXPECT_EQ(text, FAULT_TEXT);
        ExpectOnlyTheMessageVisible(message);
        Sleep(STAYS_UP_MS);
        ASSERT_TRUE(IsWindow(message) && IsWindowVisible(message)) << "the message went by itself";
        ExpectOnlyTheMessageVisible(message);
        HWND ok = GetDlgItem(message, IDOK);
        ASSERT_NE(ok, nullptr) << "the message has no OK button";
        ASSERT_TRUE(ClickMiddleOf(ok));
        EXPECT_EQ(DWORD(program->ExitCode(10000)), DWORD(EXCEPTION_ACCESS_VIOLATION)) << "exit code after OK";
        if (row.failFast) {
            EXPECT_EQ(ReportOf(report), "code C0000005\ncontext is the fault's 1\nflags 0\n");
        } else {
            EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES) << "RaiseFailFastException was called";
        }
        program.reset();
    }
}

// A second fault while the program is ending ends it at once with that fault's code: here
// another thread of the twin faults inside a guard of its own while the message is up.
// (A second fault on the window thread while its windows are hidden cannot be made here:
// only system code runs there then, and Wine's callback dispatcher swallows a fault in a
// hook or in the procedure of a sent message.)
TEST_F(FaultEndTest, SecondFaultWhileTheMessageIsUpEndsAtOnce)
{
    Start("timer,box");
    HWND message = FaultMessageOf(*program, MESSAGE_MS);
    ASSERT_NE(message, nullptr) << "no fault message came; exit code " << std::hex << program->ExitCode(0);
    EXPECT_EQ(DWORD(program->ExitCode(AT_ONCE_MS)), DWORD(EXCEPTION_ACCESS_VIOLATION))
        << "exit code, without OK (-1: still running)";
    EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES) << "RaiseFailFastException was called";
}

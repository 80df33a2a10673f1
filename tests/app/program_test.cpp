// The built program, started as a user or a second start would start it, and watched
// from this process: what its window shows, what a second start forwards, how it ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hashing/hash_job.h"
#include "res/resource_ids.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"

namespace {

std::wstring g_program;  // sumbright.exe, from the command line of this test

std::wstring ControlText(HWND window, int id)
{
    wchar_t text[300] = {};
    GetDlgItemTextW(window, id, text, 300);
    return text;
}

struct Program {
    PROCESS_INFORMATION process = {};

    // Started in `currentFolder` when one is given, else in this test's own.
    explicit Program(const std::wstring& arguments, const std::wstring& currentFolder = L"")
    {
        std::wstring commandLine = L"\"" + g_program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(g_program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &process))
            ADD_FAILURE() << "cannot start the program: error " << GetLastError();
    }
    ~Program()
    {
        if (process.hProcess && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process.hProcess, 99);
        if (process.hProcess) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // The main window of this process, once it exists.
    HWND Window(DWORD timeoutMs = 20000) const
    {
        DWORD start = GetTickCount();
        do {
            HWND found = nullptr;
            while ((found = FindWindowExW(nullptr, found, L"VESPRINDLG", nullptr))) {
                DWORD owner = 0;
                GetWindowThreadProcessId(found, &owner);
                if (owner == process.dwProcessId && IsWindowVisible(found))
                    return found;
            }
            Sleep(20);
        } while (GetTickCount() - start < timeoutMs);
        return nullptr;
    }
    // Waits for the process to end and gives its exit code, or -1 on a time-out.
    long ExitCode(DWORD timeoutMs = 20000) const
    {
        if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return long(code);
    }
};

std::string Narrow(const std::wstring& text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes > 0 ? bytes - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

bool WaitForText(HWND window, int id, const std::wstring& expected, DWORD timeoutMs = 20000)
{
    DWORD start = GetTickCount();
    while (ControlText(window, id) != expected) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

void ExpectDigestsShown(HWND window, const DigestTexts& expected)
{
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), expected.md5);
    EXPECT_EQ(ControlText(window, IDC_SHA1_VALUE), expected.sha1);
    EXPECT_EQ(ControlText(window, IDC_SHA256_VALUE), expected.sha256);
}

void CloseAndExpectZero(const Program& program, HWND window)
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
    Program program(L"\"" + file + L"\"");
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
    Program first(L"");
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ControlText(window, IDC_PATH), L"") << "a start without arguments opens an empty window";

    std::wstring file = folder.WritePatternFile(L"forwarded.bin", 3 * CHUNK_BYTES);
    {
        Program second(L"\"" + file + L"\"");
        EXPECT_EQ(second.ExitCode(60000), 0);
        // No waiting here: the second start returned only after the first had hashed.
        EXPECT_EQ(ControlText(window, IDC_PATH), file);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"3 Mバイト");
        ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)));
    }
    {
        Program third(L"");
        EXPECT_EQ(third.ExitCode(), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), file) << "nothing was forwarded";
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"3 Mバイト");
    }
    CloseAndExpectZero(first, window);
}

// A second start resolves a relative path in its own current folder, where the user gave
// it, not in the running instance's: a file of the same name there is not hashed.
TEST_F(ProgramTest, SecondStartForwardsARelativePathAsItsOwnFolderNamesIt)
{
    TempFolder firstFolder;
    firstFolder.WritePatternFile(L"same name.bin", 100);
    const std::wstring meant = folder.WritePatternFile(L"same name.bin", 200);
    Program first(L"", firstFolder.Path());
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    for (const wchar_t* relative : {L"\"same name.bin\"", L"\".\\same name.bin\""}) {
        SetDlgItemTextW(window, IDC_PATH, L"");
        Program second(relative, folder.Path());
        EXPECT_EQ(second.ExitCode(60000), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), meant) << "forwarded " << Narrow(relative);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"200 バイト") << "forwarded " << Narrow(relative);
        ExpectDigestsShown(window, OneCallDigests(PatternBytes(0, 200)));
    }
    CloseAndExpectZero(first, window);
}

// A token too long for the path buffer leaves the line naming no file, at the start and in
// a second start: the earlier token, the program's own path, is not hashed in its place.
TEST_F(ProgramTest, ATokenTooLongForThePathBufferNamesNoFile)
{
    const std::wstring tooLong = L"C:\\" + std::wstring(297, L'x');
    Program first(tooLong);
    HWND window = first.Window();
    ASSERT_NE(window, nullptr);
    // Answered once the message loop runs, that is after the start event.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &answer), 0);
    EXPECT_EQ(ControlText(window, IDC_PATH), L"") << "at the start";
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), L"") << "at the start";

    const std::wstring file = folder.WritePatternFile(L"shown.bin", 300);
    {
        Program second(L"\"" + file + L"\"");
        EXPECT_EQ(second.ExitCode(60000), 0);
    }
    ASSERT_EQ(ControlText(window, IDC_PATH), file);
    {
        Program third(tooLong);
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
    Program program(L"/x");
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    DigestTexts own = OneCallDigests(FileBytes(g_program));
    ASSERT_TRUE(WaitForText(window, IDC_MD5_VALUE, own.md5));
    EXPECT_EQ(ControlText(window, IDC_PATH), g_program);
    ExpectDigestsShown(window, own);
    CloseAndExpectZero(program, window);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: program_test PATH-OF-sumbright.exe\n");
        return 2;
    }
    g_program = WindowsPathOfHostPath(argv[1]);
    return RUN_ALL_TESTS();
}

#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include "app/main_window_class.h"
#include "res/resource_ids.h"
#include "tests/support/test_helpers.h"

static std::wstring s_programPath;  // set by SetProgramPath from the test program's main

const std::wstring& ProgramPath()
{
    return s_programPath;
}

void SetProgramPath(const char* hostPath)
{
    s_programPath = WindowsPathOfHostPath(hostPath);
}

ProgramRun::ProgramRun(const std::wstring& arguments, const std::wstring& currentFolder)
{
    std::wstring commandLine = L"\"" + s_programPath + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(s_programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &process_))
        ADD_FAILURE() << "cannot start the program: error " << GetLastError();
}

ProgramRun::~ProgramRun()
{
    if (!process_.hProcess)
        return;
    if (Running()) {
        if (window_)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        if (!window_ || WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, 10000);
        }
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND ProgramRun::Window(DWORD timeoutMs)
{
    if (!process_.hProcess)
        return nullptr;
    DWORD start = GetTickCount();
    do {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, MAIN_WINDOW_CLASS, nullptr))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (owner == process_.dwProcessId && IsWindowVisible(found))
                return window_ = found;
        }
    } while (WaitForSingleObject(process_.hProcess, 20) == WAIT_TIMEOUT && GetTickCount() - start < timeoutMs);
    return nullptr;
}

bool ProgramRun::Running() const
{
    return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

long ProgramRun::ExitCode(DWORD timeoutMs) const
{
    if (!process_.hProcess || WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return long(code);
}

namespace {

struct WindowSearch {
    DWORD processId;
    const std::function<bool(HWND)>* matches;
    HWND found;
};

BOOL CALLBACK TakeMatchingWindow(HWND window, LPARAM argument)
{
    auto* search = reinterpret_cast<WindowSearch*>(argument);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId || !IsWindowVisible(window) || !(*search->matches)(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND ProgramRun::VisibleWindowWhere(const std::function<bool(HWND)>& matches) const
{
    WindowSearch search = {process_.dwProcessId, &matches, nullptr};
    EnumWindows(TakeMatchingWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

BOOL CALLBACK TakeFaultText(HWND child, LPARAM argument)
{
    // The text a window of another process keeps, read without sending it a message: the
    // thread of a window that is hidden after a fault no longer answers.
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    if (std::wstring(text).find(L"Sumbright を終了します") == std::wstring::npos)
        return TRUE;
    *reinterpret_cast<std::wstring*>(argument) = text;
    return FALSE;
}

}  // namespace

HWND FaultMessageOf(const ProgramRun& program, DWORD timeoutMs, std::wstring* text)
{
    HWND found = nullptr;
    std::wstring foundText;
    WaitUntil([&] {
        found = program.VisibleWindowWhere([&](HWND window) {
            foundText.clear();
            EnumChildWindows(window, TakeFaultText, reinterpret_cast<LPARAM>(&foundText));
            return !foundText.empty();
        });
        return found != nullptr || !program.Running();
    }, timeoutMs);
    if (text)
        *text = found ? foundText : L"";
    return found;
}

HWND ProgressDialogOf(const ProgramRun& program)
{
    return program.VisibleWindowWhere([](HWND window) { return GetDlgItem(window, IDC_PROGRESS_BAR) != nullptr; });
}

// The built program, started from a test as a user or a second start would start it,
// and watched from the test's process. Test programs declared with RUNS_PROGRAM get the
// program's path as their first argument; program_main.cpp takes it into ProgramPath().
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// sumbright.exe as a Windows path; set once by the test program's main.
const std::wstring& ProgramPath();
void SetProgramPath(const char* hostPath);

// One start of the program. When it is still running at the end, its window is asked
// to close and, when that does not end it within 10 s, the process is ended.
class ProgramRun {
public:
    // Starts the program with `arguments` behind its quoted path, in `currentFolder`
    // (empty: this process's current folder).
    explicit ProgramRun(const std::wstring& arguments = L"", const std::wstring& currentFolder = L"");
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    // The visible main window of this process, once it exists; null when none came
    // within the time or the process ended first.
    HWND Window(DWORD timeoutMs = 20000);
    // The window the last call of Window() found.
    HWND FoundWindow() const { return window_; }
    HANDLE Process() const { return process_.hProcess; }
    DWORD ProcessId() const { return process_.dwProcessId; }
    bool Running() const;
    // Waits for the process to end and gives its exit code, or -1 on a time-out.
    long ExitCode(DWORD timeoutMs = 20000) const;
    // A visible top-level window of this process that `matches` (a dialog, a message box),
    // or null.
    HWND VisibleWindowWhere(const std::function<bool(HWND)>& matches) const;

private:
    PROCESS_INFORMATION process_ = {};
    HWND window_ = nullptr;
};

// The program's visible progress dialog (a window of its process with the bar in it), or
// null.
HWND ProgressDialogOf(const ProgramRun& program);

// The program's message that a fault ends it (a visible window of the program with a child
// whose text says the program ends), once it shows; null when none came within the time
// or the program ended first. `text`, when given, gets that child's text.
HWND FaultMessageOf(const ProgramRun& program, DWORD timeoutMs, std::wstring* text = nullptr);

// The program's entry: one instance per session, the message loop, the clean-up.
#include <windows.h>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/fault_guard.h"
#include "app/main_window.h"
#include "app/main_window_class.h"
#include "app/window_proc.h"
#include "digest/cpu_features.h"
#include "hashing/hand_off.h"

// Room for two quoted paths of the path buffer's size, a space and the terminator.
constexpr uint32_t FORWARDED_LINE_CHARS = 2 * (PATH_CHARS + 2) + 2;

// The command line a second start forwards: its program path and the file it names,
// both quoted. The running instance would resolve a relative path in its own current
// folder (which its open dialog also moves), so the path is made absolute here, where
// the user gave it. False when the line names no file that fits the path buffer: then
// there is nothing to forward.
static bool MakeForwardedCommandLine(wchar_t* line)
{
    const wchar_t* commandLine = GetCommandLineW();
    wchar_t named[PATH_CHARS] = {};
    if (!commandLine || ExtractPathArgumentTo(named, commandLine, uint32_t(lstrlenW(commandLine))) == 0)
        return false;
    if (named[0] == L'\0')
        return false;
    wchar_t absolute[PATH_CHARS] = {};
    DWORD length = GetFullPathNameW(named, PATH_CHARS, absolute, nullptr);
    if (length == 0 || length >= PATH_CHARS)
        return false;
    // One character short of the buffer, so the name ends in NUL even where the system
    // cuts it without one (Windows XP); the receiver takes the last path anyway.
    wchar_t program[PATH_CHARS] = {};
    GetModuleFileNameW(nullptr, program, PATH_CHARS - 1);
    wsprintfW(line, L"\"%s\" \"%s\"", program, absolute);
    return true;
}

// A second start hands its command line to the running instance. SendMessageW returns
// only once that instance has handled it, hashing included. A minimised window is
// restored first: brought to the front alone it would stay a button on the taskbar, and
// the user would see nothing happen.
static void ForwardToRunningInstance(LPSTR tail)
{
    HWND running = FindWindowW(MAIN_WINDOW_CLASS, nullptr);
    if (!running)
        return;
    if (IsIconic(running))
        ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
    if (!tail || lstrlenA(tail) == 0)
        return;
    wchar_t line[FORWARDED_LINE_CHARS];
    if (!MakeForwardedCommandLine(line))
        return;
    COPYDATASTRUCT copy = {};
    copy.dwData = COPYDATA_COMMANDLINE;
    copy.cbData = DWORD(lstrlenW(line) + 1) * sizeof(wchar_t);
    copy.lpData = line;
    SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

// Accelerators first, whatever window the message is for, then the dialog keyboard
// handling of the main window.
static int RunMessageLoop(HWND mainWindow)
{
    MSG message = {};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (TranslateAcceleratorW(mainWindow, g_accelerators, &message))
            continue;
        if (IsDialogMessageW(mainWindow, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int showCommand)
{
    // Chosen once, here, before any hash job or worker thread exists.
    UseCpuDigestTier();
    SelectHandOff();
    TurnOffCallbackExceptionFilter();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"SumbrightMutexNT");
    if (!mutex)
        return 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ForwardToRunningInstance(tail);
        CloseHandle(mutex);
        return 0;
    }
    g_pendingCommandLine = tail && lstrlenA(tail) > 0;

    int exitCode = 0;
    if (RegisterMainClass(instance)) {
        if (HWND mainWindow = CreateMainWindow(instance, showCommand))
            exitCode = RunMessageLoop(mainWindow);
    }

    g_pendingCommandLine = false;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    DeleteBackgroundBrush();
    return exitCode;
}

// The program's entry: one instance per session, the message loop, the clean-up.
#include <windows.h>

#include "app/main_window.h"
#include "app/window_proc.h"
#include "digest/cpu_features.h"
#include "hashing/thread_handoff.h"

// A second start hands its whole command line to the running instance. SendMessageW
// returns only once that instance has handled it, hashing included.
static void ForwardToRunningInstance(LPSTR tail)
{
    HWND running = FindWindowW(L"VESPRINDLG", nullptr);
    if (!running)
        return;
    SetForegroundWindow(running);
    if (!tail || lstrlenA(tail) == 0)
        return;
    wchar_t* commandLine = GetCommandLineW();
    COPYDATASTRUCT copy = {};
    copy.dwData = COPYDATA_COMMANDLINE;
    copy.cbData = DWORD(lstrlenW(commandLine) + 1) * sizeof(wchar_t);
    copy.lpData = commandLine;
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
    SelectDigestImplementations();
    SelectContextFeeding();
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

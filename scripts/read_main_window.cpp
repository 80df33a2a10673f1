// Prints what the running program's main window shows, for scripts/run on a machine
// without a screen: waits for the window and for its run to end, prints the path, the
// size line and the three digests as UTF-8 and the window's place on the screen, and
// with --close closes the window.
//   read_main_window [--close] [--timeout SECONDS]
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "app/main_window_class.h"
#include "res/resource_ids.h"
#include "tests/support/window_text.h"

static void Print(const std::wstring& line)
{
    std::string utf8 = Utf8(line + L"\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), DWORD(utf8.size()), &written, nullptr);
}

// The run is over when the main window is enabled again (the progress dialog disables
// it) and the size line or a failure line is there.
static bool RunHasEnded(HWND window)
{
    return IsWindowEnabled(window) && !ControlText(window, IDC_STATUS).empty();
}

int wmain(int argc, wchar_t** argv)
{
    bool close = false;
    DWORD timeoutMs = 600000;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--close") == 0)
            close = true;
        else if (wcscmp(argv[i], L"--timeout") == 0 && i + 1 < argc)
            timeoutMs = DWORD(_wtoi(argv[++i])) * 1000;
    }

    DWORD start = GetTickCount();
    HWND window = nullptr;
    while (!(window = FindWindowW(MAIN_WINDOW_CLASS, nullptr)) || !IsWindowVisible(window)) {
        if (GetTickCount() - start > 30000) {
            Print(L"no Sumbright window appeared");
            return 1;
        }
        Sleep(50);
    }
    // A start without a file shows nothing to wait for; give it a moment to settle.
    DWORD settle = GetTickCount();
    while (!RunHasEnded(window) && GetTickCount() - start < timeoutMs) {
        if (ControlText(window, IDC_PATH).empty() && GetTickCount() - settle > 3000)
            break;
        Sleep(50);
    }
    Sleep(200);  // let the window paint its last texts before the screenshot

    Print(L"path:    " + ControlText(window, IDC_PATH));
    Print(L"size:    " + ControlText(window, IDC_STATUS));
    Print(L"MD5:     " + ControlText(window, IDC_MD5_VALUE));
    Print(L"SHA-1:   " + ControlText(window, IDC_SHA1_VALUE));
    Print(L"SHA-256: " + ControlText(window, IDC_SHA256_VALUE));
    RECT frame;
    GetWindowRect(window, &frame);
    wchar_t place[96];
    wsprintfW(place, L"window:  %d %d %d %d", int(frame.left), int(frame.top), int(frame.right - frame.left),
              int(frame.bottom - frame.top));
    Print(place);
    if (close)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

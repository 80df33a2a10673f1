// The main window: class, creation, start event, version label.
#include "app/main_window.h"

#include <shellapi.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/file_arrival.h"
#include "app/main_window_class.h"
#include "app/template_font.h"
#include "app/window_proc.h"
#include "res/resource_ids.h"

HACCEL g_accelerators;
bool g_pendingCommandLine;

// The program's module, kept by CreateMainWindow for the start event and the version label.
static HINSTANCE s_instance;
// The class background (button-face colour): made by RegisterMainClass, deleted once by
// DeleteBackgroundBrush.
static HBRUSH s_backgroundBrush;

void DeleteBackgroundBrush()
{
    if (s_backgroundBrush) {
        DeleteObject(s_backgroundBrush);
        s_backgroundBrush = nullptr;
    }
}

int RegisterMainClass(HINSTANCE instance)
{
    s_backgroundBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    WNDCLASSW windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;  // a dialog on a class of its own needs it
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = s_backgroundBrush;
    windowClass.lpszClassName = MAIN_WINDOW_CLASS;
    return RegisterClassW(&windowClass) != 0;
}

static HWND CreateFromTemplate(HINSTANCE instance)
{
    if (!DialogsUseNewerTypeface())
        return CreateDialogParamW(instance, L"Sumbright", nullptr, nullptr, 0);

    DLGTEMPLATE* copy = LoadDialogTemplateInNewerTypeface(L"Sumbright", instance);
    if (!copy)
        return nullptr;
    HWND window = CreateDialogIndirectParamW(instance, copy, nullptr, nullptr, 0);
    free(copy);
    return window;
}

HWND CreateMainWindow(HINSTANCE instance, int showCommand)
{
    s_instance = instance;
    // Creating the window has raised the create event; no window means it failed.
    HWND window = CreateFromTemplate(instance);
    if (!window)
        return nullptr;
    g_accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCEL));
    DragAcceptFiles(window, TRUE);
    ShowWindow(window, showCommand);
    AppEvent(APPEV_START, 0, 0, window);
    return window;
}

void RunStartEvent(HWND window)
{
    WireHashRequest(s_instance, window);
    g_buffers.scratch[0] = L'\0';
    FormatVersionLabel();
    SetDlgItemTextW(window, IDC_VERSION, g_buffers.scratch);

    if (g_pendingCommandLine) {
        g_buffers.path[0] = L'\0';
        // The whole command line, the program's own path first.
        if (const wchar_t* commandLine = GetCommandLineW())
            ExtractPathArgument(commandLine, lstrlenW(commandLine));
        if (g_buffers.path[0] != L'\0')
            ProcessPathBuffer(&g_request);
        g_pendingCommandLine = false;
    }
}

void FormatProductVersion(wchar_t* text, const VS_FIXEDFILEINFO* info)
{
    // The fourth number is never shown, and the third only when it is not 0.
    int major = HIWORD(info->dwProductVersionMS);
    int minor = LOWORD(info->dwProductVersionMS);
    int build = HIWORD(info->dwProductVersionLS);
    if (build != 0)
        wsprintfW(text, L"%d.%d.%d", major, minor, build);
    else
        wsprintfW(text, L"%d.%d", major, minor);
}

void FormatVersionLabel()
{
    // VS_FIXEDFILEINFO sits 40 bytes in: the header, "VS_VERSION_INFO" and padding.
    constexpr DWORD FIXED_INFO_OFFSET = 40;
    if (!g_buffers.scratch)
        return;
    HRSRC found = FindResourceW(s_instance, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    if (!found || SizeofResource(s_instance, found) < FIXED_INFO_OFFSET + sizeof(VS_FIXEDFILEINFO))
        return;
    HGLOBAL loaded = LoadResource(s_instance, found);
    const auto* block = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!block)
        return;
    FormatProductVersion(g_buffers.scratch, reinterpret_cast<const VS_FIXEDFILEINFO*>(block + FIXED_INFO_OFFSET));
}

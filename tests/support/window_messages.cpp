#include "tests/support/window_messages.h"

#include <dlgs.h>
#include <process.h>
#include <shlobj.h>

#include <cstring>

#include "app/window_proc.h"

std::wstring SecondStartLine(const std::wstring& path)
{
    return L"\"C:\\Tools\\sumbright.exe\" \"" + path + L"\"";
}

static COPYDATASTRUCT CommandLineCopy(const std::wstring& line)
{
    COPYDATASTRUCT copy = {};
    copy.dwData = COPYDATA_COMMANDLINE;
    copy.cbData = DWORD(line.size() + 1) * sizeof(wchar_t);
    copy.lpData = const_cast<wchar_t*>(line.c_str());
    return copy;
}

LRESULT SendCommandLine(HWND window, const std::wstring& line)
{
    COPYDATASTRUCT copy = CommandLineCopy(line);
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

bool SendCommandLineWithin(HWND window, const std::wstring& line, DWORD timeoutMs)
{
    COPYDATASTRUCT copy = CommandLineCopy(line);
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, timeoutMs,
                               &answer) != 0;
}

// DROPFILES and then the list's bytes, in moveable global memory as the shell makes it.
static HDROP GlobalDrop(const void* list, size_t listBytes, BOOL wide)
{
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + listBytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = wide;
    memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), list, listBytes);
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

template <typename Text>
static Text DoubleNulList(const std::vector<Text>& paths)
{
    Text list;
    for (const Text& path : paths)
        list += path + typename Text::value_type(0);
    list += typename Text::value_type(0);
    return list;
}

HDROP MakeDrop(const std::vector<std::wstring>& paths)
{
    std::wstring list = DoubleNulList(paths);
    return GlobalDrop(list.data(), list.size() * sizeof(wchar_t), TRUE);
}

HDROP MakeAnsiDrop(const std::vector<std::string>& paths)
{
    std::string list = DoubleNulList(paths);
    return GlobalDrop(list.data(), list.size(), FALSE);
}

bool QuitIsQueued(int* exitCode)
{
    MSG message;
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            if (exitCode)
                *exitCode = int(message.wParam);
        } else {
            DispatchMessageW(&message);
        }
    }
    return quit;
}

static BOOL CALLBACK KeepEdit(HWND candidate, LPARAM found)
{
    wchar_t className[16] = {};
    GetClassNameW(candidate, className, 16);
    if (lstrcmpiW(className, L"Edit") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = candidate;
    return FALSE;
}

HWND OpenDialogFileNameEdit(HWND dialog)
{
    if (HWND combo = GetDlgItem(dialog, cmb13)) {
        HWND edit = nullptr;
        EnumChildWindows(combo, KeepEdit, reinterpret_cast<LPARAM>(&edit));
        if (edit)
            return edit;
    }
    return GetDlgItem(dialog, edt1);
}

int g_workersStarted;

HANDLE CountingWorkerStart(HashJob* job, unsigned* threadId)
{
    ++g_workersStarted;
    return HANDLE(_beginthreadex(nullptr, 0, HashThreadProc, job, 0, threadId));
}

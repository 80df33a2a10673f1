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

template <typename Text>
static std::vector<uint8_t> DropBlockOf(const std::vector<Text>& paths, BOOL wide)
{
    Text list;
    for (const Text& path : paths)
        list += path + typename Text::value_type(0);
    list += typename Text::value_type(0);
    const size_t listBytes = list.size() * sizeof(typename Text::value_type);
    std::vector<uint8_t> block(sizeof(DROPFILES) + listBytes);
    auto* drop = reinterpret_cast<DROPFILES*>(block.data());
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = wide;
    memcpy(block.data() + sizeof(DROPFILES), list.data(), listBytes);
    return block;
}

std::vector<uint8_t> DropBlock(const std::vector<std::wstring>& paths)
{
    return DropBlockOf(paths, TRUE);
}

// The block in moveable global memory, as the shell hands a drop over.
static HDROP GlobalDrop(const std::vector<uint8_t>& block)
{
    HGLOBAL memory = GlobalAlloc(GHND, block.size());
    memcpy(GlobalLock(memory), block.data(), block.size());
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

HDROP MakeDrop(const std::vector<std::wstring>& paths)
{
    return GlobalDrop(DropBlockOf(paths, TRUE));
}

HDROP MakeAnsiDrop(const std::vector<std::string>& paths)
{
    return GlobalDrop(DropBlockOf(paths, FALSE));
}

void* CopyIntoProcess(HANDLE process, const std::vector<uint8_t>& bytes)
{
    void* remote = VirtualAllocEx(process, nullptr, bytes.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    SIZE_T written = 0;
    if (remote && WriteProcessMemory(process, remote, bytes.data(), bytes.size(), &written) && written == bytes.size())
        return remote;
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return nullptr;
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

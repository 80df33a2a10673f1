#include "tests/support/test_helpers.h"

#include <objbase.h>

#include "tests/support/window_text.h"

std::wstring WindowsPathOfHostPath(const char* hostPath)
{
    std::string path = hostPath;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return std::wstring(path.begin(), path.end());
}

HRESULT SaveShortcut(const std::wstring& linkPath, const std::function<HRESULT(IShellLinkW*)>& describe)
{
    IShellLinkW* link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link));
    if (FAILED(result))
        return result;
    result = describe(link);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(result))
        result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result))
        result = file->Save(linkPath.c_str(), TRUE);
    if (file)
        file->Release();
    link->Release();
    return result;
}

HRESULT SaveShortcut(const std::wstring& linkPath, const std::wstring& target)
{
    return SaveShortcut(linkPath, [&](IShellLinkW* link) { return link->SetPath(target.c_str()); });
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(pollMs);
    }
    return true;
}

bool WaitForText(HWND window, int id, const std::wstring& expected, DWORD timeoutMs)
{
    return WaitUntil([&] { return ControlText(window, id) == expected; }, timeoutMs, 20);
}

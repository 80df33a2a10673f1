// Small helpers several test programs share: the program's path as CMake hands it over,
// shortcuts made by the shell's own link object, and waiting for a condition or a text.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <functional>
#include <string>

// CMake passes host paths; under Wine the host's / is drive Z:.
std::wstring WindowsPathOfHostPath(const char* hostPath);

// Saves a shortcut at `linkPath` that `describe` fills in, or one to `target` (the link
// keeps a target that does not exist; SetPath then answers S_FALSE).
HRESULT SaveShortcut(const std::wstring& linkPath, const std::function<HRESULT(IShellLinkW*)>& describe);
HRESULT SaveShortcut(const std::wstring& linkPath, const std::wstring& target);

// Polls `condition` every pollMs; false when it did not hold within the time.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000, DWORD pollMs = 1);

// Waits until control `id` of `window` (of any process) shows `expected`; false when it did
// not within the time. Polled every 20 ms: each look is a message to the window's thread.
bool WaitForText(HWND window, int id, const std::wstring& expected, DWORD timeoutMs = 20000);

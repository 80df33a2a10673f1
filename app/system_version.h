// What the running system offers: its major version, which decides whether the dialogs get
// the newer typeface, and the kernel32 functions that only newer systems have.
#pragma once

#include <windows.h>

// Major version as GetVersionExW reports it (5 for Windows XP, 6 and up from Vista on).
DWORD SystemMajorVersion();

constexpr DWORD FIRST_SEGOE_UI_MAJOR_VERSION = 6;

// The program imports nothing newer than Windows XP SP3: a newer kernel32 function is
// looked up here, at run time, and its caller keeps a fallback for when it is missing.
FARPROC Kernel32Function(const char* name);

template <typename Function>
bool LookUpKernel32(const char* name, Function* function)
{
    // Through a plain function pointer: GetProcAddress's own type says nothing of the
    // function's, and a direct cast draws a warning for that.
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Kernel32Function(name)));
    return *function != nullptr;
}

/*
 * Queries the running system at run time; a failed query gives 0 or null.
 */
#include "app/system_version.h"

DWORD SystemMajorVersion()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // 0 ranks below Vista's 6, so the dialogs then keep their templates' typefaces.
    if (!GetVersionExW(&version))
        return 0;
    return version.dwMajorVersion;
}

FARPROC Kernel32Function(const char* name)
{
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? GetProcAddress(kernel32, name) : nullptr;
}

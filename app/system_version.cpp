#include "app/system_version.h"

DWORD SystemMajorVersion()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version))
        return 0;
    return version.dwMajorVersion;
}

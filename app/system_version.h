// The system's major version, which decides whether the dialogs get the newer typeface.
#pragma once

#include <windows.h>

// Major version as GetVersionExW reports it (5 for Windows XP, 6 and up from Vista on).
DWORD SystemMajorVersion();

constexpr DWORD FIRST_SEGOE_UI_MAJOR_VERSION = 6;

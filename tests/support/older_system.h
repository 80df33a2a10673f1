// Runs part of the calling test program again in a copy for which Wine reports Windows XP
// (a per-program version setting of the prefix), to exercise the pre-Vista branches.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/temp_files.h"

// Copies this program into `folder` as `copyName`, runs the copy with `gtestFilter` and
// SUMBRIGHT_EXPECT_MAJOR_VERSION=5 (the test checks that it really saw version 5), and
// returns its exit code (1 when it could not be run).
DWORD RunCopyAsWindowsXp(const TempFolder& folder, const std::wstring& copyName, const std::wstring& gtestFilter);

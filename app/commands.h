// The main window's commands: open a file, compare a digest row with its expected value,
// recall the previous file's digest into the expected box.
#pragma once

#include <windows.h>

#include "app/digest_rows.h"

// Carries out WM_COMMAND of the main window; 0 for the commands it handles, the answer
// of DefWindowProcW for any other id.
LRESULT HandleCommand(HWND mainWindow, WPARAM wParam, LPARAM lParam);

void CompareDigestRow(HWND mainWindow, const DigestRow& row);
void RecallDigestRow(HWND mainWindow, const DigestRow& row);

// Drops every unit below '0' from the scratch buffer, in place.
void NormalizeDigestText();

// Reading the program's window as text, for the tests and for the window reader that
// scripts/run uses: a control's text, and UTF-8 for printing and failure messages.
#pragma once

#include <windows.h>

#include <string>

// The text of control `id` of `window` (at most 599 characters; empty without the
// control). Works across processes: the system copies the text over.
std::wstring ControlText(HWND window, int id);

// The text in UTF-8, every unit converted (a NUL inside it too).
std::string Utf8(const std::wstring& text);

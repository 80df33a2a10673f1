// The one road from a path to the window: resolve a shortcut, check the file exists,
// keep the digests on screen as the previous values, hash, and show the outcome.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/app_state.h"

// Hashes the file named by the request's path buffer and shows the result in the
// request's main window. A path that names no file, or a folder, changes nothing.
void ProcessFile(HashRequest* request);

// The size line for the request's file size, with its unit ("1,048,576 バイト").
void FormatFileSize(wchar_t* text, const HashRequest* request);

// The value in decimal with ',' between groups of three digits.
void FormatGroupedNumber(wchar_t* text, int32_t value);

// Process-wide working state: the nine text buffers that live with the main window, and
// the one request record through which every file is processed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

constexpr uint32_t PATH_CHARS = 260;    // path and initial-directory buffers, terminator included
constexpr uint32_t TEXT_CHARS = 256;    // scratch, digest texts and previous values

struct HashRequest {
    HINSTANCE instance;
    HWND mainWindow;
    wchar_t* path;
    wchar_t* md5Text;       // a digest is computed only when its text pointer is set
    wchar_t* sha1Text;
    wchar_t* sha256Text;
    wchar_t* previousMd5;
    wchar_t* previousSha1;
    wchar_t* previousSha256;
    uint32_t fileSizeHigh;  // written by the runner once the file is open
    uint32_t fileSizeLow;
    uint32_t errorCode;     // system error code of a failed run
    int32_t aborted;        // 1 after a cancelled chunked run
};

// The record is the one interface between the window's side and the runner: thirteen
// 32-bit fields on the shipped target, the nine pointers first, with no padding. These keep
// a change to it deliberate: a field added, moved or widened (one 64-bit size in place of
// the two halves) stops the build here instead of quietly changing what both sides share.
#if !defined(_WIN64)
static_assert(sizeof(HashRequest) == 13 * 4, "HashRequest is thirteen 32-bit fields");
#endif
static_assert(offsetof(HashRequest, fileSizeHigh) == 9 * sizeof(void*), "HashRequest field order");

// The buffers, in the order in which they are allocated and released.
struct AppBuffers {
    wchar_t* path;              // PATH_CHARS
    wchar_t* initialDirectory;  // PATH_CHARS
    wchar_t* scratch;           // TEXT_CHARS
    wchar_t* md5Text;           // TEXT_CHARS
    wchar_t* sha1Text;
    wchar_t* sha256Text;
    wchar_t* previousMd5;
    wchar_t* previousSha1;
    wchar_t* previousSha256;
};

// Allocated by SetUpAppState, released by TearDownAppState; valid in between.
extern AppBuffers g_buffers;
// The one request: wired by WireHashRequest; the runner writes its size and outcome fields.
extern HashRequest g_request;

// A zero-filled block of the COM task allocator, or null; release with CoTaskMemFree.
void* AllocZeroed(uint32_t bytes);

// Joins COM's multithreaded apartment and allocates the nine buffers. Returns false when
// any buffer could not be allocated; the teardown then still releases what exists.
bool SetUpAppState();

// Releases the nine buffers and leaves COM. Run once, after a set-up.
void TearDownAppState();

// Points the request at the instance, the main window and the buffers.
void WireHashRequest(HINSTANCE instance, HWND mainWindow);

// True once the start event has wired the request to the buffers that exist now: from
// then on a command or an arriving file may use it. False before the start event, and
// after the teardown.
bool RequestIsWired();

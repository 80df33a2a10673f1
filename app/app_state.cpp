// Process-wide working state: buffers, request, their set-up and teardown.
#include "app/app_state.h"

#include <objbase.h>

#include <cstring>

AppBuffers g_buffers;
HashRequest g_request;

void* AllocZeroed(uint32_t bytes)
{
    void* block = CoTaskMemAlloc(bytes);
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

// Each buffer with its size in characters, in the order of allocation and release.
struct BufferSlot {
    wchar_t* AppBuffers::*buffer;
    uint32_t chars;
};

static constexpr BufferSlot BUFFER_SLOTS[] = {
    {&AppBuffers::path, PATH_CHARS},           {&AppBuffers::initialDirectory, PATH_CHARS},
    {&AppBuffers::scratch, TEXT_CHARS},        {&AppBuffers::md5Text, TEXT_CHARS},
    {&AppBuffers::sha1Text, TEXT_CHARS},       {&AppBuffers::sha256Text, TEXT_CHARS},
    {&AppBuffers::previousMd5, TEXT_CHARS},    {&AppBuffers::previousSha1, TEXT_CHARS},
    {&AppBuffers::previousSha256, TEXT_CHARS},
};

// The window thread is a single-threaded apartment: it owns windows and runs the Open
// dialog, and shell functions called from a multithreaded apartment may fail or, in the
// Open dialog of newer systems, hang. Its COM objects (the shell link, the taskbar list)
// are created and called on this thread alone.
bool SetUpAppState()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool allAllocated = true;
    for (const BufferSlot& slot : BUFFER_SLOTS) {
        g_buffers.*slot.buffer = static_cast<wchar_t*>(AllocZeroed(slot.chars * sizeof(wchar_t)));
        allAllocated = allAllocated && g_buffers.*slot.buffer != nullptr;
    }
    return allAllocated;
}

void TearDownAppState()
{
    for (const BufferSlot& slot : BUFFER_SLOTS) {
        CoTaskMemFree(g_buffers.*slot.buffer);
        g_buffers.*slot.buffer = nullptr;
    }
    CoUninitialize();
}

void WireHashRequest(HINSTANCE instance, HWND mainWindow)
{
    g_request.instance = instance;
    g_request.mainWindow = mainWindow;
    g_request.path = g_buffers.path;
    g_request.md5Text = g_buffers.md5Text;
    g_request.sha1Text = g_buffers.sha1Text;
    g_request.sha256Text = g_buffers.sha256Text;
    g_request.previousMd5 = g_buffers.previousMd5;
    g_request.previousSha1 = g_buffers.previousSha1;
    g_request.previousSha256 = g_buffers.previousSha256;
}

bool RequestIsWired()
{
    return g_request.path != nullptr && g_request.path == g_buffers.path;
}

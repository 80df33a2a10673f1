// What a running process holds, read from another process: kernel handles, GDI and USER
// objects, windows, threads and memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct ResourceSample {
    uint32_t files = 0;           // files forwarded before the sample
    long handles = -1;            // kernel handles
    bool handlesFromList = false; // counted in the system's handle list
    long gdiObjects = -1;         // GetGuiResources
    long userObjects = -1;
    long windows = -1;            // top-level, child and message-only windows
    long threads = -1;
    uint64_t privateBytes = 0;
    bool privateFromPagefile = false;  // PrivateUsage was 0; PagefileUsage is the same figure
    uint64_t virtualBytes = 0;
};

// `process` needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
ResourceSample SampleResources(HANDLE process, DWORD processId);

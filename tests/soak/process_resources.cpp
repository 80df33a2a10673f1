/*
 * Takes one reading of what a process holds and returns it as a ResourceSample. SampleResources
 * asks through the process handle for handle, GDI, USER and memory figures, but finds windows and
 * threads by walking system-wide lists and matching the process id, so both arguments must name
 * the same process. The figures are read one after another, not at a single instant. A handle or
 * thread list that cannot be read gives -1, and a failed memory query leaves 0.
 */
#include "tests/soak/process_resources.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <vector>

namespace {

// The layouts of the native calls below, as the system fills them on a 32-bit process.
struct SystemHandleEntry {
    ULONG ownerProcessId;
    UCHAR objectType;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
// Variable length: `count` entries follow in the buffer, so sizeof covers only the first of them.
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry entries[1];
};
// Field order and widths must match what the system writes: eleven 4-byte fields, 44 bytes, on
// 32-bit.
struct VmCounters {
    SIZE_T peakVirtualSize, virtualSize;
    ULONG pageFaultCount;
    SIZE_T peakWorkingSetSize, workingSetSize;
    SIZE_T quotaPeakPagedPoolUsage, quotaPagedPoolUsage, quotaPeakNonPagedPoolUsage, quotaNonPagedPoolUsage;
    SIZE_T pagefileUsage, peakPagefileUsage;
};
constexpr ULONG SYSTEM_HANDLE_INFORMATION = 16;
constexpr ULONG PROCESS_VM_COUNTERS = 3;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = LONG(0xC0000004);

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// Gives null when ntdll lacks the export, so callers test the result before calling. The cast is
// unchecked: Function must match the real signature and calling convention.
template <typename Function>
Function NtFunction(const char* name)
{
    // Through void*: FARPROC has no parameters, the real function has.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

long HandlesInSystemList(DWORD processId)
{
    auto query = NtFunction<QuerySystemInformation>("NtQuerySystemInformation");
    if (!query)
        return -1;
    std::vector<uint8_t> buffer(1 << 20);
    LONG status;
    ULONG needed = 0;
    // The list covers the whole system and can grow between two calls, so the buffer doubles (1
    // MiB, 2 MiB, 4 MiB) until a call fits.
    while ((status = query(SYSTEM_HANDLE_INFORMATION, buffer.data(), ULONG(buffer.size()), &needed)) ==
           STATUS_INFO_LENGTH_MISMATCH)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    long count = 0;
    for (ULONG i = 0; i < list->count; ++i)
        count += list->entries[i].ownerProcessId == processId;
    return count;
}

struct WindowCount {
    DWORD processId;
    long count;
};

BOOL CALLBACK CountChild(HWND, LPARAM parameter)
{
    ++reinterpret_cast<WindowCount*>(parameter)->count;
    return TRUE;
}

// Only the outer window's owner is checked. EnumChildWindows also reaches grandchildren, so no
// recursion is needed: a dialog with five controls adds 6.
void CountWithChildren(HWND window, WindowCount* counter)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != counter->processId)
        return;
    ++counter->count;
    EnumChildWindows(window, CountChild, reinterpret_cast<LPARAM>(counter));
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM parameter)
{
    CountWithChildren(window, reinterpret_cast<WindowCount*>(parameter));
    return TRUE;
}

long WindowsOf(DWORD processId)
{
    WindowCount counter = {processId, 0};
    EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&counter));
    // EnumWindows leaves out message-only windows. Each one found is the starting point for the
    // next search, until null ends the walk.
    for (HWND found = nullptr; (found = FindWindowExW(HWND_MESSAGE, found, nullptr, nullptr));)
        CountWithChildren(found, &counter);
    return counter.count;
}

long ThreadsOf(DWORD processId)
{
    // With TH32CS_SNAPTHREAD the process id argument is ignored and every thread in the system is
    // listed, hence the owner test below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    long count = 0;
    THREADENTRY32 entry = {};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == processId;
    CloseHandle(snapshot);
    return count;
}

}  // namespace

ResourceSample SampleResources(HANDLE process, DWORD processId)
{
    ResourceSample sample;
    DWORD handles = 0;
    if (GetProcessHandleCount(process, &handles) && handles != 0) {
        sample.handles = long(handles);
    } else {
        // Some systems answer 0 here for another process; their handle list still knows.
        sample.handles = HandlesInSystemList(processId);
        sample.handlesFromList = true;
    }
    sample.gdiObjects = long(GetGuiResources(process, GR_GDIOBJECTS));
    sample.userObjects = long(GetGuiResources(process, GR_USEROBJECTS));
    sample.windows = WindowsOf(processId);
    sample.threads = ThreadsOf(processId);

    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory))) {
        sample.privateBytes = memory.PrivateUsage;
        if (sample.privateBytes == 0) {
            sample.privateBytes = memory.PagefileUsage;
            sample.privateFromPagefile = true;
        }
    }
    auto query = NtFunction<QueryInformationProcess>("NtQueryInformationProcess");
    VmCounters counters = {};
    // The status is 0 on success; otherwise virtualBytes keeps its default 0.
    if (query && query(process, PROCESS_VM_COUNTERS, &counters, sizeof(counters), nullptr) == 0)
        sample.virtualBytes = counters.virtualSize;
    return sample;
}

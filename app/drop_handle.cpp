// Checking a drop handle that may come from anywhere.
#include "app/drop_handle.h"

bool IsWellFormedDropBlock(const uint8_t* block, size_t bytes)
{
    if (!block || bytes < sizeof(DROPFILES))
        return false;
    DROPFILES header;
    CopyMemory(&header, block, sizeof(header));
    if (header.pFiles < sizeof(DROPFILES) || header.pFiles >= bytes)
        return false;
    // The names are UTF-16 in a wide drop, ANSI in another (DragQueryFileW converts them).
    // Walk them unit by unit: a terminator ends a name, and one that ends no name (an empty
    // name) ends the list. Every unit read lies inside the block.
    const size_t unitBytes = header.fWide ? sizeof(wchar_t) : sizeof(char);
    size_t units = (bytes - header.pFiles) / unitBytes;
    const uint8_t* list = block + header.pFiles;
    bool inName = false;
    for (size_t i = 0; i < units; ++i) {
        wchar_t unit = 0;
        CopyMemory(&unit, list + i * unitBytes, unitBytes);
        if (unit != L'\0')
            inName = true;
        else if (inName)
            inName = false;
        else
            return true;
    }
    return false;
}

// The readable bytes from `address` to the end of its committed region, or 0.
static size_t ReadableBytesAt(const void* address)
{
    MEMORY_BASIC_INFORMATION region = {};
    if (!address || VirtualQuery(address, &region, sizeof(region)) != sizeof(region))
        return 0;
    constexpr DWORD READABLE = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (region.State != MEM_COMMIT || !(region.Protect & READABLE) || (region.Protect & PAGE_GUARD))
        return 0;
    auto start = reinterpret_cast<uintptr_t>(address);
    auto end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    return size_t(end - start);
}

DropHandleCheck CheckDropHandle(HDROP drop)
{
    DropHandleCheck check = {};
    if (!drop)
        return check;
    // Global memory knows its own size; GlobalSize answers 0 for anything else. The size
    // is still held to the readable pages, in case a handle that is no block's start
    // gives a size from whatever lies before it.
    if (SIZE_T globalBytes = GlobalSize(drop)) {
        if (void* block = GlobalLock(drop)) {
            size_t bytes = ReadableBytesAt(block);
            check.wellFormed =
                IsWellFormedDropBlock(static_cast<const uint8_t*>(block), globalBytes < bytes ? globalBytes : bytes);
            GlobalUnlock(drop);
        }
        check.releasable = check.wellFormed;
        return check;
    }
    check.wellFormed = IsWellFormedDropBlock(reinterpret_cast<const uint8_t*>(drop), ReadableBytesAt(drop));
    return check;
}

void ReleaseDropHandle(HDROP drop)
{
    if (CheckDropHandle(drop).releasable)
        DragFinish(drop);
}

// What a WM_DROPFILES handle is, before anything reads or releases it. Any process on the
// desktop can send the window a drop with any value as its handle, among them the address
// of one of the program's own live blocks (the window's record is fixed global memory, so
// its address is a valid global handle too). Releasing such a "drop" would free the block
// under the program, so a handle is taken only when it holds a well-formed drop, and
// released only when it is global memory holding one.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>  // DROPFILES

#include <cstddef>
#include <cstdint>

struct DropHandleCheck {
    bool wellFormed;  // the names may be read with DragQueryFileW
    bool releasable;  // global memory: DragFinish gives it back
};

// A drop from the shell is global memory. Tools that fake a drop from another process
// write the block into this process's pages instead; such a block, well formed, is read
// but left to its writer, since DragFinish cannot free it.
DropHandleCheck CheckDropHandle(HDROP drop);

// A DROPFILES header and, inside the block, its list of names, wide or ANSI as the header
// says: each name terminated, the list ended by an empty name.
bool IsWellFormedDropBlock(const uint8_t* block, size_t bytes);

// DragFinish for a handle that CheckDropHandle found releasable; any other is left alone.
void ReleaseDropHandle(HDROP drop);

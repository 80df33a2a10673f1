// Picking the path of the file to hash out of a command line, with the program's own
// small tokenizer rather than the platform's argument splitting.
#pragma once

#include <cstddef>
#include <cstdint>

// Scans the first `count` units of `text` (which need not be NUL-terminated and may hold
// NUL units) and writes every qualifying token into the path buffer, so the last one
// stays there; a token too long for the buffer empties it instead, and when no token
// qualifies the buffer keeps what it held. Returns the number of tokens counted, or 0
// when the scratch buffer could not be allocated.
int32_t ExtractPathArgument(const wchar_t* text, uint32_t count);

// The same into another buffer of PATH_CHARS characters: a second start picks the path
// out of its own command line without the program's buffers.
int32_t ExtractPathArgumentTo(wchar_t* path, const wchar_t* text, uint32_t count);

// The token scratch buffer is taken and given back through these pointers (calloc and
// free of the C run-time heap), so that tests can place it against a guard page or
// refuse it.
using ScratchAllocFunction = void* (*)(size_t count, size_t size);
using ScratchFreeFunction = void (*)(void* block);
extern ScratchAllocFunction g_allocScratch;
extern ScratchFreeFunction g_freeScratch;

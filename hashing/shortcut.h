// Shortcuts (.lnk files): which paths name one, a look at the file's parts before the
// shell parses it, and its resolution to the target's path. The shell's parser follows the
// sizes and offsets it finds in the file, so a damaged file can make it read outside the
// file and fault; only those sizes and offsets are checked (the header, the item list and
// the link information block), never what the parts mean.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// When `path` (PATH_CHARS) names a shortcut whose parts fit and that resolves, replaces it
// with the target's path. Otherwise leaves it as it is, so that the link file is hashed as
// the file it is.
void ReplaceShortcutWithTarget(HWND owner, wchar_t* path);

// 1 when the path's extension is ".lnk" in any case, else 0.
int IsShortcutPath(const wchar_t* path);

// True when every size and offset of the header, the item list and the link information
// lies inside the part that holds it and inside the file, and every string of the link
// information (paths, volume label, share and device names, in either form) ends inside
// its part.
bool ShortcutPartsFit(const uint8_t* bytes, size_t size);

// The same for the start of the file at `path` (its first MiB); false when it cannot be
// read.
bool ShortcutFileLooksWhole(const wchar_t* path);

// Resolves a shortcut without any user interface; `target` (PATH_CHARS) holds the
// target's path on success and is empty otherwise. Returns the last step's result; a
// target too long for the path buffer is a failure, never a cut path.
HRESULT ResolveShortcut(HWND owner, const wchar_t* path, wchar_t* target);

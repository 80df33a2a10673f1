// A look at a shortcut file before the shell parses it: the shell's own parsing was seen to
// fault on a damaged one. Only the sizes and offsets that say where each part of the file
// lies are checked (the header, the item list and the link information block), never what
// the parts mean.
#pragma once

#include <cstddef>
#include <cstdint>

// True when every size and offset of the header, the item list and the link information
// lies inside the part that holds it and inside the file, and every string of the link
// information (paths, volume label, share and device names, in either form) ends inside
// its part.
bool ShortcutPartsFit(const uint8_t* bytes, size_t size);

// The same for the start of the file at `path` (its first MiB); false when it cannot be
// read.
bool ShortcutFileLooksWhole(const wchar_t* path);

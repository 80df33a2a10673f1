// Splitting a path into drive, folder, name and extension, as the platform's path
// splitter does: the drive is a letter and its colon at the very start, the folder runs
// to the last backslash or slash, the extension starts at the last dot of what is left.
#pragma once

#include <cstddef>

struct PathParts {
    size_t folderStart;  // end of the drive
    size_t nameStart;    // end of the folder, its last separator included
    size_t extensionStart;
    size_t end;          // the terminator
};

PathParts SplitPath(const wchar_t* path);

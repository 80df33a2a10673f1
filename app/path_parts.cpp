/*
 * One forward pass over the path finds the offsets where its parts meet; no text is copied.
 */
#include "app/path_parts.h"

PathParts SplitPath(const wchar_t* path)
{
    PathParts parts = {};
    if (path[0] != L'\0' && path[1] == L':')
        parts.folderStart = 2;
    parts.nameStart = parts.folderStart;
    size_t lastDot = 0;
    bool dotInName = false;
    size_t index = parts.folderStart;
    for (; path[index] != L'\0'; ++index) {
        if (path[index] == L'\\' || path[index] == L'/') {
            parts.nameStart = index + 1;
            // A dot in a folder name must not count: C:\a.b\c gives nameStart 7 and an empty
            // extension at 8.
            dotInName = false;
        } else if (path[index] == L'.') {
            lastDot = index;
            dotInName = true;
        }
    }
    parts.end = index;
    parts.extensionStart = dotInName ? lastDot : index;
    return parts;
}

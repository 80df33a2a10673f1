// Shortcut files for the tests that the shell's own link object cannot make: one written
// byte by byte with a target of any length, and one to a shell item with no file-system
// path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A shortcut file whose target is only a local path of any length in its link information
// (the shell's own link object cannot be asked for a target beyond MAX_PATH): the header,
// then link information with a volume and the path.
std::vector<uint8_t> ShortcutBytesTo(const std::string& localPath);

// Writes `bytes` as the whole of the link file at `path`; false when it cannot be made.
bool WriteLinkFile(const std::wstring& path, const std::vector<uint8_t>& bytes);

// Saves a shortcut to the Control Panel, a shell item with no file-system path.
HRESULT SaveShortcutToVirtualFolder(const std::wstring& linkPath);

// Scratch files for tests that need real files: a private folder under the system's
// temporary folder, removed with everything in it when the object goes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Bytes whose value depends on their offset, so that a dropped, repeated or swapped
// block changes every digest.
std::vector<uint8_t> PatternBytes(uint64_t offset, size_t count);

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
    // Writes `size` pattern bytes and returns the file's path.
    std::wstring WritePatternFile(const std::wstring& name, uint64_t size) const;

private:
    std::wstring path_;
};

void AppendToFile(const std::wstring& path, const std::vector<uint8_t>& bytes);

// True when nothing holds the file any more: it opens without any sharing. A file that
// cannot be opened at all (missing, refused, held) is never taken for closed, so that the
// check can fail.
bool FileIsClosed(const std::wstring& path);

#include "tests/support/temp_files.h"

#include <shellapi.h>

#include <stdexcept>

std::vector<uint8_t> PatternBytes(uint64_t offset, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t((offset + i) % 251);
    return bytes;
}

TempFolder::TempFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The tick count keeps folders of one process id apart across runs, the counter two
    // folders that one test program makes within the same tick.
    static LONG s_foldersMade = 0;
    path_ = std::wstring(base) + L"sumbright-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(InterlockedIncrement(&s_foldersMade));
    if (!CreateDirectoryW(path_.c_str(), nullptr))
        throw std::runtime_error("cannot create the test folder");
}

TempFolder::~TempFolder()
{
    // SHFileOperation wants a list ending in two NULs.
    std::wstring from = path_ + L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

std::wstring TempFolder::WritePatternFile(const std::wstring& name, uint64_t size) const
{
    std::wstring path = File(name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create a test file");
    constexpr size_t pieceBytes = 1 << 20;
    for (uint64_t done = 0; done < size;) {
        size_t piece = size - done < pieceBytes ? size_t(size - done) : pieceBytes;
        std::vector<uint8_t> bytes = PatternBytes(done, piece);
        DWORD written = 0;
        WriteFile(file, bytes.data(), DWORD(piece), &written, nullptr);
        done += piece;
    }
    CloseHandle(file);
    return path;
}

void AppendToFile(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open a test file for appending");
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

bool FileIsClosed(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The hash job's one ReadFile call (g_readFile), taken over by a test while a ReadSeam
// lives. Reads are numbered from 1. Before each read `before` runs on the reading thread;
// then `instead`, when it answers, stands in for the read; otherwise the real ReadFile
// reads. Every read is recorded with the bytes it asked for and the thread it came on.
// One seam at a time.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <vector>

using BeforeRead = std::function<void(int readNumber)>;
using InsteadOfRead =
    std::function<std::optional<BOOL>(int readNumber, HANDLE file, void* buffer, DWORD requested, DWORD* read)>;

struct ReadRequest {
    DWORD requested;
    DWORD thread;
};

class ReadSeam {
public:
    explicit ReadSeam(BeforeRead before = nullptr, InsteadOfRead instead = nullptr);
    ~ReadSeam();  // the real ReadFile again
    ReadSeam(const ReadSeam&) = delete;
    ReadSeam& operator=(const ReadSeam&) = delete;

    // A new script, and the count starts again from 0.
    void Script(BeforeRead before, InsteadOfRead instead = nullptr);
    // Plain reads from now on; the count goes on.
    void ClearScript();

    int Reads() const { return int(requests_.size()); }
    const std::vector<ReadRequest>& Requests() const { return requests_; }
    // The thread of the last read; 0 before the first.
    DWORD LastReadThread() const { return requests_.empty() ? 0 : requests_.back().thread; }

private:
    static BOOL WINAPI Read(HANDLE file, LPVOID buffer, DWORD requested, LPDWORD read, LPOVERLAPPED overlapped);

    BeforeRead before_;
    InsteadOfRead instead_;
    std::vector<ReadRequest> requests_;
};

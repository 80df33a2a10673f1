#include "tests/support/read_seam.h"

#include <gtest/gtest.h>

#include "hashing/hash_job.h"

static ReadSeam* s_seam;  // the installed seam, set and cleared by its constructor and destructor

ReadSeam::ReadSeam(BeforeRead before, InsteadOfRead instead)
    : before_(std::move(before)), instead_(std::move(instead))
{
    if (s_seam)
        ADD_FAILURE() << "a second read seam while one is installed";
    s_seam = this;
    g_readFile = Read;
}

ReadSeam::~ReadSeam()
{
    g_readFile = ReadFile;
    s_seam = nullptr;
}

void ReadSeam::Script(BeforeRead before, InsteadOfRead instead)
{
    before_ = std::move(before);
    instead_ = std::move(instead);
    requests_.clear();
}

void ReadSeam::ClearScript()
{
    before_ = nullptr;
    instead_ = nullptr;
}

BOOL WINAPI ReadSeam::Read(HANDLE file, LPVOID buffer, DWORD requested, LPDWORD read, LPOVERLAPPED overlapped)
{
    EXPECT_EQ(overlapped, nullptr) << "the read loop reads synchronously";
    ReadSeam* seam = s_seam;
    seam->requests_.push_back({requested, GetCurrentThreadId()});
    int number = seam->Reads();
    if (seam->before_)
        seam->before_(number);
    if (seam->instead_) {
        if (std::optional<BOOL> answer = seam->instead_(number, file, buffer, requested, read))
            return *answer;
    }
    return ReadFile(file, buffer, requested, read, overlapped);
}

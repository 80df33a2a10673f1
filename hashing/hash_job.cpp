// The hash job: read loop, worker entry and digest text.
#include "hashing/hash_job.h"

#include <objbase.h>

#include <atomic>
#include <cstring>

ReadFileFunction g_readFile = ReadFile;

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "bytesDone must be one atomic 64-bit access");
static_assert(std::atomic_ref<int32_t>::is_always_lock_free, "job flags must be atomic accesses");

uint64_t LoadBytesDone(const HashJob* job)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(job->bytesDone)).load();
}

void StoreBytesDone(HashJob* job, uint64_t value)
{
    std::atomic_ref<uint64_t>(job->bytesDone).store(value);
}

static void AddBytesDone(HashJob* job, uint32_t count)
{
    // The worker is the only writer, so a load and a store make an exact sum; readers see
    // either the old or the new 64-bit value, never a torn one.
    StoreBytesDone(job, LoadBytesDone(job) + count);
}

int32_t LoadJobFlag(const int32_t* flag)
{
    return std::atomic_ref<int32_t>(*const_cast<int32_t*>(flag)).load();
}

void StoreJobFlag(int32_t* flag, int32_t value)
{
    std::atomic_ref<int32_t>(*flag).store(value);
}

void InitDigestContexts(HashJob* job)
{
    if (job->selection & DIGEST_MD5)
        Md5Start(&job->md5);
    if (job->selection & DIGEST_SHA1)
        Sha1Start(&job->sha1);
    if (job->selection & DIGEST_SHA256)
        Sha256Start(&job->sha256);
}

static void FeedSelectedContexts(HashJob* job, const uint8_t* data, uint32_t length)
{
    if (job->selection & DIGEST_MD5)
        Md5Add(&job->md5, data, length);
    if (job->selection & DIGEST_SHA1)
        Sha1Add(&job->sha1, data, length);
    if (job->selection & DIGEST_SHA256)
        Sha256Add(&job->sha256, data, length);
}

// Reads once and sorts the result: returns the number of bytes to feed, or 0 when the
// loop ends. ERROR_HANDLE_EOF is never a failure: with bytes it marks the file's last
// data, without bytes its end.
static uint32_t ReadNextChunk(HashJob* job, uint8_t* buffer, uint32_t request)
{
    DWORD bytesRead = 0;
    job->readOk = g_readFile(job->file, buffer, request, &bytesRead, nullptr);
    if (job->readOk)
        return bytesRead;

    DWORD code = GetLastError();
    if (code != ERROR_HANDLE_EOF) {
        job->errorCode = code;
        return 0;
    }
    job->readOk = 1;
    if (bytesRead == 0)
        job->errorCode = 0;
    return bytesRead;
}

static void ReadUntilShortRead(HashJob* job, uint8_t* buffer)
{
    uint32_t request = job->chunked ? job->chunkSize : job->directSize;
    for (;;) {
        uint32_t fed = ReadNextChunk(job, buffer, request);
        if (fed == 0)
            return;
        FeedSelectedContexts(job, buffer, fed);
        AddBytesDone(job, fed);
        if (job->dialogWindow)
            PostMessageW(job->dialogWindow, WM_COMMAND, WPARAM(job->progressBarId), 0);
        if (!job->chunked || fed < job->chunkSize || LoadJobFlag(&job->cancelRequested))
            return;
    }
}

void ReadAndHash(HashJob* job)
{
    uint8_t* buffer = static_cast<uint8_t*>(CoTaskMemAlloc(job->chunkSize));
    if (buffer) {
        std::memset(buffer, 0, job->chunkSize);
        ReadUntilShortRead(job, buffer);
        CoTaskMemFree(buffer);
    } else {
        // Without a buffer the job ends like a failed read, so the dialog still closes
        // and the runner reports a failure.
        job->readOk = 0;
        job->errorCode = ERROR_NOT_ENOUGH_MEMORY;
    }

    if (LoadJobFlag(&job->cancelRequested) == 0) {
        StoreJobFlag(&job->completed, 1);
        if (job->dialogWindow)
            PostMessageW(job->dialogWindow, WM_COMMAND, IDCANCEL, 0);
    }
    // The last access to the job: from here on it belongs to the window thread again.
    StoreJobFlag(&job->finished, 1);
}

unsigned __stdcall HashThreadProc(void* job)
{
    ReadAndHash(static_cast<HashJob*>(job));
    return 0;
}

void FormatDigestHex(const HashJob* job, uint32_t digestBit, wchar_t* output)
{
    const uint8_t* digest = nullptr;
    uint32_t digestBytes = 0;
    switch (digestBit) {
    case DIGEST_MD5:
        digest = job->md5.digest;
        digestBytes = MD5_DIGEST_BYTES;
        break;
    case DIGEST_SHA1:
        digest = job->sha1Digest;
        digestBytes = SHA1_DIGEST_BYTES;
        break;
    case DIGEST_SHA256:
        digest = job->sha256Digest;
        digestBytes = SHA256_DIGEST_BYTES;
        break;
    }

    static const char hexDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < digestBytes; ++i) {
        *output++ = wchar_t(hexDigits[digest[i] >> 4]);
        *output++ = wchar_t(hexDigits[digest[i] & 15]);
    }
    *output = L'\0';
}

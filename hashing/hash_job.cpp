// The hash job: read loop, worker entry and digest text.
#include "hashing/hash_job.h"

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "hashing/thread_handoff.h"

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

static void FeedContext(HashJob* job, uint32_t digestBit, const uint8_t* data, uint32_t length)
{
    switch (digestBit) {
    case DIGEST_MD5:
        Md5Add(&job->md5, data, length);
        break;
    case DIGEST_SHA1:
        Sha1Add(&job->sha1, data, length);
        break;
    case DIGEST_SHA256:
        Sha256Add(&job->sha256, data, length);
        break;
    }
}

void FeedContexts(HashJob* job, uint32_t digestBits, const uint8_t* data, uint32_t length)
{
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256}) {
        if (digestBits & bit)
            FeedContext(job, bit, data, length);
    }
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

// Each chunk goes out to the helpers, if there are any, while the worker feeds its own
// contexts. The chunk is counted and reported once the worker has fed its share, so the
// bar moves before the next read. With a spare buffer the worker then reads the next
// chunk while the helpers are still feeding, so a read no longer waits for the slowest
// digest; without one it waits for the helpers before it reads into the buffer again.
// Either way the helpers have fed every chunk before the loop ends. As with one thread, a
// chunk that has been read is always fed and counted, also when the cancel comes during
// its read, and no read follows a cancel.
static void ReadUntilShortRead(HashJob* job, ContextFeed* feed, uint8_t* buffer, uint8_t* spare)
{
    uint32_t request = job->chunked ? job->chunkSize : job->directSize;
    uint32_t fed = ReadNextChunk(job, buffer, request);
    while (fed != 0) {
        HandOutChunk(feed, buffer, fed);
        FeedContexts(job, feed->workerBits, buffer, fed);
        AddBytesDone(job, fed);
        if (job->dialogWindow)
            PostMessageW(job->dialogWindow, WM_COMMAND, WPARAM(job->progressBarId), 0);
        bool readOn = job->chunked && fed == job->chunkSize && !LoadJobFlag(&job->cancelRequested);
        uint32_t next = readOn && spare ? ReadNextChunk(job, spare, request) : 0;
        WaitUntilChunkFed(feed);
        if (!readOn)
            return;
        if (spare) {
            std::swap(buffer, spare);
            fed = next;
        } else {
            fed = ReadNextChunk(job, buffer, request);
        }
    }
}

// Reads land in a buffer aligned to a cache line: a misaligned 1 MiB buffer was
// measured to halve the read speed under Wine. Returns the aligned buffer, zero-filled,
// or null; *block is what to give back to CoTaskMemFree.
constexpr uint32_t READ_BUFFER_ALIGNMENT = 64;

static uint8_t* AllocateReadBuffer(uint32_t size, void** block)
{
    *block = nullptr;
    if (size > UINT32_MAX - READ_BUFFER_ALIGNMENT)
        return nullptr;
    *block = CoTaskMemAlloc(size + READ_BUFFER_ALIGNMENT);
    if (!*block)
        return nullptr;
    auto address = (reinterpret_cast<uintptr_t>(*block) + READ_BUFFER_ALIGNMENT - 1) & ~uintptr_t(READ_BUFFER_ALIGNMENT - 1);
    auto* buffer = reinterpret_cast<uint8_t*>(address);
    std::memset(buffer, 0, size);
    return buffer;
}

void ReadAndHash(HashJob* job)
{
    void* block = nullptr;
    if (uint8_t* buffer = AllocateReadBuffer(job->chunkSize, &block)) {
        ContextFeed feed;
        StartContextFeed(&feed, job);
        // The spare buffer only pays where a helper feeds beside the worker; without one
        // the job reads as it would with a single buffer.
        void* spareBlock = nullptr;
        uint8_t* spare = feed.helperCount ? AllocateReadBuffer(job->chunkSize, &spareBlock) : nullptr;
        ReadUntilShortRead(job, &feed, buffer, spare);
        StopContextFeed(&feed);
        if (spareBlock)
            CoTaskMemFree(spareBlock);
        CoTaskMemFree(block);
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

// The hash job: read loop, worker entry and digest text.
#include "hashing/hash_job.h"

#include <objbase.h>
#include <process.h>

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

static void FeedContexts(HashJob* job, uint32_t digestBits, const uint8_t* data, uint32_t length)
{
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256}) {
        if (digestBits & bit)
            FeedContext(job, bit, data, length);
    }
}

// In a chunked job the selected contexts are fed side by side: helper threads feed the
// slowest ones and the worker the others (SplitContexts), so a chunk costs what the
// slowest digest costs.
// The helpers live for one run of the read loop. Where the system has them, the
// hand-offs use a slim lock and two condition variables: under Wine they stay in the
// process, where events make a round trip to the server for every chunk. Windows XP
// has no slim lock, so there each helper has two events of its own.
struct ContextFeed;

struct FeedHelper {
    ContextFeed* feed;
    uint32_t digestBits;  // the contexts this helper feeds
    HANDLE thread;
    uint32_t roundSeen;  // slim lock: the last chunk this helper took
    HANDLE chunkReady;   // events: the worker has handed out a chunk, or asks to stop
    HANDLE chunkFed;     // events: this helper has fed the chunk
};

struct ContextFeed {
    HashJob* job;
    ContextFeeding handoff;
    uint32_t workerBits;  // the contexts the worker feeds itself
    FeedHelper helpers[MAX_FEED_HELPERS];
    uint32_t helperCount;
    // Slim lock hand-off: filling the feed with zeros initialises these three.
    SRWLOCK lock;
    CONDITION_VARIABLE chunkReady;  // the worker has handed out a chunk, or asks to stop
    CONDITION_VARIABLE chunkFed;    // the last helper has fed the chunk
    uint32_t round;                 // chunks handed out so far
    uint32_t helpersFeeding;        // helpers still feeding the current chunk
    // Written by the worker before it hands out a chunk or the stop, read by the helpers
    // after they have taken it (under the lock, or after their event).
    bool stop;
    const uint8_t* data;
    uint32_t length;
};

static void FeedUnderSlimLock(FeedHelper* helper)
{
    ContextFeed* feed = helper->feed;
    g_slimLock.acquireExclusive(&feed->lock);
    for (;;) {
        while (!feed->stop && feed->round == helper->roundSeen)
            g_slimLock.sleepConditionVariable(&feed->chunkReady, &feed->lock, INFINITE, 0);
        if (feed->stop)
            break;
        helper->roundSeen = feed->round;
        const uint8_t* data = feed->data;
        uint32_t length = feed->length;
        g_slimLock.releaseExclusive(&feed->lock);
        FeedContexts(feed->job, helper->digestBits, data, length);
        g_slimLock.acquireExclusive(&feed->lock);
        if (--feed->helpersFeeding == 0)
            g_slimLock.wakeConditionVariable(&feed->chunkFed);
    }
    g_slimLock.releaseExclusive(&feed->lock);
}

static void FeedOnEvents(FeedHelper* helper)
{
    ContextFeed* feed = helper->feed;
    for (;;) {
        WaitForSingleObject(helper->chunkReady, INFINITE);
        if (feed->stop)
            return;
        FeedContexts(feed->job, helper->digestBits, feed->data, feed->length);
        SetEvent(helper->chunkFed);
    }
}

static unsigned __stdcall FeedHelperProc(void* argument)
{
    auto* helper = static_cast<FeedHelper*>(argument);
    if (helper->feed->handoff == ContextFeeding::Events)
        FeedOnEvents(helper);
    else
        FeedUnderSlimLock(helper);
    return 0;
}

static void CloseHelperEvents(FeedHelper* helper)
{
    if (helper->chunkReady)
        CloseHandle(helper->chunkReady);
    if (helper->chunkFed)
        CloseHandle(helper->chunkFed);
    helper->chunkReady = helper->chunkFed = nullptr;
}

static void StopContextFeed(ContextFeed* feed)
{
    if (feed->helperCount == 0)
        return;
    if (feed->handoff == ContextFeeding::Events) {
        feed->stop = true;
        for (uint32_t i = 0; i < feed->helperCount; ++i)
            SetEvent(feed->helpers[i].chunkReady);
    } else {
        g_slimLock.acquireExclusive(&feed->lock);
        feed->stop = true;
        g_slimLock.releaseExclusive(&feed->lock);
        g_slimLock.wakeAllConditionVariable(&feed->chunkReady);
    }
    for (uint32_t i = 0; i < feed->helperCount; ++i) {
        WaitForSingleObject(feed->helpers[i].thread, INFINITE);
        CloseHandle(feed->helpers[i].thread);
        CloseHelperEvents(&feed->helpers[i]);
    }
    feed->helperCount = 0;
}

// A new thread starts at normal priority, and the helpers keep it: above normal, they and
// the worker would starve the window thread on a machine with two processors.
static bool StartFeedHelper(ContextFeed* feed, FeedHelper* helper, uint32_t digestBits)
{
    *helper = {};
    helper->feed = feed;
    helper->digestBits = digestBits;
    if (feed->handoff == ContextFeeding::Events) {
        helper->chunkReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        helper->chunkFed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!helper->chunkReady || !helper->chunkFed) {
            CloseHelperEvents(helper);
            return false;
        }
    }
    helper->thread = HANDLE(_beginthreadex(nullptr, 0, FeedHelperProc, helper, 0, nullptr));
    if (!helper->thread) {
        CloseHelperEvents(helper);
        return false;
    }
    return true;
}

// A direct job, or one with a single context, feeds everything on its own thread; so
// does a chunked job on one processor, or one whose helpers cannot be started.
static void StartContextFeed(ContextFeed* feed, HashJob* job)
{
    *feed = {};
    feed->job = job;
    feed->handoff = ContextFeedingInUse();
    feed->workerBits = job->selection;
    if (!job->chunked || feed->handoff == ContextFeeding::WorkerAlone)
        return;
    ContextSplit split = SplitContexts(job->selection, DigestTierInUse(), ProcessorCountAtStart());
    for (uint32_t i = 0; i < split.helperCount; ++i) {
        if (!StartFeedHelper(feed, &feed->helpers[i], split.helperBits[i])) {
            StopContextFeed(feed);  // the worker feeds every context after all
            return;
        }
        feed->helperCount = i + 1;
    }
    for (uint32_t i = 0; i < split.helperCount; ++i)
        feed->workerBits &= ~split.helperBits[i];
}

static void HandOutChunk(ContextFeed* feed, const uint8_t* data, uint32_t length)
{
    if (feed->handoff == ContextFeeding::Events) {
        feed->data = data;
        feed->length = length;
        for (uint32_t i = 0; i < feed->helperCount; ++i)
            SetEvent(feed->helpers[i].chunkReady);
        return;
    }
    g_slimLock.acquireExclusive(&feed->lock);
    feed->data = data;
    feed->length = length;
    feed->helpersFeeding = feed->helperCount;
    ++feed->round;
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->chunkReady);
}

static void WaitUntilChunkFed(ContextFeed* feed)
{
    if (feed->handoff == ContextFeeding::Events) {
        HANDLE fed[MAX_FEED_HELPERS];
        for (uint32_t i = 0; i < feed->helperCount; ++i)
            fed[i] = feed->helpers[i].chunkFed;
        WaitForMultipleObjects(feed->helperCount, fed, TRUE, INFINITE);
        return;
    }
    g_slimLock.acquireExclusive(&feed->lock);
    while (feed->helpersFeeding != 0)
        g_slimLock.sleepConditionVariable(&feed->chunkFed, &feed->lock, INFINITE, 0);
    g_slimLock.releaseExclusive(&feed->lock);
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
        if (feed->helperCount)
            HandOutChunk(feed, buffer, fed);
        FeedContexts(job, feed->workerBits, buffer, fed);
        AddBytesDone(job, fed);
        if (job->dialogWindow)
            PostMessageW(job->dialogWindow, WM_COMMAND, WPARAM(job->progressBarId), 0);
        bool readOn = job->chunked && fed == job->chunkSize && !LoadJobFlag(&job->cancelRequested);
        uint32_t next = readOn && spare ? ReadNextChunk(job, spare, request) : 0;
        if (feed->helperCount)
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

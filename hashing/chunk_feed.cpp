// The chunk feed: the two hand-offs, the helper threads and the ring of buffers.
#include "hashing/chunk_feed.h"

#include <objbase.h>
#include <process.h>

#include <algorithm>
#include <cstring>

#include "hashing/shared_access.h"

// The counts and the stop flag are written by one thread and read by another, on the
// events without a lock: each is a shared field (hashing/shared_access.h).
static uint32_t FedByEveryHelper(const ChunkFeed* feed)
{
    uint32_t fed = UINT32_MAX;
    for (uint32_t i = 0; i < feed->helperCount; ++i)
        fed = std::min(fed, LoadShared(&feed->helpers[i].chunksFed));
    return fed;
}

// Feeds the helper's parts the next chunk handed out; the caller counts it, under the
// lock on the slim-lock hand-off.
static void FeedNextChunk(FeedHelper* helper)
{
    ChunkFeed* feed = helper->feed;
    uint32_t slot = helper->chunksFed % feed->bufferCount;
    feed->feedFunction(feed->target, helper->parts, feed->buffers[slot], feed->lengths[slot]);
}

// The operations in which the two hand-offs differ. Under Wine the slim lock stays in
// the process, where events make a round trip to the server for every wake; Windows XP
// has no slim lock, so there each helper has two events of its own. Either way a helper
// that finds the next chunk handed out feeds it without waiting, and the worker only
// waits when the ring is full or at the end.
struct HandOffOperations {
    bool (*prepareHelper)(FeedHelper* helper);
    void (*closeHelper)(FeedHelper* helper);
    void (*feedUntilStopped)(FeedHelper* helper);  // the helper thread's loop
    void (*publish)(ChunkFeed* feed);              // counts the chunk the ring's next buffer holds
    void (*waitUntilFed)(ChunkFeed* feed, uint32_t chunks);  // by every helper
    void (*askToStop)(ChunkFeed* feed);
};

// --- slim lock and condition variables ---------------------------------------------------

static bool PrepareNothing(FeedHelper*)
{
    return true;
}

static void CloseNothing(FeedHelper*) {}

static void FeedUnderSlimLock(FeedHelper* helper)
{
    ChunkFeed* feed = helper->feed;
    g_slimLock.acquireExclusive(&feed->lock);
    for (;;) {
        while (!feed->stop && helper->chunksFed == feed->handedOut)
            g_slimLock.sleepConditionVariable(&feed->readyCondition, &feed->lock, INFINITE, 0);
        if (helper->chunksFed == feed->handedOut)
            break;  // asked to stop, and every chunk is fed
        g_slimLock.releaseExclusive(&feed->lock);
        FeedNextChunk(helper);
        g_slimLock.acquireExclusive(&feed->lock);
        StoreShared(&helper->chunksFed, helper->chunksFed + 1);
        g_slimLock.wakeConditionVariable(&feed->fedCondition);
    }
    g_slimLock.releaseExclusive(&feed->lock);
}

static void PublishUnderSlimLock(ChunkFeed* feed)
{
    g_slimLock.acquireExclusive(&feed->lock);
    StoreShared(&feed->handedOut, feed->handedOut + 1);
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->readyCondition);
}

static void WaitUnderSlimLock(ChunkFeed* feed, uint32_t chunks)
{
    g_slimLock.acquireExclusive(&feed->lock);
    while (FedByEveryHelper(feed) < chunks)
        g_slimLock.sleepConditionVariable(&feed->fedCondition, &feed->lock, INFINITE, 0);
    g_slimLock.releaseExclusive(&feed->lock);
}

static void StopUnderSlimLock(ChunkFeed* feed)
{
    g_slimLock.acquireExclusive(&feed->lock);
    feed->stop = 1;
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->readyCondition);
}

static constexpr HandOffOperations SLIM_LOCK_OPERATIONS = {
    PrepareNothing, CloseNothing, FeedUnderSlimLock, PublishUnderSlimLock, WaitUnderSlimLock, StopUnderSlimLock};

// --- two events per helper ---------------------------------------------------------------
// The counts say how far each side is; an event only wakes the other side to look again.
// A side counts first and sets the event after, and the other looks before it waits, so
// no wake is lost: an event set in between stays set until the wait.

static void CloseHelperEvents(FeedHelper* helper)
{
    if (helper->readyEvent)
        CloseHandle(helper->readyEvent);
    if (helper->fedEvent)
        CloseHandle(helper->fedEvent);
    helper->readyEvent = helper->fedEvent = nullptr;
}

static bool CreateHelperEvents(FeedHelper* helper)
{
    helper->readyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    helper->fedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (helper->readyEvent && helper->fedEvent)
        return true;
    CloseHelperEvents(helper);
    return false;
}

static void FeedOnEvents(FeedHelper* helper)
{
    ChunkFeed* feed = helper->feed;
    for (;;) {
        // The stop is read first: every chunk handed out before it is fed before the end.
        bool stopping = LoadShared(&feed->stop) != 0;
        while (helper->chunksFed != LoadShared(&feed->handedOut)) {
            FeedNextChunk(helper);
            StoreShared(&helper->chunksFed, helper->chunksFed + 1);
            SetEvent(helper->fedEvent);
        }
        if (stopping)
            return;
        WaitForSingleObject(helper->readyEvent, INFINITE);
    }
}

static void WakeEveryHelper(ChunkFeed* feed)
{
    for (uint32_t i = 0; i < feed->helperCount; ++i)
        SetEvent(feed->helpers[i].readyEvent);
}

static void PublishOnEvents(ChunkFeed* feed)
{
    StoreShared(&feed->handedOut, feed->handedOut + 1);
    WakeEveryHelper(feed);
}

static void WaitOnEvents(ChunkFeed* feed, uint32_t chunks)
{
    for (uint32_t i = 0; i < feed->helperCount; ++i) {
        while (LoadShared(&feed->helpers[i].chunksFed) < chunks)
            WaitForSingleObject(feed->helpers[i].fedEvent, INFINITE);
    }
}

static void StopOnEvents(ChunkFeed* feed)
{
    StoreShared(&feed->stop, 1);
    WakeEveryHelper(feed);
}

static constexpr HandOffOperations EVENTS_OPERATIONS = {CreateHelperEvents, CloseHelperEvents, FeedOnEvents,
                                                        PublishOnEvents,    WaitOnEvents,      StopOnEvents};

// --- the feed ----------------------------------------------------------------------------

void OpenChunkFeed(ChunkFeed* feed, FeedFunction feedFunction, void* target, uint32_t parts)
{
    *feed = {};
    feed->feedFunction = feedFunction;
    feed->target = target;
    feed->handOff = HandOffInUse() == HandOff::SlimLock ? &SLIM_LOCK_OPERATIONS : &EVENTS_OPERATIONS;
    feed->workerParts = parts;
}

unsigned __stdcall FeedHelperProc(void* helper)
{
    auto* fed = static_cast<FeedHelper*>(helper);
    fed->feed->handOff->feedUntilStopped(fed);
    return 0;
}

// A new thread starts at normal priority, and the helpers keep it, below the worker's
// raised one (progress_dialog.cpp): raised too, they and the worker would starve the window
// thread on a machine with two processors.
bool AddFeedHelper(ChunkFeed* feed, uint32_t parts, unsigned(__stdcall* entry)(void* helper))
{
    if (feed->helperCount == MAX_FEED_HELPERS)
        return false;
    FeedHelper* helper = &feed->helpers[feed->helperCount];
    *helper = {};
    helper->feed = feed;
    helper->parts = parts;
    if (!feed->handOff->prepareHelper(helper))
        return false;
    helper->thread = HANDLE(_beginthreadex(nullptr, 0, entry, helper, 0, nullptr));
    if (!helper->thread) {
        feed->handOff->closeHelper(helper);
        return false;
    }
    ++feed->helperCount;
    feed->workerParts &= ~parts;
    return true;
}

static void WaitUntilUnfedAtMost(ChunkFeed* feed, uint32_t chunks)
{
    if (feed->helperCount != 0 && feed->handedOut > chunks)
        feed->handOff->waitUntilFed(feed, feed->handedOut - chunks);
}

// Every chunk handed out is fed first, so no helper is still reading a buffer.
static void StopFeedHelpers(ChunkFeed* feed)
{
    if (feed->helperCount == 0)
        return;
    WaitUntilUnfedAtMost(feed, 0);
    feed->handOff->askToStop(feed);
    for (uint32_t i = 0; i < feed->helperCount; ++i) {
        WaitForSingleObject(feed->helpers[i].thread, INFINITE);
        CloseHandle(feed->helpers[i].thread);
        feed->handOff->closeHelper(&feed->helpers[i]);
        feed->workerParts |= feed->helpers[i].parts;
    }
    feed->helperCount = 0;
}

bool StartFeedHelpers(ChunkFeed* feed, const uint32_t* helperParts, uint32_t count)
{
    if (HandOffInUse() == HandOff::WorkerAlone)
        return true;
    for (uint32_t i = 0; i < count; ++i) {
        if (!AddFeedHelper(feed, helperParts[i], FeedHelperProc)) {
            StopFeedHelpers(feed);  // the worker feeds every part after all
            return false;
        }
    }
    return true;
}

// Reads land in buffers aligned to a cache line: Wine reads into a misaligned buffer
// markedly more slowly.
constexpr uint32_t FEED_BUFFER_ALIGNMENT = 64;

// Returns the aligned buffer, zero-filled, or null. Zero-filled so that a buffer never
// holds what the heap held before: a read that reported more bytes than it wrote would
// feed zeros, the same on every run, never other data left in memory.
static uint8_t* AllocateFeedBuffer(uint32_t bytes, void** block)
{
    *block = nullptr;
    if (bytes > UINT32_MAX - FEED_BUFFER_ALIGNMENT)
        return nullptr;
    *block = CoTaskMemAlloc(bytes + FEED_BUFFER_ALIGNMENT);
    if (!*block)
        return nullptr;
    auto address = (reinterpret_cast<uintptr_t>(*block) + FEED_BUFFER_ALIGNMENT - 1) & ~uintptr_t(FEED_BUFFER_ALIGNMENT - 1);
    auto* buffer = reinterpret_cast<uint8_t*>(address);
    std::memset(buffer, 0, bytes);
    return buffer;
}

bool AllocateFeedBuffers(ChunkFeed* feed, uint32_t bytes, uint64_t chunksExpected)
{
    uint64_t wanted = feed->helperCount == 0 ? 1 : std::min<uint64_t>(std::max<uint64_t>(chunksExpected, 1), FEED_RING_CHUNKS);
    while (feed->bufferCount < wanted) {
        uint8_t* buffer = AllocateFeedBuffer(bytes, &feed->blocks[feed->bufferCount]);
        if (!buffer)
            break;
        feed->buffers[feed->bufferCount++] = buffer;
    }
    return feed->bufferCount != 0;
}

uint8_t* NextFeedBuffer(ChunkFeed* feed)
{
    // The buffer last held chunk handedOut - bufferCount, which no helper may still be
    // reading.
    WaitUntilUnfedAtMost(feed, feed->bufferCount - 1);
    return feed->buffers[feed->handedOut % feed->bufferCount];
}

void FeedChunk(ChunkFeed* feed, uint32_t length)
{
    uint32_t slot = feed->handedOut % feed->bufferCount;
    feed->lengths[slot] = length;
    if (feed->helperCount != 0)
        feed->handOff->publish(feed);
    else
        ++feed->handedOut;
    if (feed->workerParts != 0)
        feed->feedFunction(feed->target, feed->workerParts, feed->buffers[slot], length);
}

void CloseChunkFeed(ChunkFeed* feed)
{
    StopFeedHelpers(feed);
    for (uint32_t i = 0; i < feed->bufferCount; ++i)
        CoTaskMemFree(feed->blocks[i]);
    *feed = {};
}

// The choice of hand-off for a chunked job's contexts, and the kernel32 look-ups it needs.
#include "hashing/thread_handoff.h"

#include <process.h>

#include <algorithm>
#include <atomic>

#include "app/system_version.h"
#include "hashing/hash_job.h"

SlimLockFunctions g_slimLock;

// Both written by SelectContextFeeding at start-up (s_feeding also by UseContextFeeding in
// tests and the benchmark), read by every chunked job.
static ContextFeeding s_feeding = ContextFeeding::WorkerAlone;
static uint32_t s_processorCount = 1;

ContextFeeding ChooseContextFeeding(uint32_t processorCount, bool slimLockAvailable)
{
    if (processorCount < 2)
        return ContextFeeding::WorkerAlone;
    return slimLockAvailable ? ContextFeeding::SlimLock : ContextFeeding::Events;
}

static bool LookUpSlimLock()
{
    SlimLockFunctions found = {};
    if (LookUpKernel32("AcquireSRWLockExclusive", &found.acquireExclusive)
        && LookUpKernel32("ReleaseSRWLockExclusive", &found.releaseExclusive)
        && LookUpKernel32("SleepConditionVariableSRW", &found.sleepConditionVariable)
        && LookUpKernel32("WakeConditionVariable", &found.wakeConditionVariable)
        && LookUpKernel32("WakeAllConditionVariable", &found.wakeAllConditionVariable)) {
        g_slimLock = found;
        return true;
    }
    g_slimLock = {};
    return false;
}

void SelectContextFeeding()
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    bool slimLockAvailable = LookUpSlimLock();
    s_feeding = ChooseContextFeeding(system.dwNumberOfProcessors, slimLockAvailable);
    s_processorCount = system.dwNumberOfProcessors;
}

uint32_t ProcessorCountAtStart()
{
    return s_processorCount;
}

void UseProcessorCount(uint32_t count)
{
    s_feeding = ChooseContextFeeding(count, g_slimLock.acquireExclusive != nullptr);
    s_processorCount = count;
}

bool UseContextFeeding(ContextFeeding feeding)
{
    if (feeding == ContextFeeding::SlimLock && !g_slimLock.acquireExclusive)
        return false;
    s_feeding = feeding;
    return true;
}

ContextFeeding ContextFeedingInUse()
{
    return s_feeding;
}

const char* ContextFeedingName(ContextFeeding feeding)
{
    switch (feeding) {
    case ContextFeeding::WorkerAlone:
        return "worker alone";
    case ContextFeeding::SlimLock:
        return "slim lock";
    case ContextFeeding::Events:
        return "events";
    }
    return "?";
}

// Counts that one thread writes and another reads without the lock (on the events, and
// the worker's wait on the slim lock reads them under it): one atomic access each.
static uint32_t LoadCount(const uint32_t* count)
{
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(count)).load();
}

static void StoreCount(uint32_t* count, uint32_t value)
{
    std::atomic_ref<uint32_t>(*count).store(value);
}

static uint32_t FedByEveryHelper(const ContextFeed* feed)
{
    uint32_t fed = UINT32_MAX;
    for (uint32_t i = 0; i < feed->helperCount; ++i)
        fed = std::min(fed, LoadCount(&feed->helpers[i].chunksFed));
    return fed;
}

// Feeds the helper's contexts the next chunk handed out; the caller counts it, under the
// lock on the slim-lock hand-off.
static void FeedNextChunk(FeedHelper* helper)
{
    ContextFeed* feed = helper->feed;
    FeedChunk chunk = feed->ring[helper->chunksFed % FEED_RING_CHUNKS];
    FeedContexts(feed->job, helper->digestBits, chunk.data, chunk.length);
}

// The operations in which the two hand-offs differ. Under Wine the slim lock stays in
// the process, where events make a round trip to the server for every wake; Windows XP
// has no slim lock, so there each helper has two events of its own. Either way a helper
// that finds the next chunk handed out feeds it without waiting, and the worker only
// waits when the ring is full or at the end.
struct HandOff {
    bool (*prepareHelper)(FeedHelper* helper);
    void (*closeHelper)(FeedHelper* helper);
    void (*feedUntilStopped)(FeedHelper* helper);  // the helper thread's loop
    void (*publish)(ContextFeed* feed);            // counts the chunk the ring's next slot holds
    void (*waitUntilFed)(ContextFeed* feed, uint32_t chunks);  // by every helper
    void (*askToStop)(ContextFeed* feed);
};

// --- slim lock and condition variables ---------------------------------------------------

static bool PrepareNothing(FeedHelper*)
{
    return true;
}

static void CloseNothing(FeedHelper*) {}

static void FeedUnderSlimLock(FeedHelper* helper)
{
    ContextFeed* feed = helper->feed;
    g_slimLock.acquireExclusive(&feed->lock);
    for (;;) {
        while (!feed->stop && helper->chunksFed == feed->handedOut)
            g_slimLock.sleepConditionVariable(&feed->chunkReady, &feed->lock, INFINITE, 0);
        if (helper->chunksFed == feed->handedOut)
            break;  // asked to stop, and every chunk is fed
        g_slimLock.releaseExclusive(&feed->lock);
        FeedNextChunk(helper);
        g_slimLock.acquireExclusive(&feed->lock);
        StoreCount(&helper->chunksFed, helper->chunksFed + 1);
        g_slimLock.wakeConditionVariable(&feed->chunkFed);
    }
    g_slimLock.releaseExclusive(&feed->lock);
}

static void PublishUnderSlimLock(ContextFeed* feed)
{
    g_slimLock.acquireExclusive(&feed->lock);
    StoreCount(&feed->handedOut, feed->handedOut + 1);
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->chunkReady);
}

static void WaitUnderSlimLock(ContextFeed* feed, uint32_t chunks)
{
    g_slimLock.acquireExclusive(&feed->lock);
    while (FedByEveryHelper(feed) < chunks)
        g_slimLock.sleepConditionVariable(&feed->chunkFed, &feed->lock, INFINITE, 0);
    g_slimLock.releaseExclusive(&feed->lock);
}

static void StopUnderSlimLock(ContextFeed* feed)
{
    g_slimLock.acquireExclusive(&feed->lock);
    feed->stop = 1;
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->chunkReady);
}

static constexpr HandOff SLIM_LOCK_HAND_OFF = {PrepareNothing,       CloseNothing,      FeedUnderSlimLock,
                                               PublishUnderSlimLock, WaitUnderSlimLock, StopUnderSlimLock};

// --- two events per helper ---------------------------------------------------------------
// The counts say how far each side is; an event only wakes the other side to look again.
// A side counts first and sets the event after, and the other looks before it waits, so
// no wake is lost: an event set in between stays set until the wait.

static void CloseHelperEvents(FeedHelper* helper)
{
    if (helper->chunkReady)
        CloseHandle(helper->chunkReady);
    if (helper->chunkFed)
        CloseHandle(helper->chunkFed);
    helper->chunkReady = helper->chunkFed = nullptr;
}

static bool CreateHelperEvents(FeedHelper* helper)
{
    helper->chunkReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    helper->chunkFed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (helper->chunkReady && helper->chunkFed)
        return true;
    CloseHelperEvents(helper);
    return false;
}

static void FeedOnEvents(FeedHelper* helper)
{
    ContextFeed* feed = helper->feed;
    for (;;) {
        // The stop is read first: every chunk handed out before it is fed before the end.
        bool stopping = LoadJobFlag(&feed->stop) != 0;
        while (helper->chunksFed != LoadCount(&feed->handedOut)) {
            FeedNextChunk(helper);
            StoreCount(&helper->chunksFed, helper->chunksFed + 1);
            SetEvent(helper->chunkFed);
        }
        if (stopping)
            return;
        WaitForSingleObject(helper->chunkReady, INFINITE);
    }
}

static void SignalEveryHelper(ContextFeed* feed)
{
    for (uint32_t i = 0; i < feed->helperCount; ++i)
        SetEvent(feed->helpers[i].chunkReady);
}

static void PublishOnEvents(ContextFeed* feed)
{
    StoreCount(&feed->handedOut, feed->handedOut + 1);
    SignalEveryHelper(feed);
}

static void WaitOnEvents(ContextFeed* feed, uint32_t chunks)
{
    for (uint32_t i = 0; i < feed->helperCount; ++i) {
        while (LoadCount(&feed->helpers[i].chunksFed) < chunks)
            WaitForSingleObject(feed->helpers[i].chunkFed, INFINITE);
    }
}

static void StopOnEvents(ContextFeed* feed)
{
    StoreJobFlag(&feed->stop, 1);
    SignalEveryHelper(feed);
}

static constexpr HandOff EVENTS_HAND_OFF = {CreateHelperEvents, CloseHelperEvents, FeedOnEvents,
                                            PublishOnEvents,    WaitOnEvents,      StopOnEvents};

// --- the feed ----------------------------------------------------------------------------

void OpenContextFeed(ContextFeed* feed, HashJob* job)
{
    *feed = {};
    feed->job = job;
    feed->handOff = ContextFeedingInUse() == ContextFeeding::SlimLock ? &SLIM_LOCK_HAND_OFF : &EVENTS_HAND_OFF;
    feed->workerBits = job->selection;
}

unsigned __stdcall FeedHelperProc(void* helper)
{
    auto* fed = static_cast<FeedHelper*>(helper);
    fed->feed->handOff->feedUntilStopped(fed);
    return 0;
}

// A new thread starts at normal priority, and the helpers keep it: above normal, they and
// the worker would starve the window thread on a machine with two processors.
bool AddFeedHelper(ContextFeed* feed, uint32_t digestBits, unsigned(__stdcall* entry)(void* helper))
{
    if (feed->helperCount == MAX_FEED_HELPERS)
        return false;
    FeedHelper* helper = &feed->helpers[feed->helperCount];
    *helper = {};
    helper->feed = feed;
    helper->digestBits = digestBits;
    if (!feed->handOff->prepareHelper(helper))
        return false;
    helper->thread = HANDLE(_beginthreadex(nullptr, 0, entry, helper, 0, nullptr));
    if (!helper->thread) {
        feed->handOff->closeHelper(helper);
        return false;
    }
    ++feed->helperCount;
    feed->workerBits &= ~digestBits;
    return true;
}

void StartContextFeed(ContextFeed* feed, HashJob* job)
{
    OpenContextFeed(feed, job);
    if (!job->chunked || ContextFeedingInUse() == ContextFeeding::WorkerAlone)
        return;
    ContextSplit split = SplitContexts(job->selection, DigestTierInUse(), ProcessorCountAtStart());
    for (uint32_t i = 0; i < split.helperCount; ++i) {
        if (!AddFeedHelper(feed, split.helperBits[i], FeedHelperProc)) {
            StopContextFeed(feed);  // the worker feeds every context after all
            return;
        }
    }
}

void HandOutChunk(ContextFeed* feed, const uint8_t* data, uint32_t length)
{
    if (feed->helperCount == 0)
        return;
    // The slot of chunk n last held chunk n - FEED_RING_CHUNKS, which no helper may still
    // be reading.
    WaitUntilUnfedAtMost(feed, FEED_RING_CHUNKS - 1);
    feed->ring[feed->handedOut % FEED_RING_CHUNKS] = {data, length};
    feed->handOff->publish(feed);
}

void WaitUntilUnfedAtMost(ContextFeed* feed, uint32_t chunks)
{
    if (feed->helperCount != 0 && feed->handedOut > chunks)
        feed->handOff->waitUntilFed(feed, feed->handedOut - chunks);
}

void WaitUntilEveryChunkFed(ContextFeed* feed)
{
    WaitUntilUnfedAtMost(feed, 0);
}

void StopContextFeed(ContextFeed* feed)
{
    if (feed->helperCount == 0)
        return;
    WaitUntilEveryChunkFed(feed);
    feed->handOff->askToStop(feed);
    for (uint32_t i = 0; i < feed->helperCount; ++i) {
        WaitForSingleObject(feed->helpers[i].thread, INFINITE);
        CloseHandle(feed->helpers[i].thread);
        feed->handOff->closeHelper(&feed->helpers[i]);
    }
    feed->helperCount = 0;
    feed->workerBits = feed->job->selection;
}

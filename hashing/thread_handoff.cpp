// The choice of hand-off for a chunked job's contexts, and the kernel32 look-ups it needs.
#include "hashing/thread_handoff.h"

#include <process.h>

#include <initializer_list>

#include "hashing/hash_job.h"

SlimLockFunctions g_slimLock;

// Both written by SelectContextFeeding at start-up (s_feeding also by UseContextFeeding in
// tests and the benchmark), read by every chunked job.
static ContextFeeding s_feeding = ContextFeeding::WorkerAlone;
static uint32_t s_processorCount = 1;

ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount)
{
    // For each tier, as bench/run measures the contexts there: the slowest first (with two
    // selected it takes the helper), and how all three are shared out with one helper and
    // with two (a helper may feed more than one context; 0 leaves the helper out).
    struct TierSplit {
        uint32_t slowestFirst[3];
        uint32_t threeOnOneHelper;
        uint32_t threeOnTwoHelpers[MAX_FEED_HELPERS];
    };
    static constexpr TierSplit SHA_EXTENSIONS = {
        {DIGEST_MD5, DIGEST_SHA256, DIGEST_SHA1}, DIGEST_MD5, {DIGEST_MD5, DIGEST_SHA1}};
    static constexpr TierSplit VECTOR = {
        {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, DIGEST_SHA256, {DIGEST_SHA256, DIGEST_SHA1}};
    static constexpr TierSplit PORTABLE = {
        {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, DIGEST_SHA256, {DIGEST_SHA256, 0}};
    const TierSplit& order = tier == DigestTier::ShaExtensions ? SHA_EXTENSIONS
                             : tier == DigestTier::Vector      ? VECTOR
                                                               : PORTABLE;
    constexpr uint32_t ALL = DIGEST_MD5 | DIGEST_SHA1 | DIGEST_SHA256;
    ContextSplit split = {};
    if (processorCount < 2)
        return split;
    selection &= ALL;
    if (selection == ALL) {
        // The worker is a busy thread too, so two helpers need three processors.
        if (processorCount == 2) {
            split.helperBits[split.helperCount++] = order.threeOnOneHelper;
            return split;
        }
        for (uint32_t bits : order.threeOnTwoHelpers) {
            if (bits)
                split.helperBits[split.helperCount++] = bits;
        }
        return split;
    }
    uint32_t selected = 0;
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256})
        selected += (selection & bit) != 0;
    if (selected < 2)
        return split;
    for (uint32_t bit : order.slowestFirst) {
        if (selection & bit) {
            split.helperBits[split.helperCount++] = bit;
            return split;
        }
    }
    return split;
}

ContextFeeding ChooseContextFeeding(uint32_t processorCount, bool slimLockAvailable)
{
    if (processorCount < 2)
        return ContextFeeding::WorkerAlone;
    return slimLockAvailable ? ContextFeeding::SlimLock : ContextFeeding::Events;
}

template <typename Function>
static bool LookUp(HMODULE module, const char* name, Function* function)
{
    // Through a plain function pointer: GetProcAddress's own type says nothing of the
    // function's, and a direct cast draws a warning for that.
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return *function != nullptr;
}

static bool LookUpSlimLock()
{
    SlimLockFunctions found = {};
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 && LookUp(kernel32, "AcquireSRWLockExclusive", &found.acquireExclusive)
        && LookUp(kernel32, "ReleaseSRWLockExclusive", &found.releaseExclusive)
        && LookUp(kernel32, "SleepConditionVariableSRW", &found.sleepConditionVariable)
        && LookUp(kernel32, "WakeConditionVariable", &found.wakeConditionVariable)
        && LookUp(kernel32, "WakeAllConditionVariable", &found.wakeAllConditionVariable)) {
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

// The operations in which the two hand-offs differ. Under Wine the slim lock stays in
// the process, where events make a round trip to the server for every chunk; Windows XP
// has no slim lock, so there each helper has two events of its own.
struct HandOff {
    bool (*prepareHelper)(FeedHelper* helper);
    void (*closeHelper)(FeedHelper* helper);
    void (*feedUntilStopped)(FeedHelper* helper);  // the helper thread's loop
    void (*handOut)(ContextFeed* feed);            // feed->data and length are the chunk
    void (*waitUntilFed)(ContextFeed* feed);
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

static void HandOutUnderSlimLock(ContextFeed* feed)
{
    // data and length were set before the lock: every helper took the last chunk before
    // the worker got here, and none reads them again until it sees the new round.
    g_slimLock.acquireExclusive(&feed->lock);
    feed->helpersFeeding = feed->helperCount;
    ++feed->round;
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->chunkReady);
}

static void WaitUnderSlimLock(ContextFeed* feed)
{
    g_slimLock.acquireExclusive(&feed->lock);
    while (feed->helpersFeeding != 0)
        g_slimLock.sleepConditionVariable(&feed->chunkFed, &feed->lock, INFINITE, 0);
    g_slimLock.releaseExclusive(&feed->lock);
}

static void StopUnderSlimLock(ContextFeed* feed)
{
    g_slimLock.acquireExclusive(&feed->lock);
    feed->stop = true;
    g_slimLock.releaseExclusive(&feed->lock);
    g_slimLock.wakeAllConditionVariable(&feed->chunkReady);
}

static constexpr HandOff SLIM_LOCK_HAND_OFF = {PrepareNothing,   CloseNothing,      FeedUnderSlimLock,
                                               HandOutUnderSlimLock, WaitUnderSlimLock, StopUnderSlimLock};

// --- two events per helper ---------------------------------------------------------------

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
        WaitForSingleObject(helper->chunkReady, INFINITE);
        if (feed->stop)
            return;
        FeedContexts(feed->job, helper->digestBits, feed->data, feed->length);
        SetEvent(helper->chunkFed);
    }
}

static void SignalEveryHelper(ContextFeed* feed)
{
    for (uint32_t i = 0; i < feed->helperCount; ++i)
        SetEvent(feed->helpers[i].chunkReady);
}

static void WaitForEveryHelper(ContextFeed* feed)
{
    HANDLE fed[MAX_FEED_HELPERS];
    for (uint32_t i = 0; i < feed->helperCount; ++i)
        fed[i] = feed->helpers[i].chunkFed;
    WaitForMultipleObjects(feed->helperCount, fed, TRUE, INFINITE);
}

static void StopOnEvents(ContextFeed* feed)
{
    feed->stop = true;
    SignalEveryHelper(feed);
}

static constexpr HandOff EVENTS_HAND_OFF = {CreateHelperEvents, CloseHelperEvents,  FeedOnEvents,
                                            SignalEveryHelper,  WaitForEveryHelper, StopOnEvents};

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
    feed->data = data;
    feed->length = length;
    feed->handOff->handOut(feed);
}

void WaitUntilChunkFed(ContextFeed* feed)
{
    if (feed->helperCount != 0)
        feed->handOff->waitUntilFed(feed);
}

void StopContextFeed(ContextFeed* feed)
{
    if (feed->helperCount == 0)
        return;
    feed->handOff->askToStop(feed);
    for (uint32_t i = 0; i < feed->helperCount; ++i) {
        WaitForSingleObject(feed->helpers[i].thread, INFINITE);
        CloseHandle(feed->helpers[i].thread);
        feed->handOff->closeHelper(&feed->helpers[i]);
    }
    feed->helperCount = 0;
    feed->workerBits = feed->job->selection;
}

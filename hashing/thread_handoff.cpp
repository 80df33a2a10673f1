// The choice of hand-off for a chunked job's contexts, and the kernel32 look-ups it needs.
#include "hashing/thread_handoff.h"

#include <initializer_list>

#include "hashing/hash_job.h"

SlimLockFunctions g_slimLock;

// Both written by SelectContextFeeding at start-up (s_feeding also by UseContextFeeding in
// tests and the benchmark), read by every chunked job.
static ContextFeeding s_feeding = ContextFeeding::WorkerAlone;
static uint32_t s_processorCount = 1;

ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount)
{
    // The contexts slowest first on each tier, as bench/run measures them in memory, and
    // how many of them take a helper when all three are selected.
    struct TierOrder {
        uint32_t slowestFirst[3];
        uint32_t helpersForThree;
    };
    static constexpr TierOrder SHA_EXTENSIONS = {{DIGEST_MD5, DIGEST_SHA256, DIGEST_SHA1}, 1};
    static constexpr TierOrder VECTOR = {{DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, 2};
    static constexpr TierOrder PORTABLE = {{DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, 1};
    const TierOrder& order = tier == DigestTier::ShaExtensions ? SHA_EXTENSIONS
                             : tier == DigestTier::Vector      ? VECTOR
                                                               : PORTABLE;
    uint32_t selected = 0;
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256})
        selected += (selection & bit) != 0;
    uint32_t helpers = selected == 3 ? order.helpersForThree : selected == 2 ? 1 : 0;
    if (processorCount <= helpers)
        helpers = processorCount > 1 ? processorCount - 1 : 0;  // the worker needs one too
    ContextSplit split = {};
    for (uint32_t bit : order.slowestFirst) {
        if ((selection & bit) && split.helperCount < helpers)
            split.helperBits[split.helperCount++] = bit;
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

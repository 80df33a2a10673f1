// The choice of hand-off for a chunked job's contexts, and the kernel32 look-ups it needs.
#include "hashing/thread_handoff.h"

#include <initializer_list>

#include "hashing/hash_job.h"

SlimLockFunctions g_slimLock;

static ContextFeeding s_feeding = ContextFeeding::WorkerAlone;

uint32_t HelperDigestBits(uint32_t selection, DigestTier tier)
{
    // The contexts slowest first on each tier, as bench/run measures them in memory: with
    // the SHA extensions MD5 costs more than SHA-1 and SHA-256 together; on the SSSE3 and
    // the portable tier SHA-256 costs more than MD5 and SHA-1 together.
    static constexpr uint32_t SHA_EXTENSIONS_ORDER[] = {DIGEST_MD5, DIGEST_SHA256, DIGEST_SHA1};
    static constexpr uint32_t VECTOR_ORDER[] = {DIGEST_SHA256, DIGEST_MD5, DIGEST_SHA1};
    static constexpr uint32_t PORTABLE_ORDER[] = {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5};
    const uint32_t* order = tier == DigestTier::ShaExtensions ? SHA_EXTENSIONS_ORDER
                            : tier == DigestTier::Vector      ? VECTOR_ORDER
                                                              : PORTABLE_ORDER;
    uint32_t selected = 0;
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256})
        selected += (selection & bit) != 0;
    if (selected < 2)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (selection & order[i])
            return order[i];
    }
    return 0;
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

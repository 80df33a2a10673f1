// The choice of hand-off: the processor count and the kernel32 look-ups at start-up, and
// what tests and the benchmark put in force instead.
#include "hashing/hand_off.h"

#include <cstring>

#include "app/system_version.h"

SlimLockFunctions g_slimLock;

// Both written by SelectHandOff at start-up (and by UseHandOff and UseProcessorCount in
// tests and the benchmark), read by every feed.
static HandOff s_handOff = HandOff::WorkerAlone;
static uint32_t s_processorCount = 1;

HandOff ChooseHandOff(uint32_t processorCount, bool slimLockAvailable)
{
    if (processorCount < 2)
        return HandOff::WorkerAlone;
    return slimLockAvailable ? HandOff::SlimLock : HandOff::Events;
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

void SelectHandOff()
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    bool slimLockAvailable = LookUpSlimLock();
    s_handOff = ChooseHandOff(system.dwNumberOfProcessors, slimLockAvailable);
    s_processorCount = system.dwNumberOfProcessors;
}

uint32_t ProcessorCountInUse()
{
    return s_processorCount;
}

void UseProcessorCount(uint32_t count)
{
    s_handOff = ChooseHandOff(count, g_slimLock.acquireExclusive != nullptr);
    s_processorCount = count;
}

bool UseHandOff(HandOff handOff)
{
    if (handOff == HandOff::SlimLock && !g_slimLock.acquireExclusive)
        return false;
    s_handOff = handOff;
    return true;
}

HandOff HandOffInUse()
{
    return s_handOff;
}

const char* HandOffName(HandOff handOff)
{
    switch (handOff) {
    case HandOff::WorkerAlone:
        return "worker-alone";
    case HandOff::SlimLock:
        return "slim-lock";
    case HandOff::Events:
        return "events";
    }
    return "?";
}

bool UseHandOffNamed(const char* name)
{
    constexpr HandOff EVERY_HAND_OFF[] = {HandOff::WorkerAlone, HandOff::SlimLock, HandOff::Events};
    for (HandOff handOff : EVERY_HAND_OFF) {
        if (std::strcmp(name, HandOffName(handOff)) == 0)
            return UseHandOff(handOff);
    }
    return false;
}

// How a chunked job feeds its digest contexts: by the worker alone, or side by side with
// helper threads that take each chunk from the worker through a slim lock and condition
// variables (Windows Vista on) or through two events each (what Windows XP has).
// Chosen once at start-up, before any worker exists; until then the worker feeds alone.
#pragma once

#include <windows.h>

#include <cstdint>

#include "digest/cpu_features.h"

enum class ContextFeeding {
    WorkerAlone,  // the worker feeds every context itself
    SlimLock,     // helpers, handed each chunk under a slim lock with condition variables
    Events,       // helpers, each handed a chunk by a "chunk ready" and a "chunk fed" event
};

// How a chunked job shares out its selected contexts (DIGEST_ bits): each helper thread
// feeds one of them, the worker the others besides reading. The slowest context of the
// tier always has a helper of its own; on the SSSE3 tier the second slowest has one too,
// since there MD5 and SHA-1 together cost about what SHA-256 costs, and the worker, which
// also reads, would be the slowest thread. Elsewhere the slowest costs more than the others
// together, so one helper does a chunk in the time of its slowest digest, with one hand-off
// and one busy thread fewer. No helper when fewer than two are selected, and never more
// busy threads than processorCount: on two processors the SSSE3 tier keeps one helper.
constexpr uint32_t MAX_FEED_HELPERS = 2;

struct ContextSplit {
    uint32_t helperCount;
    uint32_t helperBits[MAX_FEED_HELPERS];  // the context each helper feeds
};

ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount);

// The choice for a machine with processorCount processors. With one, a helper could
// only take turns with the worker on it, so the worker feeds alone.
ContextFeeding ChooseContextFeeding(uint32_t processorCount, bool slimLockAvailable);

// The program's choice: reads the processor count and looks the slim lock and condition
// variable functions up in kernel32 (imported, they would keep the program from starting
// on Windows XP).
void SelectContextFeeding();

// The processor count SelectContextFeeding read; 1 before it has run.
uint32_t ProcessorCountAtStart();

// Puts a hand-off in force, so that tests and benchmarks can run each one on any
// machine. Returns false, changing nothing, for SlimLock when SelectContextFeeding has
// not found it.
bool UseContextFeeding(ContextFeeding feeding);

ContextFeeding ContextFeedingInUse();
// "worker alone", "slim lock" or "events".
const char* ContextFeedingName(ContextFeeding feeding);

// The functions that SelectContextFeeding looks up, declared here because the program is
// compiled for the Windows XP headers. A lock and a condition variable filled with zeros
// are initialised (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), so the two Initialize
// functions are not needed. All are set, or none.
struct SlimLockFunctions {
    VOID(WINAPI* acquireExclusive)(PSRWLOCK lock);
    VOID(WINAPI* releaseExclusive)(PSRWLOCK lock);
    BOOL(WINAPI* sleepConditionVariable)(PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD milliseconds, ULONG flags);
    VOID(WINAPI* wakeConditionVariable)(PCONDITION_VARIABLE condition);
    VOID(WINAPI* wakeAllConditionVariable)(PCONDITION_VARIABLE condition);
};
extern SlimLockFunctions g_slimLock;

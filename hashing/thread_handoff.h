// How a chunked job feeds its digest contexts: by the worker alone, or side by side with
// helper threads that take each chunk from the worker through a slim lock and condition
// variables (Windows Vista on) or through two events each (what Windows XP has).
// Chosen once at start-up, before any worker exists; until then the worker feeds alone.
#pragma once

#include <windows.h>

#include <cstdint>

#include "digest/cpu_features.h"
#include "hashing/context_split.h"

enum class ContextFeeding {
    WorkerAlone,  // the worker feeds every context itself
    SlimLock,     // helpers, handed each chunk under a slim lock with condition variables
    Events,       // helpers, each handed a chunk by a "chunk ready" and a "chunk fed" event
};

// The choice for a machine with processorCount processors. With one, a helper could
// only take turns with the worker on it, so the worker feeds alone.
ContextFeeding ChooseContextFeeding(uint32_t processorCount, bool slimLockAvailable);

// The program's choice: reads the processor count and looks the slim lock and condition
// variable functions up in kernel32 (imported, they would keep the program from starting
// on Windows XP).
void SelectContextFeeding();

// The processor count SelectContextFeeding read; 1 before it has run.
uint32_t ProcessorCountAtStart();

// Makes the choices SelectContextFeeding makes from the processor count as if the machine
// had `count`, so that the benchmark can run what a smaller machine runs on its processors.
void UseProcessorCount(uint32_t count);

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

// A chunked job's helpers for one run of the read loop. The worker hands each chunk out
// and feeds its own contexts while the helpers feed theirs. Up to FEED_RING_CHUNKS chunks
// may be handed out and not yet fed by every helper, so the worker can read ahead into
// other buffers while the slowest helper is still on an earlier chunk, and that helper
// finds the next chunk waiting instead of waiting for the worker. The hand-off in force
// when the feed opens (slim lock or events) does the waking, behind HandOff, so the read
// loop is the same for both.
constexpr uint32_t FEED_RING_CHUNKS = 4;

struct HashJob;
struct ContextFeed;
struct HandOff;

struct FeedHelper {
    ContextFeed* feed;
    uint32_t digestBits;  // the contexts this helper feeds
    HANDLE thread;
    uint32_t chunksFed;  // written by the helper alone
    HANDLE chunkReady;   // events: the worker has handed out a chunk, or asks to stop
    HANDLE chunkFed;     // events: this helper has fed a chunk
};

struct FeedChunk {
    const uint8_t* data;
    uint32_t length;
};

struct ContextFeed {
    HashJob* job;
    const HandOff* handOff;
    uint32_t workerBits;  // the contexts the worker feeds itself
    FeedHelper helpers[MAX_FEED_HELPERS];
    uint32_t helperCount;
    // The chunks handed out: chunk n is ring[n % FEED_RING_CHUNKS] until every helper has
    // fed it. Written by the worker alone; a helper reads a chunk once handedOut shows it.
    FeedChunk ring[FEED_RING_CHUNKS];
    uint32_t handedOut;
    int32_t stop;  // the worker asks the helpers to end once they have fed every chunk
    // Slim lock hand-off: filling the feed with zeros initialises these three.
    SRWLOCK lock;
    CONDITION_VARIABLE chunkReady;  // the worker has handed out a chunk, or asks to stop
    CONDITION_VARIABLE chunkFed;    // a helper has fed a chunk
};

// A feed without helpers (the worker feeds every selected context) on the hand-off in
// force: the events when ContextFeedingInUse() is Events or WorkerAlone, else the slim lock.
void OpenContextFeed(ContextFeed* feed, HashJob* job);

// The helpers' thread procedure: feeds helper->digestBits of every chunk handed out until
// the feed stops. `helper` is a FeedHelper that AddFeedHelper has prepared.
unsigned __stdcall FeedHelperProc(void* helper);

// Prepares the next helper for digestBits (which the worker then no longer feeds) and
// starts a thread at `entry` with the helper as its argument; `entry` is FeedHelperProc,
// or a test's procedure that calls it. False, with the feed unchanged, when the helper's
// events or thread cannot be made.
bool AddFeedHelper(ContextFeed* feed, uint32_t digestBits, unsigned(__stdcall* entry)(void* helper));

// OpenContextFeed, then the helpers that SplitContexts gives a chunked job of two or more
// contexts on this machine, unless the worker feeds alone. When a helper cannot be started
// the feed stops the others, and the worker feeds everything.
void StartContextFeed(ContextFeed* feed, HashJob* job);

// The worker's side. HandOutChunk gives the helpers a chunk; the data must stay as it is
// until they have fed it. With a full ring it first waits for the oldest chunk.
// WaitUntilUnfedAtMost waits until no more than `chunks` of those handed out are still
// unfed by some helper: before a buffer is read over, and with 0 before the digests end.
// All three do nothing without helpers.
void HandOutChunk(ContextFeed* feed, const uint8_t* data, uint32_t length);
void WaitUntilUnfedAtMost(ContextFeed* feed, uint32_t chunks);
void WaitUntilEveryChunkFed(ContextFeed* feed);

// Waits until every chunk handed out is fed, asks the helpers to stop, waits for their
// threads and closes what they had. The feed has no helpers afterwards.
void StopContextFeed(ContextFeed* feed);

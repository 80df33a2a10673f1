// The hand-off between a chunked job's worker and its helper threads, as chosen once at
// start-up, before any worker exists: a slim lock and condition variables (Windows Vista
// on), two events per helper (what Windows XP has), or none, the worker feeding every part
// itself (one processor). Until the choice the worker feeds alone. The chunk feed carries
// out the hand-off in force; this unit only chooses it.
#pragma once

#include <windows.h>

#include <cstdint>

enum class HandOff {
    WorkerAlone,  // no helpers: the worker feeds every part itself
    SlimLock,     // helpers, woken under a slim lock with condition variables
    Events,       // helpers, woken by a "ready" and a "fed" event of their own
};

// The choice for a machine with processorCount processors. With one, a helper could
// only take turns with the worker on it, so the worker feeds alone.
HandOff ChooseHandOff(uint32_t processorCount, bool slimLockAvailable);

// The program's choice: reads the processor count and looks the slim lock and condition
// variable functions up in kernel32 (imported, they would keep the program from starting
// on Windows XP).
void SelectHandOff();

// The processor count the choice in force was made for: what SelectHandOff read, or what
// UseProcessorCount set since; 1 before either.
uint32_t ProcessorCountInUse();

// Makes the choice SelectHandOff makes from the processor count as if the machine had
// `count`, so that the benchmark can run what a smaller machine runs on its processors.
void UseProcessorCount(uint32_t count);

// Puts a hand-off in force, so that tests and benchmarks can run each one on any machine.
// Returns false, changing nothing, for SlimLock when SelectHandOff has not found it.
bool UseHandOff(HandOff handOff);

HandOff HandOffInUse();
// "worker-alone", "slim-lock" or "events": the word for the hand-off in output and in
// switches.
const char* HandOffName(HandOff handOff);
// Puts in force the hand-off that HandOffName calls `name`. False, changing nothing, for
// a name that is none of them, or for one not available here.
bool UseHandOffNamed(const char* name);

// The functions that SelectHandOff looks up, declared here because the program is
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

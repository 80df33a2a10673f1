// A fault inside file processing ends the program, at once and with a message, instead of
// being swallowed where the system called the window procedure: 64-bit Windows and Wine
// swallow exceptions there, and the program would go on with the marks of a run that never
// came back (no file taken any more, no close). The guard covers what the processing calls
// in the system as well as the program's own code: the shell parsing a damaged file can
// fault too.
#pragma once

#include <windows.h>

#include <cstddef>

// A FaultGuard is the system's exception registration record: the dispatcher walks the
// thread's chain from fs:0 and reads each record's next record and then its handler, so
// the two fields keep this order (pinned below). A guard lives on the stack of the
// function that enters it, and guards nest last in, first out: each is left, inner ones
// first, before its function returns. It is entered by hand rather than with mingw-w64's
// `__try1`, which pushes the record with inline assembly behind the compiler's back, so
// that the compiler's own stack-relative addressing up to `__except1` is eight bytes off.
// Windows calls the handler only where the image allows it: the image must not be marked
// NO_SEH, nor carry a SafeSEH table that leaves the handler out (release_seh_image checks
// the shipped program for both).
struct FaultGuard {
    FaultGuard* next;
    void* handler;
};

static_assert(sizeof(FaultGuard) == sizeof(EXCEPTION_REGISTRATION_RECORD) &&
                  offsetof(FaultGuard, next) == offsetof(EXCEPTION_REGISTRATION_RECORD, Next) &&
                  offsetof(FaultGuard, handler) == offsetof(EXCEPTION_REGISTRATION_RECORD, Handler),
              "FaultGuard is laid out as the system's exception registration record");

void EnterFaultGuard(FaultGuard* guard);
void LeaveFaultGuard(FaultGuard* guard);

// True once a fault is ending the program. From then on every window of the window
// thread answers through DefWindowProcW, and a further fault ends the process at once.
bool ProgramIsEndingAfterAFault();

// Turns off the filter by which Windows 7 and later swallow exceptions in window
// procedures, where the system offers it (looked up at run time): a fault outside the
// guarded processing then ends the program as it would anywhere else.
void TurnOffCallbackExceptionFilter();

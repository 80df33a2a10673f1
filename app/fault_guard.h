// A fault inside file processing ends the program, at once and with a message, instead of
// being swallowed where the system called the window procedure: 64-bit Windows and Wine
// swallow exceptions there, and the program would go on with the marks of a run that never
// came back (no file taken any more, no close). The fault that was seen came from the
// shell parsing a damaged shortcut, outside the program's own code.
#pragma once

#include <windows.h>

// An exception handler frame on the window thread's chain. It lives on the stack of the
// function that enters it, and is left before that function returns.
struct FaultGuard {
    FaultGuard* next;
    void* handler;
};

void EnterFaultGuard(FaultGuard* guard);
void LeaveFaultGuard(FaultGuard* guard);

// True once a fault is ending the program. From then on every window of the window
// thread answers through DefWindowProcW, and a further fault ends the process at once.
bool ProgramIsEndingAfterAFault();

// Turns off the filter by which Windows 7 and later swallow exceptions in window
// procedures, where the system offers it (looked up at run time): a fault outside the
// guarded processing then ends the program as it would anywhere else.
void TurnOffCallbackExceptionFilter();

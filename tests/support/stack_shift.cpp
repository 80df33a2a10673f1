// The thunk that moves the stack pointer before a call, and the fault report around it.
#include "tests/support/stack_shift.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

static_assert(sizeof(void*) == 4, "the thunk is 32-bit x86 code");

// _CallShifted(function, argument, shiftBytes): aligns the stack, leaves room, moves it
// down by shiftBytes, stores the argument and calls. The caller's stack comes back from
// the frame pointer, so a callee that pops its argument (__stdcall) is fine too.
extern "C" void CallShifted(void (*function)(void*), void* argument, uint32_t shiftBytes);
asm(R"(
    .text
    .globl _CallShifted
_CallShifted:
    pushl %ebp
    movl %esp, %ebp
    andl $-16, %esp
    subl $32, %esp
    subl 16(%ebp), %esp
    movl 12(%ebp), %eax
    movl %eax, (%esp)
    call *8(%ebp)
    leave
    ret
)");

static const char* s_callWhat;
static uint32_t s_callShift;

static LONG CALLBACK ReportFault(EXCEPTION_POINTERS* exception)
{
    DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_ILLEGAL_INSTRUCTION &&
        code != EXCEPTION_PRIV_INSTRUCTION && code != EXCEPTION_DATATYPE_MISALIGNMENT)
        return EXCEPTION_CONTINUE_SEARCH;
    std::fprintf(stderr, "FAULT: %s with the stack %u bytes off 16-byte alignment: exception 0x%08lx at %p\n",
                 s_callWhat, unsigned(s_callShift), static_cast<unsigned long>(code),
                 exception->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    std::_Exit(3);
}

void CallWithStackShift(const char* what, void (*function)(void*), void* argument, uint32_t shiftBytes)
{
    s_callWhat = what;
    s_callShift = shiftBytes % 16;
    void* handler = AddVectoredExceptionHandler(1, ReportFault);
    CallShifted(function, argument, shiftBytes % 16);
    if (handler)
        RemoveVectoredExceptionHandler(handler);
}

uint32_t StackShiftAtCall(const void* frameAddress)
{
    // The frame pointer sits below the return address and the saved frame pointer: the
    // stack pointer at the call was 8 bytes above it.
    uintptr_t atCall = reinterpret_cast<uintptr_t>(frameAddress) + 8;
    return uint32_t((16 - atCall % 16) % 16);
}

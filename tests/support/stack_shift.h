// Calling code as 32-bit Windows may call it, with a stack aligned to 4 bytes only, which
// Wine never does (digest/aligned_stack.h tells why that matters).
#pragma once

#include <cstdint>

// Every offset from the 16-byte alignment GCC expects at a call.
constexpr uint32_t STACK_SHIFTS[] = {0, 4, 8, 12};

// Calls function(argument) with the stack pointer shiftBytes (0 to 15) below a 16-byte
// boundary at the call. A fault inside it is reported with `what` and the shift, and ends
// the test program at once (exit code 3), since nothing after it could be trusted.
void CallWithStackShift(const char* what, void (*function)(void*), void* argument, uint32_t shiftBytes);

// How far below a 16-byte boundary the stack pointer stood at the call of this function's
// caller, as seen from inside a function that CallWithStackShift called: 0 to 15.
uint32_t StackShiftAtCall(const void* frameAddress);

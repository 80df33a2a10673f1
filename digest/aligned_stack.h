// The entry of an SSE block function. 32-bit Windows promises a stack aligned to 4 bytes
// only where it calls the program (window, dialog and thread procedures, COM), and these
// functions spill XMM registers to 16-byte aligned stack slots. So each exported block
// function realigns the stack and calls one that does the work on it. Realigning in the
// working function itself would cost it the frame pointer, a register its rounds need:
// about 100 more instructions a block were measured that way.
#pragma once

// The exported function: realigns the stack, then calls its worker.
#define REALIGNS_STACK __attribute__((force_align_arg_pointer))
// The worker: counts on the caller's alignment; never inlined into a caller that does not
// realign, nor cloned, and never called any other way (the instruction check holds this).
// Built for SSSE3, or for the instruction sets named (ON_ALIGNED_STACK_FOR("ssse3,bmi2")).
#define ON_ALIGNED_STACK_FOR(isa) static __attribute__((noinline, noclone, target(isa)))
#define ON_ALIGNED_STACK ON_ALIGNED_STACK_FOR("ssse3")

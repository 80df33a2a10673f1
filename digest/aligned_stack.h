// The stack of a block function that keeps SSE registers on it, on 32-bit Windows.
//
// GCC's i686 code keeps the stack 16-byte aligned and counts on that at every entry; it
// realigns a function's stack only when SSE is on for the whole file (-msse... on the command
// line), not for a function that gets SSE from a target attribute alone. 32-bit Windows
// promises only 4 bytes where it calls the program (window, dialog and thread procedures,
// COM), and Wine hands 16 at all of them. So a function that spills XMM registers to 16-byte
// aligned stack slots without realigning works under Wine and faults on Windows; here only a
// call on a shifted stack (tests/support/stack_shift.h) or the instruction check
// (tests/digest/check_instruction_sets.py) shows it.
//
// So each exported block function, the entry, realigns the stack and calls its body, which
// does the work on the aligned stack. Realigning in the body itself would cost it the frame
// pointer, a register its rounds need, and with it more instructions in every block.
#pragma once

// The entry: realigns the stack, then calls its body.
#define REALIGNS_STACK __attribute__((force_align_arg_pointer))
// The body: counts on the caller's alignment; never inlined into a caller that does not
// realign, nor cloned, and never called any other way (the instruction check holds this).
#define ON_ALIGNED_STACK static __attribute__((noinline, noclone))

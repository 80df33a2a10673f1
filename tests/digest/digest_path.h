// Which SHA block functions a digest test program runs on, from SUMBRIGHT_DIGEST_PATH:
//   portable  the portable functions, whatever the CPU has
//   fast      the x86 SHA extensions (the program skips every test on a CPU without them)
//   unset     what the program itself chooses at start-up
#pragma once

enum class DigestPath { Portable, Fast, ProgramChoice };

// The path asked for; false (and *path untouched) for a value that names none.
bool RequestedDigestPath(DigestPath* path);

// Puts the requested path in force again, after a test that switched.
void UseRequestedDigestPath();

// What DigestBlocksInUse() must say while the requested path is in force.
const char* ExpectedBlocksInUse();

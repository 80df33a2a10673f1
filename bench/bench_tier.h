// The SHA block functions a benchmark program runs on, from SUMBRIGHT_DIGEST_TIER
// (portable, vector or sha-extensions; unset: the program's own choice at start-up) and
// SUMBRIGHT_DIGEST_BMI2 (off: the vector tier's plain build on a CPU with BMI2).
#pragma once

// Puts the requested tier in force and prints the line "digest_blocks NAME".
// False, with a message on stderr, for a value that names no tier or a tier this CPU
// cannot run.
bool UseRequestedDigestTier(const char* program);

// Prints "tiers NAME..." with every tier this CPU runs, slowest first.
void PrintRunnableDigestTiers();

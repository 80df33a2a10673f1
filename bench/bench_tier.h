// The SHA block functions a benchmark program runs on, from SUMBRIGHT_DIGEST_TIER
// (portable, vector or sha-extensions; unset: the program's own choice at start-up) and
// SUMBRIGHT_DIGEST_BMI2 (off: the vector tier's plain build on a CPU with BMI2) and
// SUMBRIGHT_DIGEST_FUSED (off: the sha-extensions tier without its fused pass).
#pragma once

// Puts the requested tier in force and prints the lines "digest_blocks NAME" and
// "fused_pass on" (or off).
// False, with a message on stderr, for a value that names no tier or a tier this CPU
// cannot run.
bool UseRequestedDigestTier(const char* program);

// Prints "tiers NAME..." with every tier this CPU runs, slowest first.
void PrintRunnableDigestTiers();

// The SHA block functions a benchmark program runs on: those the tier switches ask for
// (digest/tier_switch.h).
#pragma once

// Puts the requested tier in force and prints the lines "digest_blocks NAME" and
// "fused_pass on" (or off).
// False, with a message on stderr, for a value that names no tier or a tier this CPU
// cannot run.
bool UseAndPrintRequestedDigestTier(const char* program);

// Prints "tiers NAME..." with every tier this CPU runs, slowest first.
void PrintRunnableDigestTiers();

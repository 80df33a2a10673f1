// Which SHA block functions a test program runs on: those the tier switches ask for
// (digest/tier_switch.h). On a CPU that cannot run the tier asked for, the program skips
// every test.
#pragma once

#include "digest/cpu_features.h"

// For a test program's main, before RUN_ALL_TESTS: puts the requested tier in force, or,
// for a tier this CPU cannot run, prints a line holding "digest tier unavailable" (which
// a ctest entry can take as a skip) and skips every test. False, with a line on standard
// error, for a text that names no tier or build.
bool PutRequestedDigestTierInForce();

// Puts the requested tier in force again, after a test that switched.
void UseRequestedDigestTier();

// What DigestBlocksInUse() must say while the requested tier is in force.
const char* ExpectedBlocksInUse();

// What FusedPassInUse() must say while the requested tier is in force.
bool ExpectedFusedPass();

// What DigestBlocksInUse() says after UseDigestTier(tier, bmi2) on this CPU.
const char* BlocksNameOf(DigestTier tier, bool bmi2 = true);

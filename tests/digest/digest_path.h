// Which SHA block functions a digest test program runs on, from SUMBRIGHT_DIGEST_PATH:
//   portable, vector, sha-extensions   that tier (the program skips every test on a CPU
//                                      that cannot run it)
//   unset                              what the program itself chooses at start-up
#pragma once

#include "digest/cpu_features.h"

// The tier asked for, or the program's choice when the variable is unset; false (and
// *tier untouched) for a value that names no tier.
bool RequestedDigestTier(DigestTier* tier);

// Puts the requested tier in force again, after a test that switched.
void UseRequestedDigestTier();

// What DigestBlocksInUse() must say while the requested tier is in force.
const char* ExpectedBlocksInUse();

// What DigestBlocksInUse() says with each tier in force.
const char* BlocksNameOf(DigestTier tier);

// SUMBRIGHT_DIGEST_PATH, the switch by which the tests and the benchmark run a tier of SHA
// block functions other than the program's choice (the program itself never reads it):
//   portable, vector, sha-extensions   that tier
//   unset or empty                     what the program chooses at start-up
#pragma once

#include "digest/cpu_features.h"

// The tier the variable asks for, or CpuDigestTier() when it is unset or empty. False,
// with a line on standard error and *tier untouched, for a text that names no tier.
bool RequestedDigestTier(DigestTier* tier);

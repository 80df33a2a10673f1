// The tier switches: the environment variables by which the tests and the benchmark run
// SHA block functions other than the program's choice (the program itself never reads
// them):
//   SUMBRIGHT_DIGEST_TIER  portable, vector, sha-extensions: that tier; unset or empty: what
//                          the program chooses at start-up
//   SUMBRIGHT_DIGEST_BMI2  off: the vector tier in its plain build, as a CPU without BMI2
//                          runs it; unset or empty: its BMI2 build where the CPU has BMI2
//   SUMBRIGHT_DIGEST_FUSED off: the sha-extensions tier's three block functions apart,
//                          without its fused pass; unset or empty: the fused pass
#pragma once

#include "digest/cpu_features.h"

// The tier SUMBRIGHT_DIGEST_TIER asks for, or CpuDigestTier() when it is unset or empty.
// False, with a line on standard error and *tier untouched, for a text that names no tier.
bool RequestedDigestTier(DigestTier* tier);

// Whether SUMBRIGHT_DIGEST_BMI2 lets the vector tier use its BMI2 build (the `bmi2` of
// UseDigestTier). False, with a line on standard error and *bmi2 untouched, for a text
// other than "off".
bool RequestedVectorBmi2(bool* bmi2);

// Whether SUMBRIGHT_DIGEST_FUSED lets the sha-extensions tier use its fused pass (the `on`
// of UseFusedPass). False, with a line on standard error and *fused untouched, for a text
// other than "off".
bool RequestedFusedPass(bool* fused);

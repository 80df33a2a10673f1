// Which SHA-1 and SHA-256 block functions the digests use. Three tiers, slowest first:
//   portable        plain C++ for any 32-bit x86 CPU
//   vector          the message schedule on SSSE3 (and SSE3), for CPUs without the SHA extensions
//   sha-extensions  the x86 SHA extensions
// Chosen once at start-up, before any thread that hashes exists; until then the portable
// ones are in use.
#pragma once

#include <cstdint>

enum class DigestTier { Portable, Vector, ShaExtensions };

constexpr DigestTier DIGEST_TIERS[] = {DigestTier::Portable, DigestTier::Vector, DigestTier::ShaExtensions};

// What CPUID reports, as the words the choice reads.
struct CpuFeatureBits {
    uint32_t maxLeaf;   // leaf 0 EAX, the highest standard leaf; 0 when there is no CPUID
    uint32_t leaf1Ecx;  // leaf 1: SSE3, SSSE3, SSE4.1, ...
    uint32_t leaf1Edx;  // leaf 1: SSE, SSE2, ...
    uint32_t leaf7Ebx;  // leaf 7 subleaf 0: SHA, ...; 0 when maxLeaf is below 7
};

// This CPU's bits (all zero on a build for another processor).
CpuFeatureBits ReadCpuFeatureBits();

// The fastest tier a CPU with these bits runs: a function of the bits alone. SSE needs
// nothing from the operating system beyond what every 32-bit Windows does.
DigestTier BestDigestTier(const CpuFeatureBits& bits);

// The fastest tier this CPU runs; every tier up to it runs too.
DigestTier CpuDigestTier();

// Whether a CPU with these bits has BMI2 (leaf 7 EBX bit 8), which the vector tier's BMI2
// build needs besides SSSE3. BMI2 works on general registers only, so it needs nothing
// from the operating system either.
bool HasBmi2(const CpuFeatureBits& bits);
// Whether this CPU has it.
bool CpuHasBmi2();

// The program's choice: UseDigestTier(CpuDigestTier()), the fastest tier this CPU runs,
// the vector tier in its BMI2 build where the CPU has BMI2.
void UseCpuDigestTier();

// Puts the tier's block functions in force, so that tests and benchmarks can run a slower
// one on a fast CPU. False, and nothing changed, for a tier this CPU cannot run. The vector
// tier comes in its BMI2 build on a CPU with BMI2, unless `bmi2` is false: then in its
// plain build, which every CPU without BMI2 runs.
bool UseDigestTier(DigestTier tier, bool bmi2 = true);

// "portable", "vector" or "sha-extensions": the values of SUMBRIGHT_DIGEST_TIER.
const char* DigestTierName(DigestTier tier);
// The tier of that name; false (and *tier untouched) for any other text.
bool DigestTierFromName(const char* name, DigestTier* tier);

// The fused pass (digest/fused.h) comes with the sha-extensions tier: UseDigestTier and
// UseCpuDigestTier put it in force with that tier and out with any other.
// UseFusedPass(false) takes it out, so that tests and benchmarks can run the three block
// functions apart on that tier; UseFusedPass(true) puts it back, false when the tier in use
// has none.
bool UseFusedPass(bool on);
// Whether FusedAdd advances all three contexts in one pass now.
bool FusedPassInUse();

// "portable", "vector", "vector with BMI2" or "sha-extensions" (or "mixed"): what Sha1Add
// and Sha256Add call now, the tier's name first.
const char* DigestBlocksInUse();

// The tier whose block functions Sha1Add and Sha256Add call now (portable when they are
// mixed, as only a test can make them).
DigestTier DigestTierInUse();

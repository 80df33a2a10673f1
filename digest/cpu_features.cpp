// CPU detection and the choice of the SHA block functions.
#include "digest/cpu_features.h"

#include <cstring>

#include "digest/block_functions.h"

#ifdef SUMBRIGHT_X86_BLOCKS
#include <cpuid.h>
#endif

// Constant-initialised, so a digest used before the selection (or in a program that never
// makes it) runs the portable code rather than a null pointer.
Sha1BlocksFunction g_sha1Blocks = Sha1BlocksPortable;
Sha256BlocksFunction g_sha256Blocks = Sha256BlocksPortable;
FusedBlocksFunction g_fusedBlocks = nullptr;

namespace {

struct TierBlocks {
    DigestTier tier;
    bool bmi2;  // the tier's BMI2 build, which needs BMI2 besides
    Sha1BlocksFunction sha1;
    Sha256BlocksFunction sha256;
    FusedBlocksFunction fused;  // the tier's fused pass, if it has one
    const char* blocksName;  // the tier's name first
};

// The bit positions of CPUID as the processor manuals give them (cpuid.h has the same
// ones, but only on x86 builds).
constexpr uint32_t EDX_SSE2 = 1u << 26;
constexpr uint32_t ECX_SSE3 = 1u << 0;
constexpr uint32_t ECX_SSSE3 = 1u << 9;
constexpr uint32_t ECX_SSE4_1 = 1u << 19;
constexpr uint32_t EBX_BMI2 = 1u << 8;
constexpr uint32_t EBX_SHA = 1u << 29;

// Slowest first; a build for another processor has the portable row only.
constexpr TierBlocks TIER_BLOCKS[] = {
    {DigestTier::Portable, false, Sha1BlocksPortable, Sha256BlocksPortable, nullptr, "portable"},
#ifdef SUMBRIGHT_X86_BLOCKS
    {DigestTier::Vector, false, Sha1BlocksVector, Sha256BlocksVector, nullptr, "vector"},
    {DigestTier::Vector, true, Sha1BlocksVectorBmi2, Sha256BlocksVectorBmi2, nullptr, "vector with BMI2"},
    {DigestTier::ShaExtensions, false, Sha1BlocksShaExtensions, Sha256BlocksShaExtensions, FusedBlocksShaExtensions,
     "sha-extensions"},
#endif
};

// The tier's build: the one with BMI2 when it has one and `bmi2` allows it.
const TierBlocks* BlocksOf(DigestTier tier, bool bmi2)
{
    const TierBlocks* found = nullptr;
    for (const TierBlocks& row : TIER_BLOCKS) {
        if (row.tier == tier && (!row.bmi2 || bmi2))
            found = &row;
    }
    return found;
}

}  // namespace

CpuFeatureBits ReadCpuFeatureBits()
{
    CpuFeatureBits bits = {};
#ifdef SUMBRIGHT_X86_BLOCKS
    // __get_cpuid_max also tells whether CPUID exists at all, which an early 32-bit CPU
    // may lack.
    bits.maxLeaf = __get_cpuid_max(0, nullptr);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (bits.maxLeaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        bits.leaf1Ecx = ecx;
        bits.leaf1Edx = edx;
    }
    if (bits.maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        bits.leaf7Ebx = ebx;
    }
#endif
    return bits;
}

DigestTier BestDigestTier(const CpuFeatureBits& bits)
{
    bool leaf1 = bits.maxLeaf >= 1;
    // The vector tier's loads are lddqu, an SSE3 instruction. Every real CPU with SSSE3
    // has SSE3, but a virtual machine that masks features may report one without the other.
    constexpr uint32_t ECX_VECTOR = ECX_SSE3 | ECX_SSSE3;
    bool vector = leaf1 && (bits.leaf1Edx & EDX_SSE2) && (bits.leaf1Ecx & ECX_VECTOR) == ECX_VECTOR;
    bool sha = bits.maxLeaf >= 7 && (bits.leaf7Ebx & EBX_SHA);
    if (vector && (bits.leaf1Ecx & ECX_SSE4_1) && sha)
        return DigestTier::ShaExtensions;
    if (vector)
        return DigestTier::Vector;
    return DigestTier::Portable;
}

DigestTier CpuDigestTier()
{
    DigestTier best = BestDigestTier(ReadCpuFeatureBits());
    // Without the x86 block functions in the build, the portable ones are all there is.
    return BlocksOf(best, false) ? best : DigestTier::Portable;
}

bool HasBmi2(const CpuFeatureBits& bits)
{
    return bits.maxLeaf >= 7 && (bits.leaf7Ebx & EBX_BMI2);
}

bool CpuHasBmi2()
{
    return HasBmi2(ReadCpuFeatureBits());
}

void UseCpuDigestTier()
{
    UseDigestTier(CpuDigestTier());
}

bool UseDigestTier(DigestTier tier, bool bmi2)
{
    const TierBlocks* blocks = BlocksOf(tier, bmi2 && CpuHasBmi2());
    if (!blocks || int(tier) > int(CpuDigestTier()))
        return false;
    g_sha1Blocks = blocks->sha1;
    g_sha256Blocks = blocks->sha256;
    g_fusedBlocks = blocks->fused;
    return true;
}

const char* DigestTierName(DigestTier tier)
{
    switch (tier) {
    case DigestTier::Portable:
        return "portable";
    case DigestTier::Vector:
        return "vector";
    case DigestTier::ShaExtensions:
        return "sha-extensions";
    }
    return "?";
}

bool DigestTierFromName(const char* name, DigestTier* tier)
{
    for (DigestTier candidate : DIGEST_TIERS) {
        if (name && std::strcmp(name, DigestTierName(candidate)) == 0) {
            *tier = candidate;
            return true;
        }
    }
    return false;
}

static const TierBlocks* BlocksInUse()
{
    for (const TierBlocks& row : TIER_BLOCKS) {
        if (g_sha1Blocks == row.sha1 && g_sha256Blocks == row.sha256)
            return &row;
    }
    return nullptr;
}

bool UseFusedPass(bool on)
{
    const TierBlocks* blocks = BlocksInUse();
    if (!on) {
        g_fusedBlocks = nullptr;
        return true;
    }
    if (!blocks || !blocks->fused)
        return false;
    g_fusedBlocks = blocks->fused;
    return true;
}

bool FusedPassInUse()
{
    return g_fusedBlocks != nullptr;
}

const char* DigestBlocksInUse()
{
    const TierBlocks* blocks = BlocksInUse();
    return blocks ? blocks->blocksName : "mixed";
}

DigestTier DigestTierInUse()
{
    const TierBlocks* blocks = BlocksInUse();
    return blocks ? blocks->tier : DigestTier::Portable;
}

// The tier chosen at start-up, and whether the vector tier takes its BMI2 build, as a
// function of the CPUID words alone: one row per kind of CPU (and of report) that must land
// on its own tier.
#include <gtest/gtest.h>

#include "digest/cpu_features.h"

namespace {

// CPUID bit positions, as the processor manuals give them.
constexpr uint32_t EDX_SSE = 1u << 25;
constexpr uint32_t EDX_SSE2 = 1u << 26;
constexpr uint32_t ECX_SSE3 = 1u << 0;
constexpr uint32_t ECX_SSSE3 = 1u << 9;
constexpr uint32_t ECX_SSE4_1 = 1u << 19;
constexpr uint32_t ECX_OSXSAVE = 1u << 27;
constexpr uint32_t ECX_AVX = 1u << 28;
constexpr uint32_t EBX_AVX2 = 1u << 5;
constexpr uint32_t EBX_BMI2 = 1u << 8;
constexpr uint32_t EBX_SHA = 1u << 29;

constexpr uint32_t EDX_SSE_SSE2 = EDX_SSE | EDX_SSE2;
constexpr uint32_t ECX_TO_SSE4_1 = ECX_SSE3 | ECX_SSSE3 | ECX_SSE4_1;

struct TierRow {
    const char* cpu;
    CpuFeatureBits bits;  // maxLeaf, leaf 1 ECX, leaf 1 EDX, leaf 7 EBX
    DigestTier expected;
    bool bmi2;  // HasBmi2
};

const TierRow TIER_ROWS[] = {
    {"no CPUID at all", {0, 0, 0, 0}, DigestTier::Portable, false},
    {"SSE only", {2, 0, EDX_SSE, 0}, DigestTier::Portable, false},
    {"SSE2 and SSE3, no SSSE3", {5, ECX_SSE3, EDX_SSE_SSE2, 0}, DigestTier::Portable, false},
    {"SSSE3 without SSE2 (a report no real CPU makes)", {10, ECX_SSE3 | ECX_SSSE3, EDX_SSE, 0}, DigestTier::Portable,
     false},
    {"SSSE3, no leaf 7", {10, ECX_SSE3 | ECX_SSSE3, EDX_SSE_SSE2, 0}, DigestTier::Vector, false},
    {"SSSE3 without SSE3 (a virtual machine's masked report)", {10, ECX_SSSE3, EDX_SSE_SSE2, 0},
     DigestTier::Portable, false},
    {"SHA and SSE4.1 without SSE3", {21, ECX_SSSE3 | ECX_SSE4_1, EDX_SSE_SSE2, EBX_SHA}, DigestTier::Portable,
     false},
    {"SSE4.1, no SHA", {11, ECX_TO_SSE4_1, EDX_SSE_SSE2, 0}, DigestTier::Vector, false},
    {"AVX2 enabled by the system", {13, ECX_TO_SSE4_1 | ECX_OSXSAVE | ECX_AVX, EDX_SSE_SSE2, EBX_AVX2},
     DigestTier::Vector, false},
    {"AVX2 reported on a system that has not enabled AVX", {13, ECX_TO_SSE4_1 | ECX_AVX, EDX_SSE_SSE2, EBX_AVX2},
     DigestTier::Vector, false},
    {"a SHA bit beyond the highest leaf", {6, ECX_TO_SSE4_1, EDX_SSE_SSE2, EBX_SHA}, DigestTier::Vector, false},
    {"SHA without SSE4.1", {13, ECX_SSE3 | ECX_SSSE3, EDX_SSE_SSE2, EBX_SHA}, DigestTier::Vector, false},
    {"SHA without SSSE3", {13, ECX_SSE3 | ECX_SSE4_1, EDX_SSE_SSE2, EBX_SHA}, DigestTier::Portable, false},
    {"SHA without SSE2", {13, ECX_TO_SSE4_1, EDX_SSE, EBX_SHA}, DigestTier::Portable, false},
    {"a 4th to 10th generation Core: AVX2 and BMI2, no SHA",
     {13, ECX_TO_SSE4_1 | ECX_OSXSAVE | ECX_AVX, EDX_SSE_SSE2, EBX_AVX2 | EBX_BMI2}, DigestTier::Vector, true},
    {"BMI2 on an SSSE3 CPU without AVX", {13, ECX_SSE3 | ECX_SSSE3, EDX_SSE_SSE2, EBX_BMI2}, DigestTier::Vector, true},
    {"a BMI2 bit beyond the highest leaf", {6, ECX_TO_SSE4_1, EDX_SSE_SSE2, EBX_BMI2}, DigestTier::Vector, false},
    {"BMI2 without SSSE3", {13, ECX_SSE3, EDX_SSE_SSE2, EBX_BMI2}, DigestTier::Portable, true},
    {"SHA and BMI2", {22, ECX_TO_SSE4_1, EDX_SSE_SSE2, EBX_BMI2 | EBX_SHA}, DigestTier::ShaExtensions, true},
    {"SHA and SSE4.1, no AVX", {21, ECX_TO_SSE4_1, EDX_SSE_SSE2, EBX_SHA}, DigestTier::ShaExtensions, false},
    {"SHA with AVX2 enabled", {16, ECX_TO_SSE4_1 | ECX_OSXSAVE | ECX_AVX, EDX_SSE_SSE2, EBX_AVX2 | EBX_SHA},
     DigestTier::ShaExtensions, false},
    {"SHA with AVX2 reported, AVX not enabled", {16, ECX_TO_SSE4_1 | ECX_AVX, EDX_SSE_SSE2, EBX_AVX2 | EBX_SHA},
     DigestTier::ShaExtensions, false},
    {"every bit set", {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, DigestTier::ShaExtensions, true},
};

TEST(DigestTierChoice, EachKindOfCpuGetsItsTier)
{
    for (size_t i = 0; i < std::size(TIER_ROWS); ++i) {
        const TierRow& row = TIER_ROWS[i];
        EXPECT_STREQ(DigestTierName(BestDigestTier(row.bits)), DigestTierName(row.expected))
            << "row " << i << " (" << row.cpu << ")";
        EXPECT_EQ(HasBmi2(row.bits), row.bmi2) << "row " << i << " (" << row.cpu << "): BMI2";
    }
}

}  // namespace

// The tier switch of the benchmark programs.
#include "bench/bench_tier.h"

#include <cstdio>

#include "digest/tier_switch.h"

bool UseAndPrintRequestedDigestTier(const char* program)
{
    // Before the first job, as the program's entry does it: no worker thread exists yet.
    DigestTier tier;
    bool bmi2 = true;
    bool fused = true;
    if (!RequestedDigestTier(&tier) || !RequestedVectorBmi2(&bmi2) || !RequestedFusedPass(&fused))
        return false;
    if (!UseDigestTier(tier, bmi2)) {
        std::fprintf(stderr, "%s: this CPU cannot run the %s block functions\n", program, DigestTierName(tier));
        return false;
    }
    if (!fused)
        UseFusedPass(false);
    std::printf("digest_blocks %s\n", DigestBlocksInUse());
    std::printf("fused_pass %s\n", FusedPassInUse() ? "on" : "off");
    return true;
}

void PrintRunnableDigestTiers()
{
    std::printf("tiers");
    for (DigestTier tier : DIGEST_TIERS) {
        if (int(tier) <= int(CpuDigestTier()))
            std::printf(" %s", DigestTierName(tier));
    }
    std::printf("\n");
}

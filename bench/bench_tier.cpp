// The tier switch of the benchmark programs.
#include "bench/bench_tier.h"

#include <cstdio>
#include <cstdlib>

#include "digest/cpu_features.h"

bool UseRequestedDigestTier(const char* program)
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_PATH");
    if (!text || !*text) {
        // Before the first job, as the program's entry does it: no worker thread exists yet.
        SelectDigestImplementations();
    } else {
        DigestTier tier;
        if (!DigestTierFromName(text, &tier)) {
            std::fprintf(stderr, "%s: SUMBRIGHT_DIGEST_PATH is \"%s\"; it must be portable, vector, "
                         "sha-extensions or unset\n", program, text);
            return false;
        }
        if (!UseDigestTier(tier)) {
            std::fprintf(stderr, "%s: this CPU cannot run the %s block functions\n", program, text);
            return false;
        }
    }
    std::printf("# digest blocks: %s\n", DigestBlocksInUse());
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

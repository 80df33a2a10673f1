#include "tests/digest/requested_tier.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "digest/tier_switch.h"

namespace {

// Skipping in the environment's SetUp skips every test, and gtest says so for each.
class TierMissing : public testing::Environment {
public:
    explicit TierMissing(std::string reason) : reason_(std::move(reason)) {}
    void SetUp() override { GTEST_SKIP() << reason_; }

private:
    std::string reason_;
};

}  // namespace

bool PutRequestedDigestTierInForce()
{
    DigestTier tier = CpuDigestTier();
    bool bmi2 = true;
    bool fused = true;
    if (!RequestedDigestTier(&tier) || !RequestedVectorBmi2(&bmi2) || !RequestedFusedPass(&fused))
        return false;
    if (int(tier) > int(CpuDigestTier())) {
        std::string reason =
            std::string("digest tier unavailable: this CPU cannot run the ") + DigestTierName(tier) + " block functions";
        std::printf("%s\n", reason.c_str());
        testing::AddGlobalTestEnvironment(new TierMissing(reason));
    }
    UseRequestedDigestTier();
    return true;
}

void UseRequestedDigestTier()
{
    DigestTier tier = CpuDigestTier();
    bool bmi2 = true;
    bool fused = true;
    RequestedDigestTier(&tier);
    RequestedVectorBmi2(&bmi2);
    RequestedFusedPass(&fused);
    if (!UseDigestTier(tier, bmi2))
        UseCpuDigestTier();
    if (!fused)
        UseFusedPass(false);
}

const char* BlocksNameOf(DigestTier tier, bool bmi2)
{
    switch (tier) {
    case DigestTier::Portable:
        return "portable";
    case DigestTier::Vector:
        return bmi2 && CpuHasBmi2() ? "vector with BMI2" : "vector";
    case DigestTier::ShaExtensions:
        return "sha-extensions";
    }
    return "?";
}

const char* ExpectedBlocksInUse()
{
    DigestTier tier = CpuDigestTier();
    bool bmi2 = true;
    RequestedDigestTier(&tier);
    RequestedVectorBmi2(&bmi2);
    return BlocksNameOf(tier, bmi2);
}

bool ExpectedFusedPass()
{
    DigestTier tier = CpuDigestTier();
    bool fused = true;
    RequestedDigestTier(&tier);
    RequestedFusedPass(&fused);
    return fused && tier == DigestTier::ShaExtensions && int(tier) <= int(CpuDigestTier());
}

// The main of every digest test program: it puts the SHA block functions named by
// SUMBRIGHT_DIGEST_PATH in force before any test runs, so ctest runs each program once
// per tier and every vector, split and differential test covers each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/digest/digest_path.h"

namespace {

// ctest reports an entry as skipped when its output holds this text.
constexpr char TIER_MISSING[] = "digest tier unavailable: this CPU cannot run";

// Skipping in the environment's SetUp skips every test, and gtest says so for each.
class TierMissing : public testing::Environment {
public:
    explicit TierMissing(std::string reason) : reason_(std::move(reason)) {}
    void SetUp() override { GTEST_SKIP() << reason_; }

private:
    std::string reason_;
};

}  // namespace

bool RequestedDigestTier(DigestTier* tier)
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_PATH");
    if (!text || !*text) {
        *tier = CpuDigestTier();
        return true;
    }
    return DigestTierFromName(text, tier);
}

void UseRequestedDigestTier()
{
    DigestTier tier = CpuDigestTier();
    RequestedDigestTier(&tier);
    if (!UseDigestTier(tier))
        SelectDigestImplementations();
}

const char* BlocksNameOf(DigestTier tier)
{
    switch (tier) {
    case DigestTier::Portable:
        return "portable";
    case DigestTier::Vector:
        return "SSSE3";
    case DigestTier::ShaExtensions:
        return "x86 SHA extensions";
    }
    return "?";
}

const char* ExpectedBlocksInUse()
{
    DigestTier tier = CpuDigestTier();
    RequestedDigestTier(&tier);
    return BlocksNameOf(tier);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    DigestTier tier = CpuDigestTier();
    if (!RequestedDigestTier(&tier)) {
        std::fprintf(stderr, "SUMBRIGHT_DIGEST_PATH is \"%s\"; it must be portable, vector, sha-extensions or unset\n",
                     std::getenv("SUMBRIGHT_DIGEST_PATH"));
        return 2;
    }
    if (int(tier) > int(CpuDigestTier())) {
        std::string reason = std::string(TIER_MISSING) + " the " + DigestTierName(tier) + " block functions";
        std::printf("%s\n", reason.c_str());
        testing::AddGlobalTestEnvironment(new TierMissing(reason));
    }
    UseRequestedDigestTier();
    std::printf("digest blocks: %s\n", DigestBlocksInUse());
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

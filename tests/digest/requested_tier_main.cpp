// The main of every digest test program: it puts the SHA block functions named by
// SUMBRIGHT_DIGEST_TIER in force before any test runs, so ctest runs each program once
// per tier and every vector, split and differential test covers each.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/digest/requested_tier.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!PutRequestedDigestTierInForce())
        return 2;
    std::printf("digest blocks: %s; fused pass: %s\n", DigestBlocksInUse(), FusedPassInUse() ? "on" : "off");
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

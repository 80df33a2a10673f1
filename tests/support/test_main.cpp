// The main of the Windows test programs: before any test runs it makes the program's
// start-up choices, of the SHA block functions and of the hand-off between a chunked job's
// worker and its helper threads, so that every job in a test runs as the program's would.
// Switches force others, so that ctest can run a program once more on what other machines
// get: the tier switches of digest/tier_switch.h (on a CPU that cannot run the tier asked
// for, every test is skipped, as in the digest test programs), and
//   SUMBRIGHT_HAND_OFF         events (what Windows XP gets), worker-alone (one
//                              processor) or slim-lock: that hand-off (HandOffName)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "hashing/hand_off.h"
#include "tests/digest/requested_tier.h"

static bool UseRequestedHandOff()
{
    SelectHandOff();
    const char* requested = std::getenv("SUMBRIGHT_HAND_OFF");
    if (!requested || !*requested)
        return true;
    if (UseHandOffNamed(requested))
        return true;
    std::fprintf(stderr,
                 "SUMBRIGHT_HAND_OFF is \"%s\"; it must be events, worker-alone, slim-lock (where the system has it)"
                 " or unset\n",
                 requested);
    return false;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!PutRequestedDigestTierInForce() || !UseRequestedHandOff())
        return 2;
    std::printf("digest blocks: %s; fused pass: %s; hand-off: %s; %u processors\n", DigestBlocksInUse(),
                FusedPassInUse() ? "on" : "off", HandOffName(HandOffInUse()), unsigned(ProcessorCountInUse()));
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

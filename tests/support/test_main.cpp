// The main of the Windows test programs: before any test runs it makes the program's
// start-up choices, of the SHA block functions and of how a chunked job feeds its
// contexts, so that every job in a test runs as the program's would. Two switches force
// others, so that ctest can run a program once more on what other machines get:
//   SUMBRIGHT_DIGEST_PATH      portable, vector or sha-extensions: that tier of block
//                              functions (on a CPU that cannot run it, the program runs
//                              no test and says so in a line an entry can skip on)
//   SUMBRIGHT_CONTEXT_FEEDING  events (what Windows XP gets) or alone (one processor)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest/cpu_features.h"
#include "hashing/thread_handoff.h"

// What the program would choose, or the tier requested. Returns 0 to go on, or the exit
// code: 0 after a line that ctest reads as a skip, for a tier this CPU cannot run; 2 for a
// text that names no tier.
static int UseRequestedDigestTier(bool* goOn)
{
    *goOn = true;
    SelectDigestImplementations();
    const char* requested = std::getenv("SUMBRIGHT_DIGEST_PATH");
    if (!requested || !*requested)
        return 0;
    DigestTier tier;
    if (!DigestTierFromName(requested, &tier)) {
        std::fprintf(stderr, "SUMBRIGHT_DIGEST_PATH is \"%s\"; it must be portable, vector, sha-extensions or unset\n",
                     requested);
        *goOn = false;
        return 2;
    }
    if (!UseDigestTier(tier)) {
        std::printf("digest tier unavailable: this CPU cannot run the %s block functions\n", requested);
        *goOn = false;
    }
    return 0;
}

static bool UseRequestedContextFeeding()
{
    SelectContextFeeding();
    const char* requested = std::getenv("SUMBRIGHT_CONTEXT_FEEDING");
    if (!requested || !*requested)
        return true;
    if (std::strcmp(requested, "events") == 0) {
        UseContextFeeding(ContextFeeding::Events);
        return true;
    }
    if (std::strcmp(requested, "alone") == 0) {
        UseContextFeeding(ContextFeeding::WorkerAlone);
        return true;
    }
    std::fprintf(stderr, "SUMBRIGHT_CONTEXT_FEEDING is \"%s\"; it must be events, alone or unset\n", requested);
    return false;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool goOn = true;
    int exitCode = UseRequestedDigestTier(&goOn);
    if (!goOn)
        return exitCode;
    if (!UseRequestedContextFeeding())
        return 2;
    std::printf("digest blocks: %s; context feeding: %s; %u processors\n", DigestBlocksInUse(),
                ContextFeedingName(ContextFeedingInUse()), unsigned(ProcessorCountAtStart()));
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

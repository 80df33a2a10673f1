// The main of the Windows test programs: before any test runs it makes the program's
// start-up choices, of the SHA block functions and of how a chunked job feeds its
// contexts, so that every job in a test runs as the program's would. Two switches force
// others, so that ctest can run a program once more on what other machines get:
//   SUMBRIGHT_DIGEST_TIER      portable, vector or sha-extensions: that tier of block
//                              functions (on a CPU that cannot run it, every test is
//                              skipped, as in the digest test programs)
//   SUMBRIGHT_CONTEXT_FEEDING  events (what Windows XP gets) or alone (one processor)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hashing/thread_handoff.h"
#include "tests/digest/digest_path.h"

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
    if (!PutRequestedDigestTierInForce() || !UseRequestedContextFeeding())
        return 2;
    std::printf("digest blocks: %s; context feeding: %s; %u processors\n", DigestBlocksInUse(),
                ContextFeedingName(ContextFeedingInUse()), unsigned(ProcessorCountAtStart()));
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

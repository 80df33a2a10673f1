// The main of the Windows test programs: before any test runs it makes the program's
// start-up choice of how a chunked job feeds its contexts, or forces the one named by
// SUMBRIGHT_CONTEXT_FEEDING, so that every chunked job in a test runs as the program's
// would, and ctest can run a program once more on the events that Windows XP gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hashing/thread_handoff.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    SelectContextFeeding();
    const char* requested = std::getenv("SUMBRIGHT_CONTEXT_FEEDING");
    if (requested && *requested) {
        bool known = true;
        if (std::strcmp(requested, "events") == 0)
            UseContextFeeding(ContextFeeding::Events);
        else if (std::strcmp(requested, "alone") == 0)
            UseContextFeeding(ContextFeeding::WorkerAlone);
        else
            known = false;
        if (!known) {
            std::fprintf(stderr, "SUMBRIGHT_CONTEXT_FEEDING is \"%s\"; it must be events, alone or unset\n",
                         requested);
            return 2;
        }
    }
    std::printf("context feeding: %s\n", ContextFeedingName(ContextFeedingInUse()));
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

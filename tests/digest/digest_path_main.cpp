// The main of every digest test program: it puts the SHA block functions named by
// SUMBRIGHT_DIGEST_PATH in force before any test runs, so ctest runs each program once
// per path and every vector, split and differential test covers both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest/cpu_features.h"
#include "tests/digest/digest_path.h"

namespace {

// ctest reports an entry as skipped when its output holds this text.
constexpr char FAST_PATH_MISSING[] = "fast digest path unavailable: this CPU lacks the SHA extensions";

// Skipping in the environment's SetUp skips every test, and gtest says so for each.
class NoShaExtensions : public testing::Environment {
public:
    void SetUp() override { GTEST_SKIP() << FAST_PATH_MISSING; }
};

}  // namespace

bool RequestedDigestPath(DigestPath* path)
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_PATH");
    if (!text || !*text)
        *path = DigestPath::ProgramChoice;
    else if (std::strcmp(text, "portable") == 0)
        *path = DigestPath::Portable;
    else if (std::strcmp(text, "fast") == 0)
        *path = DigestPath::Fast;
    else
        return false;
    return true;
}

void UseRequestedDigestPath()
{
    DigestPath path = DigestPath::ProgramChoice;
    RequestedDigestPath(&path);
    if (path == DigestPath::Portable)
        UsePortableDigestBlocks();
    else
        SelectDigestImplementations();
}

const char* ExpectedBlocksInUse()
{
    DigestPath path = DigestPath::ProgramChoice;
    RequestedDigestPath(&path);
    if (path == DigestPath::Portable || !CpuHasShaExtensions())
        return "portable";
    return "x86 SHA extensions";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    DigestPath path = DigestPath::ProgramChoice;
    if (!RequestedDigestPath(&path)) {
        std::fprintf(stderr, "SUMBRIGHT_DIGEST_PATH is \"%s\"; it must be portable, fast or unset\n",
                     std::getenv("SUMBRIGHT_DIGEST_PATH"));
        return 2;
    }
    if (path == DigestPath::Fast && !CpuHasShaExtensions()) {
        std::printf("%s\n", FAST_PATH_MISSING);
        testing::AddGlobalTestEnvironment(new NoShaExtensions);
    }
    UseRequestedDigestPath();
    std::printf("digest blocks: %s\n", DigestBlocksInUse());
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}

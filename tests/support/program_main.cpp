// The main of the test programs that run the built program: its path comes first on the
// command line (CMake passes the host path), the gtest options after it.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/program_run.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH-OF-sumbright.exe\n", argv[0]);
        return 2;
    }
    SetProgramPath(argv[1]);
    return RUN_ALL_TESTS();
}

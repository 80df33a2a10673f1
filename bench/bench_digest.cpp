// Native benchmark of the bare digests over memory (no Wine, no read loop).
//
//   sumbright_bench_digest [--seconds S]
//
// The tier switches (digest/tier_switch.h) force other SHA block functions than the
// program's choice. Output, one fact a line, its name and then its value: "digest_blocks
// <the block functions in use>", then "memory_md5 <MB/s>" and so on, MB = 10^6 bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_tier.h"
#include "bench/memory_speed.h"

int main(int argc, char** argv)
{
    double seconds = 1.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0)) {
        std::fprintf(stderr, "sumbright_bench_digest: --seconds needs a positive number\n");
        return 2;
    }

    if (!UseAndPrintRequestedDigestTier("sumbright_bench_digest"))
        return 2;
    PrintMemorySpeeds(seconds);
    return 0;
}

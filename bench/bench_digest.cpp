// Native benchmark of the bare digests over memory (no Wine, no read loop).
//
//   sumbright_bench_digest [--seconds S] [--portable]
//
// --portable forces the portable SHA block functions even on a CPU with the SHA
// extensions. Output: comment lines (the second names the block functions in use), then
// "memory_md5 <MB/s>" and so on, MB = 10^6 bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/memory_speed.h"
#include "digest/cpu_features.h"

int main(int argc, char** argv)
{
    double seconds = 1.0;
    bool portable = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--portable") == 0) {
            portable = true;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--portable]\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0)) {
        std::fprintf(stderr, "sumbright_bench_digest: --seconds needs a positive number\n");
        return 2;
    }

    if (portable)
        UsePortableDigestBlocks();
    else
        SelectDigestImplementations();

    std::printf("# MB/s, MB = 10^6 bytes\n");
    std::printf("# digest blocks: %s\n", DigestBlocksInUse());
    PrintMemorySpeeds(seconds);
    return 0;
}

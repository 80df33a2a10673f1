// The bare digest speeds over a buffer in memory.
#include "bench/memory_speed.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"

namespace {

constexpr uint32_t BUFFER_BYTES = 1048576;  // the size of one chunked read

// Where each run's digest goes, so the compiler cannot drop the work as unused.
volatile uint8_t g_sink;

struct Md5Runner {
    Md5Context context;
    void Start() { Md5Start(&context); }
    void Add(const uint8_t* data, uint32_t length) { Md5Add(&context, data, length); }
    void End()
    {
        Md5End(&context);
        g_sink = context.digest[0];
    }
};

struct Sha1Runner {
    Sha1Context context;
    void Start() { Sha1Start(&context); }
    void Add(const uint8_t* data, uint32_t length) { Sha1Add(&context, data, length); }
    void End()
    {
        uint8_t digest[SHA1_DIGEST_BYTES];
        Sha1End(&context, digest);
        g_sink = digest[0];
    }
};

struct Sha256Runner {
    Sha256Context context;
    void Start() { Sha256Start(&context); }
    void Add(const uint8_t* data, uint32_t length) { Sha256Add(&context, data, length); }
    void End()
    {
        uint8_t digest[SHA256_DIGEST_BYTES];
        Sha256End(&context, digest);
        g_sink = digest[0];
    }
};

// One message of as many copies of the buffer as fit in `seconds`: the clock is read
// once per buffer, which costs nothing next to hashing a MiB.
template <typename Runner>
double MeasureOne(const std::vector<uint8_t>& buffer, double seconds)
{
    Runner runner;
    uint64_t bytes = 0;
    double start = NowSeconds();
    double elapsed = 0;
    runner.Start();
    do {
        runner.Add(buffer.data(), uint32_t(buffer.size()));
        bytes += buffer.size();
        elapsed = NowSeconds() - start;
    } while (elapsed < seconds);
    runner.End();
    elapsed = NowSeconds() - start;
    return MegabytesPerSecond(double(bytes), elapsed);
}

}  // namespace

void PrintMemorySpeeds(double seconds)
{
    // Pseudo-random contents (xorshift32): the digests do not care about the data, but
    // this keeps the buffer from being all zero pages.
    std::vector<uint8_t> buffer(BUFFER_BYTES);
    uint32_t x = 0x9e3779b9u;
    for (uint8_t& byte : buffer) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = uint8_t(x);
    }

    std::printf("memory_md5 %.1f\n", MeasureOne<Md5Runner>(buffer, seconds));
    std::fflush(stdout);
    std::printf("memory_sha1 %.1f\n", MeasureOne<Sha1Runner>(buffer, seconds));
    std::fflush(stdout);
    std::printf("memory_sha256 %.1f\n", MeasureOne<Sha256Runner>(buffer, seconds));
    std::fflush(stdout);
}

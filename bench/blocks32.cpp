// The vector tier's SHA block functions against 32-bit OpenSSL's, natively in one 32-bit
// process (bench/run builds it with gcc -m32, no PIE, against Debian's i386 libcrypto).
//
//   sumbright_bench_blocks32 instructions
//       Instructions executed per block by each function, counted exactly by single-stepping
//       its calls under ptrace: calls over 1, 3 and 5 blocks, the per-block figure from the
//       differences (which must agree), so the call's set-up drops out.
//       Lines: "instructions_ROW N".
//   sumbright_bench_blocks32 run ROW BLOCKS
//       One call of ROW over BLOCKS blocks and nothing else, for callgrind: the difference of
//       two totals over the difference of their blocks is the same count.
//   sumbright_bench_blocks32 alternate [SECONDS]
//       Ours and OpenSSL's timed alternately, a short call each, in many rounds (default 2
//       seconds per digest). Each round is labelled by a probe of how many instructions the
//       core issues per cycle: these machines switch between a slow state (about 4 for any
//       code) and a fast one (6 to 7) for seconds at a time, which moves ours about 1.7x and
//       OpenSSL's about 1.15x. Rounds whose probes before and after disagree are dropped.
//       Lines, for each DIGEST (sha1, sha256) and STATE (slow, fast): "rounds_DIGEST_STATE N",
//       "ipc_DIGEST_STATE <the probe's mean>", "alternate_ROW_STATE <MB/s>" for each of the
//       digest's rows, and "dropped_DIGEST N".
//
// Rows: sha1_vector (the vector tier's plain build), sha1_vector_bmi2 (its BMI2 build),
// sha1_openssl, and the same for sha256; the BMI2 rows only on a CPU with BMI2. Counted
// only, on a CPU with the SHA extensions: fused (the sha-extensions tier's fused pass, all
// three digests), md5, sha1_sha_extensions and sha256_sha_extensions (the three it stands
// for, one by one).
// OPENSSL_ia32cap in the environment masks OpenSSL's paths (bench/run masks its
// SHA-extension path, as the vector tier has none). MB = 10^6 bytes.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest/block_functions.h"
#include "digest/cpu_features.h"
#include "digest/md5.h"

namespace {

constexpr size_t BLOCK_BYTES = 64;
constexpr size_t MOST_BLOCKS = 256;  // 16 KiB: a short call that stays in the first-level cache
constexpr size_t COUNTED_BLOCKS[] = {1, 3, 5};

alignas(64) uint8_t g_data[MOST_BLOCKS * BLOCK_BYTES];
Md5Context g_md5;
Sha1Context g_sha1;
Sha256Context g_sha256;
EVP_MD_CTX* g_openssl;

struct Row {
    const char* name;
    const char* digest;  // "sha1" or "sha256"
    Sha1BlocksFunction sha1;
    Sha256BlocksFunction sha256;
    bool needsBmi2;
    void (*call)(size_t blocks);  // for the rows counted only; digest is then "counted"
};

// MD5's block function is its unit's own; Md5Add of whole blocks with nothing buffered hands
// them straight to it.
void CallMd5(size_t blocks) { Md5Add(&g_md5, g_data, uint32_t(blocks * BLOCK_BYTES)); }
void CallSha1ShaExtensions(size_t blocks) { Sha1BlocksShaExtensions(&g_sha1, g_data, blocks); }
void CallSha256ShaExtensions(size_t blocks) { Sha256BlocksShaExtensions(&g_sha256, g_data, blocks); }
void CallFused(size_t blocks) { FusedBlocksShaExtensions(&g_md5, &g_sha1, &g_sha256, g_data, blocks); }

const Row ROWS[] = {
    {"sha1_vector", "sha1", Sha1BlocksVector, nullptr, false},
    {"sha1_vector_bmi2", "sha1", Sha1BlocksVectorBmi2, nullptr, true},
    {"sha1_openssl", "sha1", nullptr, nullptr, false},
    {"sha256_vector", "sha256", nullptr, Sha256BlocksVector, false},
    {"sha256_vector_bmi2", "sha256", nullptr, Sha256BlocksVectorBmi2, true},
    {"sha256_openssl", "sha256", nullptr, nullptr, false},
    {"fused", "counted", nullptr, nullptr, false, CallFused},
    {"md5", "counted", nullptr, nullptr, false, CallMd5},
    {"sha1_sha_extensions", "counted", nullptr, nullptr, false, CallSha1ShaExtensions},
    {"sha256_sha_extensions", "counted", nullptr, nullptr, false, CallSha256ShaExtensions},
};

bool Runs(const Row& row)
{
    if (row.call)
        return CpuDigestTier() == DigestTier::ShaExtensions;
    return !row.needsBmi2 || CpuHasBmi2();
}

// Before a row's calls: OpenSSL's context is started for its rows (an update of whole
// blocks with nothing buffered then goes straight to its block function); ours need nothing.
void PrepareRow(const Row& row)
{
    if (row.sha1 || row.sha256 || row.call)
        return;
    const EVP_MD* md = std::strcmp(row.digest, "sha1") == 0 ? EVP_sha1() : EVP_sha256();
    if (!g_openssl)
        g_openssl = EVP_MD_CTX_new();
    if (!g_openssl || !EVP_DigestInit_ex(g_openssl, md, nullptr)) {
        std::fprintf(stderr, "sumbright_bench_blocks32: EVP_DigestInit_ex failed\n");
        std::exit(1);
    }
}

void Call(const Row& row, size_t blocks)
{
    if (row.call)
        row.call(blocks);
    else if (row.sha1)
        row.sha1(&g_sha1, g_data, blocks);
    else if (row.sha256)
        row.sha256(&g_sha256, g_data, blocks);
    else
        EVP_DigestUpdate(g_openssl, g_data, blocks * BLOCK_BYTES);
}

// The instructions a child process executes from one stop to the next, single-stepped:
// the rest of raise(), the call, and raise() up to its signal.
long StepsOfOneCall(const Row& row, size_t blocks)
{
    pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        Call(row, blocks);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    long steps = 0;
    for (;;) {
        ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr);
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status)) {
            std::fprintf(stderr, "sumbright_bench_blocks32: the traced call of %s ended early\n", row.name);
            std::exit(1);
        }
        if (WSTOPSIG(status) != SIGTRAP)
            break;
        ++steps;
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return steps;
}

int CountInstructions()
{
    for (const Row& row : ROWS) {
        if (!Runs(row))
            continue;
        PrepareRow(row);
        long steps[std::size(COUNTED_BLOCKS)];
        for (size_t i = 0; i < std::size(COUNTED_BLOCKS); ++i)
            steps[i] = StepsOfOneCall(row, COUNTED_BLOCKS[i]);
        long first = (steps[1] - steps[0]) / long(COUNTED_BLOCKS[1] - COUNTED_BLOCKS[0]);
        long second = (steps[2] - steps[1]) / long(COUNTED_BLOCKS[2] - COUNTED_BLOCKS[1]);
        if (first != second || (steps[1] - steps[0]) % long(COUNTED_BLOCKS[1] - COUNTED_BLOCKS[0]) != 0) {
            std::fprintf(stderr, "sumbright_bench_blocks32: %s: %ld, %ld and %ld steps are not linear in the blocks\n",
                         row.name, steps[0], steps[1], steps[2]);
            return 1;
        }
        std::printf("instructions_%s %ld\n", row.name, first);
        std::fflush(stdout);
    }
    return 0;
}

const Row* RowNamed(const char* name)
{
    for (const Row& row : ROWS) {
        if (std::strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

double NowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The probe: a chain of dependent adds takes one cycle each, so its time gives the clock;
// five independent chains of adds that take one operand from memory, as the steps of the
// block functions do, then show how many instructions the core issues per cycle. A loop
// turn of the first is 8 adds and its counter, of the second 10 adds and the counter. Each
// kernel runs five times and its median time counts, so that an interrupt or a cold start
// does not decide the label.
constexpr int PROBE_TURNS = 2000;
constexpr int PROBE_RUNS = 5;
constexpr double CHAIN_ADDS_PER_TURN = 8;
constexpr double WIDE_INSTRUCTIONS_PER_TURN = 12;

__attribute__((noinline)) void DependentAdds(int turns)
{
    unsigned x = 1;
    __asm__ volatile(
        "1:\n\t"
        "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
        "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
        "dec %1\n\tjnz 1b"
        : "+r"(x), "+r"(turns));
}

const unsigned g_probeWords[10] = {};

__attribute__((noinline)) void IndependentAdds(int turns)
{
    unsigned a = 1, b = 2, c = 3, d = 4, e = 5;
    __asm__ volatile(
        "1:\n\t"
        "add (%6), %0\n\tadd 4(%6), %1\n\tadd 8(%6), %2\n\tadd 12(%6), %3\n\tadd 16(%6), %4\n\t"
        "add 20(%6), %0\n\tadd 24(%6), %1\n\tadd 28(%6), %2\n\tadd 32(%6), %3\n\tadd 36(%6), %4\n\t"
        "dec %5\n\tjnz 1b"
        : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(turns)
        : "r"(g_probeWords)
        : "memory");
}

double MedianSeconds(void (*kernel)(int))
{
    double seconds[PROBE_RUNS];
    for (double& run : seconds) {
        double start = NowSeconds();
        kernel(PROBE_TURNS);
        run = NowSeconds() - start;
    }
    std::sort(seconds, seconds + PROBE_RUNS);
    return seconds[PROBE_RUNS / 2];
}

// Instructions per cycle of the wide kernel.
double ProbeIssueWidth()
{
    double cycleSeconds = MedianSeconds(DependentAdds) / (PROBE_TURNS * CHAIN_ADDS_PER_TURN);
    return PROBE_TURNS * WIDE_INSTRUCTIONS_PER_TURN / (MedianSeconds(IndependentAdds) / cycleSeconds);
}

// On this kind of machine (an AMD EPYC VM) the probe reads 4.6 to 4.7 in the fast state,
// where the core's integer units are the limit, and mostly 3.2 to 4.2 in the slow one.
constexpr double FAST_FROM_IPC = 4.4;
constexpr int CALLS_PER_ROUND = 3;  // of each row, in turn: A B C A B C A B C

struct StateTotals {
    double seconds[std::size(ROWS)] = {};
    int rounds = 0;
    double ipc = 0;
};

int Alternate(double secondsPerDigest)
{
    const char* STATES[] = {"slow", "fast"};
    for (const char* digest : {"sha1", "sha256"}) {
        std::vector<size_t> rows;
        for (size_t i = 0; i < std::size(ROWS); ++i) {
            if (std::strcmp(ROWS[i].digest, digest) != 0 || !Runs(ROWS[i]))
                continue;
            rows.push_back(i);
            PrepareRow(ROWS[i]);
        }
        StateTotals totals[2];
        int dropped = 0;
        double end = NowSeconds() + secondsPerDigest;
        while (NowSeconds() < end) {
            double seconds[std::size(ROWS)] = {};
            double before = ProbeIssueWidth();
            for (int call = 0; call < CALLS_PER_ROUND; ++call) {
                for (size_t i : rows) {
                    double start = NowSeconds();
                    Call(ROWS[i], MOST_BLOCKS);
                    seconds[i] += NowSeconds() - start;
                }
            }
            double after = ProbeIssueWidth();
            bool fast = before >= FAST_FROM_IPC;
            if (fast != (after >= FAST_FROM_IPC)) {
                ++dropped;
                continue;
            }
            StateTotals& state = totals[fast ? 1 : 0];
            for (size_t i : rows)
                state.seconds[i] += seconds[i];
            state.ipc += (before + after) / 2;
            ++state.rounds;
        }
        for (int s = 0; s < 2; ++s) {
            const StateTotals& state = totals[s];
            std::printf("rounds_%s_%s %d\n", digest, STATES[s], state.rounds);
            std::printf("ipc_%s_%s %.2f\n", digest, STATES[s], state.rounds ? state.ipc / state.rounds : 0.0);
            for (size_t i : rows) {
                double bytes = double(state.rounds) * CALLS_PER_ROUND * MOST_BLOCKS * BLOCK_BYTES;
                std::printf("alternate_%s_%s %.1f\n", ROWS[i].name, STATES[s],
                            state.rounds ? bytes / 1e6 / state.seconds[i] : 0.0);
            }
        }
        std::printf("dropped_%s %d\n", digest, dropped);
        std::fflush(stdout);
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: sumbright_bench_blocks32 instructions | run ROW BLOCKS | alternate [SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    for (size_t i = 0; i < sizeof(g_data); ++i)
        g_data[i] = uint8_t(i % 251);
    Md5Start(&g_md5);
    std::memset(&g_sha1, 0x5a, sizeof(g_sha1));
    std::memset(&g_sha256, 0xa5, sizeof(g_sha256));
    if (CpuDigestTier() < DigestTier::Vector) {
        std::fprintf(stderr, "sumbright_bench_blocks32: this CPU cannot run the vector tier\n");
        return 1;
    }

    if (argc == 2 && std::strcmp(argv[1], "instructions") == 0)
        return CountInstructions();
    if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
        const Row* row = RowNamed(argv[2]);
        size_t blocks = size_t(std::strtoul(argv[3], nullptr, 10));
        if (!row || blocks == 0 || blocks > MOST_BLOCKS)
            return Usage();
        if (!Runs(*row)) {
            // As under callgrind, whose CPU reports no BMI2.
            std::fprintf(stderr, "sumbright_bench_blocks32: %s needs BMI2, which this CPU does not report\n", row->name);
            return 1;
        }
        PrepareRow(*row);
        Call(*row, blocks);
        return 0;
    }
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "alternate") == 0) {
        double seconds = argc == 3 ? std::atof(argv[2]) : 2.0;
        if (!(seconds > 0))
            return Usage();
        return Alternate(seconds);
    }
    return Usage();
}

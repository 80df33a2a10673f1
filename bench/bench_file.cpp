// Benchmark of the hash job as the program runs it: the chunked read loop of ReadAndHash
// on one file, for each digest alone and for all three in one pass, plus the bare
// digests over memory.
//
//   sumbright_bench.exe [--file PATH] [--seconds S] [--processors N] [md5|sha1|sha256|all|memory]...
//   sumbright_bench.exe --tiers
//
// Without measurement names it runs all five (memory only, when there is no file). The SHA
// block functions are chosen as the program chooses them at start-up, or forced by the tier
// switches (digest/tier_switch.h). --processors makes the job share out its contexts as on
// a machine with N processors (run it on N processors, with taskset). --tiers prints the
// tiers this CPU runs ("tiers portable vector ...").
// Output, one fact a line, its name and then its value, MB = 10^6 bytes:
//   digest_blocks <what DigestBlocksInUse says>   hand_off <how the job feeds its contexts>
//   processors <the count the job's split is chosen for>
//   file_md5 <MB/s>   file_sha1 <MB/s>   file_sha256 <MB/s>   file_all <MB/s>
//   each followed by FILE_wall_us_per_mib, FILE_worker_us_per_mib and
//   FILE_helpers_us_per_mib <microseconds>: its wall time and busy times per MiB
//   memory_md5 <MB/s> memory_sha1 <MB/s> memory_sha256 <MB/s>
//   digest_md5 <hex>  digest_sha1 <hex>  digest_sha256 <hex>   (each once, from the first run
//   that computed it)
// Every later run must produce the same digests, so "all" is checked against the
// single-digest runs; a mismatch or a failed read ends the program with exit code 1
// instead of printing a figure for work that went wrong.
#include <windows.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_tier.h"
#include "bench/memory_speed.h"
#include "hashing/hash_job.h"
#include "hashing/hand_off.h"

namespace {

struct Algorithm {
    uint32_t bit;
    const char* name;
};

constexpr Algorithm ALGORITHMS[] = {
    {DIGEST_MD5, "md5"},
    {DIGEST_SHA1, "sha1"},
    {DIGEST_SHA256, "sha256"},
};

// The digest text each algorithm produced first; empty until then.
std::string g_knownDigest[3];

[[noreturn]] __attribute__((format(gnu_printf, 1, 2))) void Fail(const char* format, ...)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sumbright_bench: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; *text; ++text)
        result += *text < 128 ? char(*text) : '?';
    return result;
}

std::string HexOfBytes(const uint8_t* bytes, uint32_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (uint32_t i = 0; i < count; ++i) {
        result += digits[bytes[i] >> 4];
        result += digits[bytes[i] & 15];
    }
    return result;
}

// The digest text the program would show, checked against the raw digest bytes, so
// the figures also vouch for FormatDigestHex.
std::string DigestText(const HashJob& job, uint32_t bit, const char* name)
{
    wchar_t text[DIGEST_TEXT_CHARS];
    FormatDigestHex(&job, bit, text);
    std::string shown = Narrow(text);

    std::string raw;
    if (bit == DIGEST_MD5)
        raw = HexOfBytes(job.md5.digest, MD5_DIGEST_BYTES);
    else if (bit == DIGEST_SHA1)
        raw = HexOfBytes(job.sha1Digest, SHA1_DIGEST_BYTES);
    else
        raw = HexOfBytes(job.sha256Digest, SHA256_DIGEST_BYTES);

    if (_stricmp(shown.c_str(), raw.c_str()) != 0)
        Fail("%s: FormatDigestHex gave %s but the digest bytes are %s", name, shown.c_str(), raw.c_str());
    return shown;
}

// CPU time (user and kernel) in seconds, of the calling thread or of the whole process.
double Seconds(const FILETIME& user, const FILETIME& kernel)
{
    auto ticks = [](const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    return double(ticks(user) + ticks(kernel)) / 1e7;
}

double ThreadCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    return Seconds(user, kernel);
}

double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return Seconds(user, kernel);
}

// Where a job's time goes, per MiB of the file: its wall time, the CPU time of the
// worker (this thread: reads and its own contexts) and that of the helpers together
// (the rest of the process, which does nothing else meanwhile).
struct JobBusy {
    double wallMicroseconds;
    double workerMicroseconds;
    double helpersMicroseconds;
};

// One chunked job over the whole file with a fresh, zero-filled job; returns MB/s.
double TimeChunkedJob(const wchar_t* path, uint32_t selection, const char* label, JobBusy* busy)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Fail("cannot open %s (error %lu)", Narrow(path).c_str(), GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        Fail("cannot get the size of %s (error %lu)", Narrow(path).c_str(), GetLastError());
    uint64_t fileSize = uint64_t(size.QuadPart);
    // Files up to one chunk take the direct read instead; that is not what we time here.
    if (fileSize <= CHUNK_BYTES)
        Fail("the file must be larger than %u bytes to run the chunked read loop", CHUNK_BYTES);

    HashJob job;
    std::memset(&job, 0, sizeof(job));
    job.path = path;
    job.file = file;
    job.chunkSize = CHUNK_BYTES;
    job.fileSize = fileSize;
    job.chunked = 1;
    job.selection = selection;

    double start = NowSeconds();
    double workerStart = ThreadCpuSeconds();
    double processStart = ProcessCpuSeconds();
    InitDigestContexts(&job);
    ReadAndHash(&job);
    if (selection & DIGEST_MD5)
        Md5End(&job.md5);
    if (selection & DIGEST_SHA1)
        Sha1End(&job.sha1, job.sha1Digest);
    if (selection & DIGEST_SHA256)
        Sha256End(&job.sha256, job.sha256Digest);
    double elapsed = NowSeconds() - start;
    double worker = ThreadCpuSeconds() - workerStart;
    // The process and the thread clock are read apart, so without helpers the difference
    // can come out a hair below zero.
    double helpers = std::max(0.0, ProcessCpuSeconds() - processStart - worker);
    double mebibytes = double(fileSize) / 1048576;
    *busy = {elapsed * 1e6 / mebibytes, worker * 1e6 / mebibytes, helpers * 1e6 / mebibytes};

    // The job leaves the handle to its runner, which is us.
    if (!CloseHandle(file))
        Fail("%s: closing the file failed (error %lu)", label, GetLastError());

    uint64_t bytesDone = LoadShared(&job.bytesDone);
    if (!job.readOk || job.errorCode != 0 || !LoadShared(&job.completed) || !LoadShared(&job.finished)
        || bytesDone != fileSize) {
        Fail("%s: the job did not read the whole file: readOk %d, errorCode %u, completed %d, finished %d, "
             "bytesDone %" PRIu64 " of %" PRIu64,
             label, int(job.readOk), unsigned(job.errorCode), int(job.completed), int(job.finished), bytesDone,
             fileSize);
    }

    for (int i = 0; i < 3; ++i) {
        if (!(selection & ALGORITHMS[i].bit))
            continue;
        std::string text = DigestText(job, ALGORITHMS[i].bit, ALGORITHMS[i].name);
        if (g_knownDigest[i].empty()) {
            g_knownDigest[i] = text;
            std::printf("digest_%s %s\n", ALGORITHMS[i].name, text.c_str());
        } else if (text != g_knownDigest[i]) {
            Fail("%s: the %s digest %s differs from the earlier run's %s", label, ALGORITHMS[i].name, text.c_str(),
                 g_knownDigest[i].c_str());
        }
    }
    return MegabytesPerSecond(double(fileSize), elapsed);
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: sumbright_bench.exe [--file PATH] [--seconds S] [--processors N] "
                 "[md5|sha1|sha256|all|memory]...\n"
                 "       sumbright_bench.exe --tiers\n");
    std::exit(2);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* path = nullptr;
    double seconds = 1.0;
    long processors = 0;  // the machine's own count
    std::vector<std::wstring> runs;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--file" && i + 1 < argc)
            path = argv[++i];
        else if (arg == L"--seconds" && i + 1 < argc)
            seconds = std::wcstod(argv[++i], nullptr);
        else if (arg == L"--processors" && i + 1 < argc)
            processors = std::wcstol(argv[++i], nullptr, 10);
        else if (arg == L"--tiers" && argc == 2) {
            PrintRunnableDigestTiers();
            return 0;
        }
        else if (arg == L"md5" || arg == L"sha1" || arg == L"sha256" || arg == L"all" || arg == L"memory")
            runs.push_back(arg);
        else
            Usage();
    }
    if (!(seconds > 0) || processors < 0 || processors > 1024)
        Usage();
    if (runs.empty()) {
        if (path)
            runs = {L"md5", L"sha1", L"sha256", L"all", L"memory"};
        else
            runs = {L"memory"};
    }

    // Before the first job, as the program's entry does it: no worker thread exists yet.
    if (!UseAndPrintRequestedDigestTier("sumbright_bench"))
        return 2;
    SelectHandOff();
    if (processors != 0)
        UseProcessorCount(uint32_t(processors));
    std::printf("hand_off %s\nprocessors %u\n", HandOffName(HandOffInUse()),
                unsigned(ProcessorCountInUse()));
    for (const std::wstring& run : runs) {
        if (run == L"memory") {
            PrintMemorySpeeds(seconds);
            continue;
        }
        if (!path)
            Usage();
        uint32_t selection = DIGEST_MD5 | DIGEST_SHA1 | DIGEST_SHA256;
        if (run == L"md5")
            selection = DIGEST_MD5;
        else if (run == L"sha1")
            selection = DIGEST_SHA1;
        else if (run == L"sha256")
            selection = DIGEST_SHA256;
        std::string label = "file_" + Narrow(run.c_str());
        JobBusy busy;
        double speed = TimeChunkedJob(path, selection, label.c_str(), &busy);
        std::printf("%s %.1f\n", label.c_str(), speed);
        std::printf("%s_wall_us_per_mib %.0f\n", label.c_str(), busy.wallMicroseconds);
        std::printf("%s_worker_us_per_mib %.0f\n", label.c_str(), busy.workerMicroseconds);
        std::printf("%s_helpers_us_per_mib %.0f\n", label.c_str(), busy.helpersMicroseconds);
        std::fflush(stdout);
    }
    return 0;
}

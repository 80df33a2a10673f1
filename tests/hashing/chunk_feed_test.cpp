// The chunk feed with a feed function that only counts: every part gets every chunk, in
// order and once, on the thread that owns the part; the ring lets the worker run ahead by
// its buffers and no further; the buffers follow the helpers and the chunks expected; and
// the choice of hand-off.
#include "hashing/chunk_feed.h"

#include <gtest/gtest.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "tests/support/chunk_feed_support.h"
#include "tests/support/temp_files.h"

namespace {

constexpr uint32_t PART_BITS[] = {1, 2, 4};
constexpr uint32_t ALL_PARTS = 1 | 2 | 4;

// What one part of the target was fed: each part is fed by one thread only, so the
// record needs no lock.
struct PartRecord {
    uint32_t chunks;
    uint64_t bytes;
    uint64_t hash;  // FNV-1a over the bytes in the order fed
    DWORD thread;   // the thread that fed it, or the first of two that did
    bool twoThreads;
};

struct CountingTarget {
    PartRecord parts[3];
};

constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

uint64_t Fnv1a(uint64_t hash, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ data[i]) * FNV_PRIME;
    return hash;
}

void CountChunk(void* target, uint32_t parts, const uint8_t* data, uint32_t length)
{
    auto* counting = static_cast<CountingTarget*>(target);
    for (uint32_t i = 0; i < 3; ++i) {
        if (!(parts & PART_BITS[i]))
            continue;
        PartRecord& record = counting->parts[i];
        if (record.chunks == 0)
            record.thread = GetCurrentThreadId();
        else if (record.thread != GetCurrentThreadId())
            record.twoThreads = true;
        ++record.chunks;
        record.bytes += length;
        record.hash = Fnv1a(record.hash, data, length);
    }
}

CountingTarget FreshTarget()
{
    CountingTarget target = {};
    for (PartRecord& record : target.parts)
        record.hash = FNV_OFFSET;
    return target;
}

std::string PartsText(const std::vector<uint32_t>& helperParts)
{
    std::string text = "helpers";
    for (uint32_t parts : helperParts)
        text += " " + std::to_string(parts);
    return helperParts.empty() ? "no helpers" : text;
}

}  // namespace

// Every part of the target is fed every chunk once and in order, whoever feeds it: the
// worker for the parts it keeps, and one helper thread of its own for each helper's, on
// each hand-off, with rings of one buffer, two and the whole ring. The feed leaves no
// thread or handle behind.
TEST(ChunkFeedTest, EveryPartIsFedEveryChunkInOrderOnce)
{
    constexpr uint32_t CHUNK = 4096;
    struct Row {
        std::vector<uint32_t> helperParts;
        uint64_t chunksExpected;  // and so the buffers
    };
    const Row rows[] = {
        {{}, 100},       {{4}, 1},        {{4}, 2},        {{4}, 100},
        {{4, 1 | 2}, 1}, {{4, 1 | 2}, 3}, {{4, 1 | 2}, 100}, {{4, 1}, 100},
    };
    const std::vector<uint8_t> bytes = PatternBytes(0, 13 * CHUNK + 77);
    const uint64_t expectedHash = Fnv1a(FNV_OFFSET, bytes.data(), bytes.size());
    for (HandOff handOff : {HandOff::SlimLock, HandOff::Events, HandOff::WorkerAlone}) {
        HandOffGuard guard(handOff);
        for (const Row& row : rows) {
            std::string what = std::string(HandOffName(handOff)) + ", " + PartsText(row.helperParts) + ", "
                               + std::to_string(row.chunksExpected) + " chunks expected";
            SCOPED_TRACE(what);
            DWORD handlesBefore = 0, handlesAfter = 0;
            GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
            CountingTarget target = FreshTarget();
            ChunkFeed feed;
            OpenChunkFeed(&feed, CountChunk, &target, ALL_PARTS);
            ASSERT_TRUE(StartFeedHelpers(&feed, row.helperParts.data(), uint32_t(row.helperParts.size())));
            ASSERT_TRUE(AllocateFeedBuffers(&feed, CHUNK, row.chunksExpected));
            FeedInChunks(&feed, bytes, CHUNK);
            CloseChunkFeed(&feed);
            GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
            EXPECT_EQ(handlesAfter, handlesBefore) << "handles left behind";

            bool helpers = handOff != HandOff::WorkerAlone;
            DWORD helperThreads[3] = {};
            for (uint32_t i = 0; i < 3; ++i) {
                const PartRecord& record = target.parts[i];
                SCOPED_TRACE("part " + std::to_string(PART_BITS[i]));
                EXPECT_EQ(record.chunks, 14u);
                EXPECT_EQ(record.bytes, bytes.size());
                EXPECT_EQ(record.hash, expectedHash) << "the chunks were not fed in order, or not once each";
                EXPECT_FALSE(record.twoThreads);
                size_t helper = std::find_if(row.helperParts.begin(), row.helperParts.end(),
                                             [&](uint32_t parts) { return parts & PART_BITS[i]; })
                                - row.helperParts.begin();
                bool onHelper = helpers && helper < row.helperParts.size();
                EXPECT_EQ(record.thread == GetCurrentThreadId(), !onHelper) << "fed on the worker";
                if (onHelper)
                    helperThreads[i] = DWORD(helper + 1);
            }
            // Parts of one helper share its thread; parts of two helpers do not.
            for (uint32_t i = 0; i < 3; ++i) {
                for (uint32_t j = i + 1; j < 3; ++j) {
                    if (helperThreads[i] && helperThreads[j]) {
                        EXPECT_EQ(target.parts[i].thread == target.parts[j].thread,
                                  helperThreads[i] == helperThreads[j])
                            << "parts " << PART_BITS[i] << " and " << PART_BITS[j];
                    }
                }
            }
        }
    }
}

// The helpers start all or none: with more than the feed has room for, those started are
// stopped again and the worker feeds every part, and still gets every chunk.
TEST(ChunkFeedTest, HelpersThatCannotAllStartLeaveTheWorkerFeedingEverything)
{
    HandOffGuard guard(HandOff::Events);
    const uint32_t helperParts[MAX_FEED_HELPERS + 1] = {1, 2, 4};
    CountingTarget target = FreshTarget();
    ChunkFeed feed;
    OpenChunkFeed(&feed, CountChunk, &target, ALL_PARTS);
    EXPECT_FALSE(StartFeedHelpers(&feed, helperParts, MAX_FEED_HELPERS + 1));
    EXPECT_EQ(feed.helperCount, 0u);
    EXPECT_EQ(feed.workerParts, ALL_PARTS);
    const std::vector<uint8_t> bytes = PatternBytes(0, 3000);
    ASSERT_TRUE(AllocateFeedBuffers(&feed, 1000, 3));
    FeedInChunks(&feed, bytes, 1000);
    CloseChunkFeed(&feed);
    for (const PartRecord& record : target.parts) {
        EXPECT_EQ(record.chunks, 3u);
        EXPECT_EQ(record.thread, GetCurrentThreadId());
    }
}

// One buffer without helpers; with them as many as the ring holds, but no more than the
// chunks expected; each aligned to a cache line and zero-filled. A size that no process
// can allocate gives none.
TEST(ChunkFeedTest, BuffersFollowTheHelpersAndTheChunksExpected)
{
    HandOffGuard guard(HandOff::Events);
    struct Row {
        bool helper;
        uint32_t bytes;
        uint64_t chunksExpected;
        uint32_t buffers;
    };
    const Row rows[] = {
        {false, 4096, 100, 1}, {true, 4096, 0, 1},          {true, 4096, 1, 1},
        {true, 4096, 2, 2},    {true, 4096, 3, 3},          {true, 4096, FEED_RING_CHUNKS, FEED_RING_CHUNKS},
        {true, 4096, uint64_t(1) << 40, FEED_RING_CHUNKS},           {true, 0xFFFFFFF0u, 100, 0},
        {false, 0xFFFFFFF0u, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.helper ? "a helper" : "no helper") + ", " + std::to_string(row.bytes)
                     + " bytes, " + std::to_string(row.chunksExpected) + " chunks expected");
        CountingTarget target = FreshTarget();
        ChunkFeed feed;
        OpenChunkFeed(&feed, CountChunk, &target, ALL_PARTS);
        const uint32_t helperParts[] = {4};
        if (row.helper) {
            ASSERT_TRUE(StartFeedHelpers(&feed, helperParts, 1));
        }
        EXPECT_EQ(AllocateFeedBuffers(&feed, row.bytes, row.chunksExpected), row.buffers != 0);
        EXPECT_EQ(feed.bufferCount, row.buffers);
        for (uint32_t i = 0; i < feed.bufferCount; ++i) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(feed.buffers[i]) % 64, 0u) << "buffer " << i;
            EXPECT_TRUE(std::all_of(feed.buffers[i], feed.buffers[i] + row.bytes, [](uint8_t b) { return b == 0; }))
                << "buffer " << i;
        }
        CloseChunkFeed(&feed);
    }
}

// The ring: the worker may hand out as many chunks as it has buffers while no helper has
// fed one, and the next waits until the oldest is fed, since the worker would read over
// its buffer. Here the helpers wait at a gate before they feed anything while a worker of
// the test's own hands out chunks; once the gate opens they feed every chunk in order.
namespace {

HANDLE g_helperGate;

unsigned __stdcall GatedHelperEntry(void* helper)
{
    WaitForSingleObject(g_helperGate, INFINITE);
    return FeedHelperProc(helper);
}

struct GatedRun {
    ChunkFeed* feed;
    const std::vector<uint8_t>* bytes;
    uint32_t chunkBytes;
    std::atomic<uint32_t> handedOut;
};

unsigned __stdcall FeedEveryChunk(void* argument)
{
    auto* run = static_cast<GatedRun*>(argument);
    FeedInChunks(run->feed, *run->bytes, run->chunkBytes, &run->handedOut);
    return 0;
}

}  // namespace

TEST(ChunkFeedTest, WorkerRunsAheadByItsBuffersAndNoFurther)
{
    constexpr uint32_t CHUNK = 65536;
    const std::vector<uint8_t> bytes = PatternBytes(0, (2 * FEED_RING_CHUNKS + 1) * CHUNK + 5);
    const uint64_t expectedHash = Fnv1a(FNV_OFFSET, bytes.data(), bytes.size());
    for (HandOff handOff : {HandOff::SlimLock, HandOff::Events}) {
        for (uint32_t buffers : {FEED_RING_CHUNKS, 2u}) {
            std::string what = std::string(HandOffName(handOff)) + ", " + std::to_string(buffers) + " buffers";
            SCOPED_TRACE(what);
            HandOffGuard guard(handOff);
            g_helperGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(g_helperGate, nullptr);
            CountingTarget target = FreshTarget();
            ChunkFeed feed;
            OpenChunkFeed(&feed, CountChunk, &target, ALL_PARTS);
            ASSERT_TRUE(AddFeedHelper(&feed, 4, GatedHelperEntry));
            ASSERT_TRUE(AddFeedHelper(&feed, 1 | 2, GatedHelperEntry));
            ASSERT_TRUE(AllocateFeedBuffers(&feed, CHUNK, buffers));
            ASSERT_EQ(feed.bufferCount, buffers);
            GatedRun run{&feed, &bytes, CHUNK, {0}};
            HANDLE worker = HANDLE(_beginthreadex(nullptr, 0, FeedEveryChunk, &run, 0, nullptr));
            ASSERT_NE(worker, nullptr);

            for (int waited = 0; run.handedOut < buffers && waited < 10000; waited += 10)
                Sleep(10);
            Sleep(200);  // time enough to hand out one more, if the ring let it
            EXPECT_EQ(run.handedOut, buffers) << "chunks handed out while no helper feeds";
            EXPECT_EQ(WaitForSingleObject(worker, 0), DWORD(WAIT_TIMEOUT)) << "the worker waits for the oldest chunk";
            EXPECT_EQ(target.parts[0].chunks + target.parts[1].chunks + target.parts[2].chunks, 0u);

            SetEvent(g_helperGate);
            EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
            CloseChunkFeed(&feed);
            CloseHandle(worker);
            CloseHandle(g_helperGate);
            EXPECT_EQ(run.handedOut, 2 * FEED_RING_CHUNKS + 2);
            for (const PartRecord& record : target.parts) {
                EXPECT_EQ(record.chunks, 2 * FEED_RING_CHUNKS + 2);
                EXPECT_EQ(record.hash, expectedHash);
            }
        }
    }
}

// With two processors or more helpers feed beside the worker, through the slim lock
// where the system has it; with one (or a count that makes no sense) the worker feeds
// alone, whatever the system has.
TEST(ChooseHandOffTest, ProcessorCountAndSlimLockDecide)
{
    struct Row {
        uint32_t processors;
        bool slimLock;
        HandOff expected;
    };
    const Row rows[] = {
        {0, true, HandOff::WorkerAlone},  {0, false, HandOff::WorkerAlone},
        {1, true, HandOff::WorkerAlone},  {1, false, HandOff::WorkerAlone},
        {2, true, HandOff::SlimLock},     {2, false, HandOff::Events},
        {3, true, HandOff::SlimLock},     {4, false, HandOff::Events},
        {64, true, HandOff::SlimLock},    {64, false, HandOff::Events},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(HandOffName(ChooseHandOff(row.processors, row.slimLock)),
                     HandOffName(row.expected))
            << row.processors << " processors, slim lock " << (row.slimLock ? "present" : "absent");
    }
}

// The start-up look-ups find every slim lock function that kernel32 exports (a name
// spelled wrong would quietly leave the program on events), and the choice follows the
// processor count of this machine.
TEST(ChooseHandOffTest, StartUpLooksUpWhatKernel32Has)
{
    HandOffGuard guard;  // SelectHandOff changes both
    SelectHandOff();
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    struct Row {
        const char* name;
        void* found;
    };
    const Row rows[] = {
        {"AcquireSRWLockExclusive", reinterpret_cast<void*>(g_slimLock.acquireExclusive)},
        {"ReleaseSRWLockExclusive", reinterpret_cast<void*>(g_slimLock.releaseExclusive)},
        {"SleepConditionVariableSRW", reinterpret_cast<void*>(g_slimLock.sleepConditionVariable)},
        {"WakeConditionVariable", reinterpret_cast<void*>(g_slimLock.wakeConditionVariable)},
        {"WakeAllConditionVariable", reinterpret_cast<void*>(g_slimLock.wakeAllConditionVariable)},
    };
    bool all = true;
    for (const Row& row : rows) {
        void* exported = reinterpret_cast<void*>(GetProcAddress(kernel32, row.name));
        all = all && exported;
        EXPECT_EQ(row.found, exported) << row.name;
    }
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    EXPECT_STREQ(HandOffName(HandOffInUse()),
                 HandOffName(ChooseHandOff(system.dwNumberOfProcessors, all)));
}


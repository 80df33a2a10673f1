// The read loop against real files, scripted read results, a real window that collects
// the loop's notifications, and the digest text.
#include "hashing/hash_job.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <process.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hashing/chunk_feed.h"
#include "hashing/context_split.h"
#include "tests/support/chunk_feed_support.h"
#include "tests/support/read_seam.h"
#include "tests/support/reference_digests.h"
#include "tests/support/stack_shift.h"
#include "tests/support/temp_files.h"

namespace {

DigestTexts FinishedDigests(HashJob* job)
{
    Md5End(&job->md5);
    Sha1End(&job->sha1, job->sha1Digest);
    Sha256End(&job->sha256, job->sha256Digest);
    wchar_t text[DIGEST_TEXT_CHARS];
    DigestTexts texts;
    FormatDigestHex(job, DIGEST_MD5, text);
    texts.md5 = text;
    FormatDigestHex(job, DIGEST_SHA1, text);
    texts.sha1 = text;
    FormatDigestHex(job, DIGEST_SHA256, text);
    texts.sha256 = text;
    return texts;
}


HANDLE OpenForReading(const std::wstring& path, DWORD share = FILE_SHARE_READ)
{
    return CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One scripted result of the seam: the call's result, the bytes it reports and the
// system error code it leaves. Delivered bytes are pattern bytes at the running offset.
struct ScriptedRead {
    BOOL ok;
    DWORD bytes;
    DWORD error;
};

struct Script {
    std::vector<ScriptedRead> reads;
    uint64_t offset = 0;
    std::vector<uint8_t> delivered;  // every byte handed to the loop, fed or not
};

InsteadOfRead Scripted(Script* script)
{
    return [script](int readNumber, HANDLE, void* buffer, DWORD requested, DWORD* read) -> std::optional<BOOL> {
        size_t index = size_t(readNumber) - 1;
        if (index >= script->reads.size()) {
            ADD_FAILURE() << "read " << index + 1 << " was not expected";
            *read = 0;
            return TRUE;
        }
        ScriptedRead step = script->reads[index];
        EXPECT_LE(step.bytes, requested) << "script row " << index << " delivers more than asked";
        std::vector<uint8_t> bytes = PatternBytes(script->offset, step.bytes);
        memcpy(buffer, bytes.data(), bytes.size());
        script->offset += step.bytes;
        script->delivered.insert(script->delivered.end(), bytes.begin(), bytes.end());
        *read = step.bytes;
        SetLastError(step.error);
        return step.ok;
    };
}

// A real window that records every WM_COMMAND it receives, and whether it came by
// SendMessage (it must not: the worker never waits for the window thread).
struct Notification {
    WPARAM wParam;
    LPARAM lParam;
    bool sent;
};

std::vector<Notification> g_notifications;

LRESULT CALLBACK CollectorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        g_notifications.push_back({wParam, lParam, InSendMessage() != FALSE});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateCollector()
{
    static ATOM atom = [] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = CollectorProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SumbrightTestCollector";
        return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    g_notifications.clear();
    return CreateWindowW(L"SumbrightTestCollector", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void DrainMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

// Runs the job on a worker thread as the progress dialog does (at the dialog's priority
// when asked), pumping the window thread's messages until the loop has finished; then
// takes what is still queued.
void RunOnWorkerThread(HashJob* job, int priority = THREAD_PRIORITY_NORMAL)
{
    unsigned threadId = 0;
    HANDLE thread = HANDLE(_beginthreadex(nullptr, 0, HashThreadProc, job, CREATE_SUSPENDED, &threadId));
    ASSERT_NE(thread, nullptr);
    SetThreadPriority(thread, priority);
    ResumeThread(thread);
    DWORD deadline = GetTickCount() + 60000;
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
        DrainMessages();
        ASSERT_LT(int32_t(GetTickCount() - deadline), 0) << "the worker did not finish within a minute";
    }
    CloseHandle(thread);
    ASSERT_EQ(LoadShared(&job->finished), 1);
    DrainMessages();
}

std::vector<WPARAM> NotificationIds()
{
    std::vector<WPARAM> ids;
    for (const Notification& notification : g_notifications) {
        EXPECT_FALSE(notification.sent) << "notification " << notification.wParam << " was sent, not posted";
        EXPECT_EQ(notification.lParam, 0);
        ids.push_back(notification.wParam);
    }
    return ids;
}

// What a chunked job posts to its dialog when its read loop ends without a cancel: the one
// command that closes it. The dialog draws the count on a timer of its own.
const std::vector<WPARAM> ONLY_THE_CLOSE = {IDCANCEL};

class HashJobTest : public testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    TempFolder folder;
};

}  // namespace

// Real files on the sizes that decide the read pattern: the request of every read and
// the number of reads follow from the mode alone, and the loop stops at the first short
// read.
TEST_F(HashJobTest, RealFilesReadOnceAndMatchOneCallDigests)
{
    struct Row {
        const char* name;
        uint64_t size;
        std::vector<DWORD> requests;
    };
    const Row rows[] = {
        {"empty", 0, {0}},
        {"1 byte", 1, {1}},
        {"exactly 1 MiB", CHUNK_BYTES, {CHUNK_BYTES}},
        {"1 MiB + 1", CHUNK_BYTES + 1, {CHUNK_BYTES, CHUNK_BYTES}},
        {"3 MiB, a whole multiple", 3 * CHUNK_BYTES, {CHUNK_BYTES, CHUNK_BYTES, CHUNK_BYTES, CHUNK_BYTES}},
        {"2 MiB + 12345", 2 * CHUNK_BYTES + 12345, {CHUNK_BYTES, CHUNK_BYTES, CHUNK_BYTES}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring path = folder.WritePatternFile(L"real.bin", row.size);
        HANDLE file = OpenForReading(path);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);

        HashJob job;
        ReadSeam seam;
        {
            PrepareHashJob(&job, file, row.size, DIGEST_ALL);
            ReadAndHash(&job);
        }
        CloseHandle(file);

        std::vector<DWORD> requests;
        for (const ReadRequest& call : seam.Requests())
            requests.push_back(call.requested);
        EXPECT_EQ(requests, row.requests) << "requested sizes of the reads";
        EXPECT_NE(job.readOk, 0);
        EXPECT_EQ(job.errorCode, 0u);
        EXPECT_EQ(job.bytesDone, row.size);
        EXPECT_EQ(job.completed, 1);
        EXPECT_EQ(job.finished, 1);
        ExpectSameDigests(OneCallDigests(PatternBytes(0, size_t(row.size))), FinishedDigests(&job), row.name);
    }
}

// A chunked job posts nothing while it reads, only the closing IDCANCEL, from the worker
// thread to a real window.
TEST_F(HashJobTest, ChunkedJobPostsOnlyTheClosingCommand)
{
    struct Row {
        const char* name;
        uint64_t size;
    };
    const Row rows[] = {
        {"1 MiB + 1", CHUNK_BYTES + 1},
        {"3 MiB", 3 * CHUNK_BYTES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring path = folder.WritePatternFile(L"chunked.bin", row.size);
        HANDLE file = OpenForReading(path);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HWND collector = CreateCollector();
        ASSERT_NE(collector, nullptr);

        static HashJob job;
        PrepareHashJob(&job, file, row.size, DIGEST_ALL);
        job.dialogWindow = collector;
        RunOnWorkerThread(&job);
        CloseHandle(file);

        EXPECT_EQ(NotificationIds(), ONLY_THE_CLOSE);
        EXPECT_EQ(job.bytesDone, row.size);
        EXPECT_EQ(job.completed, 1);
        ExpectSameDigests(OneCallDigests(PatternBytes(0, size_t(row.size))), FinishedDigests(&job), row.name);
        DestroyWindow(collector);
    }
}

// Every row of the read-result table, through the seam: what is fed, what ends the loop,
// and what readOk and errorCode say afterwards.
TEST_F(HashJobTest, ReadResultTable)
{
    constexpr DWORD EOF_CODE = ERROR_HANDLE_EOF;
    constexpr DWORD DEVICE_ERROR = ERROR_IO_DEVICE;
    constexpr DWORD HALF = CHUNK_BYTES / 2;
    struct Row {
        const char* name;
        bool chunked;
        std::vector<ScriptedRead> reads;
        size_t bytesFed;
        bool readOk;
        DWORD errorCode;
    };
    const Row rows[] = {
        {"direct: success with bytes", false, {{TRUE, 1000, 0}}, 1000, true, 0},
        {"direct: success with 0 bytes", false, {{TRUE, 0, 0}}, 0, true, 0},
        {"direct: EOF failure with bytes feeds them", false, {{FALSE, 1000, EOF_CODE}}, 1000, true, 0},
        {"direct: other failure with bytes feeds nothing", false, {{FALSE, 1000, DEVICE_ERROR}}, 0, false, DEVICE_ERROR},
        {"direct: EOF failure without bytes", false, {{FALSE, 0, EOF_CODE}}, 0, true, 0},
        {"direct: other failure without bytes", false, {{FALSE, 0, DEVICE_ERROR}}, 0, false, DEVICE_ERROR},
        {"chunked: full chunks then success with 0", true, {{TRUE, CHUNK_BYTES, 0}, {TRUE, CHUNK_BYTES, 0}, {TRUE, 0, 0}},
         2 * CHUNK_BYTES, true, 0},
        {"chunked: full EOF failure goes on like a success", true,
         {{TRUE, CHUNK_BYTES, 0}, {FALSE, CHUNK_BYTES, EOF_CODE}, {TRUE, HALF, 0}}, 2 * CHUNK_BYTES + HALF, true, 0},
        {"chunked: short EOF failure is the last data", true, {{TRUE, CHUNK_BYTES, 0}, {FALSE, HALF, EOF_CODE}},
         CHUNK_BYTES + HALF, true, 0},
        {"chunked: EOF failure without bytes ends normally", true, {{TRUE, CHUNK_BYTES, 0}, {FALSE, 0, EOF_CODE}},
         CHUNK_BYTES, true, 0},
        {"chunked: failure after two chunks", true,
         {{TRUE, CHUNK_BYTES, 0}, {TRUE, CHUNK_BYTES, 0}, {FALSE, 0, ERROR_CRC}}, 2 * CHUNK_BYTES, false, ERROR_CRC},
        {"chunked: failure with bytes after a chunk", true, {{TRUE, CHUNK_BYTES, 0}, {FALSE, HALF, DEVICE_ERROR}},
         CHUNK_BYTES, false, DEVICE_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script{row.reads, 0, {}};
        ReadSeam seam(nullptr, Scripted(&script));
        HWND collector = CreateCollector();
        ASSERT_NE(collector, nullptr);

        static HashJob job;
        {
            PrepareHashJob(&job, nullptr, row.chunked ? 5 * CHUNK_BYTES : 1000, DIGEST_ALL);
            if (row.chunked) {
                job.dialogWindow = collector;
                        RunOnWorkerThread(&job);
            } else {
                ReadAndHash(&job);
            }
        }

        EXPECT_EQ(size_t(seam.Reads()), row.reads.size()) << "number of reads";
        EXPECT_EQ(job.readOk != 0, row.readOk) << "readOk " << job.readOk;
        EXPECT_EQ(job.errorCode, row.errorCode);
        EXPECT_EQ(job.bytesDone, row.bytesFed);
        EXPECT_EQ(job.completed, 1) << "no cancel was requested";
        EXPECT_EQ(job.finished, 1);
        if (row.chunked) {
            EXPECT_EQ(NotificationIds(), ONLY_THE_CLOSE) << "a failed read still closes the dialog";
        }
        std::vector<uint8_t> fed(script.delivered.begin(), script.delivered.begin() + row.bytesFed);
        ExpectSameDigests(OneCallDigests(fed), FinishedDigests(&job), row.name);
        DestroyWindow(collector);
    }
}

// A cancel that arrives while a chunk is read: that chunk is still fed and counted, no
// further read follows, and neither `completed` nor the closing command is set.
TEST_F(HashJobTest, CancelDuringChunkFeedsThatChunkAndStops)
{
    static HashJob job;
    Script script{{{TRUE, CHUNK_BYTES, 0}, {TRUE, CHUNK_BYTES, 0}}, 0, {}};
    ReadSeam seam(
        [&](int readNumber) {
            if (readNumber == 2)
                StoreShared(&job.cancelRequested, 1);
        },
        Scripted(&script));
    HWND collector = CreateCollector();
    ASSERT_NE(collector, nullptr);
    {
        PrepareHashJob(&job, nullptr, 5 * CHUNK_BYTES, DIGEST_ALL);
        job.dialogWindow = collector;
        RunOnWorkerThread(&job);
    }
    EXPECT_EQ(seam.Reads(), 2) << "no read after the cancelled chunk";
    EXPECT_EQ(job.bytesDone, 2 * uint64_t(CHUNK_BYTES));
    EXPECT_EQ(job.completed, 0);
    EXPECT_EQ(job.finished, 1);
    EXPECT_NE(job.readOk, 0);
    EXPECT_EQ(NotificationIds(), std::vector<WPARAM>{}) << "no IDCANCEL after a cancel";
    ExpectSameDigests(OneCallDigests(script.delivered), FinishedDigests(&job), "cancelled job");
    DestroyWindow(collector);
}

// The command that ends the run must reach the dialog even when the window thread's
// posted-message queue is full (Windows keeps at most 10,000 posted messages a thread;
// Wine sets no limit, so the seam refuses the first posts as a full queue does): the
// worker posts it again until it is taken.
int g_refusedPosts;

BOOL WINAPI RefuseFirstPosts(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_refusedPosts > 0) {
        --g_refusedPosts;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return PostMessageW(window, message, wParam, lParam);
}

TEST_F(HashJobTest, ClosingCommandIsPostedAgainUntilTheQueueTakesIt)
{
    HWND collector = CreateCollector();
    ASSERT_NE(collector, nullptr);
    static HashJob job;
    Script script{{{TRUE, CHUNK_BYTES, 0}, {TRUE, 0, 0}}, 0, {}};
    ReadSeam seam(nullptr, Scripted(&script));
    g_refusedPosts = 5;
    g_postMessage = RefuseFirstPosts;
    {
        PrepareHashJob(&job, nullptr, 5 * CHUNK_BYTES, DIGEST_ALL);
        job.dialogWindow = collector;
        RunOnWorkerThread(&job);
    }
    g_postMessage = PostMessageW;
    EXPECT_EQ(g_refusedPosts, 0) << "the worker did not try again";
    EXPECT_EQ(job.completed, 1);
    EXPECT_EQ(NotificationIds(), ONLY_THE_CLOSE) << "the closing command was lost";
    DestroyWindow(collector);
}

// The file changes under the loop: it reads on until the first short read, so the count
// can pass the size taken at open, or stay below it.
TEST_F(HashJobTest, FileThatGrowsOrShrinksWhileRead)
{
    constexpr uint64_t startSize = 2 * CHUNK_BYTES + 100;
    struct Row {
        const char* name;
        int64_t change;  // bytes added (or cut, when negative) after the first read
    };
    const Row rows[] = {{"grows by 1 MiB + 7", CHUNK_BYTES + 7}, {"shrinks to 1 MiB + 50", -int64_t(CHUNK_BYTES + 50)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring path = folder.WritePatternFile(L"changing.bin", startSize);
        HANDLE file = OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        uint64_t finalSize = startSize + row.change;
        ReadSeam seam([&](int readNumber) {
            if (readNumber != 2)
                return;
            if (row.change > 0) {
                AppendToFile(path, PatternBytes(startSize, size_t(row.change)));
            } else {
                HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
                LARGE_INTEGER end;
                end.QuadPart = LONGLONG(finalSize);
                SetFilePointerEx(writer, end, nullptr, FILE_BEGIN);
                SetEndOfFile(writer);
                CloseHandle(writer);
            }
        });
        HashJob job;
        {
            PrepareHashJob(&job, file, startSize, DIGEST_ALL);
            ReadAndHash(&job);
        }
        CloseHandle(file);
        EXPECT_EQ(job.fileSize, startSize) << "the size taken at open stays";
        EXPECT_EQ(job.bytesDone, finalSize);
        EXPECT_NE(job.readOk, 0);
        EXPECT_EQ(job.completed, 1);
        ExpectSameDigests(OneCallDigests(PatternBytes(0, size_t(finalSize))), FinishedDigests(&job), row.name);
    }
}

namespace {

std::vector<DWORD> ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    std::vector<DWORD> threads;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            threads.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return threads;
}

// The priority of every thread that is not among `before` and not the calling one.
std::vector<int> PrioritiesOfNewThreads(const std::vector<DWORD>& before)
{
    std::vector<int> priorities;
    for (DWORD id : ThreadsOfThisProcess()) {
        if (id == GetCurrentThreadId() || std::find(before.begin(), before.end(), id) != before.end())
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
        priorities.push_back(thread ? GetThreadPriority(thread) : THREAD_PRIORITY_ERROR_RETURN);
        if (thread)
            CloseHandle(thread);
    }
    return priorities;
}

// Runs a job of `size` bytes on a worker at the dialog's priority, and returns the
// priorities of the helper threads seen during its second read.
struct WatchedRun {
    std::vector<int> helperPriorities;
    bool threadsLeftBehind;
    bool handlesLeftBehind;
    DigestTexts digests;
};

WatchedRun RunAndWatchHelpers(TempFolder* folder, uint32_t selection, uint64_t size)
{
    WatchedRun run = {};
    std::wstring path = folder->WritePatternFile(L"threads.bin", size);
    HANDLE file = OpenForReading(path);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<DWORD> before = ThreadsOfThisProcess();
    ReadSeam seam([&](int readNumber) {
        if (readNumber == 2)
            run.helperPriorities = PrioritiesOfNewThreads(before);
    });
    DWORD handlesBefore = 0, handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    static HashJob job;
    PrepareHashJob(&job, file, size, selection);
    RunOnWorkerThread(&job, THREAD_PRIORITY_HIGHEST);
    CloseHandle(file);
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    run.threadsLeftBehind = ThreadsOfThisProcess().size() != before.size();
    run.handlesLeftBehind = handlesAfter != handlesBefore;
    EXPECT_EQ(job.bytesDone, size);
    EXPECT_EQ(job.completed, 1);
    run.digests = FinishedDigests(&job);
    DigestTexts expected = OneCallDigests(PatternBytes(0, size_t(size)));
    if (!(selection & DIGEST_MD5))
        run.digests.md5 = expected.md5;
    if (!(selection & DIGEST_SHA1))
        run.digests.sha1 = expected.sha1;
    if (!(selection & DIGEST_SHA256))
        run.digests.sha256 = expected.sha256;
    return run;
}

}  // namespace

// The helpers a job of all three digests starts with this machine's processors and the
// tier in use, as the table above has them.
static size_t HelpersForThree()
{
    return SplitContexts(DIGEST_MD5 | DIGEST_SHA1 | DIGEST_SHA256, DigestTierInUse(), ProcessorCountInUse(),
                         FusedPassInUse())
        .helperCount;
}

// A chunked job of two or three contexts feeds them side by side: helper threads at
// normal priority below the worker's (as many as SplitContexts gives for three contexts),
// gone with their handles when the job ends. A direct job starts none, nor does a job of
// one context or any job when the worker feeds alone.
TEST_F(HashJobTest, ChunkedJobFeedsOnHelperThreadsThatEndWithTheJob)
{
    bool helpers = HandOffInUse() != HandOff::WorkerAlone && ProcessorCountInUse() > 1;
    size_t helpersForThree = HelpersForThree();
    struct Row {
        const char* name;
        uint32_t selection;
        bool chunked;
        size_t helperThreads;
    };
    const Row rows[] = {
        {"chunked, three digests", DIGEST_MD5 | DIGEST_SHA1 | DIGEST_SHA256, true, helpers ? helpersForThree : 0},
        {"chunked, two digests", DIGEST_SHA1 | DIGEST_SHA256, true, helpers ? 1u : 0u},
        {"chunked, one digest", DIGEST_SHA256, true, 0},
        {"direct, three digests", DIGEST_MD5 | DIGEST_SHA1 | DIGEST_SHA256, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t size = row.chunked ? 3 * CHUNK_BYTES + 5 : CHUNK_BYTES;
        WatchedRun run = RunAndWatchHelpers(&folder, row.selection, size);
        EXPECT_EQ(run.helperPriorities, std::vector<int>(row.helperThreads, THREAD_PRIORITY_NORMAL))
            << "helper threads during the read, each at normal priority (" << HandOffName(HandOffInUse())
            << ")";
        EXPECT_FALSE(run.threadsLeftBehind);
        EXPECT_FALSE(run.handlesLeftBehind);
        ExpectSameDigests(OneCallDigests(PatternBytes(0, size_t(size))), run.digests, row.name);
    }
}

// Each hand-off, forced in turn, gives the same digests with its own number of helpers,
// and leaves no thread or handle behind (the events are closed with their helper).
TEST_F(HashJobTest, EveryHandOffFeedsTheSameDigests)
{
    struct Row {
        HandOff handOff;
        size_t helperThreads;
    };
    size_t helpersForThree = HelpersForThree();
    const Row rows[] = {
        {HandOff::SlimLock, helpersForThree},
        {HandOff::Events, helpersForThree},
        {HandOff::WorkerAlone, 0},
    };
    constexpr uint64_t size = 4 * CHUNK_BYTES + 999;
    for (const Row& row : rows) {
        SCOPED_TRACE(HandOffName(row.handOff));
        HandOffGuard guard(row.handOff);
        WatchedRun run = RunAndWatchHelpers(&folder, DIGEST_ALL, size);
        EXPECT_EQ(run.helperPriorities.size(), row.helperThreads) << "helper threads during the read";
        EXPECT_FALSE(run.threadsLeftBehind);
        EXPECT_FALSE(run.handlesLeftBehind);
        ExpectSameDigests(OneCallDigests(PatternBytes(0, size_t(size))), run.digests, "all three digests");
    }
}

// The helpers' thread procedure entered as the system may enter it, on a stack aligned to
// 4 bytes only (digest/aligned_stack.h says why that matters): a procedure of the test's own starts each helper thread and calls it with
// the stack shifted. On each hand-off the helpers feed every chunk handed out, the worker
// feeding none, so that each block function of the tier in force runs on that stack.
namespace {

std::atomic<uint32_t> g_helperStackShift{0};
std::atomic<int> g_shiftedHelperEntries{0};

void RunFeedHelper(void* helper)
{
    ++g_shiftedHelperEntries;
    FeedHelperProc(helper);
}

unsigned __stdcall ShiftedHelperEntry(void* helper)
{
    CallWithStackShift("feed helper", RunFeedHelper, helper, g_helperStackShift);
    return 0;
}

}  // namespace

TEST(HashJobHelperTest, ProcedureRunsOnAStackAlignedToFourBytes)
{
    constexpr uint32_t CHUNK = 100000;
    const std::vector<uint8_t> bytes = PatternBytes(0, 5 * CHUNK + 17);
    const DigestTexts expected = OneCallDigests(bytes);
    for (HandOff handOff : {HandOff::SlimLock, HandOff::Events}) {
        HandOffGuard guard(handOff);
        for (uint32_t shift : STACK_SHIFTS) {
            std::string what = std::string(HandOffName(handOff)) + ", stack shifted by " + std::to_string(shift);
            SCOPED_TRACE(what);
            static HashJob job;
            PrepareHashJob(&job, nullptr, bytes.size(), DIGEST_ALL);
            g_helperStackShift = shift;
            g_shiftedHelperEntries = 0;
            ChunkFeed feed;
            OpenChunkFeed(&feed, FeedJobContexts, &job, DIGEST_ALL);
            ASSERT_TRUE(AddFeedHelper(&feed, DIGEST_SHA256, ShiftedHelperEntry));
            ASSERT_TRUE(AddFeedHelper(&feed, DIGEST_MD5 | DIGEST_SHA1, ShiftedHelperEntry));
            EXPECT_EQ(feed.workerParts, 0u) << "the worker keeps no context the helpers took";
            ASSERT_TRUE(AllocateFeedBuffers(&feed, CHUNK, bytes.size() / CHUNK + 1));
            FeedInChunks(&feed, bytes, CHUNK);
            CloseChunkFeed(&feed);
            EXPECT_EQ(g_shiftedHelperEntries, 2) << "each helper thread entered through the shifted call";
            ExpectSameDigests(expected, FinishedDigests(&job), what);
        }
    }
}

// Without its read buffer the loop ends as after a failed read, and still closes the
// dialog so the runner can report the failure.
TEST_F(HashJobTest, ReadBufferThatCannotBeAllocatedEndsLikeAFailedRead)
{
    ReadSeam seam;
    HWND collector = CreateCollector();
    ASSERT_NE(collector, nullptr);
    static HashJob job;
    {
        PrepareHashJob(&job, nullptr, 5 * CHUNK_BYTES, DIGEST_ALL);
        job.chunkSize = 0xFFFFFFF0u;  // more than a 32-bit process can ever allocate
        job.dialogWindow = collector;
        RunOnWorkerThread(&job);
    }
    EXPECT_EQ(seam.Reads(), 0) << "nothing is read without a buffer";
    EXPECT_EQ(job.readOk, 0);
    EXPECT_EQ(job.errorCode, DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(job.bytesDone, 0u);
    EXPECT_EQ(job.completed, 1);
    EXPECT_EQ(job.finished, 1);
    EXPECT_EQ(NotificationIds(), ONLY_THE_CLOSE);
    DestroyWindow(collector);
}

// Only selected contexts are started and fed; the others stay zero-filled.
TEST_F(HashJobTest, UnselectedContextsStayZero)
{
    std::wstring path = folder.WritePatternFile(L"selected.bin", 5000);
    HANDLE file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HashJob job;
    PrepareHashJob(&job, file, 5000, DIGEST_SHA1);
    ReadAndHash(&job);
    CloseHandle(file);

    const Md5Context zeroMd5 = {};
    const Sha256Context zeroSha256 = {};
    EXPECT_EQ(memcmp(&job.md5, &zeroMd5, sizeof(zeroMd5)), 0) << "MD5 context touched";
    EXPECT_EQ(memcmp(&job.sha256, &zeroSha256, sizeof(zeroSha256)), 0) << "SHA-256 context touched";
    EXPECT_EQ(job.sha1.byteCountLow, 5000u);
    Sha1End(&job.sha1, job.sha1Digest);
    wchar_t text[DIGEST_TEXT_CHARS];
    FormatDigestHex(&job, DIGEST_SHA1, text);
    EXPECT_EQ(std::wstring(text), OneCallDigests(PatternBytes(0, 5000)).sha1);
}

namespace {

void RunDirectJob(void* job)
{
    ReadAndHash(static_cast<HashJob*>(job));
}

void RunWorkerEntry(void* job)
{
    HashThreadProc(job);
}

}  // namespace

// The system may enter the program with a stack aligned to 4 bytes only (see
// digest/aligned_stack.h): the window procedure, which runs a direct job, and the worker's
// thread procedure. Both run here with the stack shifted off 16-byte alignment, the worker
// once feeding every context itself, so that each block function of the tier in force
// runs on that stack, and once with the hand-off in use.
TEST_F(HashJobTest, EntryPointsRunOnAStackAlignedToFourBytes)
{
    struct Row {
        const char* name;
        uint64_t size;
        void (*entry)(void*);
        HandOff handOff;
    };
    const Row rows[] = {
        {"direct job", CHUNK_BYTES - 3, RunDirectJob, HandOffInUse()},
        {"worker entry, feeding alone", 2 * CHUNK_BYTES + 7, RunWorkerEntry, HandOff::WorkerAlone},
        {"worker entry, hand-off in use", 2 * CHUNK_BYTES + 7, RunWorkerEntry, HandOffInUse()},
    };
    for (const Row& row : rows) {
        std::wstring path = folder.WritePatternFile(L"shifted.bin", row.size);
        const DigestTexts expected = OneCallDigests(PatternBytes(0, size_t(row.size)));
        HandOffGuard guard(row.handOff);
        for (uint32_t shift : STACK_SHIFTS) {
            std::string what = std::string(row.name) + " (" + HandOffName(row.handOff) + ")";
            SCOPED_TRACE(what + ", stack shifted by " + std::to_string(shift));
            HANDLE file = OpenForReading(path);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            static HashJob job;
            PrepareHashJob(&job, file, row.size, DIGEST_ALL);
            CallWithStackShift(what.c_str(), row.entry, &job, shift);
            CloseHandle(file);
            EXPECT_EQ(job.finished, 1);
            EXPECT_EQ(job.completed, 1);
            ExpectSameDigests(expected, FinishedDigests(&job), what);
        }
    }
}

// Two lower-case digits per byte in the digest's own byte order, then the terminator,
// and nothing written beyond it.
TEST(FormatDigestHexTest, RendersEachDigestAsLowerCaseHex)
{
    HashJob job = {};
    for (unsigned i = 0; i < MD5_DIGEST_BYTES; ++i)
        job.md5.digest[i] = uint8_t(i * 17);
    for (unsigned i = 0; i < SHA1_DIGEST_BYTES; ++i)
        job.sha1Digest[i] = uint8_t(0xff - i * 13);
    for (unsigned i = 0; i < SHA256_DIGEST_BYTES; ++i)
        job.sha256Digest[i] = uint8_t(i * 8 + 1);

    struct Row {
        uint32_t bit;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {DIGEST_MD5, L"00112233445566778899aabbccddeeff"},
        {DIGEST_SHA1, L"fff2e5d8cbbeb1a4978a7d706356493c2f221508"},
        {DIGEST_SHA256, L"0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9"},
    };
    for (const Row& row : rows) {
        wchar_t output[DIGEST_TEXT_CHARS + 4];
        wmemset(output, L'#', DIGEST_TEXT_CHARS + 4);
        FormatDigestHex(&job, row.bit, output);
        size_t length = wcslen(row.expected);
        EXPECT_EQ(std::wstring(output), std::wstring(row.expected)) << "selection bit " << row.bit;
        EXPECT_EQ(output[length + 1], L'#') << "selection bit " << row.bit << ": written past the terminator";
    }
}

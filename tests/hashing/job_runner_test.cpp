// The runner end to end with the real progress dialog: direct and chunked jobs, cancel by
// the dialog, by real input and by a quit, reads that block, open and start failures, file
// sizes above 4 GiB, and handles that must not pile up. The dialog's own drawing is in
// progress_dialog_test.
#include "hashing/job_runner.h"

#include <gtest/gtest.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/system_version.h"
#include "digest/cpu_features.h"
#include "hashing/progress_dialog.h"
#include "res/resource_ids.h"
#include "tests/support/answer_watch.h"
#include "tests/support/hand_off_guard.h"
#include "tests/support/real_input.h"
#include "tests/support/read_seam.h"
#include "tests/support/reference_digests.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"

namespace {

// Counts the windows created on this thread while it is installed.
int g_windowsCreated;
LRESULT CALLBACK CountCreations(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND)
        ++g_windowsCreated;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class CreationCounter {
public:
    CreationCounter()
    {
        g_windowsCreated = 0;
        hook_ = SetWindowsHookExW(WH_CBT, CountCreations, nullptr, GetCurrentThreadId());
    }
    ~CreationCounter() { UnhookWindowsHookEx(hook_); }
    int Count() const { return g_windowsCreated; }

private:
    HHOOK hook_;
};

class RunnerTest : public RunFixture {};

}  // namespace

namespace {

// A window on the window thread that answers WM_USER with the cursor that thread shows, so
// that a read on the worker can ask what the window thread shows while it waits.
LRESULT CALLBACK AnswerCursor(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER)
        return LRESULT(GetCursor());
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeCursorProbe()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = AnswerCursor;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SumbrightCursorProbe";
    RegisterClassW(&windowClass);
    return CreateWindowW(L"SumbrightCursorProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

}  // namespace

// Files of at most 1 MiB are read once, on the worker, never on the window thread, where a
// device that stalls would hold up the window. A read that is over at once shows no dialog
// (the window thread waits under the wait cursor, answering what is sent to it); one that
// takes longer than a moment gets the progress dialog, which closes by itself.
TEST_F(RunnerTest, SmallFilesAreReadOnTheWorkerBehindADialogOnlyWhenSlow)
{
    const struct {
        const char* name;
        uint64_t size;
        DWORD readMs;
        bool dialog;
    } rows[] = {
        {"empty", 0, 0, false},
        {"1 byte", 1, 0, false},
        {"1 MiB", CHUNK_BYTES, 0, false},
        {"1 MiB read in 1.5 s", CHUNK_BYTES, 1500, true},
    };
    HWND probe = MakeCursorProbe();
    ASSERT_NE(probe, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring path = folder.WritePatternFile(L"direct.bin", row.size);
        RequestFixture fixture(path, owner);
        HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        HCURSOR duringRead = nullptr;
        int32_t result;
        int windows;
        ReadSeam reads;
        {
            reads.Script([&](int) {
                duringRead = HCURSOR(SendMessageW(probe, WM_USER, 0, 0));
                Sleep(row.readMs);
            });
            CreationCounter creations;
            result = RunHashJob(&fixture.request);
            windows = creations.Count();
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(reads.Reads(), 1) << "a direct job reads once";
        EXPECT_NE(reads.LastReadThread(), GetCurrentThreadId()) << "a direct job was read on the window thread";
        EXPECT_EQ(reads.LastReadThread(), g_hashJob.threadId) << "the read came on another thread than the worker";
        EXPECT_EQ(g_hashJob.thread, nullptr) << "the worker's handle stays open";
        EXPECT_EQ(g_hashJob.chunked, 0);
        if (row.dialog)
            EXPECT_GT(windows, 0) << "a slow read showed no dialog";
        else
            EXPECT_EQ(windows, 0) << "a read that is over at once showed a dialog";
        EXPECT_EQ(duringRead, LoadCursorW(nullptr, IDC_WAIT)) << "the wait cursor shows while reading";
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW)) << "the cursor comes back";
        EXPECT_EQ(fixture.request.fileSizeHigh, 0u);
        EXPECT_EQ(fixture.request.fileSizeLow, uint32_t(row.size));
        EXPECT_EQ(fixture.request.errorCode, 0u);
        EXPECT_EQ(fixture.request.aborted, 0);
        ExpectSameDigests(OneCallDigests(PatternBytes(0, size_t(row.size))), fixture.Texts(), "direct job");
        EXPECT_TRUE(FileIsClosed(path));
        EXPECT_TRUE(IsWindowEnabled(owner));
        SetCursor(before);
    }
    DestroyWindow(probe);
}

// The user's Cancel while the worker reads its second chunk: the dialog closes at once,
// the worker finishes that chunk and reads no more; the run reports a cancel with the
// digests of what was read.
TEST_F(RunnerTest, CancelWhileTheWorkerReadsGivesAbortedWithPartialDigests)
{
    std::wstring path = folder.WritePatternFile(L"cancel.bin", 5 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    int32_t result;
    ReadSeam reads;
    {
        reads.Script([&](int readNumber) {
            if (readNumber != 2)
                return;
            HWND cancel = GetDlgItem(g_hashJob.dialogWindow, IDCANCEL);
            PostMessageW(cancel, BM_CLICK, 0, 0);
            EXPECT_TRUE(WaitUntil([] { return LoadShared(&g_hashJob.cancelRequested) == 1; }))
                << "the dialog took the click";
        });
        result = RunHashJob(&fixture.request);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fixture.request.aborted, 1);
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_EQ(reads.Reads(), 2) << "no read after the cancelled chunk";
    EXPECT_EQ(g_hashJob.bytesDone, 2 * uint64_t(CHUNK_BYTES));
    ExpectSameDigests(OneCallDigests(PatternBytes(0, 2 * CHUNK_BYTES)), fixture.Texts(), "cancelled run");
    EXPECT_TRUE(FileIsClosed(path));
}

namespace {

// How soon after the click or the key the dialog must have taken the Cancel.
constexpr DWORD CANCEL_LANDS_MS = 200;

HWND RunningProgressDialog()
{
    HWND dialog = std::atomic_ref<HWND>(g_hashJob.dialogWindow).load();
    return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
}

// The user's Cancel, given through the input queue from a thread of its own once the
// progress dialog shows.
class CancelAfterTheDialogShows {
public:
    explicit CancelAfterTheDialogShows(const UserCancel& cancel) : cancel_(cancel)
    {
        thread_ = HANDLE(_beginthreadex(nullptr, 0, Give, this, 0, nullptr));
    }
    ~CancelAfterTheDialogShows()
    {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CancelAfterTheDialogShows(const CancelAfterTheDialogShows&) = delete;
    CancelAfterTheDialogShows& operator=(const CancelAfterTheDialogShows&) = delete;

    // Waits for the thread; true when the input was given.
    bool Given()
    {
        WaitForSingleObject(thread_, INFINITE);
        return given_;
    }

    // Waits for the thread; how long after the input was given the dialog took it and asked
    // the worker to stop, in milliseconds (NOT_LANDED when it never did).
    DWORD LandedMs()
    {
        WaitForSingleObject(thread_, INFINITE);
        return landedMs_;
    }
    static constexpr DWORD NOT_LANDED = ~DWORD(0);

private:
    static unsigned __stdcall Give(void* argument)
    {
        auto* self = static_cast<CancelAfterTheDialogShows*>(argument);
        HWND dialog = nullptr;
        if (!WaitUntil([&] { return (dialog = RunningProgressDialog()) != nullptr; }))
            return 0;
        self->given_ = GiveCancel(dialog, self->cancel_);
        if (!self->given_)
            return 0;
        const DWORD givenAt = GetTickCount();
        while (GetTickCount() - givenAt < LANDING_WATCH_MS) {
            if (LoadShared(&g_hashJob.cancelRequested)) {
                self->landedMs_ = GetTickCount() - givenAt;
                break;
            }
            if (LoadShared(&g_hashJob.finished))
                break;
            Sleep(1);
        }
        return 0;
    }

    static constexpr DWORD LANDING_WATCH_MS = 5000;
    UserCancel cancel_;
    HANDLE thread_;
    bool given_ = false;
    DWORD landedMs_ = NOT_LANDED;
};

}  // namespace

// The user's Cancel, clicked or pressed as a user does, stops a fast run on a large file,
// on every hand-off of the contexts, and lands within CANCEL_LANDS_MS of the input: the
// input waits in the queue behind whatever the window thread is given to do, and the run
// must still let it through, although posted messages come out of the queue before input.
// On one processor the worker reads
// and feeds every context itself, with the sha-extensions tier's fused pass all three at
// once, and the window thread shares that processor with it.
TEST_F(RunnerTest, CancelByMouseOrEscapeStopsAFastRun)
{
    // Written out and so in the cache: a sparse file of holes reads too slowly to show the
    // fault.
    constexpr uint64_t SIZE = 1024 * uint64_t(CHUNK_BYTES);
    const std::wstring path = folder.WritePatternFile(L"large.bin", SIZE);

    const struct {
        const char* name;
        std::function<void(HandOffGuard*)> putInForce;
    } handOffs[] = {
        {"the program's hand-off", [](HandOffGuard*) {}},
        {"events", [](HandOffGuard* guard) { guard->Use(HandOff::Events); }},
        {"two processors", [](HandOffGuard* guard) { guard->UseProcessors(2); }},
        {"one processor", [](HandOffGuard* guard) { guard->UseProcessors(1); }},
    };
    for (const auto& handOff : handOffs) {
        HandOffGuard guard;
        handOff.putInForce(&guard);
        for (const UserCancel& cancel : USER_CANCELS) {
            SCOPED_TRACE(std::string(handOff.name) + ", " + cancel.name);
            bool cancelled = false;
            int given = 0;
            std::string landings;
            for (int attempt = 1; attempt <= CANCEL_TRIES && !cancelled; ++attempt) {
                RequestFixture fixture(path, owner);
                int32_t result;
                DWORD landedMs;
                {
                    CancelAfterTheDialogShows user(cancel);
                    result = RunHashJob(&fixture.request);
                    given += user.Given();
                    landedMs = user.LandedMs();
                }
                landings += landedMs == CancelAfterTheDialogShows::NOT_LANDED ? std::string(" never")
                                                                               : " " + std::to_string(landedMs) + " ms";
                cancelled = result == 0 && fixture.request.aborted == 1 && g_hashJob.bytesDone < SIZE &&
                            landedMs <= CANCEL_LANDS_MS;
            }
            EXPECT_TRUE(cancelled) << "no run of " << CANCEL_TRIES << " was cancelled within " << CANCEL_LANDS_MS
                                   << " ms (the input was given in " << given << "; it landed after" << landings
                                   << "; the fused pass " << (FusedPassInUse() ? "on" : "off") << ")";
        }
    }
}

// Any process may post WM_QUIT to the window thread during a run. It ends the dialog's
// modal loop, and is taken as a Cancel: the worker stops after the chunk it is reading, the
// run reports a cancel at once instead of the window thread waiting, deaf to messages, for
// the rest of the file, and the quit stays queued for the message loop.
TEST_F(RunnerTest, QuitDuringARunIsTakenAsACancel)
{
    std::wstring path = folder.WritePatternFile(L"quit.bin", 8 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    const DWORD windowThread = GetCurrentThreadId();
    constexpr WPARAM QUIT_CODE = 7;
    int32_t result;
    ReadSeam reads;
    {
        reads.Script([&](int readNumber) {
            if (readNumber != 2)
                return;
            PostThreadMessageW(windowThread, WM_QUIT, QUIT_CODE, 0);
            EXPECT_TRUE(WaitUntil([] { return LoadShared(&g_hashJob.cancelRequested) == 1; }))
                << "the run did not ask the worker to stop once the quit had closed the dialog";
        });
        result = RunHashJob(&fixture.request);
    }
    MSG quit = {};
    bool quitQueued = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fixture.request.aborted, 1);
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_EQ(reads.Reads(), 2) << "no read after the chunk the quit came in";
    EXPECT_TRUE(quitQueued) << "the quit was swallowed";
    EXPECT_EQ(quit.wParam, QUIT_CODE);
    EXPECT_TRUE(FileIsClosed(path));
}

// A read that blocks, as one on a share that has gone away does, with the user's Cancel
// during it: the window thread keeps answering what is sent to it all the while, and where
// the system can cancel a read in flight (Vista and later), the run ends as cancelled at
// once instead of when the read returns by itself.
TEST_F(RunnerTest, ReadThatBlocksKeepsTheWindowAnsweringAndIsCancelled)
{
    std::wstring path = folder.WritePatternFile(L"stall.bin", 4 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    HANDLE pipeRead = nullptr, pipeWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&pipeRead, &pipeWrite, nullptr, 0));
    std::atomic<bool> stalling{false};
    // The second read waits on the pipe, where nothing comes until the test writes.
    ReadSeam reads(nullptr, [&](int readNumber, HANDLE, void* buffer, DWORD requested, DWORD* read) -> std::optional<BOOL> {
        if (readNumber != 2)
            return std::nullopt;
        stalling = true;
        return ReadFile(pipeRead, buffer, requested, read, nullptr);
    });
    const bool canCancelReads = Kernel32Function("CancelSynchronousIo") != nullptr;
    constexpr DWORD STALL_MS = 3000;
    DWORD cancelledAt = 0, endedAt = 0;
    std::thread user([&] {
        if (!WaitUntil([&] { return stalling.load(); }))
            return;
        Sleep(200);
        cancelledAt = GetTickCount();
        PostMessageW(GetDlgItem(std::atomic_ref<HWND>(g_hashJob.dialogWindow).load(), IDCANCEL), BM_CLICK, 0, 0);
        // Where the read is not cancelled, it comes back by itself after a while.
        Sleep(STALL_MS);
        DWORD written = 0;
        char byte = 0;
        WriteFile(pipeWrite, &byte, 1, &written, nullptr);
    });
    int32_t result;
    DWORD longestSilenceMs;
    {
        AnswerWatch watch(owner);
        result = RunHashJob(&fixture.request);
        endedAt = GetTickCount();
        longestSilenceMs = watch.Stop();
    }
    user.join();
    CloseHandle(pipeRead);
    CloseHandle(pipeWrite);

    EXPECT_LT(longestSilenceMs, 1000u) << "the window went a second without answering WM_NULL while the read blocked";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fixture.request.aborted, 1) << "a read cut short by the cancel is a cancel, not a failed read";
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_EQ(reads.Reads(), 2) << "no read after the cancel";
    EXPECT_TRUE(FileIsClosed(path));
    if (!canCancelReads) {
        GTEST_SKIP() << "this system has no CancelSynchronousIo: the read ran until it returned by itself";
    }
    EXPECT_LT(endedAt - cancelledAt, 1000u) << "the read in flight was not cancelled";
}

// A direct job's read that stalls gets the dialog and its Cancel: the dialog closes at once,
// the run waits for the read (the window thread answering), and reports a cancel.
TEST_F(RunnerTest, CancelOfASlowDirectReadGivesAborted)
{
    std::wstring path = folder.WritePatternFile(L"slow.bin", 4096);
    RequestFixture fixture(path, owner);
    std::atomic<bool> cancelled{false};
    ReadSeam reads([&](int) {
        HWND dialog = nullptr;
        EXPECT_TRUE(WaitUntil([&] { return (dialog = RunningProgressDialog()) != nullptr; }, 5000))
            << "no dialog for a read that takes long";
        if (dialog)
            PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitUntil([] { return LoadShared(&g_hashJob.cancelRequested) == 1; }));
        cancelled = true;
        Sleep(300);  // the read goes on after the dialog has closed
    });
    int32_t result;
    DWORD longestSilenceMs;
    {
        AnswerWatch watch(owner);
        result = RunHashJob(&fixture.request);
        longestSilenceMs = watch.Stop();
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fixture.request.aborted, 1);
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_LT(longestSilenceMs, 1000u);
    EXPECT_TRUE(FileIsClosed(path));
}

// Files that cannot be opened fail with the system's code, before any dialog, and leave
// the size fields and texts as they were; a device fails with a code too, and is not read.
TEST_F(RunnerTest, OpenFailuresReportTheSystemCode)
{
    std::wstring held = folder.WritePatternFile(L"held.bin", 3 * CHUNK_BYTES);
    HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    struct Row {
        const char* name;
        std::wstring path;
        DWORD code;
        bool opens;  // a device opens, and fails on the worker, before anything is read
    };
    // Device names open a device, not a file: they must fail rather than hash nothing.
    const Row rows[] = {
        {"held open for writing", held, ERROR_SHARING_VIOLATION, false},
        {"missing", folder.File(L"missing.bin"), ERROR_FILE_NOT_FOUND, false},
        {"the device NUL", L"NUL", ERROR_NOT_SUPPORTED, true},
        {"a file name that Win32 maps to NUL", folder.File(L"nul.txt"), ERROR_NOT_SUPPORTED, true},
        {"the device NUL by its device path", L"\\\\.\\NUL", ERROR_NOT_SUPPORTED, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestFixture fixture(row.path, owner);
        fixture.request.fileSizeHigh = 7;
        fixture.request.fileSizeLow = 9;
        fixture.request.aborted = 1;
        lstrcpyW(fixture.md5, L"untouched");
        CreationCounter creations;
        ReadSeam reads;
        EXPECT_EQ(RunHashJob(&fixture.request), 0);
        EXPECT_EQ(fixture.request.errorCode, row.code);
        EXPECT_EQ(fixture.request.aborted, 0);
        EXPECT_EQ(reads.Reads(), 0) << "a device was read";
        EXPECT_EQ(creations.Count(), 0) << "no dialog";
        if (row.opens)
            continue;
        EXPECT_EQ(fixture.request.fileSizeHigh, 7u);
        EXPECT_EQ(fixture.request.fileSizeLow, 9u);
        EXPECT_EQ(std::wstring(fixture.md5), L"untouched");
    }
    CloseHandle(writer);
}

// When the dialog cannot be shown or its worker cannot start, nothing would ever finish
// the job: the run fails at once with a code, and the file is closed.
TEST_F(RunnerTest, DialogOrWorkerThatCannotStartFailsWithoutWaiting)
{
    std::wstring path = folder.WritePatternFile(L"nostart.bin", 2 * CHUNK_BYTES);
    struct Row {
        const char* name;
        HINSTANCE instance;
        WorkerThreadStarter starter;
        DWORD code;
    };
    const Row rows[] = {
        {"no dialog template in the module", GetModuleHandleW(L"kernel32.dll"), nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"thread start refused with a code", nullptr,
         [](HashJob*, unsigned*) -> HANDLE {
             SetLastError(ERROR_NO_SYSTEM_RESOURCES);
             return nullptr;
         },
         ERROR_NO_SYSTEM_RESOURCES},
        {"thread start refused without a code", nullptr,
         [](HashJob*, unsigned*) -> HANDLE {
             SetLastError(0);
             return nullptr;
         },
         ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestFixture fixture(path, owner, row.instance ? row.instance : GetModuleHandleW(nullptr));
        WorkerThreadStarter kept = g_startWorkerThread;
        if (row.starter)
            g_startWorkerThread = row.starter;
        DWORD start = GetTickCount();
        int32_t result = RunHashJob(&fixture.request);
        g_startWorkerThread = kept;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fixture.request.aborted, 0);
        EXPECT_EQ(fixture.request.errorCode, row.code);
        EXPECT_LT(GetTickCount() - start, 5000u) << "the run must not wait for a worker that never ran";
        EXPECT_TRUE(FileIsClosed(path));
        EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner is usable again";
    }
}

// With no output wanted the file is still opened and read whole, and nothing is fed or
// rendered.
TEST_F(RunnerTest, RequestWithoutOutputsReadsButRendersNothing)
{
    std::wstring path = folder.WritePatternFile(L"nooutput.bin", 2 * CHUNK_BYTES + 3);
    RequestFixture fixture(path, owner);
    fixture.request.md5Text = fixture.request.sha1Text = fixture.request.sha256Text = nullptr;
    EXPECT_NE(RunHashJob(&fixture.request), 0);
    EXPECT_EQ(g_hashJob.selection, 0u);
    EXPECT_EQ(g_hashJob.bytesDone, 2 * uint64_t(CHUNK_BYTES) + 3);
    const Md5Context zeroMd5 = {};
    EXPECT_EQ(memcmp(&g_hashJob.md5, &zeroMd5, sizeof(zeroMd5)), 0);
    EXPECT_EQ(fixture.md5[0], L'\0');
}

// Twenty chunked jobs in a row: the worker handles and the dialog's objects go with
// their jobs.
TEST_F(RunnerTest, RepeatedChunkedJobsLeaveTheHandleCountFlat)
{
    std::wstring path = folder.WritePatternFile(L"repeat.bin", CHUNK_BYTES + 1);
    RequestFixture fixture(path, owner);
    ASSERT_NE(RunHashJob(&fixture.request), 0);  // first use loads what stays loaded
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(RunHashJob(&fixture.request), 0) << "job " << i;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

// Sizes above 32 bits, on sparse files that take no disk space: a low part of 0xFFFFFFFF
// is a size, not a failed query (cancelled at the first chunk to keep it short), and one
// file of more than 4 GiB is hashed whole.
TEST_F(RunnerTest, SizesAboveThirtyTwoBitsAreSizes)
{
    std::wstring path = folder.File(L"sparse.bin");
    auto makeSparse = [&](uint64_t size) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(size);
        ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file));
        CloseHandle(file);
    };

    makeSparse(0xFFFFFFFFull);
    {
        RequestFixture fixture(path, owner);
        ReadSeam reads([](int readNumber) {
            if (readNumber == 1)
                PostMessageW(LoadShared(&g_hashJob.dialogWindow), WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(RunHashJob(&fixture.request), 0);
        EXPECT_EQ(fixture.request.aborted, 1) << "taken as a size, so the run started and was cancelled";
        EXPECT_EQ(fixture.request.errorCode, 0u);
        EXPECT_EQ(fixture.request.fileSizeHigh, 0u);
        EXPECT_EQ(fixture.request.fileSizeLow, 0xFFFFFFFFu);
        EXPECT_EQ(g_hashJob.fileSize, 0xFFFFFFFFull);
        EXPECT_EQ(g_hashJob.chunked, 1);
    }

    if (getenv("SUMBRIGHT_SKIP_4GIB")) {
        GTEST_SKIP() << "hashing 4 GiB skipped on request (SUMBRIGHT_SKIP_4GIB)";
    }
    const uint64_t bigSize = 0x100000000ull + 65537;
    makeSparse(bigSize);
    RequestFixture fixture(path, owner);
    EXPECT_NE(RunHashJob(&fixture.request), 0);
    EXPECT_EQ(fixture.request.fileSizeHigh, 1u);
    EXPECT_EQ(fixture.request.fileSizeLow, 65537u);
    EXPECT_EQ(g_hashJob.fileSize, bigSize);
    EXPECT_EQ(g_hashJob.bytesDone, bigSize);
    // Digests of 4,295,032,833 zero bytes, computed with md5sum, sha1sum and sha256sum.
    ExpectSameDigests({L"e191ca7618adb4a653644b41d83b599d", L"971ffec4b8cb738fbfcb560a56bf2fa0b07cfbd7",
                   L"05ee371c4c085f8f5447c8018cd0acb7200f44bd68cc3aeeab79c0a2da0eab67"}, fixture.Texts(), "4 GiB + 65537 zero bytes");
}

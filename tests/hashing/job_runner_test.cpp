// The runner end to end with the real progress dialog: direct and chunked jobs, the
// dialog's bar, label, caption and font, cancel, open and start failures, file sizes
// above 4 GiB, and handles that must not pile up.
#include "hashing/job_runner.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <objbase.h>
#include <process.h>
#include <shobjidl.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/system_version.h"
#include "digest/cpu_features.h"
#include "hashing/progress_dialog.h"
#include "res/resource_ids.h"
#include "hashing/chunk_feed.h"
#include "tests/support/older_system.h"
#include "tests/support/real_input.h"
#include "tests/support/read_seam.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"

namespace {

// A request wired to buffers of its own, with a hidden owner window standing in for the
// main window.
struct RequestFixture {
    wchar_t path[PATH_CHARS] = {};
    wchar_t md5[TEXT_CHARS] = {};
    wchar_t sha1[TEXT_CHARS] = {};
    wchar_t sha256[TEXT_CHARS] = {};
    HashRequest request = {};

    RequestFixture(const std::wstring& file, HWND owner, HINSTANCE instance = GetModuleHandleW(nullptr))
    {
        lstrcpynW(path, file.c_str(), PATH_CHARS);
        request.instance = instance;
        request.mainWindow = owner;
        request.path = path;
        request.md5Text = md5;
        request.sha1Text = sha1;
        request.sha256Text = sha256;
    }
    DigestTexts Texts() const { return {md5, sha1, sha256}; }
};

void ExpectDigests(const DigestTexts& expected, const DigestTexts& actual, const std::string& what)
{
    EXPECT_EQ(actual.md5, expected.md5) << what << ": MD5";
    EXPECT_EQ(actual.sha1, expected.sha1) << what << ": SHA-1";
    EXPECT_EQ(actual.sha256, expected.sha256) << what << ": SHA-256";
}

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

// What the dialog showed each time its percentage label was set, read right after the
// label changed: the bar position, the label, the caption and the dialog's typeface.
struct Observation {
    int barPosition;
    std::wstring label;
    std::wstring caption;
    std::wstring typeface;
    bool taskbarHeld;
};

std::vector<Observation> g_observations;
std::function<void(HWND dialog)> g_onLabelSet;

std::wstring WindowText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::wstring DialogTypeface(HWND dialog)
{
    HFONT font = HFONT(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW description = {};
    if (!font || !GetObjectW(font, sizeof(description), &description))
        return L"(no font)";
    return description.lfFaceName;
}

LRESULT CALLBACK WatchLabel(int code, WPARAM wParam, LPARAM lParam)
{
    auto* call = reinterpret_cast<CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_SETTEXT && GetDlgCtrlID(call->hwnd) == IDC_PROGRESS_TEXT) {
        HWND dialog = GetParent(call->hwnd);
        Observation seen;
        seen.barPosition = int(SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0));
        seen.label = WindowText(call->hwnd);
        seen.caption = WindowText(dialog);
        seen.typeface = DialogTypeface(dialog);
        seen.taskbarHeld = g_hashJob.taskbar && *g_hashJob.taskbar;
        g_observations.push_back(seen);
        if (g_onLabelSet)
            g_onLabelSet(dialog);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class LabelWatch {
public:
    explicit LabelWatch(std::function<void(HWND)> onLabelSet = nullptr)
    {
        g_observations.clear();
        g_onLabelSet = std::move(onLabelSet);
        hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, WatchLabel, nullptr, GetCurrentThreadId());
    }
    ~LabelWatch()
    {
        UnhookWindowsHookEx(hook_);
        g_onLabelSet = nullptr;
    }

private:
    HHOOK hook_;
};

// The dialog redraws only what a report changes, and the worker may read on before the
// dialog has taken its last report. Installed with a LabelWatch that calls OnLabelSet,
// this makes each read after the first wait until the label has been set again, so that
// every chunk's report is drawn with a count of its own.
class ReadAfterEachDraw {
public:
    ReadAfterEachDraw() : drawn_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        reads_.Script([this](int readNumber) {
            if (readNumber == 1)
                ResetEvent(drawn_);  // drawn before the loop began, as by a scripted report
            else
                EXPECT_EQ(WaitForSingleObject(drawn_, 10000), WAIT_OBJECT_0) << "read " << readNumber;
        });
    }
    ~ReadAfterEachDraw() { CloseHandle(drawn_); }
    ReadAfterEachDraw(const ReadAfterEachDraw&) = delete;
    ReadAfterEachDraw& operator=(const ReadAfterEachDraw&) = delete;

    std::function<void(HWND)> OnLabelSet()
    {
        return [this](HWND) { SetEvent(drawn_); };
    }
    DWORD LastReadThread() const { return reads_.LastReadThread(); }

private:
    HANDLE drawn_;
    ReadSeam reads_;
};

// A taskbar list that records every call the dialog makes on it, by name, and answers
// HrInit with the result a test sets. The dialog gets it through g_createTaskbarList.
class RecordingTaskbarList : public ITaskbarList3 {
public:
    std::vector<std::string> calls;
    HRESULT hrInitResult = S_OK;
    LONG references = 0;
    std::set<DWORD> callingThreads;  // every thread that called a method

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        Note("QueryInterface");
        if (iid != IID_IUnknown && iid != IID_ITaskbarList && iid != IID_ITaskbarList2 && iid != IID_ITaskbarList3) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        ++references;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        Note("AddRef");
        return ULONG(++references);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        Note("Release");
        return ULONG(--references);
    }
    HRESULT STDMETHODCALLTYPE HrInit() override
    {
        Note("HrInit");
        return hrInitResult;
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override { return Record("SetProgressValue"); }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return Record("SetProgressState"); }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return Record("AddTab"); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return Record("DeleteTab"); }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return Record("ActivateTab"); }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return Record("SetActiveAlt"); }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return Record("MarkFullscreenWindow"); }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return Record("RegisterTab"); }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return Record("UnregisterTab"); }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return Record("SetTabOrder"); }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return Record("SetTabActive"); }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return Record("ThumbBarAddButtons"); }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override
    {
        return Record("ThumbBarUpdateButtons");
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return Record("ThumbBarSetImageList"); }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return Record("SetOverlayIcon"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return Record("SetThumbnailTooltip"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return Record("SetThumbnailClip"); }

private:
    void Note(const char* name)
    {
        calls.push_back(name);
        callingThreads.insert(GetCurrentThreadId());
    }
    HRESULT Record(const char* name)
    {
        Note(name);
        return S_OK;
    }
};

// What g_createTaskbarList hands out while a TaskbarListSeam is installed: the fake with
// one reference for the dialog, or the failure of a system that has no such object.
RecordingTaskbarList* g_fakeTaskbar;
HRESULT g_fakeCreationResult;

HRESULT CreateFakeTaskbarList(ITaskbarList3** taskbar)
{
    *taskbar = nullptr;
    if (FAILED(g_fakeCreationResult))
        return g_fakeCreationResult;
    ++g_fakeTaskbar->references;
    *taskbar = g_fakeTaskbar;
    return S_OK;
}

class TaskbarListSeam {
public:
    TaskbarListSeam(RecordingTaskbarList* fake, HRESULT creationResult)
    {
        g_fakeTaskbar = fake;
        g_fakeCreationResult = creationResult;
        g_createTaskbarList = CreateFakeTaskbarList;
    }
    ~TaskbarListSeam()
    {
        g_createTaskbarList = saved_;
        g_fakeTaskbar = nullptr;
    }

private:
    TaskbarListCreator saved_ = g_createTaskbarList;
};

// Nothing may still hold the file: it opens without any sharing once the runner is done.
bool FileIsClosed(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

class RunnerTest : public testing::Test {
protected:
    // The window thread's apartment, as the program's create event makes it.
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override
    {
        owner = CreateWindowW(L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override { DestroyWindow(owner); }

    TempFolder folder;
    HWND owner = nullptr;
};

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
        ExpectDigests(OneCallDigests(PatternBytes(0, size_t(row.size))), fixture.Texts(), "direct job");
        EXPECT_TRUE(FileIsClosed(path));
        EXPECT_TRUE(IsWindowEnabled(owner));
        SetCursor(before);
    }
    DestroyWindow(probe);
}

// A 3 MiB file: the bar and label step 170/33%, 341/66%, 512/100%, the caption is the file
// name, the taskbar progress is held, and the dialog closes by itself. The worker waits
// before each further read until the label has been drawn, so every step is seen.
TEST_F(RunnerTest, ThreeMiBFileStepsTheBarAndClosesByItself)
{
    std::wstring path = folder.WritePatternFile(L"three.iso", 3 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    int32_t result;
    ReadAfterEachDraw reads;
    {
        LabelWatch watch(reads.OnLabelSet());
        result = RunHashJob(&fixture.request);
    }

    // The older-system run of this test (below) says which version it must see.
    if (const char* expectedMajor = getenv("SUMBRIGHT_EXPECT_MAJOR_VERSION")) {
        ASSERT_EQ(SystemMajorVersion(), DWORD(atoi(expectedMajor)));
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(fixture.request.aborted, 0);
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_EQ(g_hashJob.chunked, 1);
    EXPECT_NE(reads.LastReadThread(), GetCurrentThreadId()) << "a chunked job reads on the worker";
    const struct {
        int bar;
        const wchar_t* label;
    } expected[] = {{170, L"33%"}, {341, L"66%"}, {512, L"100%"}};
    ASSERT_EQ(g_observations.size(), 3u);
    const std::wstring face = SystemMajorVersion() >= 6 ? L"Segoe UI" : L"MS Shell Dlg";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_observations[i].barPosition, expected[i].bar) << "notification " << i + 1;
        EXPECT_EQ(g_observations[i].label, expected[i].label) << "notification " << i + 1;
        EXPECT_EQ(g_observations[i].caption, L"three.iso") << "notification " << i + 1;
        EXPECT_EQ(g_observations[i].typeface, face) << "notification " << i + 1;
        EXPECT_TRUE(g_observations[i].taskbarHeld) << "notification " << i + 1;
    }
    EXPECT_EQ(g_hashJob.taskbar, nullptr) << "the taskbar holder is released with the dialog";
    ExpectDigests(OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)), fixture.Texts(), "3 MiB");
    EXPECT_TRUE(FileIsClosed(path));
}

// The taskbar list object: HrInit comes first, before any other call on it. When HrInit
// fails, or the object cannot be created (Windows XP has no ITaskbarList3), the dialog
// releases what it got and the run goes on without taskbar progress, to the same digests.
TEST_F(RunnerTest, TaskbarListIsInitialisedFirstOrLetGo)
{
    struct Row {
        const char* name;
        HRESULT creation;
        HRESULT hrInit;
        bool progressShown;
    };
    const Row rows[] = {
        {"HrInit succeeds", S_OK, S_OK, true},
        {"HrInit fails", S_OK, E_FAIL, false},
        {"no taskbar list object", REGDB_E_CLASSNOTREG, S_OK, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring path = folder.WritePatternFile(L"taskbar.bin", 3 * CHUNK_BYTES);
        RequestFixture fixture(path, owner);
        RecordingTaskbarList fake;
        fake.hrInitResult = row.hrInit;
        int32_t result;
        ReadAfterEachDraw reads;
        {
            TaskbarListSeam seam(&fake, row.creation);
            LabelWatch watch(reads.OnLabelSet());
            result = RunHashJob(&fixture.request);
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(fixture.request.aborted, 0);
        EXPECT_EQ(fixture.request.errorCode, 0u);
        ExpectDigests(OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)), fixture.Texts(), row.name);
        ASSERT_EQ(g_observations.size(), 3u) << "the dialog drew every step";
        for (size_t i = 0; i < g_observations.size(); ++i)
            EXPECT_EQ(g_observations[i].taskbarHeld, row.progressShown) << "taskbar progress held at step " << i + 1;
        EXPECT_EQ(fake.references, 0) << "the dialog let go of every reference it got";

        std::vector<std::string> expected;
        if (SUCCEEDED(row.creation))
            expected.push_back("HrInit");
        if (row.progressShown) {
            for (int step = 0; step < 3; ++step) {
                expected.push_back("SetProgressState");
                expected.push_back("SetProgressValue");
            }
            expected.push_back("SetProgressValue");  // cleared when the dialog goes
            expected.push_back("SetProgressState");
        }
        if (SUCCEEDED(row.creation))
            expected.push_back("Release");
        EXPECT_EQ(fake.calls, expected) << "calls on the taskbar list, in order";
        if (!fake.calls.empty()) {
            EXPECT_EQ(fake.callingThreads, std::set<DWORD>{GetCurrentThreadId()})
                << "the taskbar list is called on the window thread alone, never by the worker or a helper";
        }
    }
}

namespace {

// A worker that first reports counts of its own, each one waited for, and then runs the
// real read loop from the start.
const uint64_t SCRIPTED_COUNTS[] = {1000, 2000, 4096, 20972};

unsigned __stdcall ReportScriptedCountsThenRead(void* argument)
{
    auto* job = static_cast<HashJob*>(argument);
    for (uint64_t count : SCRIPTED_COUNTS) {
        StoreBytesDone(job, count);
        SendMessageW(job->dialogWindow, WM_COMMAND, WPARAM(job->progressBarId), 0);
    }
    StoreBytesDone(job, 0);
    return HashThreadProc(job);
}

HANDLE StartScriptedWorker(HashJob* job, unsigned* threadId)
{
    return HANDLE(_beginthreadex(nullptr, 0, ReportScriptedCountsThenRead, job, 0, threadId));
}

}  // namespace

// Holds the dialog's timer off while it lives, so that only the test's own reports (and
// the drawing at the end) draw.
class TimerHeldOff {
public:
    TimerHeldOff() { g_progressRedrawMs = USER_TIMER_MAXIMUM; }
    ~TimerHeldOff() { g_progressRedrawMs = PROGRESS_REDRAW_MS; }
};

// The dialog draws far more often than a large file moves the bar or the percentage, and
// redraws only what has changed. Of 2 MiB, 1000 bytes draw the first state (0, "0%"),
// 2000 change nothing, 4096 move the bar (and the taskbar) alone, 20972 both; with the
// timer held off, the real read's two chunks are drawn as the dialog closes.
TEST_F(RunnerTest, ReportsRedrawOnlyWhatTheyChange)
{
    std::wstring path = folder.WritePatternFile(L"reports.bin", 2 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    TimerHeldOff timer;
    RecordingTaskbarList fake;
    WorkerThreadStarter kept = g_startWorkerThread;
    g_startWorkerThread = StartScriptedWorker;
    int32_t result;
    {
        TaskbarListSeam seam(&fake, S_OK);
        LabelWatch watch;
        result = RunHashJob(&fixture.request);
    }
    g_startWorkerThread = kept;
    EXPECT_NE(result, 0);
    ExpectDigests(OneCallDigests(PatternBytes(0, 2 * CHUNK_BYTES)), fixture.Texts(), "2 MiB");

    const struct {
        int bar;
        const wchar_t* label;
    } expected[] = {{0, L"0%"}, {5, L"1%"}, {512, L"100%"}};
    ASSERT_EQ(g_observations.size(), std::size(expected)) << "the label is set only when the percentage changes";
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(g_observations[i].barPosition, expected[i].bar) << "label change " << i + 1;
        EXPECT_EQ(g_observations[i].label, expected[i].label) << "label change " << i + 1;
    }
    std::vector<std::string> calls = {"HrInit"};
    for (int move = 0; move < 4; ++move) {  // 1000, 4096, 20972, and the end
        calls.push_back("SetProgressState");
        calls.push_back("SetProgressValue");
    }
    calls.insert(calls.end(), {"SetProgressValue", "SetProgressState", "Release"});
    EXPECT_EQ(fake.calls, calls) << "the taskbar is told only when the bar moves";
}

// However fast a run goes between two ticks of the timer, a finished run ends with the
// bar, the percentage and the taskbar at the whole file, drawn as the dialog closes.
TEST_F(RunnerTest, FinishedRunEndsDrawnAtTheWholeFile)
{
    std::wstring path = folder.WritePatternFile(L"whole.bin", 3 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    TimerHeldOff timer;
    RecordingTaskbarList fake;
    int32_t result;
    {
        TaskbarListSeam seam(&fake, S_OK);
        LabelWatch watch;
        result = RunHashJob(&fixture.request);
    }
    EXPECT_NE(result, 0);
    ASSERT_EQ(g_observations.size(), 1u) << "one drawing, as the dialog closes";
    EXPECT_EQ(g_observations[0].barPosition, 512);
    EXPECT_EQ(g_observations[0].label, L"100%");
    std::vector<std::string> calls = {"HrInit", "SetProgressState", "SetProgressValue",
                                      "SetProgressValue", "SetProgressState", "Release"};
    EXPECT_EQ(fake.calls, calls) << "the taskbar shows the whole file, then is cleared";
}

// The branch for systems before Vista: the same 3 MiB run in a copy of this program for
// which Wine reports Windows XP, where the dialog keeps the template's own typeface.
TEST_F(RunnerTest, BeforeVistaTheDialogKeepsItsTemplateTypeface)
{
    DWORD exitCode = RunCopyAsWindowsXp(folder, L"job_runner_test_winxp.exe",
                                        L"RunnerTest.ThreeMiBFileStepsTheBarAndClosesByItself");
    EXPECT_EQ(exitCode, 0u) << "the 3 MiB run failed on the Windows XP branch (its output is above)";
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
            EXPECT_TRUE(WaitUntil([] { return LoadJobFlag(&g_hashJob.cancelRequested) == 1; }))
                << "the dialog took the click";
        });
        result = RunHashJob(&fixture.request);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fixture.request.aborted, 1);
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_EQ(reads.Reads(), 2) << "no read after the cancelled chunk";
    EXPECT_EQ(g_hashJob.bytesDone, 2 * uint64_t(CHUNK_BYTES));
    ExpectDigests(OneCallDigests(PatternBytes(0, 2 * CHUNK_BYTES)), fixture.Texts(), "cancelled run");
    EXPECT_TRUE(FileIsClosed(path));
}

namespace {

// How many runs a user's Cancel by real input is given before a row fails.
constexpr int INPUT_TRIES = 3;
// How soon after the click or the key the dialog must have taken the Cancel.
constexpr DWORD CANCEL_LANDS_MS = 200;

HWND RunningProgressDialog()
{
    HWND dialog = std::atomic_ref<HWND>(g_hashJob.dialogWindow).load();
    return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
}

// The user's Cancel, given through the input queue from a thread of its own once the
// progress dialog shows: a click on キャンセル or the Esc key, `delayMs` after the dialog
// appeared.
struct UserCancel {
    const char* name;
    bool byMouse;
    DWORD delayMs;
};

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
        Sleep(self->cancel_.delayMs);
        self->given_ = self->cancel_.byMouse ? ClickMiddleOf(GetDlgItem(dialog, IDCANCEL)) : PressKeyIn(dialog, VK_ESCAPE);
        if (!self->given_)
            return 0;
        const DWORD givenAt = GetTickCount();
        while (GetTickCount() - givenAt < LANDING_WATCH_MS) {
            if (LoadJobFlag(&g_hashJob.cancelRequested)) {
                self->landedMs_ = GetTickCount() - givenAt;
                break;
            }
            if (LoadJobFlag(&g_hashJob.finished))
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
// must still let it through. (It did not while the worker posted a report for every chunk:
// posted messages come out of the queue before input.) On one processor the worker reads
// and feeds every context itself, with the sha-extensions tier's fused pass all three at
// once, and the window thread shares that processor with it.
TEST_F(RunnerTest, CancelByMouseOrEscapeStopsAFastRun)
{
    // Written out and so in the cache: a sparse file of holes reads too slowly to show the
    // fault.
    constexpr uint64_t SIZE = 1024 * uint64_t(CHUNK_BYTES);
    const std::wstring path = folder.WritePatternFile(L"large.bin", SIZE);

    const UserCancel cancels[] = {
        {"click at once", true, 20},
        {"click after 300 ms", true, 300},
        {"Esc at once", false, 20},
        {"Esc after 300 ms", false, 300},
    };
    const HandOff chosen = HandOffInUse();
    const uint32_t processors = ProcessorCountAtStart();
    const struct {
        const char* name;
        std::function<void()> putInForce;
    } handOffs[] = {
        {"the program's hand-off", [] {}},
        {"events", [] { UseHandOff(HandOff::Events); }},
        {"two processors", [] { UseProcessorCount(2); }},
        {"one processor", [] { UseProcessorCount(1); }},
    };
    for (const auto& handOff : handOffs) {
        handOff.putInForce();
        for (const UserCancel& cancel : cancels) {
            SCOPED_TRACE(std::string(handOff.name) + ", " + cancel.name);
            // Other tests' windows share the display and can take a click or a key now
            // and then, so a row has INPUT_TRIES runs to be cancelled in. A starved queue
            // misses every one: before the dialog drew on a timer, no run was cancelled.
            bool cancelled = false;
            int given = 0;
            std::string landings;
            for (int attempt = 1; attempt <= INPUT_TRIES && !cancelled; ++attempt) {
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
            EXPECT_TRUE(cancelled) << "no run of " << INPUT_TRIES << " was cancelled within " << CANCEL_LANDS_MS
                                   << " ms (the input was given in " << given << "; it landed after" << landings
                                   << "; the fused pass " << (FusedPassInUse() ? "on" : "off") << ")";
        }
        UseProcessorCount(processors);
        UseHandOff(chosen);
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
            EXPECT_TRUE(WaitUntil([] { return LoadJobFlag(&g_hashJob.cancelRequested) == 1; }))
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

namespace {

// Asks `window` for WM_NULL every 100 ms from a thread of its own, and keeps the longest
// wait for an answer (a second and more: the window did not answer).
class AnswerWatch {
public:
    explicit AnswerWatch(HWND window) : window_(window)
    {
        thread_ = HANDLE(_beginthreadex(nullptr, 0, Watch, this, 0, nullptr));
    }
    ~AnswerWatch() { Stop(); }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // Stops asking; the longest wait in milliseconds.
    DWORD Stop()
    {
        if (thread_) {
            stop_ = true;
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        return longestMs_;
    }

private:
    static unsigned __stdcall Watch(void* argument)
    {
        auto* self = static_cast<AnswerWatch*>(argument);
        while (!self->stop_) {
            DWORD start = GetTickCount();
            DWORD_PTR answer = 0;
            if (!SendMessageTimeoutW(self->window_, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer))
                self->longestMs_ = std::max<DWORD>(self->longestMs_, 1000);
            self->longestMs_ = std::max<DWORD>(self->longestMs_, GetTickCount() - start);
            Sleep(100);
        }
        return 0;
    }

    HWND window_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    DWORD longestMs_ = 0;
};

}  // namespace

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
    DWORD longestWaitMs;
    {
        AnswerWatch watch(owner);
        result = RunHashJob(&fixture.request);
        endedAt = GetTickCount();
        longestWaitMs = watch.Stop();
    }
    user.join();
    CloseHandle(pipeRead);
    CloseHandle(pipeWrite);

    EXPECT_LT(longestWaitMs, 1000u) << "the window did not answer WM_NULL within a second while the read blocked";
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
        EXPECT_TRUE(WaitUntil([] { return LoadJobFlag(&g_hashJob.cancelRequested) == 1; }));
        cancelled = true;
        Sleep(300);  // the read goes on after the dialog has closed
    });
    int32_t result;
    DWORD longestWaitMs;
    {
        AnswerWatch watch(owner);
        result = RunHashJob(&fixture.request);
        longestWaitMs = watch.Stop();
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fixture.request.aborted, 1);
    EXPECT_EQ(fixture.request.errorCode, 0u);
    EXPECT_LT(longestWaitMs, 1000u);
    EXPECT_TRUE(FileIsClosed(path));
}

// Another process may send the progress dialog WM_INITDIALOG again, with the job's
// address, while the worker reads. The dialog takes it once in its life: no second worker
// starts on the one job, and the digests are those of the file.
TEST_F(RunnerTest, ASecondInitDialogStartsNoSecondWorker)
{
    std::wstring path = folder.WritePatternFile(L"init-again.bin", 4 * CHUNK_BYTES);
    RequestFixture fixture(path, owner);
    g_workersStarted = 0;
    WorkerThreadStarter kept = g_startWorkerThread;
    g_startWorkerThread = CountingWorkerStart;
    int32_t result;
    ReadSeam reads([&](int readNumber) {
        if (readNumber == 2)
            SendMessageW(g_hashJob.dialogWindow, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&g_hashJob));
    });
    result = RunHashJob(&fixture.request);
    g_startWorkerThread = kept;
    EXPECT_NE(result, 0);
    EXPECT_EQ(g_workersStarted, 1) << "one worker for the one job";
    EXPECT_EQ(reads.Reads(), 5) << "four chunks and the read that finds the end, once each";
    ExpectDigests(OneCallDigests(PatternBytes(0, 4 * CHUNK_BYTES)), fixture.Texts(), "4 MiB");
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

// The caption is the last component of the path as written, cut to fit its buffer.
TEST(ProgressCaptionTest, CaptionIsTheLastComponentOfThePath)
{
    const std::wstring longName(300, L'n');
    struct Row {
        std::wstring path;
        std::wstring caption;
    };
    const Row rows[] = {
        {L"C:\\data\\disc.iso", L"disc.iso"},
        {L"C:disc.iso", L"disc.iso"},
        {L"D:/mixed\\sep/name", L"name"},
        {L"archive.tar.gz", L"archive.tar.gz"},
        {L"\\\\server\\share\\f.txt", L"f.txt"},
        {L"C:\\folder\\", L""},
        {L"C:\\a\\file.txt:stream", L"file.txt:stream"},
        {L"C:\\" + longName, longName.substr(0, PROGRESS_TEXT_CHARS - 1)},
    };
    for (const Row& row : rows) {
        wmemset(g_progressText, L'#', PROGRESS_TEXT_CHARS);
        EXPECT_EQ(SetCaptionFromPath(row.path.c_str()), 0);
        EXPECT_EQ(std::wstring(g_progressText), row.caption) << "path of " << row.path.size() << " characters";
    }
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
        LabelWatch watch([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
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
    ExpectDigests({L"e191ca7618adb4a653644b41d83b599d", L"971ffec4b8cb738fbfcb560a56bf2fa0b07cfbd7",
                   L"05ee371c4c085f8f5447c8018cd0acb7200f44bd68cc3aeeab79c0a2da0eab67"}, fixture.Texts(), "4 GiB + 65537 zero bytes");
}

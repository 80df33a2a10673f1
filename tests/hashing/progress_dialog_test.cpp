// The progress dialog of a chunked run, through the runner as the program runs it: the bar,
// the percentage label, the caption and the typeface it shows, the taskbar progress, what
// it redraws, and a second WM_INITDIALOG.
#include "hashing/progress_dialog.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <process.h>
#include <shobjidl.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/system_version.h"
#include "hashing/job_runner.h"
#include "res/resource_ids.h"
#include "tests/support/older_system.h"
#include "tests/support/read_seam.h"
#include "tests/support/reference_digests.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_messages.h"

namespace {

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

// The dialog draws the count on its timer and only what has changed, and the worker may
// read on before a tick has drawn its last chunk. Installed with a LabelWatch that calls
// OnLabelSet, this makes each read after the first wait until the label has been set
// again, so that every chunk is drawn with a count of its own.
class ReadAfterEachDraw {
public:
    ReadAfterEachDraw() : drawn_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        reads_.Script([this](int readNumber) {
            if (readNumber == 1)
                ResetEvent(drawn_);  // drawn before the loop began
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

class ProgressDialogTest : public RunFixture {};

}  // namespace

// A 3 MiB file: the bar and label step 170/33%, 341/66%, 512/100%, the caption is the file
// name, the taskbar progress is held, and the dialog closes by itself. The worker waits
// before each further read until the label has been drawn, so every step is seen.
TEST_F(ProgressDialogTest, ThreeMiBFileStepsTheBarAndClosesByItself)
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
    ExpectSameDigests(OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)), fixture.Texts(), "3 MiB");
    EXPECT_TRUE(FileIsClosed(path));
}

// The taskbar list object: HrInit comes first, before any other call on it. When HrInit
// fails, or the object cannot be created (Windows XP has no ITaskbarList3), the dialog
// releases what it got and the run goes on without taskbar progress, to the same digests.
TEST_F(ProgressDialogTest, TaskbarListIsInitialisedFirstOrLetGo)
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
        ExpectSameDigests(OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)), fixture.Texts(), row.name);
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

// A worker that first sets counts of its own, each drawn at once by a progress
// notification that it sends and so waits for, and then runs the real read loop from the
// start.
const uint64_t SCRIPTED_COUNTS[] = {1000, 2000, 4096, 20972};

unsigned __stdcall NotifyScriptedCountsThenRead(void* argument)
{
    auto* job = static_cast<HashJob*>(argument);
    for (uint64_t count : SCRIPTED_COUNTS) {
        StoreShared(&job->bytesDone, count);
        SendMessageW(job->dialogWindow, WM_COMMAND, WPARAM(job->progressBarId), 0);
    }
    StoreShared(&job->bytesDone, uint64_t(0));
    return HashThreadProc(job);
}

HANDLE StartScriptedWorker(HashJob* job, unsigned* threadId)
{
    return HANDLE(_beginthreadex(nullptr, 0, NotifyScriptedCountsThenRead, job, 0, threadId));
}

}  // namespace

// Holds the dialog's timer off while it lives, so that only the test's own notifications
// (and the drawing at the end) draw.
class TimerHeldOff {
public:
    TimerHeldOff() { g_progressRedrawMs = USER_TIMER_MAXIMUM; }
    ~TimerHeldOff() { g_progressRedrawMs = PROGRESS_REDRAW_MS; }
};

// The dialog draws far more often than a large file moves the bar or the percentage, and
// redraws only what has changed. Of 2 MiB, 1000 bytes draw the first state (0, "0%"),
// 2000 change nothing, 4096 move the bar (and the taskbar) alone, 20972 both; with the
// timer held off, the real read's two chunks are drawn as the dialog closes.
TEST_F(ProgressDialogTest, NotificationsRedrawOnlyWhatTheyChange)
{
    std::wstring path = folder.WritePatternFile(L"notified.bin", 2 * CHUNK_BYTES);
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
    ExpectSameDigests(OneCallDigests(PatternBytes(0, 2 * CHUNK_BYTES)), fixture.Texts(), "2 MiB");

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
TEST_F(ProgressDialogTest, FinishedRunEndsDrawnAtTheWholeFile)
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
TEST_F(ProgressDialogTest, BeforeVistaTheDialogKeepsItsTemplateTypeface)
{
    DWORD exitCode = RunCopyAsWindowsXp(folder, L"progress_dialog_test_winxp.exe",
                                        L"ProgressDialogTest.ThreeMiBFileStepsTheBarAndClosesByItself");
    EXPECT_EQ(exitCode, 0u) << "the 3 MiB run failed on the Windows XP branch (its output is above)";
}

// Another process may send the progress dialog WM_INITDIALOG again, with the job's
// address, while the worker reads. The dialog takes it once in its life: no second worker
// starts on the one job, and the digests are those of the file.
TEST_F(ProgressDialogTest, ASecondInitDialogStartsNoSecondWorker)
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
    ExpectSameDigests(OneCallDigests(PatternBytes(0, 4 * CHUNK_BYTES)), fixture.Texts(), "4 MiB");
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
        SetCaptionFromPath(row.path.c_str());
        EXPECT_EQ(std::wstring(g_progressText), row.caption) << "path of " << row.path.size() << " characters";
    }
}

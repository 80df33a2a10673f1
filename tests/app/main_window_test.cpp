// The real main window from the real template, driven with messages as the system and
// other processes send them: forwarded command lines, drops, the end of a session,
// closing, and files that arrive while a run is in progress or the open dialog is up.
// Closing and ending the session during a run are rows of run_faults_test.
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/main_window_class.h"
#include "app/system_version.h"
#include "app/window_proc.h"
#include "hashing/job_runner.h"
#include "hashing/progress_dialog.h"
#include "res/resource_ids.h"
#include "tests/support/dialog_finder.h"
#include "tests/support/malloc_spy.h"
#include "tests/support/older_system.h"
#include "tests/support/reference_digests.h"
#include "tests/support/read_seam.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        instance = GetModuleHandleW(nullptr);
        // A fresh class each time: the teardown deletes the brush the class was made with.
        UnregisterClassW(MAIN_WINDOW_CLASS, instance);
        ASSERT_NE(RegisterMainClass(instance), 0);
        g_workersStarted = 0;
        g_startWorkerThread = CountingWorkerStart;
    }
    void TearDown() override
    {
        if (window && IsWindow(window))
            DestroyWindow(window);
        QuitIsQueued();
    }
    void Open()
    {
        window = CreateMainWindow(instance, SW_SHOWNORMAL);
        ASSERT_NE(window, nullptr);
    }
    // Runs `during` on the worker thread just before the second read of a chunked run:
    // the moment another process's message would arrive while the progress dialog is up.
    void DuringTheSecondRead(std::function<void()> during)
    {
        reads.Script([during](int readNumber) {
            if (readNumber == 2)
                during();
        });
    }

    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    TempFolder folder;
    ReadSeam reads;
};

}  // namespace

// The window is the template's: its class, its frame, centred, its version label, and
// the typeface the system version calls for (read back from a control's font).
TEST_F(MainWindowTest, WindowComesFromTheTemplateWithClassFontAndVersion)
{
    Open();
    // The older-system run of this test (below) says which version it must see.
    if (const char* expectedMajor = getenv("SUMBRIGHT_EXPECT_MAJOR_VERSION")) {
        ASSERT_EQ(SystemMajorVersion(), DWORD(atoi(expectedMajor)));
    }
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    EXPECT_STREQ(className, MAIN_WINDOW_CLASS);
    EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), ULONG_PTR(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(GetClassLongPtrW(window, GCL_CBWNDEXTRA), ULONG_PTR(DLGWINDOWEXTRA));
    EXPECT_NE(GetClassLongPtrW(window, GCLP_HICON), 0u) << "the class icon is the program's";
    LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_EQ(ControlText(window, IDC_VERSION), L"1.1.1");

    RECT frame;
    GetWindowRect(window, &frame);
    int screenCentre = GetSystemMetrics(SM_CXSCREEN) / 2;
    EXPECT_NEAR((frame.left + frame.right) / 2, screenCentre, 2) << "DS_CENTER";

    HFONT font = HFONT(SendDlgItemMessageW(window, IDC_OPEN, WM_GETFONT, 0, 0));
    LOGFONTW description = {};
    ASSERT_TRUE(font && GetObjectW(font, sizeof(description), &description));
    const wchar_t* face = SystemMajorVersion() >= FIRST_SEGOE_UI_MAJOR_VERSION ? L"Segoe UI" : L"MS UI Gothic";
    EXPECT_STREQ(description.lfFaceName, face);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(description.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72)) << "9 points";
    ReleaseDC(nullptr, screen);
}

// The same test in a copy of this program for which Wine reports Windows XP.
TEST_F(MainWindowTest, BeforeVistaTheWindowKeepsItsTemplateTypeface)
{
    DWORD exitCode = RunCopyAsWindowsXp(folder, L"main_window_test_winxp.exe",
                                        L"MainWindowTest.WindowComesFromTheTemplate*");
    EXPECT_EQ(exitCode, 0u) << "the window test failed on the Windows XP branch (its output is above)";
}

TEST(VersionLabelTest, ShowsTwoOrThreeNumbers)
{
    // Two 16-bit version numbers in one 32-bit word, the first in the high half.
    auto Pair = [](DWORD high, DWORD low) { return (high << 16) | low; };
    struct Row {
        DWORD ms, ls;
        const wchar_t* label;
    };
    const Row rows[] = {
        {Pair(1, 1), Pair(1, 5), L"1.1.1"},
        {Pair(2, 0), Pair(0, 7), L"2.0"},
        {Pair(10, 2), Pair(3, 0), L"10.2.3"},
        {Pair(65535, 65535), Pair(65535, 0), L"65535.65535.65535"},
    };
    for (const Row& row : rows) {
        VS_FIXEDFILEINFO info = {};
        info.dwProductVersionMS = row.ms;
        info.dwProductVersionLS = row.ls;
        wchar_t text[64];
        FormatProductVersion(text, &info);
        EXPECT_STREQ(text, row.label);
    }
}

// The window can be found by its class from its creation on, before the start event has
// wired the request to the buffers. A file forwarded or dropped then is not taken (the
// drop is still ended), as commands are not; the window stays as it was and works on.
TEST_F(MainWindowTest, FilesArrivingBeforeTheStartEventAreNotTaken)
{
    const std::wstring file = folder.WritePatternFile(L"early.bin", 700);
    g_request = {};  // as in a fresh process: nothing wired yet
    window = CreateDialogParamW(instance, L"SUMBRIGHT", nullptr, nullptr, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(RequestIsWired());

    SendCommandLine(window, SecondStartLine(file));
    HDROP drop = MakeDrop({file});
    SendMessageW(window, WM_DROPFILES, WPARAM(drop), 0);
    EXPECT_EQ(GlobalFlags(drop), UINT(GMEM_INVALID_HANDLE)) << "the drop was not ended";
    EXPECT_EQ(g_workersStarted, 0);
    EXPECT_EQ(ControlText(window, IDC_PATH), L"");
    EXPECT_EQ(ControlText(window, IDC_STATUS), L"");

    // Once wired, the same window takes files.
    WireHashRequest(instance, window);
    SendCommandLine(window, SecondStartLine(file));
    EXPECT_EQ(ControlText(window, IDC_PATH), file);
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 700)).md5);
}

// Forwarded command lines: only tag 468 with data counts, read within its byte count.
TEST_F(MainWindowTest, ForwardedCommandLinesAreTakenOnlyWithTheirTagAndData)
{
    Open();
    std::wstring file = folder.WritePatternFile(L"forwarded.bin", 3000);
    std::wstring other = folder.WritePatternFile(L"other.bin", 10);
    const std::wstring expected = OneCallDigests(PatternBytes(0, 3000)).md5;

    struct Row {
        const char* name;
        ULONG_PTR tag;
        bool withData;
        int byteCountChange;  // added to 2 x length + 2
        bool processed;
    };
    const Row rows[] = {
        {"tag 467", 467, true, 0, false},
        {"tag 469", 469, true, 0, false},
        {"null data", 468, false, 0, false},
        {"odd byte count", 468, true, 1, true},
        {"count without the terminator", 468, true, -2, true},
        {"tag 468", 468, true, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(SendCommandLine(window, SecondStartLine(other)), 0);
        ASSERT_EQ(ControlText(window, IDC_PATH), other);
        std::wstring line = SecondStartLine(file);
        COPYDATASTRUCT copy = {};
        copy.dwData = row.tag;
        copy.cbData = DWORD(int(line.size() * 2 + 2) + row.byteCountChange);
        copy.lpData = row.withData ? const_cast<wchar_t*>(line.c_str()) : nullptr;
        EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), row.processed ? file : other);
        if (row.processed) {
            EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), expected);
            EXPECT_EQ(ControlText(window, IDC_STATUS), L"3,000 バイト");
        }
    }
    // Without a COPYDATASTRUCT at all, and with a zero byte count.
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), 0);
    COPYDATASTRUCT empty = {COPYDATA_COMMANDLINE, 0, const_cast<wchar_t*>(L"x")};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 0);
    EXPECT_EQ(ControlText(window, IDC_PATH), file);
}

// A drop processes its first file only, with wide names or ANSI ones; folders, an empty
// drop and a path too long for the buffer change nothing.
TEST_F(MainWindowTest, DropProcessesTheFirstFileOnly)
{
    Open();
    std::wstring first = folder.WritePatternFile(L"first.bin", 100);
    std::wstring second = folder.WritePatternFile(L"second.bin", 200);
    std::wstring third = folder.WritePatternFile(L"third.bin", 300);

    // A drop with ANSI names, as older programs post it, is taken and ended as a wide one.
    char ansiSecond[PATH_CHARS] = {};
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, second.c_str(), -1, ansiSecond, PATH_CHARS, nullptr, nullptr), 0);
    HDROP ansiDrop = MakeAnsiDrop({ansiSecond, "C:\\other.bin"});
    SendMessageW(window, WM_DROPFILES, WPARAM(ansiDrop), 0);
    EXPECT_EQ(ControlText(window, IDC_PATH), second) << "ANSI drop";
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 200)).md5) << "ANSI drop";
    EXPECT_EQ(GlobalFlags(ansiDrop), UINT(GMEM_INVALID_HANDLE)) << "the ANSI drop was not ended";

    SendMessageW(window, WM_DROPFILES, WPARAM(MakeDrop({first, second, third})), 0);
    EXPECT_EQ(ControlText(window, IDC_PATH), first);
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 100)).md5);

    const std::wstring tooLong = folder.Path() + L"\\" + std::wstring(300, L'x');
    const struct {
        const char* name;
        std::vector<std::wstring> paths;
    } unchanged[] = {{"a folder", {folder.Path()}}, {"no files", {}}, {"a path of 300 characters", {tooLong}}};
    for (const auto& row : unchanged) {
        SendMessageW(window, WM_DROPFILES, WPARAM(MakeDrop(row.paths)), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), first) << row.name;
        EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 100)).md5) << row.name;
    }
}

// Large drops and paths at the path buffer's size: only the first file counts, a first
// path that does not fit is not cut to one that would, and every drop is ended.
TEST_F(MainWindowTest, HundredFileDropsAndPathsAtTheBufferSize)
{
    Open();
    const size_t nameChars = PATH_CHARS - 1 - (folder.Path().size() + 1);
    const std::wstring longest = folder.WritePatternFile(std::wstring(nameChars - 4, L'n') + L".bin", 259);
    ASSERT_EQ(longest.size(), size_t(PATH_CHARS - 1));
    std::vector<std::wstring> others;
    for (int i = 0; i < 99; ++i)
        others.push_back(folder.WritePatternFile(L"other-" + std::to_wstring(i) + L".bin", 10 + i));
    const std::wstring first = folder.WritePatternFile(L"first.bin", 1000);
    auto hundred = [&](const std::wstring& firstPath) {
        std::vector<std::wstring> paths = {firstPath};
        paths.insert(paths.end(), others.begin(), others.end());
        return paths;
    };
    struct Row {
        const char* name;
        std::vector<std::wstring> paths;
        std::wstring shown;  // the path on screen afterwards
        size_t size;         // and the pattern file's size
    };
    const Row rows[] = {
        {"100 files", hundred(first), first, 1000},
        {"100 files, the first a folder", hundred(folder.Path()), first, 1000},
        {"100 files, the first missing", hundred(folder.File(L"missing.bin")), first, 1000},
        {"100 files, the first of 260 characters", hundred(longest + L"x"), first, 1000},
        {"a path of 260 characters that starts with one of 259", {longest + L"x"}, first, 1000},
        {"a path of 1000 characters that starts with one of 259", {longest + std::wstring(741, L'x')}, first, 1000},
        {"a path of 259 characters", {longest}, longest, 259},
        {"100 files again", hundred(first), first, 1000},
        {"100 files, the first of 259 characters", hundred(longest), longest, 259},
    };
    for (const Row& row : rows) {
        HDROP drop = MakeDrop(row.paths);
        SendMessageW(window, WM_DROPFILES, WPARAM(drop), 0);
        EXPECT_EQ(ControlText(window, IDC_PATH), row.shown) << row.name;
        EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, row.size)).md5) << row.name;
        EXPECT_EQ(GlobalFlags(drop), UINT(GMEM_INVALID_HANDLE)) << row.name << ": the drop was not ended";
    }
}

// The end of a session tears down once; a cancelled one changes nothing; the window's
// later destruction only ends the loop.
TEST_F(MainWindowTest, EndSessionTearsDownExactlyOnce)
{
    CountingSpy spy;
    SpyGuard guard(&spy);
    ASSERT_TRUE(guard.Registered());
    Open();
    int freesBefore = spy.frees;

    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE) << "the logoff is allowed";
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, 0), 0);
    EXPECT_EQ(spy.frees, freesBefore) << "a cancelled logoff releases nothing";
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, 0), 0);
    EXPECT_EQ(spy.frees - freesBefore, 9) << "the nine buffers, once";
    int exitCode = -1;
    EXPECT_FALSE(QuitIsQueued(&exitCode)) << "an ending session posts no quit";

    // Messages that would reach the buffers find them gone and do nothing.
    EXPECT_EQ(SendCommandLine(window, SecondStartLine(folder.WritePatternFile(L"late.bin", 5))), 0);
    DestroyWindow(window);
    EXPECT_EQ(spy.frees - freesBefore, 9) << "no second teardown";
    EXPECT_TRUE(QuitIsQueued(&exitCode));
    EXPECT_EQ(exitCode, 0);
}

// Closing destroys the window and ends the loop with 0; the registered message and
// WM_KEYDOWN are answered 0.
TEST_F(MainWindowTest, CloseEndsTheLoopWithZero)
{
    Open();
    EXPECT_EQ(SendMessageW(window, RegisterWindowMessageW(L"SUMBRIGHTMSG"), 1, 2), 0);
    EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, VK_RETURN, 0), 0);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    int exitCode = -1;
    EXPECT_TRUE(QuitIsQueued(&exitCode));
    EXPECT_EQ(exitCode, 0);
}

// A buffer that cannot be allocated refuses the window, and what was allocated is
// given back.
TEST_F(MainWindowTest, WindowIsRefusedWhenABufferCannotBeAllocated)
{
    for (int failing : {0, 4, 8}) {
        CountingSpy spy;
        int bufferIndex = 0;
        spy.shouldFail = [&](SIZE_T bytes, int) {
            bool isBuffer = bytes == 520 || bytes == 512;
            return isBuffer && bufferIndex++ == failing;
        };
        {
            SpyGuard guard(&spy);
            ASSERT_TRUE(guard.Registered());
            EXPECT_EQ(CreateMainWindow(instance, SW_SHOWNORMAL), nullptr) << "buffer " << failing;
        }
        EXPECT_TRUE(spy.live.empty()) << "buffer " << failing << ": a block was not released";
    }
}

// Files forwarded while a run is in progress never start a second run: the latest is
// kept and processed once the run has ended.
TEST_F(MainWindowTest, FilesArrivingDuringARunWaitAndOnlyTheLatestFollows)
{
    Open();
    std::wstring running = folder.WritePatternFile(L"running.bin", 3 * CHUNK_BYTES);
    std::wstring skipped = folder.WritePatternFile(L"skipped.bin", 2 * CHUNK_BYTES);
    std::wstring latest = folder.WritePatternFile(L"latest.bin", 2 * CHUNK_BYTES + 1);
    std::wstring runningPathDuringRun;
    DuringTheSecondRead([&] {
        SendCommandLine(window, SecondStartLine(skipped));
        SendMessageW(window, WM_DROPFILES, WPARAM(MakeDrop({latest})), 0);
        runningPathDuringRun = g_buffers.path;
    });
    SendCommandLine(window, SecondStartLine(running));
    EXPECT_EQ(runningPathDuringRun, running) << "the running job's path stays as it was";
    EXPECT_EQ(g_workersStarted, 2) << "the running file and the latest one, never the skipped one";
    EXPECT_EQ(ControlText(window, IDC_PATH), latest);
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 2 * CHUNK_BYTES + 1)).md5);
    // The running file's digest became the previous value when the latest began.
    EXPECT_EQ(std::wstring(g_buffers.previousMd5), OneCallDigests(PatternBytes(0, 3 * CHUNK_BYTES)).md5);
}

// A file forwarded while the open dialog is up waits for the dialog: it is processed
// once the dialog has closed (here by Cancel), not inside the dialog's modal loop.
TEST_F(MainWindowTest, FileArrivingWhileTheOpenDialogIsUpFollowsIt)
{
    Open();
    std::wstring forwarded = folder.WritePatternFile(L"during-open.bin", 4321);
    DWORD windowThread = GetCurrentThreadId();
    std::wstring pathWhileDialogUp = L"(not seen)";
    std::thread user([&] {
        HWND dialog = nullptr;
        for (int tries = 0; tries < 500 && !dialog; ++tries) {
            dialog = FindDialog({.threadId = windowThread});
            Sleep(20);
        }
        if (!dialog)
            return;
        SendCommandLine(window, SecondStartLine(forwarded));
        pathWhileDialogUp = ControlText(window, IDC_PATH);
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    SendMessageW(window, WM_COMMAND, IDC_OPEN, 0);
    user.join();
    EXPECT_EQ(pathWhileDialogUp, L"") << "nothing was processed while the dialog was up";
    EXPECT_EQ(ControlText(window, IDC_PATH), forwarded);
    EXPECT_EQ(ControlText(window, IDC_STATUS), L"4,321 バイト");
}

// A shell link that stands in for the system's while a test has it registered: it
// resolves to `target`, and while it loads and resolves it runs what a single-threaded
// apartment may run in the middle of a COM call, messages sent to the window thread.
struct ArrivalsDuringResolve {
    std::wstring target;
    std::function<void()> duringLoad;
    std::function<void()> duringResolve;
};

class InterruptedShellLink final : public IShellLinkW, public IPersistFile {
public:
    explicit InterruptedShellLink(ArrivalsDuringResolve* script) : script_(script) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IShellLinkW)
            *object = static_cast<IShellLinkW*>(this);
        else if (iid == IID_IPersistFile || iid == IID_IPersist)
            *object = static_cast<IPersistFile*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = --references_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, DWORD) override
    {
        script_->duringLoad();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override
    {
        script_->duringResolve();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int chars, WIN32_FIND_DATAW*, DWORD) override
    {
        lstrcpynW(file, script_->target.c_str(), chars);
        return S_OK;
    }
    // No item list: the target's length is judged by GetPath alone.
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* item) override
    {
        *item = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override
    {
        *id = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR) override { return E_NOTIMPL; }

private:
    ArrivalsDuringResolve* script_;
    LONG references_ = 0;
};

class InterruptedShellLinkFactory : public IClassFactory {
public:
    explicit InterruptedShellLinkFactory(ArrivalsDuringResolve* script) : script_(script) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* link = new InterruptedShellLink(script_);
        link->AddRef();
        HRESULT result = link->QueryInterface(iid, object);
        link->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ArrivalsDuringResolve* script_;
};

// The window thread is a single-threaded apartment, which may dispatch messages sent to
// it while one of its COM calls waits: here, while the shortcut of the run is loaded and
// resolved. Files that arrive then are held as files arriving during any other part of a
// run: only the latest follows, once the shortcut's target has been hashed.
TEST_F(MainWindowTest, FilesArrivingWhileAShortcutIsResolvedWait)
{
    Open();
    const std::wstring target = folder.WritePatternFile(L"target.bin", 3000);
    const std::wstring skipped = folder.WritePatternFile(L"skipped.bin", 20);
    const std::wstring latest = folder.WritePatternFile(L"latest.bin", 4321);
    // A real shortcut file, so that it passes the look at its parts; the stand-in object
    // below then loads and resolves it.
    const std::wstring link = folder.File(L"stand-in.lnk");
    ASSERT_TRUE(SUCCEEDED(SaveShortcut(link, target)));
    std::vector<std::wstring> pathsSeen;
    ArrivalsDuringResolve script;
    script.target = target;
    script.duringLoad = [&] {
        SendCommandLine(window, SecondStartLine(skipped));
        pathsSeen.push_back(g_buffers.path);
    };
    script.duringResolve = [&] {
        SendMessageW(window, WM_DROPFILES, WPARAM(MakeDrop({latest})), 0);
        pathsSeen.push_back(g_buffers.path);
    };
    InterruptedShellLinkFactory factory(&script);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ShellLink, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    SendCommandLine(window, SecondStartLine(link));
    CoRevokeClassObject(cookie);

    EXPECT_EQ(pathsSeen, (std::vector<std::wstring>{link, link})) << "the run's path stays in the path buffer";
    EXPECT_EQ(ControlText(window, IDC_PATH), latest) << "the latest arrival followed the run";
    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, 4321)).md5);
    EXPECT_EQ(std::wstring(g_buffers.previousMd5), OneCallDigests(PatternBytes(0, 3000)).md5)
        << "the shortcut's target was hashed first, in full";
}

// The accelerator table as the message loop uses it: Ctrl+Shift+1 recalls the previous
// MD5 even though its button is disabled, Ctrl+1 then compares it.
TEST_F(MainWindowTest, AcceleratorsReachTheCommands)
{
    Open();
    ASSERT_NE(g_accelerators, nullptr);
    std::wstring first = folder.WritePatternFile(L"accel-first.bin", 10);
    std::wstring second = folder.WritePatternFile(L"accel-second.bin", 20);
    SendCommandLine(window, SecondStartLine(first));
    SendCommandLine(window, SecondStartLine(second));

    auto pressWith = [&](std::vector<int> modifiers, WPARAM key) {
        BYTE keys[256] = {};
        for (int modifier : modifiers)
            keys[modifier] = 0x80;
        SetKeyboardState(keys);
        MSG message = {window, WM_KEYDOWN, key, 1, GetTickCount(), {}};
        int translated = TranslateAcceleratorW(window, g_accelerators, &message);
        BYTE released[256] = {};
        SetKeyboardState(released);
        return translated;
    };
    // The first file's MD5 is the previous value; the recall button may still be greyed.
    EnableWindow(GetDlgItem(window, IDC_MD5_RECALL), FALSE);
    EXPECT_NE(pressWith({VK_CONTROL, VK_SHIFT}, '1'), 0);
    EXPECT_EQ(ControlText(window, IDC_MD5_EXPECTED), OneCallDigests(PatternBytes(0, 10)).md5);
    EXPECT_NE(pressWith({VK_CONTROL}, '1'), 0);
    EXPECT_EQ(ControlText(window, IDC_MD5_VERDICT), L"NG") << "the first file's MD5 against the second's";
    EXPECT_EQ(pressWith({VK_CONTROL}, VK_NUMPAD1), 0) << "the keypad's digits are not in the table";
}

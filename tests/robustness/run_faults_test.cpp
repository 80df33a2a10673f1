// Faults inside a chunked run, on the real main window: the file changed under the run by
// another program, a read that fails after some chunks, a worker or a progress dialog
// that cannot start, a read buffer that cannot be had, and the window closed or the
// session ended during the run (once, twice, together, or followed by a file arriving) or while
// the open dialog is up. Task blocks that are released stay in quarantine, filled with a
// poison byte: a write after the release shows as a changed byte, a read as a poisoned
// text.
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/main_window_class.h"
#include "app/window_proc.h"
#include "hashing/job_runner.h"
#include "hashing/progress_dialog.h"
#include "res/resource_ids.h"
#include "tests/support/dialog_finder.h"
#include "tests/support/malloc_spy.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/read_seam.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

constexpr uint64_t MIB = CHUNK_BYTES;

// ---- Released blocks in quarantine ----

constexpr uint8_t POISON = 0xDB;

// Counts the task allocator's blocks; the nine buffers of a window and every read buffer
// are kept when released, filled with the poison byte, instead of being given back.
class QuarantineSpy : public CountingSpy {
public:
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) override
    {
        pending_ = bytes;
        return CountingSpy::PreAlloc(bytes);
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override
    {
        void* block = CountingSpy::PostAlloc(actual);
        if (block)
            sizes_[block] = pending_;
        return block;
    }
    // A kept block is handed on as null, which frees nothing.
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL spyed) override
    {
        void* block = CountingSpy::PreFree(request, spyed);
        auto found = block ? sizes_.find(block) : sizes_.end();
        if (found == sizes_.end())
            return block;
        SIZE_T bytes = found->second;
        sizes_.erase(found);
        if (!watched_.count(block) && bytes < CHUNK_BYTES)
            return block;
        memset(block, POISON, bytes);
        kept_[block] = bytes;
        return nullptr;
    }
    void Watch(const std::vector<void*>& blocks) { watched_.insert(blocks.begin(), blocks.end()); }
    // The kept blocks that were written to after their release.
    int WrittenAfterRelease() const
    {
        int written = 0;
        for (const auto& [block, bytes] : kept_) {
            const auto* data = static_cast<const uint8_t*>(block);
            written += std::find_if(data, data + bytes, [](uint8_t b) { return b != POISON; }) != data + bytes;
        }
        return written;
    }
    // Releases of `block` since the `since`-th release of all.
    int TimesReleased(void* block, size_t since) const
    {
        return int(std::count(freedInOrder.begin() + std::min(since, freedInOrder.size()), freedInOrder.end(), block));
    }

private:
    SIZE_T pending_ = 0;
    std::map<void*, SIZE_T> sizes_;
    std::map<void*, SIZE_T> kept_;
    std::set<void*> watched_;
};

// One spy for the whole program, registered before the first window and never revoked:
// the allocator keeps a revoked spy while blocks it saw are still out (the open dialog
// leaves some), so the spy has to outlive them all.
QuarantineSpy& Spy()
{
    static QuarantineSpy* spy = [] {
        auto* made = new QuarantineSpy;
        if (FAILED(CoRegisterMallocSpy(made)))
            ADD_FAILURE() << "the allocator spy could not be registered";
        return made;
    }();
    return *spy;
}

// ---- Seams ----

// Refuses the creation of windows of one class on this thread while it is installed.
std::wstring g_refusedClass;
LRESULT CALLBACK RefuseCreation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        wchar_t name[64] = {};
        GetClassNameW(HWND(wParam), name, 64);
        if (g_refusedClass == name)
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The host's programs are not bound by the share modes the runner opens its file with:
// under Wine they can cut, grow or delete the file while it is read. Empty where there
// is no host to ask.
std::string HostPath(const std::wstring& path)
{
    using Convert = char*(__cdecl*)(LPCWSTR);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert ? convert(path.c_str()) : nullptr;
    std::string hostPath = name ? name : "";
    if (name)
        HeapFree(GetProcessHeap(), 0, name);
    return hostPath;
}

bool RunOnHost(std::vector<std::string> arguments)
{
    using Spawn = LONG(WINAPI*)(char* const*, int);
    auto spawn = reinterpret_cast<Spawn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (!spawn)
        return false;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return spawn(argv.data(), TRUE) == 0;
}

// ---- The window ----

// A dialog of this thread owned by `owner`, shown or not.
HWND DialogOwnedBy(HWND owner)
{
    return FindDialog({.owner = owner, .threadId = GetCurrentThreadId(), .hiddenToo = true});
}


// Carries out a batch of events on the window thread, from inside the progress dialog's
// modal loop: the reading thread posts to a window of that thread, and the loop
// dispatches the batch before it takes the cancel that the batch's first event posted.
// Sent one by one from the reading thread, a later event could find the dialog gone and
// the window thread waiting for the reading thread, which would be waiting for it.
class Delivery {
public:
    explicit Delivery(std::function<void()> events) : events_(std::move(events))
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = Deliver;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"RunFaultsDelivery";
        RegisterClassW(&windowClass);
        window_ = CreateWindowW(L"RunFaultsDelivery", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, LONG_PTR(this));
    }
    ~Delivery() { DestroyWindow(window_); }
    void Post() { PostMessageW(window_, WM_APP, 0, 0); }

private:
    static LRESULT CALLBACK Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP)
            reinterpret_cast<Delivery*>(GetWindowLongPtrW(window, GWLP_USERDATA))->events_();
        return DefWindowProcW(window, message, wParam, lParam);
    }
    std::function<void()> events_;
    HWND window_ = nullptr;
};

// Every text the status line is given on this thread while it is installed: the
// outcome of each run, in order, also of runs whose window is gone by now.
std::vector<std::wstring> g_statusLines;
LRESULT CALLBACK WatchStatus(int code, WPARAM wParam, LPARAM lParam)
{
    auto* call = reinterpret_cast<CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_SETTEXT && GetDlgCtrlID(call->hwnd) == IDC_STATUS) {
        std::wstring text = reinterpret_cast<const wchar_t*>(call->lParam);
        if (!text.empty())
            g_statusLines.push_back(text);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class StatusWatch {
public:
    StatusWatch()
    {
        g_statusLines.clear();
        hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, WatchStatus, nullptr, GetCurrentThreadId());
    }
    ~StatusWatch() { UnhookWindowsHookEx(hook_); }
    const std::vector<std::wstring>& Lines() const { return g_statusLines; }

private:
    HHOOK hook_;
};

// Faults injected and what they ended in, printed when the program ends.
std::map<std::string, std::vector<std::string>> g_faults;
struct PrintFaults {
    ~PrintFaults()
    {
        for (const auto& [kind, outcomes] : g_faults) {
            printf("[ figures  ] %s: %zu faults injected\n", kind.c_str(), outcomes.size());
            for (const std::string& outcome : outcomes)
                printf("[ figures  ]   %s\n", outcome.c_str());
        }
    }
} g_printFaults;

class RunFaultsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Spy();
        instance = GetModuleHandleW(nullptr);
        g_workersStarted = 0;
        g_startWorkerThread = CountingWorkerStart;
    }
    void TearDown() override
    {
        reads.ClearScript();
        if (window && IsWindow(window))
            DestroyWindow(window);
        QuitIsQueued();
    }
    // A fresh class each time: the teardown deletes the brush the class was made with.
    void Open()
    {
        UnregisterClassW(MAIN_WINDOW_CLASS, instance);
        ASSERT_NE(RegisterMainClass(instance), 0);
        window = CreateMainWindow(instance, SW_SHOWNORMAL);
        ASSERT_NE(window, nullptr);
        buffers = {g_buffers.path,        g_buffers.initialDirectory, g_buffers.scratch,
                   g_buffers.md5Text,     g_buffers.sha1Text,         g_buffers.sha256Text,
                   g_buffers.previousMd5, g_buffers.previousSha1,     g_buffers.previousSha256};
        Spy().Watch(buffers);
        releasesBeforeWindow = Spy().freedInOrder.size();
    }
    // Hashes a small file, so that the rows hold digests and previous values.
    void ShowSmallFile(const std::wstring& name, size_t size)
    {
        std::wstring path = folder.WritePatternFile(name, size);
        SendCommandLine(window, SecondStartLine(path));
        ASSERT_EQ(ControlText(window, IDC_PATH), path);
    }
    void ExpectDigestsShown(const DigestTexts& digests, const std::string& what)
    {
        EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), digests.md5) << what;
        EXPECT_EQ(ControlText(window, IDC_SHA1_VALUE), digests.sha1) << what;
        EXPECT_EQ(ControlText(window, IDC_SHA256_VALUE), digests.sha256) << what;
    }
    // A failed run: its path and failure line, empty value boxes, the previous values of
    // the last complete run, a usable window, no dialog left, the file closed; and the
    // next file comes out right.
    void ExpectFailureShown(const std::wstring& path, const std::wstring& status, const DigestTexts& previous,
                            const std::string& what)
    {
        EXPECT_EQ(ControlText(window, IDC_PATH), path) << what;
        EXPECT_EQ(ControlText(window, IDC_STATUS), status) << what;
        ExpectDigestsShown({L"", L"", L""}, what + ": value boxes");
        EXPECT_EQ(std::wstring(g_buffers.previousMd5), previous.md5) << what << ": previous MD5";
        EXPECT_EQ(std::wstring(g_buffers.previousSha256), previous.sha256) << what << ": previous SHA-256";
        EXPECT_TRUE(IsWindowEnabled(window)) << what << ": the window is usable again";
        EXPECT_EQ(DialogOwnedBy(window), nullptr) << what << ": a dialog was left behind";
        EXPECT_TRUE(FileIsClosed(path)) << what << ": the file is still held";
        std::wstring next = folder.WritePatternFile(L"next.bin", 4321);
        SendCommandLine(window, SecondStartLine(next));
        ExpectDigestsShown(OneCallDigests(PatternBytes(0, 4321)), what + ": the next file");
    }
    int BuffersReleased() const
    {
        int times = 0;
        for (void* buffer : buffers)
            times += Spy().TimesReleased(buffer, releasesBeforeWindow);
        return times;
    }

    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    std::vector<void*> buffers;  // the nine AppBuffers of the window
    size_t releasesBeforeWindow = 0;  // the allocator's releases before the window came
    TempFolder folder;
    ReadSeam reads;
};

}  // namespace

// ---- The file changes under the run ----

// Other programs of the system are kept off the file by the share mode the runner opens
// it with: each attempt fails with a sharing violation and the run hashes the file as it
// was.
TEST_F(RunFaultsTest, AttemptsToChangeTheFileDuringARunAreRefused)
{
    Open();
    struct Attempt {
        const char* name;
        std::function<DWORD(const std::wstring& path)> act;  // 0 when it succeeded
    };
    auto openFor = [](DWORD access, DWORD disposition) {
        return [=](const std::wstring& path) -> DWORD {
            HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return GetLastError();
            CloseHandle(file);
            return 0;
        };
    };
    const Attempt attempts[] = {
        {"delete", [](const std::wstring& path) -> DWORD { return DeleteFileW(path.c_str()) ? 0 : GetLastError(); }},
        {"rename",
         [](const std::wstring& path) -> DWORD {
             return MoveFileW(path.c_str(), (path + L".moved").c_str()) ? 0 : GetLastError();
         }},
        {"open for writing, to cut it", openFor(GENERIC_WRITE, OPEN_EXISTING)},
        {"open for appending", openFor(FILE_APPEND_DATA, OPEN_EXISTING)},
        {"overwrite", openFor(GENERIC_WRITE, CREATE_ALWAYS)},
        {"open for deleting", openFor(DELETE, OPEN_EXISTING)},
    };
    const uint64_t size = 4 * MIB + 5;
    for (const Attempt& attempt : attempts) {
        std::wstring path = folder.WritePatternFile(L"held.bin", size);
        DWORD code = 0;
        reads.Script([&](int readNumber) {
            if (readNumber == 2)
                code = attempt.act(path);
        });
        SendCommandLine(window, SecondStartLine(path));
        reads.ClearScript();
        EXPECT_EQ(code, DWORD(ERROR_SHARING_VIOLATION)) << attempt.name;
        ExpectDigestsShown(OneCallDigests(PatternBytes(0, size)), attempt.name);
        EXPECT_EQ(ControlText(window, IDC_STATUS), L"4 Mバイト") << attempt.name;
        EXPECT_TRUE(FileBytes(path) == PatternBytes(0, size)) << attempt.name << ": the file itself changed";
        g_faults["file changed during a run by a Windows program"].push_back(
            std::string(attempt.name) + ": refused with " + std::to_string(code) + ", the whole file hashed");
    }
}

// A host program can cut, grow or delete the file while the second chunk is due. A file
// cut short is a failed read (end of file, 38) with no digests on screen: they would be
// those of bytes that never made up the file. A file that grew is hashed to its new end
// and its size line shows the bytes hashed. A deleted file stays readable while open.
TEST_F(RunFaultsTest, FileChangedByAHostProgramDuringARun)
{
    if (HostPath(folder.Path()).empty())
        GTEST_SKIP() << "no host programs to change the file (not under Wine)";
    Open();
    const uint64_t size = 4 * MIB;
    std::vector<uint8_t> grown = PatternBytes(0, size);
    grown.resize(size + MIB + 7, 0);  // truncate grows a file with zero bytes
    const wchar_t* CUT_SHORT = L"ファイルを開けませんでした (38)";
    struct Row {
        const char* name;
        std::function<std::vector<std::string>(const std::string& hostPath)> command;
        std::vector<uint8_t> hashed;  // the bytes the run hashes, empty when none are shown
        const wchar_t* status;
    };
    const Row rows[] = {
        {"cut to 1.5 MiB, inside the second chunk",
         [](const std::string& p) { return std::vector<std::string>{"/usr/bin/truncate", "-s", "1572864", p}; }, {},
         CUT_SHORT},
        {"cut to 0.5 MiB, behind the read position",
         [](const std::string& p) { return std::vector<std::string>{"/usr/bin/truncate", "-s", "524288", p}; }, {},
         CUT_SHORT},
        {"cut to nothing",
         [](const std::string& p) { return std::vector<std::string>{"/usr/bin/truncate", "-s", "0", p}; }, {},
         CUT_SHORT},
        {"grown by 1 MiB and 7 bytes",
         [=](const std::string& p) {
             return std::vector<std::string>{"/usr/bin/truncate", "-s", std::to_string(size + MIB + 7), p};
         },
         grown, L"5 Mバイト"},
        {"deleted", [](const std::string& p) { return std::vector<std::string>{"/bin/rm", "-f", p}; },
         PatternBytes(0, size), L"4 Mバイト"},
    };
    for (const Row& row : rows) {
        std::wstring path = folder.WritePatternFile(L"changing.bin", size);
        bool changed = false;
        reads.Script([&](int readNumber) {
            if (readNumber == 2)
                changed = RunOnHost(row.command(HostPath(path)));
        });
        SendCommandLine(window, SecondStartLine(path));
        reads.ClearScript();
        EXPECT_TRUE(changed) << row.name << ": the host program failed";
        if (row.hashed.empty()) {
            EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), L"") << row.name << ": digests of a file cut short";
        } else {
            ExpectDigestsShown(OneCallDigests(row.hashed), row.name);
        }
        EXPECT_EQ(ControlText(window, IDC_STATUS), row.status) << row.name;
        EXPECT_EQ(ControlText(window, IDC_PATH), path) << row.name;
        EXPECT_TRUE(IsWindowEnabled(window)) << row.name;
        DeleteFileW(path.c_str());
        g_faults["file changed during a run by a host program"].push_back(
            std::string(row.name) + (row.hashed.empty() ? ": a failed read, no digests shown"
                                                         : ": the digests of the " + std::to_string(row.hashed.size()) +
                                                               " bytes read"));
    }
}

// ---- Reads that fail ----

// After some chunks a read fails. The run shows the failure with its code, the partial
// digests stay off the screen, and the next file is hashed as if nothing happened. An
// end-of-file answer ends the reads; before the size taken at open it means the file was
// cut short, a failed read too (38).
TEST_F(RunFaultsTest, ReadThatFailsAfterSomeChunks)
{
    Open();
    // The digests on screen when the run begins become the previous values.
    const DigestTexts previous = OneCallDigests(PatternBytes(0, 200));
    const uint64_t size = 5 * MIB + 3;
    std::wstring path = folder.WritePatternFile(L"failing.bin", size);

    struct Row {
        const char* name;
        int failingRead;
        DWORD code;
        DWORD bytesWithTheFailure;
        const wchar_t* status;  // null: the run ends normally
        uint64_t hashed;        // then with the digests of this many bytes
    };
    const Row rows[] = {
        {"CRC error at the third read", 3, ERROR_CRC, 0, L"ファイルを開けませんでした (23)", 0},
        {"network name gone at the last read", 6, ERROR_NETNAME_DELETED, 0, L"ファイルを開けませんでした (64)", 0},
        {"device error with bytes at the second read", 2, ERROR_IO_DEVICE, 4096, L"ファイルを開けませんでした (1117)", 0},
        {"not ready at the second read", 2, ERROR_NOT_READY, 0, L"ファイルを開けませんでした (21)", 0},
        // An end of file before the size taken at open: the file was cut while read.
        {"end of file without bytes at the third read", 3, ERROR_HANDLE_EOF, 0, L"ファイルを開けませんでした (38)", 0},
        {"end of file with 100 bytes at the second read", 2, ERROR_HANDLE_EOF, 100, L"ファイルを開けませんでした (38)",
         0},
    };
    for (const Row& row : rows) {
        ShowSmallFile(L"on-screen.bin", 200);
        reads.Script(nullptr, [&](int readNumber, HANDLE file, void* buffer, DWORD requested,
                               DWORD* read) -> std::optional<BOOL> {
            if (readNumber != row.failingRead)
                return std::nullopt;
            *read = 0;
            if (row.bytesWithTheFailure)
                ReadFile(file, buffer, std::min(requested, row.bytesWithTheFailure), read, nullptr);
            SetLastError(row.code);
            return FALSE;
        });
        SendCommandLine(window, SecondStartLine(path));
        reads.ClearScript();
        EXPECT_EQ(reads.Reads(), row.failingRead) << row.name << ": no read after the failing one";
        if (row.status) {
            ExpectFailureShown(path, row.status, previous, row.name);
        } else {
            ExpectDigestsShown(OneCallDigests(PatternBytes(0, row.hashed)), row.name);
            EXPECT_EQ(ControlText(window, IDC_STATUS), L"5 Mバイト") << row.name;
        }
        g_faults["read failures"].push_back(std::string(row.name) + ": " +
                                            (row.status ? "failure line" : "normal end with what was read"));
    }
}

// ---- A run that cannot start ----

// The worker thread, the progress dialog, one of its controls or the read buffer cannot
// be had: the run fails at once with a code instead of waiting for a worker that never
// runs, and nothing of it is left.
TEST_F(RunFaultsTest, WorkerDialogOrReadBufferThatCannotBeHad)
{
    Open();
    const DigestTexts previous = OneCallDigests(PatternBytes(0, 200));
    std::wstring path = folder.WritePatternFile(L"nostart.bin", 2 * MIB + 1);

    struct Row {
        const char* name;
        WorkerThreadStarter starter;      // null: the counting one
        const wchar_t* refusedClass;      // a window class whose creation fails
        bool refuseReadBuffer;
        DWORD code;                       // 0: any code but 0
    };
    const Row rows[] = {
        {"worker refused with a code",
         [](HashJob*, unsigned*) -> HANDLE {
             SetLastError(ERROR_NO_SYSTEM_RESOURCES);
             return nullptr;
         },
         nullptr, false, ERROR_NO_SYSTEM_RESOURCES},
        {"worker refused without a code",
         [](HashJob*, unsigned*) -> HANDLE {
             SetLastError(0);
             return nullptr;
         },
         nullptr, false, ERROR_NOT_ENOUGH_MEMORY},
        {"progress dialog window refused", nullptr, DIALOG_CLASS, false, 0},
        {"progress bar control refused", nullptr, L"msctls_progress32", false, 0},
        {"read buffer refused", nullptr, nullptr, true, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Row& row : rows) {
        ShowSmallFile(L"on-screen.bin", 200);
        g_startWorkerThread = row.starter ? row.starter : CountingWorkerStart;
        g_refusedClass = row.refusedClass ? row.refusedClass : L"";
        HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseCreation, nullptr, GetCurrentThreadId());
        Spy().shouldFail = [&](SIZE_T bytes, int) { return row.refuseReadBuffer && bytes >= CHUNK_BYTES; };
        DWORD start = GetTickCount();
        SendCommandLine(window, SecondStartLine(path));
        Spy().shouldFail = nullptr;
        UnhookWindowsHookEx(hook);
        g_refusedClass.clear();
        g_startWorkerThread = CountingWorkerStart;
        EXPECT_LT(GetTickCount() - start, 5000u) << row.name << ": the run waited for a worker that never ran";

        std::wstring status = ControlText(window, IDC_STATUS);
        const std::wstring prefix = L"ファイルを開けませんでした (";
        if (row.code) {
            ExpectFailureShown(path, prefix + std::to_wstring(row.code) + L")", previous, row.name);
        } else {
            EXPECT_EQ(status.rfind(prefix, 0), 0u) << row.name;
            EXPECT_NE(status, prefix + L"0)") << row.name << ": a failure needs a code";
            ExpectFailureShown(path, status, previous, row.name);
        }
        std::wstring code =
            status.size() > prefix.size() + 1 ? status.substr(prefix.size(), status.size() - prefix.size() - 1) : L"?";
        g_faults["runs that cannot start"].push_back(std::string(row.name) + ": failure line, code " +
                                                     std::string(code.begin(), code.end()));
    }
}

// ---- Closing and ending the session during a run ----

// What comes from outside while the second chunk is due: each event alone, twice,
// together, and with a file arriving after it. The run stops as Cancel stops it (no read
// after the chunk during which the event came), the teardown runs once and only after the
// run, the window closes only after the run and ends the loop with 0, and a file that
// arrives once the close or the end of the session was asked for is not hashed any more.
TEST_F(RunFaultsTest, CloseAndEndSessionDuringARun)
{
    enum Event { CLOSE, END_SESSION, END_SESSION_CANCELLED, FORWARD_FILE, DROP_FILE, DESTROY_SENT, DESTROY_POSTED };
    struct Row {
        const char* name;
        std::vector<Event> events;
        bool stops;      // the run ends as cancelled
        bool tearsDown;  // the nine buffers are released, once
        bool closes;     // the window goes and the loop gets its quit
    };
    const Row rows[] = {
        {"close", {CLOSE}, true, true, true},
        {"end of session", {END_SESSION}, true, true, false},
        {"close twice", {CLOSE, CLOSE}, true, true, true},
        {"end of session twice", {END_SESSION, END_SESSION}, true, true, false},
        {"end of session, then close", {END_SESSION, CLOSE}, true, true, true},
        {"close, then end of session", {CLOSE, END_SESSION}, true, true, true},
        {"cancelled end of session", {END_SESSION_CANCELLED}, false, false, false},
        {"close, then a forwarded file", {CLOSE, FORWARD_FILE}, true, true, true},
        {"close, then a dropped file", {CLOSE, DROP_FILE}, true, true, true},
        {"end of session, then a forwarded file", {END_SESSION, FORWARD_FILE}, true, true, false},
        {"end of session, then a dropped file", {END_SESSION, DROP_FILE}, true, true, false},
        // Another process may send or post WM_DESTROY; the window still stands, so it is
        // taken as a close.
        {"WM_DESTROY sent from outside", {DESTROY_SENT}, true, true, true},
        {"WM_DESTROY posted from outside", {DESTROY_POSTED}, true, true, true},
        {"WM_DESTROY sent, then a forwarded file", {DESTROY_SENT, FORWARD_FILE}, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            Open();
            const uint64_t size = 4 * MIB;
            std::wstring running = folder.WritePatternFile(L"running.bin", size);
            std::wstring arriving = folder.WritePatternFile(L"arriving.bin", 2 * MIB);
            g_workersStarted = 0;
            int releasedDuringRun = -1;
            bool windowDuringRun = false;
            std::vector<HDROP> drops;
            int readsOfRunning = 0;  // reads before a second run's worker came
            std::atomic<bool> delivered{false};
            Delivery delivery([&] {
                for (Event event : row.events) {
                    if (event == CLOSE)
                        SendMessageW(window, WM_CLOSE, 0, 0);
                    if (event == END_SESSION)
                        SendMessageW(window, WM_ENDSESSION, TRUE, 0);
                    if (event == DESTROY_SENT)
                        SendMessageW(window, WM_DESTROY, 0, 0);
                    if (event == DESTROY_POSTED)
                        PostMessageW(window, WM_DESTROY, 0, 0);
                    if (event == END_SESSION_CANCELLED) {
                        SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
                        SendMessageW(window, WM_ENDSESSION, FALSE, 0);
                    }
                    if (event == FORWARD_FILE)
                        SendCommandLine(window, SecondStartLine(arriving));
                    if (event == DROP_FILE) {
                        drops.push_back(MakeDrop({arriving}));
                        SendMessageW(window, WM_DROPFILES, WPARAM(drops.back()), 0);
                    }
                }
                releasedDuringRun = BuffersReleased();
                windowDuringRun = IsWindow(window) != FALSE;
                delivered = true;
            });
            reads.Script([&](int readNumber) {
                readsOfRunning += g_workersStarted == 1;
                if (readNumber != 2)
                    return;
                delivery.Post();
                EXPECT_TRUE(WaitUntil([&] { return delivered.load(); })) << "the events were not delivered";
                if (row.stops) {
                    EXPECT_TRUE(WaitUntil([] { return LoadShared(&g_hashJob.cancelRequested) != 0; }))
                        << "the run was asked to stop";
                }
            });
            StatusWatch statuses;
            SendCommandLine(window, SecondStartLine(running));
            reads.ClearScript();

            EXPECT_EQ(releasedDuringRun, 0) << "a buffer was released during the run";
            EXPECT_TRUE(windowDuringRun) << "the window went during the run";
            EXPECT_EQ(g_workersStarted, 1) << "a second run started after the close or the end of the session";
            EXPECT_EQ(readsOfRunning, row.stops ? 2 : 5) << "reads of the running file";
            const std::vector<std::wstring> outcome = {row.stops ? L"4 Mバイト （処理中断）" : L"4 Mバイト"};
            EXPECT_EQ(statuses.Lines(), outcome) << "the status lines shown";
            const int released = BuffersReleased();
            EXPECT_EQ(released, row.tearsDown ? 9 : 0) << "buffer releases";
            for (void* buffer : buffers)
                EXPECT_LE(Spy().TimesReleased(buffer, releasesBeforeWindow), 1) << "a buffer released twice";
            const bool closed = IsWindow(window) == FALSE;
            EXPECT_EQ(closed, row.closes) << "the window is closed";
            int exitCode = -1;
            EXPECT_EQ(QuitIsQueued(&exitCode), row.closes) << "the quit message";
            if (row.closes) {
                EXPECT_EQ(exitCode, 0) << "the loop's exit code";
            }
            if (!row.closes) {
                EXPECT_EQ(ControlText(window, IDC_PATH), running) << "the running file stays on screen";
                if (!row.stops) {
                    EXPECT_EQ(ControlText(window, IDC_MD5_VALUE), OneCallDigests(PatternBytes(0, size)).md5);
                }
            }
            for (HDROP drop : drops)
                EXPECT_EQ(GlobalFlags(drop), UINT(GMEM_INVALID_HANDLE)) << "a drop was not ended";
            EXPECT_TRUE(FileIsClosed(running));
            if (window && IsWindow(window))
                DestroyWindow(window);
            QuitIsQueued();
            EXPECT_EQ(BuffersReleased(), 9) << "after the window's end: the nine buffers, once each";
            window = nullptr;
            EXPECT_EQ(Spy().WrittenAfterRelease(), 0) << "a released block was written to";
            std::string observed;
            for (const std::wstring& line : statuses.Lines())
                observed += (observed.empty() ? "\"" : ", then \"") + Utf8(line) + "\"";
            g_faults["close and end of session during a run"].push_back(
                std::string(row.name) + ": " + observed + "; buffers released " + std::to_string(released) +
                " times by the run's end" + (closed ? "; window closed after the run" : ""));
        }
    }
}

// The open dialog owns the path buffer while it is up: the end of the session or a close
// that comes meanwhile waits for the dialog, and the teardown runs once afterwards. A
// file chosen in the dialog after that is not hashed any more.
TEST_F(RunFaultsTest, CloseOrEndSessionWhileTheOpenDialogIsUp)
{
    struct Row {
        const char* name;
        UINT message;
        WPARAM wParam;
        bool closes;
        bool choose;  // the user then picks a file instead of cancelling
    };
    const Row rows[] = {
        {"end of session, then Cancel", WM_ENDSESSION, TRUE, false, false},
        {"close, then Cancel", WM_CLOSE, 0, true, false},
        {"end of session, then a file is chosen", WM_ENDSESSION, TRUE, false, true},
        {"close, then a file is chosen", WM_CLOSE, 0, true, true},
        {"WM_DESTROY sent from outside, then a file is chosen", WM_DESTROY, 0, true, true},
    };
    const std::wstring chosen = folder.WritePatternFile(L"chosen.bin", 2000);
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        DWORD windowThread = GetCurrentThreadId();
        int releasedWhileUp = -1;
        bool dialogSeen = false;
        std::thread user([&] {
            HWND dialog = nullptr;
            HWND edit = nullptr;
            for (int tries = 0; tries < 500 && !edit; ++tries) {
                dialog = FindDialog({.owner = window, .threadId = windowThread});
                edit = dialog ? OpenDialogFileNameEdit(dialog) : nullptr;
                if (!edit)
                    Sleep(20);
            }
            if (!edit) {
                if (dialog)
                    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            dialogSeen = true;
            SendMessageW(window, row.message, row.wParam, 0);
            releasedWhileUp = BuffersReleased();
            if (row.choose) {
                SendMessageW(edit, WM_SETTEXT, 0, LPARAM(chosen.c_str()));
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
            } else {
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        });
        StatusWatch statuses;
        SendMessageW(window, WM_COMMAND, IDC_OPEN, 0);
        user.join();
        SetCurrentDirectoryW(current);  // the dialog may have moved it
        ASSERT_TRUE(dialogSeen) << "the open dialog did not come up";
        EXPECT_EQ(releasedWhileUp, 0) << "a buffer was released while the dialog was up";
        EXPECT_EQ(statuses.Lines(), std::vector<std::wstring>{})
            << "a file was hashed after the close or the end of the session";
        const bool closed = IsWindow(window) == FALSE;
        EXPECT_EQ(closed, row.closes);
        EXPECT_EQ(QuitIsQueued(), row.closes);
        const int released = BuffersReleased();
        EXPECT_EQ(released, 9) << "torn down once the dialog was gone";
        if (IsWindow(window))
            DestroyWindow(window);
        QuitIsQueued();
        EXPECT_EQ(BuffersReleased(), 9) << "no second teardown";
        window = nullptr;
        EXPECT_EQ(Spy().WrittenAfterRelease(), 0) << "a released block was written to";
        std::string observed = statuses.Lines().empty() ? "nothing hashed" : "the chosen file hashed first";
        g_faults["close and end of session while the open dialog is up"].push_back(
            std::string(row.name) + ": waited for the dialog, " + observed + ", buffers released " +
            std::to_string(released) + " times" + (closed ? ", closed" : ""));
    }
}

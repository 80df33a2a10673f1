// One running instance of the built program receives file after file through forwarded
// command lines, as second starts would send them: files of random sizes up to 64 MiB,
// shortcuts, folders, missing paths, files another process holds open,
// cancels at random moments and files forwarded while a run is in progress. After every
// file the window is read and compared with digests from the system's crypto provider,
// which shares no code with the program. Handles, GUI objects, windows, threads and
// memory of the program are sampled every 100 files and must stay flat.
//   soak_test PROGRAM [--files N] [--seed S] [--sample-every N]
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "res/resource_ids.h"
#include "tests/soak/process_resources.h"
#include "tests/soak/provider_digests.h"
#include "tests/support/dialog_finder.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

struct Options {
    std::wstring program;     // sumbright.exe as a Windows path
    uint32_t files = 250;
    uint64_t seed = 1;
    uint32_t sampleEvery = 100;
};
Options g_options;

constexpr uint64_t MIB = 1 << 20;
constexpr DWORD FORWARD_TIMEOUT_MS = 180000;  // hang guard for one file, 64 MiB included
constexpr size_t MAX_REPORTED_FAILURES = 20;

const wchar_t CANCELLED_SUFFIX[] = L" （処理中断）";

// The size line as the window must show it, built here from the rules, not by the
// program's formatter: whole GiB above 1 GiB, whole MiB above 1 MiB, else bytes.
std::wstring SizeLine(uint64_t size)
{
    uint64_t number = size;
    const wchar_t* unit = L" バイト";
    if ((size >> 32) != 0 || size > (1ull << 30)) {
        number = size >> 30;
        unit = L" Gバイト";
    } else if (size > MIB) {
        number = size >> 20;
        unit = L" Mバイト";
    }
    std::wstring digits = std::to_wstring(number), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += L',';
        grouped += digits[i];
    }
    return grouped + unit;
}

std::wstring OpenFailedLine(DWORD code)
{
    return L"ファイルを開けませんでした (" + std::to_wstring(long(code)) + L")";
}

// File contents: a fast generator seeded per file, so no two files share bytes.
class ByteStream {
public:
    explicit ByteStream(uint64_t seed) : state_(seed) {}
    void Fill(uint8_t* bytes, size_t count)
    {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            uint64_t value = Next();
            memcpy(bytes + i, &value, 8);
        }
        if (i < count) {
            uint64_t value = Next();
            memcpy(bytes + i, &value, count - i);
        }
    }

private:
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

struct MadeFile {
    std::wstring path;
    uint64_t size = 0;
    DigestHex digests;
};

// Writes `size` bytes and digests them on the way.
MadeFile MakeFile(const std::wstring& path, uint64_t size, uint64_t contentSeed)
{
    MadeFile made;
    made.path = path;
    made.size = size;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << Utf8(path) << ": error " << GetLastError();
        return made;
    }
    ProviderDigests digests;
    ByteStream stream(contentSeed);
    static std::vector<uint8_t> piece(MIB);
    for (uint64_t done = 0; done < size;) {
        size_t count = size_t(std::min<uint64_t>(MIB, size - done));
        stream.Fill(piece.data(), count);
        digests.Add(piece.data(), count);
        DWORD written = 0;
        if (!WriteFile(file, piece.data(), DWORD(count), &written, nullptr) || written != count) {
            ADD_FAILURE() << "cannot write " << Utf8(path) << ": error " << GetLastError();
            break;
        }
        done += count;
    }
    made.digests = digests.Finish();
    if (!digests.Ok())
        ADD_FAILURE() << "the crypto provider refused to digest " << Utf8(path);
    CloseHandle(file);
    return made;
}

DigestHex DigestsOfFile(const std::wstring& path)
{
    ProviderDigests digests;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::vector<uint8_t> piece(MIB);
    DWORD read = 0;
    while (ReadFile(file, piece.data(), DWORD(piece.size()), &read, nullptr) && read > 0)
        digests.Add(piece.data(), read);
    CloseHandle(file);
    return digests.Finish();
}

uint64_t SizeOfFile(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}


// The progress dialog of the program's process, when one is up.
HWND FindProgressDialog(DWORD processId)
{
    return FindDialog({.processId = processId, .holds = [](HWND dialog) {
                           HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
                           wchar_t className[32] = {};
                           return bar && GetClassNameW(bar, className, 32) &&
                                  lstrcmpiW(className, PROGRESS_CLASSW) == 0;
                       }});
}

std::wstring CaptionOf(HWND window)
{
    wchar_t text[300] = {};
    GetWindowTextW(window, text, 300);
    return text;
}

std::wstring NameOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Every dialog the program creates, one entry per dialog, and the paths the main
// window's path label showed while a run was being watched. Creations come from a
// window-event hook, so that a dialog too short-lived for any poll still counts; the
// poll adds the captions (a progress dialog is named after its file).
class DialogWatch {
public:
    struct Seen {
        HWND dialog;
        std::wstring caption;
    };

    DialogWatch(DWORD processId, HWND mainWindow)
        : processId_(processId), pathLabel_(GetDlgItem(mainWindow, IDC_PATH))
    {
        s_watch = this;
        thread_ = std::thread([this] { Loop(); });
        while (!ready_)
            Sleep(1);
    }
    ~DialogWatch()
    {
        stop_ = true;
        thread_.join();
        s_watch = nullptr;
    }
    // The number of dialogs so far, once the watch has taken every event already sent.
    size_t Count()
    {
        Settle();
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }
    std::vector<Seen> Since(size_t first)
    {
        Settle();
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<Seen>(seen_.begin() + std::min(first, seen_.size()), seen_.end());
    }
    void WatchPathLabel(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watchPath_ = on;
        if (on)
            pathsShown_.clear();
    }
    std::vector<std::wstring> PathsShown()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pathsShown_;
    }
    bool CountsEveryDialog() const { return hooked_; }

private:
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD)
    {
        if (object != OBJID_WINDOW || child != CHILDID_SELF || !IsDialog(window))
            return;
        if (DialogWatch* watch = s_watch) {
            std::lock_guard<std::mutex> lock(watch->mutex_);
            watch->seen_.push_back({window, L""});
        }
    }

    void Settle()
    {
        uint64_t target = loops_ + 2;
        while (loops_ < target && !stop_)
            Sleep(0);
    }

    void Loop()
    {
        // No WINEVENT_SKIPOWNPROCESS: with a process given, Wine 8 then reports nothing.
        HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, nullptr, OnEvent, processId_,
                                             0, WINEVENT_OUTOFCONTEXT);
        hooked_ = hook != nullptr;
        ready_ = true;
        while (!stop_) {
            // The hook is called from this thread's message queue; the program waits for it.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);

            HWND dialog = FindProgressDialog(processId_);
            std::wstring caption = dialog ? CaptionOf(dialog) : L"";
            bool watchPath;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto known = std::find_if(seen_.rbegin(), seen_.rend(),
                                          [&](const Seen& entry) { return entry.dialog == dialog; });
                if (dialog && known == seen_.rend() && !hook)
                    seen_.push_back({dialog, caption});  // no hook here: the poll is all there is
                else if (dialog && known != seen_.rend() && !caption.empty())
                    known->caption = caption;
                watchPath = watchPath_;
            }
            if (watchPath) {
                // Never wait long for the window thread: a dialog may appear meanwhile.
                wchar_t text[300] = {};
                DWORD_PTR copied = 0;
                if (SendMessageTimeoutW(pathLabel_, WM_GETTEXT, 300, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5,
                                        &copied)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (pathsShown_.empty() || pathsShown_.back() != text)
                        pathsShown_.push_back(text);
                }
            }
            ++loops_;
        }
        if (hook)
            UnhookWinEvent(hook);
    }

    static inline DialogWatch* s_watch = nullptr;
    DWORD processId_;
    HWND pathLabel_;
    std::atomic<bool> stop_{false}, ready_{false}, hooked_{false};
    std::atomic<uint64_t> loops_{0};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    bool watchPath_ = false;
    std::vector<std::wstring> pathsShown_;
    std::thread thread_;
};

// Waits for a progress dialog until `giveUp` is set.
HWND WaitForProgressDialog(DWORD processId, const std::atomic<bool>& giveUp)
{
    while (!giveUp) {
        if (HWND dialog = FindProgressDialog(processId))
            return dialog;
        Sleep(1);
    }
    return nullptr;
}

// What the window shows of a file's result, and what recall puts into the expected boxes.
struct WindowState {
    std::wstring path, status;
    DigestHex shown;
    DigestHex previous;
};

const int EXPECTED_IDS[3] = {IDC_MD5_EXPECTED, IDC_SHA1_EXPECTED, IDC_SHA256_EXPECTED};
const int RECALL_IDS[3] = {IDC_MD5_RECALL, IDC_SHA1_RECALL, IDC_SHA256_RECALL};
const int VERDICT_IDS[3] = {IDC_MD5_VERDICT, IDC_SHA1_VERDICT, IDC_SHA256_VERDICT};

std::wstring& Row(DigestHex& digests, int row)
{
    return row == 0 ? digests.md5 : row == 1 ? digests.sha1 : digests.sha256;
}

const std::wstring& Row(const DigestHex& digests, int row)
{
    return Row(const_cast<DigestHex&>(digests), row);
}

// How one forwarded path must end.
struct Expected {
    enum Kind { IGNORED, HASHED, OPEN_FAILED } kind = IGNORED;
    std::wstring path;  // the path label: the file, or a shortcut's target
    uint64_t size = 0;
    DigestHex digests;
    DWORD error = 0;
    bool cancelMayHaveHit = false;  // a cancel was sent during its run
};

// A file that is processed moves the digests on screen (if any) into the previous values.
void Apply(WindowState& state, const Expected& expected, bool cancelled)
{
    if (expected.kind == Expected::IGNORED)
        return;
    if (!state.shown.Empty())
        state.previous = state.shown;
    state.path = expected.path;
    if (expected.kind == Expected::OPEN_FAILED) {
        state.shown = {};
        state.status = OpenFailedLine(expected.error);
    } else if (cancelled) {
        state.shown = {};
        state.status = SizeLine(expected.size) + CANCELLED_SUFFIX;
    } else {
        state.shown = expected.digests;
        state.status = SizeLine(expected.size);
    }
}

struct Figures {
    uint32_t forwarded = 0;        // command lines sent
    uint32_t checkedCorrect = 0;   // of those, results that matched
    uint32_t hashed = 0, direct = 0, chunked = 0, cancelled = 0, cancelTooLate = 0;
    uint32_t shortcuts = 0, folders = 0, missing = 0, heldOpen = 0;
    uint32_t duringRunScenarios = 0, duringRunExercised = 0;
    uint64_t bytesHashed = 0;
    std::vector<ResourceSample> samples;
    std::vector<std::string> failures;
    uint32_t failureCount = 0;
};

// The first sample after the start closes the warm-up; a short run still gets one
// half-way, so that it has two samples to compare.
uint32_t WarmUp(const Options& options)
{
    return std::max(1u, std::min(options.sampleEvery, options.files / 2));
}

class Soak {
public:
    explicit Soak(const Options& options) : options_(options), random_(options.seed) {}

    void Run();
    const Figures& Result() const { return figures_; }
    void PrintFigures() const;

private:
    // One slot of the run: what is forwarded and how it must end.
    enum class Kind { FILE, HELD_OPEN, SHORTCUT, SHORTCUT_TO_FOLDER, SHORTCUT_TO_MISSING, FOLDER, MISSING, DURING_RUN };

    bool Start();
    void Stop();
    bool Forward(const std::wstring& path);
    void Fail(const std::string& what);
    uint64_t RandomSize();
    uint64_t Between(uint64_t low, uint64_t high)
    {
        return std::uniform_int_distribution<uint64_t>(low, high)(random_);
    }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::wstring NewName(const wchar_t* ending, bool codePageOnly = false);
    enum class Cancel { NONE, BY_BUTTON, BY_COMMAND };
    struct Slot {
        Kind kind = Kind::FILE;
        uint64_t size = 0;
        Cancel cancel = Cancel::NONE;
        double cancelAt = 0;  // the share of the progress bar at which to cancel
    };
    Slot PickSlot(uint32_t index);

    void RunFile(uint64_t size, Cancel cancel, double cancelAt);
    void RunShortcut(Kind kind, uint64_t size);
    void RunIgnoredPath(Kind kind);
    void RunHeldOpen(uint64_t size);
    void RunDuringRun(uint32_t variant);
    bool Check(const std::vector<const Expected*>& sequence, const char* what, size_t dialogsBefore,
               size_t dialogsExpected, std::string problems = {});
    void Sample();

    Options options_;
    std::mt19937_64 random_;
    TempFolder folder_;
    std::unique_ptr<ProgramRun> run_;
    HANDLE query_ = nullptr;
    HWND window_ = nullptr;
    std::unique_ptr<DialogWatch> watch_;
    WindowState state_;
    Figures figures_;
    uint32_t nameCounter_ = 0;
    bool unicodeShortcutTargets_ = true;
    bool broken_ = false;  // the program died or hung: nothing more can be checked
};

bool Soak::Start()
{
    run_ = std::make_unique<ProgramRun>();
    if (!run_->Started())
        return false;
    query_ = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, run_->ProcessId());
    window_ = run_->Window(30000);
    if (!window_) {
        ADD_FAILURE() << "the program showed no window of its own (another instance running in this prefix?)";
        return false;
    }
    watch_ = std::make_unique<DialogWatch>(run_->ProcessId(), window_);
    return true;
}

void Soak::Stop()
{
    watch_.reset();
    if (!run_)
        return;
    if (!broken_) {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        long code = run_->ExitCode(30000);
        if (code == -1)
            Fail("the program did not end after WM_CLOSE");
        else if (code != 0)
            Fail("the program ended with " + std::to_string(code) + " after WM_CLOSE");
    }
    if (query_)
        CloseHandle(query_);
    query_ = nullptr;
    run_.reset();  // ends the program when it still runs
}

void Soak::Fail(const std::string& what)
{
    ++figures_.failureCount;
    if (figures_.failures.size() < MAX_REPORTED_FAILURES)
        figures_.failures.push_back("file " + std::to_string(figures_.forwarded) + ": " + what);
}

// The whole command line of a second start, "C:\...\sumbright.exe" "path", with its
// terminating NUL counted, sent the way the second start sends it.
bool Forward(HWND window, const std::wstring& program, const std::wstring& path, DWORD timeoutMs)
{
    return SendCommandLineWithin(window, L"\"" + program + L"\" \"" + path + L"\"", timeoutMs);
}

bool Soak::Forward(const std::wstring& path)
{
    ++figures_.forwarded;
    if (::Forward(window_, options_.program, path, FORWARD_TIMEOUT_MS))
        return true;
    DWORD code = 0;
    if (WaitForSingleObject(run_->Process(), 0) == WAIT_OBJECT_0 && GetExitCodeProcess(run_->Process(), &code))
        Fail("the program died with exit code " + std::to_string(code) + " on " + Utf8(path));
    else
        Fail("the program did not answer within " + std::to_string(FORWARD_TIMEOUT_MS / 1000) + " s on " +
             Utf8(path));
    broken_ = true;
    return false;
}

// Most files are small, about a fifth are chunked, a few are large; the 1 MiB boundary
// gets its own share, as do the digests' 64-byte block edges.
uint64_t Soak::RandomSize()
{
    double pick = std::uniform_real_distribution<double>(0, 1)(random_);
    if (pick < 0.05)
        return Between(0, 130);
    if (pick < 0.50)
        return Between(0, 64 * 1024);
    if (pick < 0.65)
        return Between(64 * 1024, MIB);
    if (pick < 0.75)
        return Between(MIB - 64, MIB + 64);
    if (pick < 0.95)
        return Between(MIB + 1, 8 * MIB);
    return Between(8 * MIB, 64 * MIB);
}

std::wstring Soak::NewName(const wchar_t* ending, bool codePageOnly)
{
    // Spaces, Japanese and a name that only looks like a shortcut, all quoted on the line.
    static const wchar_t* const stems[] = {L"soak", L"soak file", L"ファイル 日本語", L"x.lnk"};
    wchar_t number[16];
    wsprintfW(number, L"%05u ", ++nameCounter_);
    uint32_t stem = nameCounter_ % 4;
    if (codePageOnly && stem == 2)
        stem = 1;
    return folder_.File(number + std::wstring(stems[stem]) + ending);
}

// Whether a shortcut keeps a target name outside the ANSI code page. Wine 8's shell link
// object turns such characters into '?', so a shortcut to a Japanese name points nowhere
// there; on such a system the soak's shortcut targets keep to the code page.
bool ShortcutsKeepUnicodeTargets(const TempFolder& folder)
{
    std::wstring target = folder.File(L"target 日本語.dat"), link = folder.File(L"probe.lnk");
    CloseHandle(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    wchar_t resolved[MAX_PATH] = {};
    IShellLinkW* shell = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(SaveShortcut(link, target)) &&
        SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell))) &&
        SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(link.c_str(), STGM_READ)))
        shell->GetPath(resolved, MAX_PATH, nullptr, SLGP_UNCPRIORITY);
    if (file)
        file->Release();
    if (shell)
        shell->Release();
    DeleteFileW(link.c_str());
    DeleteFileW(target.c_str());
    return target == resolved;
}

// The first slots cover every kind, every size edge and both ways to cancel once, so
// that whatever the program or the system sets up on first use is there before the
// warm-up ends; the rest are drawn.
Soak::Slot Soak::PickSlot(uint32_t index)
{
    static const Slot first[] = {
        {Kind::FILE, 0},           {Kind::FILE, 1},          {Kind::FILE, 55},
        {Kind::FILE, 56},          {Kind::FILE, 64},         {Kind::FILE, MIB - 1},
        {Kind::FILE, MIB},         {Kind::FILE, MIB + 1},    {Kind::FILE, 2 * MIB},
        {Kind::FILE, 64 * MIB},    {Kind::FILE, 16 * MIB, Cancel::BY_BUTTON, 0.3},
        {Kind::FILE, 16 * MIB, Cancel::BY_COMMAND, 0.3},
        {Kind::SHORTCUT, 3 * MIB}, {Kind::SHORTCUT_TO_FOLDER}, {Kind::SHORTCUT_TO_MISSING},
        {Kind::FOLDER},            {Kind::MISSING},          {Kind::HELD_OPEN, 1000},
        {Kind::HELD_OPEN, 1000},   {Kind::HELD_OPEN, 1000},  {Kind::DURING_RUN},
        {Kind::DURING_RUN},        {Kind::DURING_RUN},       {Kind::DURING_RUN},
    };
    if (index < sizeof(first) / sizeof(first[0]))
        return first[index];
    Slot slot;
    double pick = std::uniform_real_distribution<double>(0, 1)(random_);
    slot.kind = pick < 0.05   ? Kind::SHORTCUT
                : pick < 0.06 ? Kind::SHORTCUT_TO_FOLDER
                : pick < 0.07 ? Kind::SHORTCUT_TO_MISSING
                : pick < 0.11 ? Kind::FOLDER
                : pick < 0.15 ? Kind::MISSING
                : pick < 0.19 ? Kind::HELD_OPEN
                : pick < 0.21 ? Kind::DURING_RUN
                              : Kind::FILE;
    slot.size = RandomSize();
    // A cancel in a tenth of the chunked runs, at a random point of the run's progress,
    // by the Cancel button or by the command it sends.
    if (slot.kind == Kind::FILE && slot.size > MIB && Chance(0.1)) {
        slot.cancel = Chance(0.5) ? Cancel::BY_BUTTON : Cancel::BY_COMMAND;
        slot.cancelAt = std::uniform_real_distribution<double>(0, 1)(random_);
    }
    return slot;
}

void Soak::Run()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!Start()) {
        broken_ = true;
        Stop();
        return;
    }
    unicodeShortcutTargets_ = ShortcutsKeepUnicodeTargets(folder_);
    Sample();
    uint32_t nextSample = WarmUp(options_);
    uint32_t duringRunVariant = 0;
    for (uint32_t index = 0; !broken_ && figures_.forwarded < options_.files; ++index) {
        Slot slot = PickSlot(index);
        uint64_t size = slot.size;
        switch (slot.kind) {
        case Kind::FILE:
            RunFile(size, slot.cancel, slot.cancelAt);
            break;
        case Kind::HELD_OPEN:
            RunHeldOpen(size);
            break;
        case Kind::SHORTCUT:
        case Kind::SHORTCUT_TO_FOLDER:
        case Kind::SHORTCUT_TO_MISSING:
            RunShortcut(slot.kind, size);
            break;
        case Kind::FOLDER:
        case Kind::MISSING:
            RunIgnoredPath(slot.kind);
            break;
        case Kind::DURING_RUN:
            RunDuringRun(duringRunVariant++);
            break;
        }
        if (!broken_ && figures_.forwarded >= nextSample) {
            Sample();
            nextSample += options_.sampleEvery;
        }
    }
    if (!broken_ && figures_.samples.back().files != figures_.forwarded)
        Sample();
    Stop();
    CoUninitialize();
}

void Soak::Sample()
{
    // A worker thread may still be on its way out after the run it served.
    Sleep(200);
    ResourceSample sample = SampleResources(query_, run_->ProcessId());
    sample.files = figures_.forwarded;
    figures_.samples.push_back(sample);
}

// Reads the window after a file and compares it with the model, which has applied the
// files of `sequence` in their order. A file that a cancel may have hit may show either
// end, cancelled or complete; the first reading that matches the window is taken. On a
// mismatch the model takes what the window shows, so that one fault is reported once,
// not again for every later file.
bool Soak::Check(const std::vector<const Expected*>& sequence, const char* what, size_t dialogsBefore,
                 size_t dialogsExpected, std::string problems)
{
    WindowState seen;
    seen.path = ControlText(window_, IDC_PATH);
    seen.status = ControlText(window_, IDC_STATUS);
    seen.shown = {ControlText(window_, IDC_MD5_VALUE), ControlText(window_, IDC_SHA1_VALUE),
                  ControlText(window_, IDC_SHA256_VALUE)};
    for (int id : VERDICT_IDS) {
        if (!ControlText(window_, id).empty())
            problems += " a verdict label is not empty;";
    }
    if (!IsWindowEnabled(window_))
        problems += " the main window is still disabled;";
    if (FindProgressDialog(run_->ProcessId()))
        problems += " a progress dialog is still up;";
    // One progress dialog per chunked run, none for anything else; a poll may miss a short
    // one, so without the hook only more than that is a fault.
    size_t dialogs = watch_->Count() - dialogsBefore;
    if (dialogs > dialogsExpected || (watch_->CountsEveryDialog() && dialogs != dialogsExpected))
        problems += " " + std::to_string(dialogs) + " progress dialogs, not " + std::to_string(dialogsExpected) + ";";

    // The previous values, through the recall buttons: each puts its row's previous
    // digest into the expected box.
    bool recallEnabled[3];
    for (int row = 0; row < 3; ++row) {
        SetDlgItemTextW(window_, EXPECTED_IDS[row], L"");
        HWND button = GetDlgItem(window_, RECALL_IDS[row]);
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window_, WM_COMMAND, MAKEWPARAM(RECALL_IDS[row], BN_CLICKED),
                            reinterpret_cast<LPARAM>(button), SMTO_NORMAL, 10000, &answer);
        Row(seen.previous, row) = ControlText(window_, EXPECTED_IDS[row]);
        recallEnabled[row] = IsWindowEnabled(button) != 0;
    }

    auto mismatches = [&](const WindowState& want) {
        std::string found;
        auto compare = [&](const char* name, const std::wstring& actual, const std::wstring& wanted) {
            if (actual != wanted)
                found += std::string(" ") + name + " is \"" + Utf8(actual) + "\", not \"" + Utf8(wanted) + "\";";
        };
        compare("path", seen.path, want.path);
        compare("status", seen.status, want.status);
        compare("MD5", seen.shown.md5, want.shown.md5);
        compare("SHA-1", seen.shown.sha1, want.shown.sha1);
        compare("SHA-256", seen.shown.sha256, want.shown.sha256);
        compare("recalled MD5", seen.previous.md5, want.previous.md5);
        compare("recalled SHA-1", seen.previous.sha1, want.previous.sha1);
        compare("recalled SHA-256", seen.previous.sha256, want.previous.sha256);
        // A recall button is enabled once its row has a previous value.
        for (int row = 0; row < 3; ++row) {
            if (recallEnabled[row] != !Row(want.previous, row).empty())
                found += " recall button " + std::to_string(row + 1) + " is " +
                         (recallEnabled[row] ? "enabled" : "disabled") + ";";
        }
        return found;
    };

    // Each file a cancel may have hit doubles the readings: bit i set means file i was cancelled.
    uint32_t uncertain = 0;
    for (size_t i = 0; i < sequence.size(); ++i) {
        if (sequence[i]->kind == Expected::HASHED && sequence[i]->cancelMayHaveHit)
            uncertain |= 1u << i;
    }
    WindowState want;
    uint32_t cancelled = 0;
    std::string firstMismatch;
    for (uint32_t reading = 0; reading <= uncertain; ++reading) {
        if ((reading & ~uncertain) != 0)
            continue;
        WindowState candidate = state_;
        for (size_t i = 0; i < sequence.size(); ++i)
            Apply(candidate, *sequence[i], (reading >> i) & 1);
        std::string found = mismatches(candidate);
        if (reading == 0)
            firstMismatch = found;
        if (found.empty()) {
            want = candidate;
            cancelled = reading;
            firstMismatch.clear();
            break;
        }
    }
    problems += firstMismatch;

    for (size_t i = 0; i < sequence.size(); ++i) {
        const Expected* expected = sequence[i];
        if (expected->kind != Expected::HASHED)
            continue;
        if ((cancelled >> i) & 1) {
            ++figures_.cancelled;
            continue;
        }
        if (expected->cancelMayHaveHit)
            ++figures_.cancelTooLate;
        ++figures_.hashed;
        figures_.bytesHashed += expected->size;
        ++(expected->size > MIB ? figures_.chunked : figures_.direct);
    }
    if (!problems.empty()) {
        Fail(std::string(what) + " " + Utf8(sequence.back()->path) + ":" + problems);
        state_ = seen;
        return false;
    }
    state_ = want;
    return true;
}

void Soak::RunFile(uint64_t size, Cancel cancel, double cancelAt)
{
    MadeFile made = MakeFile(NewName(L".bin"), size, random_());
    Expected expected;
    expected.kind = Expected::HASHED;
    expected.path = made.path;
    expected.size = size;
    expected.digests = made.digests;

    std::atomic<bool> done{false}, cancelSent{false};
    std::thread canceller;
    if (cancel != Cancel::NONE) {
        canceller = std::thread([&] {
            HWND dialog = WaitForProgressDialog(run_->ProcessId(), done);
            if (!dialog)
                return;
            HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
            DWORD_PTR high = 0, position = 0;
            SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 5000, &high);
            while (!done && IsWindow(dialog)) {
                if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &position))
                    break;
                if (double(position) >= cancelAt * double(high)) {
                    if (cancel == Cancel::BY_BUTTON)
                        PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
                    else
                        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                    cancelSent = true;
                    return;
                }
                Sleep(1);
            }
        });
    }
    size_t dialogsBefore = watch_->Count();
    bool answered = Forward(made.path);
    done = true;
    if (canceller.joinable())
        canceller.join();
    expected.cancelMayHaveHit = cancelSent;
    if (answered && Check({&expected}, "file", dialogsBefore, size > MIB ? 1 : 0))
        ++figures_.checkedCorrect;
    DeleteFileW(made.path.c_str());
}

// Another process has the file open: a writer keeps the program out whatever it shares,
// since the program lets nobody write while it reads; a reader that shares reading
// does not.
void Soak::RunHeldOpen(uint64_t size)
{
    ++figures_.heldOpen;
    uint32_t variant = (figures_.heldOpen - 1) % 3;  // each way in turn
    // The open fails before any byte is read, so a large file would only cost disk.
    MadeFile made = MakeFile(NewName(L".part"), std::min<uint64_t>(size, 2 * MIB), random_());
    static const DWORD access[] = {GENERIC_WRITE, GENERIC_WRITE, GENERIC_READ};
    static const DWORD sharing[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SHARE_READ};
    HANDLE held = CreateFileW(made.path.c_str(), access[variant], sharing[variant], nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        Fail("cannot hold " + Utf8(made.path) + " open: error " + std::to_string(GetLastError()));
    Expected expected;
    expected.path = made.path;
    if (variant == 2) {
        expected.kind = Expected::HASHED;
        expected.size = made.size;
        expected.digests = made.digests;
    } else {
        expected.kind = Expected::OPEN_FAILED;
        expected.error = ERROR_SHARING_VIOLATION;
    }
    size_t dialogsBefore = watch_->Count();
    bool answered = Forward(made.path);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    const char* what = variant == 2 ? "file held open for reading" : "file held open for writing";
    size_t runs = expected.kind == Expected::HASHED && made.size > MIB ? 1 : 0;
    if (answered && Check({&expected}, what, dialogsBefore, runs))
        ++figures_.checkedCorrect;
    DeleteFileW(made.path.c_str());
}

void Soak::RunShortcut(Kind kind, uint64_t size)
{
    ++figures_.shortcuts;
    static const wchar_t* const endings[] = {L".lnk", L".LNK", L".Lnk"};
    std::wstring link = NewName(endings[Between(0, 2)]);
    Expected expected;
    std::wstring target;
    bool targetIsFolder = false;
    if (kind == Kind::SHORTCUT) {
        MadeFile made = MakeFile(NewName(L" target.dat", !unicodeShortcutTargets_), size, random_());
        target = made.path;
        expected.kind = Expected::HASHED;
        expected.path = target;
        expected.size = size;
        expected.digests = made.digests;
    } else if (kind == Kind::SHORTCUT_TO_FOLDER) {
        target = NewName(L" target folder", !unicodeShortcutTargets_);
        CreateDirectoryW(target.c_str(), nullptr);
        targetIsFolder = true;
        expected.path = link;
    } else {
        target = MakeFile(NewName(L" gone.dat", !unicodeShortcutTargets_), 100, random_()).path;
        expected.path = link;
    }
    HRESULT saved = SaveShortcut(link, target);
    if (kind == Kind::SHORTCUT_TO_MISSING)
        DeleteFileW(target.c_str());
    if (FAILED(saved)) {
        Fail("cannot make the shortcut " + Utf8(link) + ": HRESULT " + std::to_string(long(saved)));
    } else {
        size_t dialogsBefore = watch_->Count();
        bool answered = Forward(link);
        // A system that searches for a lost target may fail to resolve the shortcut; the
        // shortcut is then hashed as the file it is, which is as right as ignoring it.
        if (answered && kind == Kind::SHORTCUT_TO_MISSING && ControlText(window_, IDC_PATH) == link) {
            expected.kind = Expected::HASHED;
            expected.size = SizeOfFile(link);
            expected.digests = DigestsOfFile(link);
        }
        const char* what = kind == Kind::SHORTCUT            ? "shortcut to"
                           : kind == Kind::SHORTCUT_TO_FOLDER ? "shortcut to the folder"
                                                              : "shortcut to a missing file";
        if (answered && Check({&expected}, what, dialogsBefore, expected.size > MIB ? 1 : 0))
            ++figures_.checkedCorrect;
    }
    DeleteFileW(link.c_str());
    if (targetIsFolder)
        RemoveDirectoryW(target.c_str());
    else
        DeleteFileW(target.c_str());
}

void Soak::RunIgnoredPath(Kind kind)
{
    std::wstring path;
    bool made = false;
    if (kind == Kind::FOLDER) {
        ++figures_.folders;
        if (Chance(0.3)) {
            path = folder_.Path() + (Chance(0.5) ? L"\\" : L"");
        } else {
            path = NewName(L" folder");
            made = CreateDirectoryW(path.c_str(), nullptr) != 0;
        }
    } else {
        ++figures_.missing;
        path = Chance(0.5) ? NewName(L".bin") : folder_.File(L"no such folder\\") + NameOf(NewName(L".bin"));
    }
    Expected expected;
    expected.path = path;
    size_t dialogsBefore = watch_->Count();
    bool answered = Forward(path);
    if (answered && Check({&expected}, kind == Kind::FOLDER ? "folder" : "missing path", dialogsBefore, 0))
        ++figures_.checkedCorrect;
    if (made)
        RemoveDirectoryW(path.c_str());
}

// While a long chunked run is in progress, two more files are forwarded from another
// thread: the first must never be processed, the second (the latest) after the run; no
// second run may start meanwhile.
void Soak::RunDuringRun(uint32_t variant)
{
    ++figures_.duringRunScenarios;
    MadeFile running = MakeFile(NewName(L" running.bin"), Between(24 * MIB, 64 * MIB), random_());
    MadeFile skipped = MakeFile(NewName(L" skipped.bin"), Between(MIB + 1, 8 * MIB), random_());
    // The latest is chunked, direct or missing in turn; every third time the first run is
    // cancelled once both have arrived, and the latest must follow all the same.
    uint32_t latestKind = variant % 4;
    bool cancelRunning = variant % 3 == 2;
    MadeFile latest;
    if (latestKind == 2)
        latest.path = NewName(L" latest missing.bin");
    else
        latest = MakeFile(NewName(L" latest.bin"), latestKind == 1 ? Between(0, MIB) : Between(MIB + 1, 8 * MIB),
                          random_());

    Expected runningExpected, skippedExpected, latestExpected;
    runningExpected.kind = Expected::HASHED;
    runningExpected.path = running.path;
    runningExpected.size = running.size;
    runningExpected.digests = running.digests;
    skippedExpected = runningExpected;
    skippedExpected.path = skipped.path;
    skippedExpected.size = skipped.size;
    skippedExpected.digests = skipped.digests;
    latestExpected.path = latest.path;
    if (latestKind != 2) {
        latestExpected = runningExpected;
        latestExpected.path = latest.path;
        latestExpected.size = latest.size;
        latestExpected.digests = latest.digests;
    }

    std::atomic<bool> done{false}, exercised{false}, cancelPosted{false};
    std::atomic<int> sent{0}, answered{0};
    size_t dialogsBefore = watch_->Count();
    watch_->WatchPathLabel(true);
    std::thread forwarder([&] {
        HWND dialog = WaitForProgressDialog(run_->ProcessId(), done);
        if (!dialog)
            return;
        for (const std::wstring* path : {&skipped.path, &latest.path}) {
            ++sent;
            answered += ::Forward(window_, options_.program, *path, 60000);
        }
        // Both were taken while the first run was still under way.
        exercised = answered == 2 && IsWindow(dialog) && CaptionOf(dialog) == NameOf(running.path);
        if (cancelRunning && exercised)
            cancelPosted = PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0) != 0;
    });
    bool runningAnswered = Forward(running.path);
    done = true;
    forwarder.join();
    watch_->WatchPathLabel(false);
    figures_.forwarded += sent;
    runningExpected.cancelMayHaveHit = cancelPosted;

    if (runningAnswered) {
        std::string problems;
        if (sent != 2)
            problems += " no progress dialog was seen, nothing was forwarded during the run;";
        else if (answered != 2)
            problems += " a file forwarded during the run got no answer;";
        // The skipped file is chunked: had it run, its dialog would be one more, and named
        // after it whenever the poll caught it.
        std::vector<DialogWatch::Seen> dialogs = watch_->Since(dialogsBefore);
        size_t latestRuns = latest.size > MIB ? 1 : 0;
        bool skippedRan = watch_->CountsEveryDialog() && dialogs.size() == 2 + latestRuns;
        for (const DialogWatch::Seen& seen : dialogs)
            skippedRan |= seen.caption == NameOf(skipped.path);
        std::vector<const Expected*> sequence = {&runningExpected};
        size_t dialogsExpected = 1 + latestRuns;
        if (exercised) {
            ++figures_.duringRunExercised;
            if (skippedRan)
                problems += " the file replaced by a later one was processed;";
            for (const std::wstring& shown : watch_->PathsShown()) {
                if (shown == skipped.path)
                    problems += " the path label showed the file replaced by a later one;";
            }
            // The runs in their order; a dialog too short for the poll has no name.
            std::vector<std::wstring> wanted = {NameOf(running.path)};
            if (latestRuns)
                wanted.push_back(NameOf(latest.path));
            for (size_t i = 0; i < dialogs.size() && i < wanted.size(); ++i) {
                if (!dialogs[i].caption.empty() && dialogs[i].caption != wanted[i])
                    problems += " run " + std::to_string(i + 1) + " was " + Utf8(dialogs[i].caption) + ", not " +
                                Utf8(wanted[i]) + ";";
            }
        } else if (sent == 2 && skippedRan) {
            // The first run ended before both arrived: the skipped file was a file of its own.
            sequence.push_back(&skippedExpected);
            ++dialogsExpected;
        }
        if (sent == 2)
            sequence.push_back(&latestExpected);
        if (Check(sequence, "forwarded during a run, latest", dialogsBefore, dialogsExpected, problems))
            figures_.checkedCorrect += 1 + sent;
    }
    DeleteFileW(running.path.c_str());
    DeleteFileW(skipped.path.c_str());
    DeleteFileW(latest.path.c_str());
}

void Soak::PrintFigures() const
{
    const Figures& f = figures_;
    printf("\nSoak of %u forwarded files (seed %" PRIu64 ")\n", f.forwarded, options_.seed);
    printf("  results checked correct: %u of %u\n", f.checkedCorrect, f.forwarded);
    printf("  hashed in full: %u (%u direct, %u chunked, %.1f MiB)\n", f.hashed, f.direct, f.chunked,
           double(f.bytesHashed) / MIB);
    printf("  cancelled: %u; cancel sent after the last chunk (run completed): %u\n", f.cancelled, f.cancelTooLate);
    printf("  shortcuts %u, folders %u, missing paths %u, held open by another process %u\n", f.shortcuts, f.folders,
           f.missing, f.heldOpen);
    printf("  forwarded during a run: %u times two files, %u of them while the run was still on\n",
           f.duringRunScenarios, f.duringRunExercised);
    printf("\n  %6s %8s %6s %6s %8s %8s %12s %12s\n", "files", "handles", "GDI", "USER", "windows", "threads",
           "private", "virtual");
    for (const ResourceSample& s : f.samples)
        printf("  %6u %8ld %6ld %6ld %8ld %8ld %12" PRIu64 " %12" PRIu64 "\n", s.files, s.handles, s.gdiObjects,
               s.userObjects, s.windows, s.threads, s.privateBytes, s.virtualBytes);
    if (!f.samples.empty()) {
        const ResourceSample& s = f.samples.front();
        if (s.handlesFromList)
            printf("  handles: GetProcessHandleCount gave 0; counted in the system handle list\n");
        if (s.gdiObjects == 0 && s.userObjects == 0)
            printf("  GDI and USER: GetGuiResources gives 0 here (no figure); windows are counted instead\n");
        if (s.privateFromPagefile)
            printf("  private: PrivateUsage gave 0; PagefileUsage instead, which Windows keeps equal to it\n");
    }
    if (!unicodeShortcutTargets_)
        printf("  shortcut targets: names in the ANSI code page only (the shell link object loses others)\n");
    for (const std::string& failure : f.failures)
        printf("  FAILED %s\n", failure.c_str());
    if (f.failureCount > f.failures.size())
        printf("  ... and %u more failures\n", unsigned(f.failureCount - f.failures.size()));
    fflush(stdout);
}

// Flat: after a warm-up of one sample interval, the last sample stays within a few
// handles, objects and threads and a few MiB of the first. Runs on Wine stay exactly
// level after the warm-up; one handle per cancelled run, or 2 KiB per file, goes past
// these over 1000 files.
struct Bounds {
    long handles = 4, objects = 4, windows = 1, threads = 2;
    uint64_t privateBytes = 2 * MIB, virtualBytes = 8 * MIB;
};

void ExpectFlat(const std::vector<ResourceSample>& samples, uint32_t warmUp)
{
    const ResourceSample* first = nullptr;
    for (const ResourceSample& sample : samples) {
        if (sample.files >= warmUp) {
            first = &sample;
            break;
        }
    }
    ASSERT_NE(first, nullptr) << "no sample after the warm-up";
    const ResourceSample& last = samples.back();
    ASSERT_GT(last.files, first->files) << "too few files for a second sample after the warm-up";
    Bounds bounds;
    std::string span = " from file " + std::to_string(first->files) + " to " + std::to_string(last.files);
    EXPECT_LE(last.handles - first->handles, bounds.handles) << "handles grew" << span;
    EXPECT_LE(last.gdiObjects - first->gdiObjects, bounds.objects) << "GDI objects grew" << span;
    EXPECT_LE(last.userObjects - first->userObjects, bounds.objects) << "USER objects grew" << span;
    EXPECT_LE(last.windows - first->windows, bounds.windows) << "windows grew" << span;
    EXPECT_LE(last.threads - first->threads, bounds.threads) << "threads grew" << span;
    EXPECT_LE(int64_t(last.privateBytes - first->privateBytes), int64_t(bounds.privateBytes))
        << "private bytes grew" << span;
    EXPECT_LE(int64_t(last.virtualBytes - first->virtualBytes), int64_t(bounds.virtualBytes))
        << "address space grew" << span;
}

}  // namespace

// The reference itself first: the provider's digests of the standard messages, fed in
// uneven pieces as the soak feeds them.
TEST(SoakTest, ProviderDigestsMatchKnownAnswers)
{
    DigestHex empty = ProviderDigestsOf("", 0);
    EXPECT_EQ(empty.md5, L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty.sha1, L"da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(empty.sha256, L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    DigestHex abc = ProviderDigestsOf("abc", 3);
    EXPECT_EQ(abc.md5, L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(abc.sha1, L"a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(abc.sha256, L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    ProviderDigests million;
    std::vector<uint8_t> a(1000000, 'a');
    million.Add(a.data(), 1);
    million.Add(a.data() + 1, 63);
    million.Add(a.data() + 64, 1000000 - 64);
    DigestHex digests = million.Finish();
    ASSERT_TRUE(million.Ok());
    EXPECT_EQ(digests.md5, L"7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(digests.sha1, L"34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(digests.sha256, L"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(SoakTest, OneInstanceTakesFileAfterFileAndStaysFlat)
{
    Soak soak(g_options);
    soak.Run();
    soak.PrintFigures();
    const Figures& figures = soak.Result();
    EXPECT_GE(figures.forwarded, g_options.files);
    EXPECT_EQ(figures.failureCount, 0u) << "see the FAILED lines above";
    EXPECT_EQ(figures.checkedCorrect, figures.forwarded);
    ExpectFlat(figures.samples, WarmUp(g_options));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: soak_test PROGRAM [--files N] [--seed S] [--sample-every N]\n");
        return 2;
    }
    SetProgramPath(argv[1]);
    g_options.program = ProgramPath();
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--files")
            g_options.files = uint32_t(strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--seed")
            g_options.seed = strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--sample-every")
            g_options.sampleEvery = std::max(1ul, strtoul(argv[i + 1], nullptr, 10));
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}

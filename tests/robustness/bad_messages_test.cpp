// The built program, sent bad messages from this process as any other program on the
// desktop can send them: forwarded command lines of every broken shape, drops whose
// handle means nothing in the program, and every command id while it is idle. After each
// message the program must still run, answer at once and show exactly what it showed
// before, or what that message is meant to change. Wine swallows a fault inside a window
// procedure that another process's message reached ("ignoring exception"), so a living
// process proves little: the window's contents and a file hashed afterwards must be right.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "res/resource_ids.h"
#include "tests/support/dialog_finder.h"
#include "tests/support/reference_digests.h"
#include "tests/support/temp_files.h"
#include "tests/support/program_run.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

using namespace std::string_literals;


constexpr DWORD ANSWER_MS = 30000;   // hang guard for one message, hashing included
constexpr DWORD ALIVE_MS = 5000;     // hang guard for WM_NULL and WM_GETTEXT
constexpr size_t CONTROL_COUNT = 26; // controls of the main template

// ---- What the window shows ----

struct ControlState {
    int id;
    std::wstring text;
    bool enabled;
};
using Screen = std::vector<ControlState>;

BOOL CALLBACK CollectControl(HWND control, LPARAM lParam)
{
    wchar_t text[1024] = {};
    DWORD_PTR length = 0;
    // Marshalled by the system; a control that does not answer reads as such.
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 1024, LPARAM(text), SMTO_ABORTIFHUNG, ALIVE_MS, &length))
        lstrcpyW(text, L"(no answer)");
    reinterpret_cast<Screen*>(lParam)->push_back({GetDlgCtrlID(control), text, IsWindowEnabled(control) != FALSE});
    return TRUE;
}

Screen ReadScreen(HWND window)
{
    Screen screen;
    EnumChildWindows(window, CollectControl, LPARAM(&screen));
    return screen;
}

ControlState* Control(Screen& screen, int id)
{
    for (ControlState& control : screen)
        if (control.id == id)
            return &control;
    return nullptr;
}

// A control's text for a failure message, cut after 120 bytes.
std::string Clipped(const std::wstring& text)
{
    std::string out = Utf8(text);
    return out.size() > 120 ? out.substr(0, 120) + "..." : out;
}

::testing::AssertionResult SameScreen(const Screen& expected, const Screen& actual)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " controls, expected " << expected.size();
    std::string problems;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ControlState& want = expected[i];
        const ControlState& got = actual[i];
        if (got.id != want.id || got.text != want.text || got.enabled != want.enabled)
            problems += "\n  control " + std::to_string(want.id) + ": \"" + Clipped(got.text) + "\"" +
                        (got.enabled ? "" : " (disabled)") + ", expected \"" + Clipped(want.text) + "\"" +
                        (want.enabled ? "" : " (disabled)");
    }
    if (problems.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}

// The controls of the three digest rows.
struct DigestRowIds {
    int value, expected, compare, verdict, recall;
    std::wstring DigestTexts::*digest;
};
const DigestRowIds ROWS[] = {
    {IDC_MD5_VALUE, IDC_MD5_EXPECTED, IDC_MD5_COMPARE, IDC_MD5_VERDICT, IDC_MD5_RECALL, &DigestTexts::md5},
    {IDC_SHA1_VALUE, IDC_SHA1_EXPECTED, IDC_SHA1_COMPARE, IDC_SHA1_VERDICT, IDC_SHA1_RECALL, &DigestTexts::sha1},
    {IDC_SHA256_VALUE, IDC_SHA256_EXPECTED, IDC_SHA256_COMPARE, IDC_SHA256_VERDICT, IDC_SHA256_RECALL,
     &DigestTexts::sha256},
};

std::wstring Grouped(uint64_t value)
{
    std::wstring digits = std::to_wstring(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, L",");
    return digits;
}

// The size line of a file below 1 GiB.
std::wstring SizeLine(uint64_t size)
{
    return size > 1048576 ? Grouped(size >> 20) + L" Mバイト" : Grouped(size) + L" バイト";
}

// A file known to the test, with what its hashing shows.
struct KnownFile {
    std::wstring path;
    DigestTexts digests;
    uint64_t size = 0;
};

KnownFile Known(const std::wstring& path)
{
    std::vector<uint8_t> bytes = FileBytes(path);
    return {path, OneCallDigests(bytes), bytes.size()};
}

// What the window shows once `file` has been hashed, starting from `screen`: its path,
// digests and size line; the verdicts go; a recall button comes on where a digest moved
// into the previous values; the expected boxes are the user's.
Screen AfterHashing(Screen screen, const KnownFile& file)
{
    Control(screen, IDC_PATH)->text = file.path;
    for (const DigestRowIds& row : ROWS) {
        ControlState* value = Control(screen, row.value);
        if (!value->text.empty())
            Control(screen, row.recall)->enabled = true;
        value->text = file.digests.*row.digest;
        Control(screen, row.verdict)->text = L"";
    }
    Control(screen, IDC_STATUS)->text = SizeLine(file.size);
    return screen;
}

// ---- The program, from outside ----

// The program with the messages this test sends it, each under a hang guard.
class TargetProgram : public ProgramRun {
public:
    using ProgramRun::ProgramRun;

    // False when the program did not take the message within the time: hung, or gone.
    bool Send(UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs = ANSWER_MS)
    {
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(FoundWindow(), message, wParam, lParam, SMTO_NORMAL, timeoutMs, &answer) != 0;
    }
    bool Responsive() { return Send(WM_NULL, 0, 0, ALIVE_MS); }
    bool SendCopyData(ULONG_PTR tag, const void* data, DWORD bytes)
    {
        COPYDATASTRUCT copy = {tag, bytes, const_cast<void*>(data)};
        return Send(WM_COPYDATA, 0, LPARAM(&copy));
    }
    // A forwarded command line exactly as a second start sends it.
    bool Forward(const std::wstring& line) { return SendCommandLineWithin(FoundWindow(), line, ANSWER_MS); }
};

std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

// A command line as a second start of the program sends it: its own path first.
std::wstring ProgramLine(const std::wstring& arguments)
{
    return Quoted(ProgramPath()) + L" " + arguments;
}

// Bad inputs by kind: how many were sent and how many the program came through whole.
struct Tally {
    std::map<std::string, std::pair<int, int>> kinds;
    void Count(const std::string& kind, bool survived)
    {
        ++kinds[kind].first;
        kinds[kind].second += survived;
    }
    ~Tally()
    {
        for (const auto& [kind, counts] : kinds)
            printf("[ figures  ] %s: %d bad inputs sent, %d survived\n", kind.c_str(), counts.first, counts.second);
    }
};

class BadMessagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        emptyFolder = folder.File(L"empty");
        ASSERT_TRUE(CreateDirectoryW(emptyFolder.c_str(), nullptr));
        fileA = Known(folder.WritePatternFile(L"a.bin", 3000));
        fileB = Known(folder.WritePatternFile(L"b.bin", 2 * 1048576 + 17));
        self = Known(ProgramPath());
        ASSERT_GT(self.size, 0u) << "cannot read the program's own file";
    }

    // The program started on A, then B forwarded, so that every row has a digest on
    // screen and a previous value behind it.
    void StartWithTwoFiles()
    {
        program = std::make_unique<TargetProgram>(Quoted(fileA.path), emptyFolder);
        window = program->Window();
        ASSERT_NE(window, nullptr) << "the program's window did not appear";
        DWORD start = GetTickCount();
        for (;;) {
            shown = ReadScreen(window);
            ASSERT_EQ(shown.size(), CONTROL_COUNT);
            if (Control(shown, IDC_STATUS)->text == SizeLine(fileA.size)) {
                // The window answers while the file is read, so this read of the screen may
                // have begun before the digests were shown. The status line is shown last: a
                // read that begins now sees the whole result.
                shown = ReadScreen(window);
                break;
            }
            ASSERT_LT(GetTickCount() - start, 20000u) << "the file named at start was not hashed";
            Sleep(20);
        }
        ASSERT_TRUE(program->Forward(ProgramLine(Quoted(fileB.path))));
        Screen expected = AfterHashing(shown, fileB);
        shown = ReadScreen(window);
        ASSERT_TRUE(SameScreen(expected, shown)) << "after forwarding B";
        current = fileB;
        previous = fileA;
    }

    // After every bad message: the process runs, answers, and shows `expected`.
    bool Check(Tally& tally, const std::string& kind, const std::string& row, const Screen& expected)
    {
        bool running = program->Running();
        bool responsive = running && program->Responsive();
        EXPECT_TRUE(running) << kind << ", " << row << ": the program is gone";
        EXPECT_TRUE(responsive) << kind << ", " << row << ": the program does not answer";
        bool same = false;
        if (responsive) {
            Screen now = ReadScreen(window);
            ::testing::AssertionResult match = SameScreen(expected, now);
            same = bool(match);
            EXPECT_TRUE(match) << kind << ", " << row << ": the window shows";
            shown = now;
        }
        tally.Count(kind, running && responsive && same);
        return running && responsive && same;
    }

    // A file hashed after the bad messages comes out right.
    void ExpectStillHashes(const std::string& after)
    {
        const KnownFile& next = current.path == fileA.path ? fileB : fileA;
        ASSERT_TRUE(program->Forward(ProgramLine(Quoted(next.path)))) << after << ": no answer";
        EXPECT_TRUE(SameScreen(AfterHashing(shown, next), ReadScreen(window))) << after << ": a good file afterwards";
    }

    TempFolder folder;
    std::wstring emptyFolder;
    KnownFile fileA, fileB, self;
    std::unique_ptr<TargetProgram> program;
    HWND window = nullptr;
    Screen shown;          // what the window showed after the last message
    KnownFile current;     // the file on screen
    KnownFile previous;    // the file whose digests are the previous values
};

// ---- Forwarded command lines ----

std::vector<wchar_t> Units(const std::wstring& text, bool withTerminator = true)
{
    std::vector<wchar_t> units(text.begin(), text.end());
    if (withTerminator)
        units.push_back(L'\0');
    return units;
}

// `count` random UTF-16 units: any value, or drawn from `alphabet` when it is given.
std::vector<wchar_t> RandomUnits(uint32_t seed, size_t count, const std::wstring& alphabet, bool withNul)
{
    std::mt19937 random(seed);
    std::vector<wchar_t> units(count);
    for (wchar_t& unit : units) {
        do {
            unit = alphabet.empty() ? wchar_t(random() & 0xFFFF) : alphabet[random() % alphabet.size()];
        } while (!withNul && unit == L'\0');
    }
    return units;
}

TEST_F(BadMessagesTest, ForwardedCommandLinesOfEveryBadShape)
{
    StartWithTwoFiles();
    // A file whose path has exactly 259 characters, the most the path buffer holds; the
    // longer paths below begin with it, so a path cut to fit would name this file.
    const size_t nameChars = 259 - (folder.Path().size() + 1);
    ASSERT_LT(nameChars, 250u);
    const KnownFile longest = Known(folder.WritePatternFile(std::wstring(nameChars - 4, L'n') + L".bin", 777));
    ASSERT_EQ(longest.path.size(), 259u);
    const std::wstring path260 = longest.path + L"x";
    const std::wstring path1000 = longest.path + std::wstring(741, L'x');

    // Each row is made for the file not on screen (`other`), so that a row that hashes
    // changes what the window shows.
    struct CopyRow {
        std::string name;
        std::vector<wchar_t> units;
        DWORD bytes;
        bool nullData;
        const KnownFile* shows;  // null: the window stays as it was
    };
    using Maker = std::function<CopyRow(const KnownFile& other)>;
    auto whole = [](std::string name, std::vector<wchar_t> units, const KnownFile* shows) {
        DWORD bytes = DWORD(units.size() * sizeof(wchar_t));
        return CopyRow{std::move(name), std::move(units), bytes, false, shows};
    };
    const std::wstring scanUnits = L"  \"-/:\\ab.\0"s;
    std::vector<Maker> makers = {
        [&](const KnownFile& other) {
            std::wstring line = ProgramLine(Quoted(other.path));
            return CopyRow{"null data", Units(line), DWORD(line.size() * 2 + 2), true, nullptr};
        },
        [&](const KnownFile& other) {
            return CopyRow{"zero bytes", Units(ProgramLine(Quoted(other.path))), 0, false, nullptr};
        },
        [&](const KnownFile& other) {
            return CopyRow{"one byte", Units(ProgramLine(Quoted(other.path))), 1, false, nullptr};
        },
        [&](const KnownFile& other) {
            std::wstring line = ProgramLine(Quoted(other.path));
            // The half unit is dropped: the count stops before the terminator.
            return CopyRow{"odd byte count", Units(line), DWORD(line.size() * 2 + 1), false, &other};
        },
        [&](const KnownFile& other) {
            std::wstring line = ProgramLine(Quoted(other.path));
            // The closing quote is cut in half: the quoted path runs to the end.
            return CopyRow{"odd byte count cutting the closing quote", Units(line), DWORD(line.size() * 2 - 1), false,
                           &other};
        },
        [&](const KnownFile& other) {
            return whole("no terminating NUL", Units(ProgramLine(Quoted(other.path)), false), &other);
        },
        [&](const KnownFile& other) {
            // A NUL between tokens ends the line: the program's own path is the last token.
            return whole("NUL before the path ends the line",
                         Units(Quoted(ProgramPath()) + L" " + L'\0' + Quoted(other.path)), &self);
        },
        [&](const KnownFile& other) {
            // A NUL inside a token ends only that token; both halves name nothing.
            std::wstring path = other.path;
            path.insert(path.size() / 2, 1, L'\0');
            return whole("NUL inside the path", Units(ProgramLine(Quoted(path))), nullptr);
        },
        [&](const KnownFile& other) {
            return whole("NUL after the path, then more text",
                         Units(ProgramLine(Quoted(other.path)) + L'\0' + L"\"C:\\x\" /y " + Quoted(fileA.path)),
                         &other);
        },
        [&](const KnownFile&) {
            return whole("path of 259 characters", Units(ProgramLine(Quoted(longest.path))), &longest);
        },
        // A last path too long for the path buffer leaves the line naming no file: neither
        // the path before it nor the program's own path is hashed in its place.
        [&](const KnownFile& other) {
            return whole("path of 260 characters after a good one",
                         Units(ProgramLine(Quoted(other.path) + L" " + Quoted(path260))), nullptr);
        },
        [&](const KnownFile& other) {
            return whole("path of 1000 characters after a good one",
                         Units(ProgramLine(Quoted(other.path) + L" " + Quoted(path1000))), nullptr);
        },
        [&](const KnownFile& other) {
            return whole("unquoted path of 1000 characters after a good one",
                         Units(ProgramLine(Quoted(other.path) + L" " + path1000)), nullptr);
        },
        [&](const KnownFile&) {
            return whole("path of 260 characters alone", Units(ProgramLine(Quoted(path260))), nullptr);
        },
        [&](const KnownFile& other) {
            return whole("path of 260 characters, then a good one",
                         Units(ProgramLine(Quoted(path260) + L" " + Quoted(other.path))), &other);
        },
    };
    // 64 KiB of random units: any value with NULs, any value without, and the units the
    // scan treats specially.
    for (uint32_t seed : {1u, 2u, 3u})
        makers.push_back([=](const KnownFile&) {
            return whole("64 KiB of random units, seed " + std::to_string(seed), RandomUnits(seed, 32768, L"", true),
                         nullptr);
        });
    for (uint32_t seed : {4u, 5u})
        makers.push_back([=](const KnownFile&) {
            return whole("64 KiB of random units without NUL, seed " + std::to_string(seed),
                         RandomUnits(seed, 32768, L"", false), nullptr);
        });
    for (uint32_t seed : {6u, 7u})
        makers.push_back([=, &scanUnits](const KnownFile&) {
            return whole("64 KiB of the scan's special units, seed " + std::to_string(seed),
                         RandomUnits(seed, 32768, scanUnits, seed == 6), nullptr);
        });

    Tally tally;
    for (const Maker& make : makers) {
        const KnownFile& other = current.path == fileA.path ? fileB : fileA;
        CopyRow row = make(other);
        Screen expected = row.shows ? AfterHashing(shown, *row.shows) : shown;
        bool taken = program->SendCopyData(468, row.nullData ? nullptr : row.units.data(), row.bytes);
        EXPECT_TRUE(taken) << row.name << ": not taken within " << ANSWER_MS << " ms";
        if (Check(tally, "WM_COPYDATA tagged 468", row.name, expected) && row.shows)
            current = *row.shows;
    }
    ExpectStillHashes("after the bad command lines");
}

// ---- Drops from another process ----

HGLOBAL GlobalDrop(UINT flags, const std::vector<uint8_t>& block)
{
    HGLOBAL memory = GlobalAlloc(flags, block.size());
    memcpy(GlobalLock(memory), block.data(), block.size());
    GlobalUnlock(memory);
    return memory;
}

// A drop handle sent from here is this process's global memory and means nothing in the
// program: it must come through unchanged. A drop block written into the program's own
// memory, as tools that fake a drop do, is a real drop there and acts as one.
TEST_F(BadMessagesTest, DropsFromAnotherProcess)
{
    StartWithTwoFiles();
    const size_t nameChars = 259 - (folder.Path().size() + 1);
    const KnownFile longest = Known(folder.WritePatternFile(std::wstring(nameChars - 4, L'm') + L".bin", 555));
    ASSERT_EQ(longest.path.size(), 259u);

    Tally tally;
    struct LocalRow {
        const char* name;
        WPARAM handle;
    };
    const std::vector<uint8_t> naming = DropBlock({fileA.path});
    HGLOBAL moveable = GlobalDrop(GHND, naming);
    HGLOBAL fixed = GlobalDrop(GPTR, naming);
    const LocalRow locals[] = {
        {"this process's moveable drop handle", WPARAM(moveable)},
        {"this process's fixed drop block", WPARAM(fixed)},
        {"handle 0", 0},
        {"handle 0xFFFFFFFF", WPARAM(0xFFFFFFFF)},
        {"handle 1", 1},
    };
    for (const LocalRow& row : locals) {
        EXPECT_TRUE(program->Send(WM_DROPFILES, row.handle, 0)) << row.name << ": not taken";
        Check(tally, "WM_DROPFILES with a foreign handle", row.name, shown);
    }
    GlobalFree(moveable);
    GlobalFree(fixed);

    // Blocks in the program's memory. The program ends each drop with DragFinish, which
    // cannot free memory it did not get from the global heap; it is released here.
    std::vector<std::wstring> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(i % 2 ? fileA.path : folder.File(L"missing-" + std::to_wstring(i)));
    struct RemoteRow {
        std::string name;
        std::function<std::vector<std::wstring>(const KnownFile& other)> paths;
        std::function<const KnownFile*(const KnownFile& other)> shows;
    };
    const RemoteRow remotes[] = {
        {"no files", [](const KnownFile&) { return std::vector<std::wstring>{}; },
         [](const KnownFile&) { return nullptr; }},
        {"one file", [](const KnownFile& other) { return std::vector<std::wstring>{other.path}; },
         [](const KnownFile& other) { return &other; }},
        {"100 files, the first one is taken",
         [&](const KnownFile& other) {
             std::vector<std::wstring> paths = hundred;
             paths[0] = other.path;
             return paths;
         },
         [](const KnownFile& other) { return &other; }},
        {"100 files, the first one missing",
         [&](const KnownFile& other) {
             std::vector<std::wstring> paths = hundred;
             paths[1] = other.path;
             return paths;
         },
         [](const KnownFile&) { return nullptr; }},
        // Cut to fit, these would name the 259-character file, which is not on screen yet.
        {"first path of 260 characters, a good second one",
         [&](const KnownFile& other) { return std::vector<std::wstring>{longest.path + L"x", other.path}; },
         [](const KnownFile&) { return nullptr; }},
        {"first path of 1000 characters",
         [&](const KnownFile&) { return std::vector<std::wstring>{longest.path + std::wstring(741, L'x')}; },
         [](const KnownFile&) { return nullptr; }},
        {"first path of 259 characters", [&](const KnownFile&) { return std::vector<std::wstring>{longest.path}; },
         [&](const KnownFile&) { return &longest; }},
    };
    for (const RemoteRow& row : remotes) {
        const KnownFile& other = current.path == fileA.path ? fileB : fileA;
        std::vector<uint8_t> block = DropBlock(row.paths(other));
        void* remote = CopyIntoProcess(program->Process(), block);
        ASSERT_NE(remote, nullptr) << row.name;
        const KnownFile* shows = row.shows(other);
        Screen expected = shows ? AfterHashing(shown, *shows) : shown;
        EXPECT_TRUE(program->Send(WM_DROPFILES, WPARAM(remote), 0)) << row.name << ": not taken";
        if (Check(tally, "WM_DROPFILES with a block in the program", row.name, expected) && shows)
            current = *shows;
        VirtualFreeEx(program->Process(), remote, 0, MEM_RELEASE);
    }
    ExpectStillHashes("after the drops");
}

// The window's record: what GetWindowLongPtrW(GWLP_USERDATA) hands any process, read
// from the program's memory.
struct WindowRecord {
    int32_t ready;
    int32_t sessionEnding;
    uint32_t registeredMessage;
    bool operator==(const WindowRecord&) const = default;
};

bool ReadWindowRecord(HANDLE process, LONG_PTR address, WindowRecord* record)
{
    SIZE_T read = 0;
    return ReadProcessMemory(process, reinterpret_cast<const void*>(address), record, sizeof(*record), &read) &&
           read == sizeof(*record);
}

// The window's record is fixed global memory, so its address, which any process can read
// off the window, is also a valid global handle. Sent as a drop it must be refused, not
// released: a release would free the live record under the window, and the next message
// would read freed memory.
TEST_F(BadMessagesTest, DropNamingTheWindowsOwnRecord)
{
    StartWithTwoFiles();
    LONG_PTR address = GetWindowLongPtrW(window, GWLP_USERDATA);
    ASSERT_NE(address, 0) << "the window has no record";
    WindowRecord before = {};
    ASSERT_TRUE(ReadWindowRecord(program->Process(), address, &before));
    EXPECT_EQ(before, (WindowRecord{1, 0, RegisterWindowMessageW(L"SUMBRIGHTMSG")})) << "the record as it is made";

    Tally tally;
    for (int round = 1; round <= 3; ++round) {
        const std::string row = "round " + std::to_string(round);
        EXPECT_TRUE(program->Send(WM_DROPFILES, WPARAM(address), 0)) << row << ": not taken";
        Check(tally, "WM_DROPFILES with the window's record", row, shown);
        WindowRecord after = {};
        ASSERT_TRUE(ReadWindowRecord(program->Process(), address, &after)) << row;
        EXPECT_EQ(after, before) << row << ": the record was released or changed";
    }
    ExpectStillHashes("after the drops of the window's record");
}

// WM_CREATE sent again from outside, with a create record of its own: the window takes it
// once in its life, so files still reach it afterwards and nothing is allocated again.
TEST_F(BadMessagesTest, CreateSentAgain)
{
    StartWithTwoFiles();
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    auto privateBytes = [&] {
        memory.cb = sizeof(memory);
        GetProcessMemoryInfo(program->Process(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), memory.cb);
        return uint64_t(memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage);
    };
    const uint64_t before = privateBytes();
    constexpr int MESSAGES = 2000;
    Tally tally;
    CREATESTRUCTW create = {};
    for (int i = 0; i < MESSAGES; ++i) {
        if (!program->Send(WM_CREATE, 0, LPARAM(&create))) {
            ADD_FAILURE() << "WM_CREATE " << i + 1 << " was not taken";
            break;
        }
    }
    Check(tally, "WM_CREATE again", std::to_string(MESSAGES) + " messages", shown);
    const uint64_t after = privateBytes();
    // A set-up each time would allocate the nine buffers again: about 4.6 KB a message.
    EXPECT_LT(after, before + 1024 * 1024) << MESSAGES << " WM_CREATE messages: private bytes " << before << " -> "
                                           << after;
    ExpectStillHashes("after WM_CREATE sent again");
}

// ---- Every command id while idle ----

// Cancels every dialog the main window comes to own (the open dialog), noting which
// command was in flight when it came up. Before it cancels, it sends the commands that
// must not act while the dialog owns the path buffer: another open, a compare and two
// recalls. Each must be answered at once and open nothing.
class DialogCanceller {
public:
    std::atomic<int> commandInFlight{-1};

    explicit DialogCanceller(HWND mainWindow) : owner_(mainWindow)
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (HWND dialog = FindDialog({.owner = owner_})) {
                    dialogFor_.push_back(commandInFlight);
                    SendWhileUp(dialog);
                    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                    // Wait until it is gone, so one dialog is counted once.
                    for (int i = 0; i < 500 && IsWindow(dialog); ++i)
                        Sleep(10);
                }
                Sleep(10);
            }
        });
    }
    ~DialogCanceller() { Stop(); }
    // Ends the watch; the id in flight each time a dialog was cancelled.
    std::vector<int> Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return dialogFor_;
    }
    // What went wrong with the commands sent while a dialog was up, and how many were sent.
    const std::vector<std::string>& Problems() const { return problems_; }
    int Sent() const { return sent_; }

private:
    void SendWhileUp(HWND dialog)
    {
        for (int id : {IDC_OPEN, IDC_MD5_COMPARE, IDC_MD5_RECALL, IDC_SHA256_RECALL}) {
            ++sent_;
            DWORD_PTR answer = 1;
            if (!SendMessageTimeoutW(owner_, WM_COMMAND, MAKEWPARAM(id, 1), 0, SMTO_NORMAL, ALIVE_MS, &answer))
                problems_.push_back("id " + std::to_string(id) + " sent while the open dialog was up: no answer");
            else if (answer != 0)
                problems_.push_back("id " + std::to_string(id) + " sent while the open dialog was up: answered " +
                                    std::to_string(answer));
        }
        for (HWND other : FindDialogs({.owner = owner_, .hiddenToo = true}))
            if (other != dialog)
                problems_.push_back("a second dialog came up while the open dialog was up");
    }

    HWND owner_;
    std::atomic<bool> stop_{false};
    std::vector<int> dialogFor_;
    std::vector<std::string> problems_;
    int sent_ = 0;
    std::thread thread_;
};

std::wstring Normalized(const std::wstring& text)
{
    std::wstring kept;
    for (wchar_t c : text)
        if (c >= L'0')
            kept += wchar_t(towlower(c));
    return kept;
}

// Every id from 0 to 1100, as a click (high word 0) and as an accelerator (1): the
// compare and recall ids act on their rows, the open id shows its dialog (cancelled
// here, after the commands that must not act while it is up), and every other id
// changes nothing.
TEST_F(BadMessagesTest, EveryCommandIdWhileIdle)
{
    StartWithTwoFiles();
    // Expected values that give each verdict: MD5 as pasted in upper case with spaces
    // (OK), SHA-1 not a digest (NG), SHA-256 empty (no verdict).
    std::wstring pasted = current.digests.md5;
    for (wchar_t& c : pasted)
        c = wchar_t(towupper(c));
    pasted.insert(8, L" ");
    const std::wstring expectedValues[] = {pasted, L"not a digest", L""};
    for (size_t i = 0; i < 3; ++i) {
        DWORD_PTR ignored;
        ASSERT_TRUE(SendMessageTimeoutW(GetDlgItem(window, ROWS[i].expected), WM_SETTEXT, 0,
                                        LPARAM(expectedValues[i].c_str()), SMTO_NORMAL, ALIVE_MS, &ignored));
    }
    Screen model = ReadScreen(window);
    ASSERT_EQ(model.size(), CONTROL_COUNT);

    Tally tally;
    DialogCanceller canceller(window);
    int opens = 0;
    // Every id once; then the ids that act once more, so that the compares meet the
    // values the recalls put in.
    std::vector<int> ids;
    for (int id = 0; id <= 1100; ++id)
        ids.push_back(id);
    const std::vector<int> acting = {IDC_OPEN,        IDC_MD5_COMPARE,  IDC_MD5_RECALL,   IDC_SHA1_RECALL,
                                     IDC_SHA1_COMPARE, IDC_SHA256_COMPARE, IDC_SHA256_RECALL};
    for (int pass = 1; pass <= 2; ++pass) {
        for (int id : pass == 1 ? ids : acting) {
            for (WORD code : {WORD(0), WORD(1)}) {
                const std::string name = "id " + std::to_string(id) + (code ? " as accelerator" : " as click") +
                                         ", pass " + std::to_string(pass);
                for (const DigestRowIds& row : ROWS) {
                    ControlState* expectedBox = Control(model, row.expected);
                    if (id == row.compare) {
                        std::wstring value = Control(model, row.value)->text;
                        std::wstring wanted = Normalized(expectedBox->text);
                        Control(model, row.verdict)->text =
                            value.empty() || wanted.empty() ? L"" : (Normalized(value) == wanted ? L"OK" : L"NG");
                    }
                    if (id == row.recall)
                        expectedBox->text = previous.digests.*row.digest;
                }
                opens += id == IDC_OPEN;
                canceller.commandInFlight = id;
                EXPECT_TRUE(program->Send(WM_COMMAND, MAKEWPARAM(id, code), 0)) << name << ": not taken";
                canceller.commandInFlight = -1;
                Check(tally, "WM_COMMAND while idle", name, model);
            }
        }
    }
    EXPECT_EQ(canceller.Stop(), std::vector<int>(size_t(opens), IDC_OPEN))
        << "the open dialog came up once for each open command and for nothing else";
    for (const std::string& problem : canceller.Problems())
        ADD_FAILURE() << problem;
    // Whether they acted shows in the check after the open command that showed the dialog.
    for (int i = 0; i < canceller.Sent(); ++i)
        tally.Count("WM_COMMAND while the open dialog is up", i >= int(canceller.Problems().size()));
    // The verdicts the sweep went through: the recall put the first file's digests in.
    EXPECT_EQ(Control(model, IDC_MD5_VERDICT)->text, L"NG");
    EXPECT_EQ(Control(model, IDC_SHA256_EXPECTED)->text, previous.digests.sha256);
    ExpectStillHashes("after the command sweep");
}

}  // namespace

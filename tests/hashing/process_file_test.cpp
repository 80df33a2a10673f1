// File processing on the real main window: the size line and number formatting, the
// digests and labels after a run, the previous values and recall buttons, runs that fail
// or are cancelled, paths that change nothing, and shortcuts made with the shell itself.
#include "hashing/process_file.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/digest_rows.h"
#include "app/main_window_class.h"
#include "hashing/hash_job.h"
#include "hashing/job_runner.h"
#include "res/resource_ids.h"
#include "tests/support/read_seam.h"
#include "tests/support/reference_digests.h"
#include "tests/support/shortcut_files.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_text.h"

namespace {

constexpr size_t ROW_COUNT = sizeof(DIGEST_ROWS) / sizeof(DIGEST_ROWS[0]);
using RowTexts = std::array<std::wstring, ROW_COUNT>;  // in the order of DIGEST_ROWS

// The three digests in the order of DIGEST_ROWS.
RowTexts DigestsOf(const std::vector<uint8_t>& bytes)
{
    DigestTexts digests = OneCallDigests(bytes);
    return {digests.md5, digests.sha1, digests.sha256};
}

// The size line of a file below one million bytes, grouped by hand.
std::wstring SmallSizeLine(size_t size)
{
    std::wstring number = std::to_wstring(size);
    if (size >= 1000) {
        std::wstring low = std::to_wstring(size % 1000);
        number = std::to_wstring(size / 1000) + L"," + std::wstring(3 - low.size(), L'0') + low;
    }
    return number + L" バイト";
}

// The real program's main window has no dialog procedure: its class procedure hands
// everything it does not handle to DefWindowProcW, as this one does with everything.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

struct ControlState {
    int id;
    std::wstring text;
    bool enabled;
};

BOOL CALLBACK CollectControl(HWND control, LPARAM lParam)
{
    wchar_t text[600] = {};
    GetWindowTextW(control, text, 600);
    reinterpret_cast<std::vector<ControlState>*>(lParam)->push_back(
        {GetDlgCtrlID(control), text, IsWindowEnabled(control) != FALSE});
    return TRUE;
}

// Everything ProcessFile could change: every control's text and enabled state, and the
// previous values.
struct WindowSnapshot {
    std::vector<ControlState> controls;
    RowTexts previous;
};

class ProcessFileTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = PlainWindowProc;
        windowClass.cbWndExtra = DLGWINDOWEXTRA;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = MAIN_WINDOW_CLASS;
        RegisterClassW(&windowClass);
    }
    static void TearDownTestSuite() { UnregisterClassW(MAIN_WINDOW_CLASS, GetModuleHandleW(nullptr)); }

    // A fresh window from the main template, recall buttons disabled, wired to the request.
    void SetUp() override
    {
        ASSERT_TRUE(SetUpAppState());
        window = CreateDialogParamW(GetModuleHandleW(nullptr), L"Sumbright", nullptr, nullptr, 0);
        ASSERT_NE(window, nullptr);
        WireHashRequest(GetModuleHandleW(nullptr), window);
    }
    void TearDown() override
    {
        if (window)
            DestroyWindow(window);
        TearDownAppState();
        g_request = {};
    }

    void Process(const std::wstring& path)
    {
        lstrcpynW(g_buffers.path, path.c_str(), PATH_CHARS);
        ProcessFile(&g_request);
    }

    std::wstring Text(int id) const
    {
        wchar_t text[600] = {};
        GetDlgItemTextW(window, id, text, 600);
        return text;
    }
    RowTexts Values() const
    {
        RowTexts texts;
        for (size_t i = 0; i < ROW_COUNT; ++i)
            texts[i] = Text(DIGEST_ROWS[i].valueId);
        return texts;
    }
    static RowTexts Previous()
    {
        RowTexts texts;
        for (size_t i = 0; i < ROW_COUNT; ++i)
            texts[i] = g_request.*DIGEST_ROWS[i].previous;
        return texts;
    }
    bool RecallEnabled(const DigestRow& row) const { return IsWindowEnabled(GetDlgItem(window, row.recallId)) != FALSE; }

    // Texts a run must clear (verdicts, status) or must leave (expected values).
    static std::wstring ExpectedText(const DigestRow& row)
    {
        return L"expected " + std::wstring(row.name, row.name + lstrlenA(row.name));
    }
    void FillOtherControls() const
    {
        for (const DigestRow& row : DIGEST_ROWS) {
            SetDlgItemTextW(window, row.verdictId, L"NG");
            SetDlgItemTextW(window, row.expectedId, ExpectedText(row).c_str());
        }
        SetDlgItemTextW(window, IDC_STATUS, L"stale status");
    }
    void ExpectOtherControlsAfterRun(const std::string& what) const
    {
        for (const DigestRow& row : DIGEST_ROWS) {
            EXPECT_EQ(Text(row.verdictId), L"") << what << ": " << row.name << " verdict";
            EXPECT_EQ(Text(row.expectedId), ExpectedText(row)) << what << ": " << row.name << " expected box is the user's";
        }
    }

    void ExpectValues(const RowTexts& expected, const std::string& what) const
    {
        RowTexts shown = Values();
        for (size_t i = 0; i < ROW_COUNT; ++i)
            EXPECT_EQ(shown[i], expected[i]) << what << ": " << DIGEST_ROWS[i].name << " value box";
    }
    static void ExpectPrevious(const RowTexts& expected, const std::string& what)
    {
        RowTexts kept = Previous();
        for (size_t i = 0; i < ROW_COUNT; ++i)
            EXPECT_EQ(kept[i], expected[i]) << what << ": " << DIGEST_ROWS[i].name << " previous value";
    }
    void ExpectRecallButtons(bool enabled, const std::string& what) const
    {
        for (const DigestRow& row : DIGEST_ROWS)
            EXPECT_EQ(RecallEnabled(row), enabled) << what << ": " << row.name << " recall button";
    }

    // What a successful run of `path` shows for a file whose bytes are `bytes`.
    void ExpectShowsFile(const std::wstring& path, const std::vector<uint8_t>& bytes, const std::wstring& sizeLine,
                         const std::string& what) const
    {
        EXPECT_EQ(Text(IDC_PATH), path) << what << ": path label";
        ExpectValues(DigestsOf(bytes), what);
        EXPECT_EQ(Text(IDC_STATUS), sizeLine) << what << ": size line";
    }

    WindowSnapshot Snapshot() const
    {
        WindowSnapshot snapshot;
        EnumChildWindows(window, CollectControl, reinterpret_cast<LPARAM>(&snapshot.controls));
        snapshot.previous = Previous();
        return snapshot;
    }
    static void ExpectSameSnapshot(const WindowSnapshot& before, const WindowSnapshot& after, const std::string& what)
    {
        ASSERT_EQ(after.controls.size(), before.controls.size()) << what;
        for (size_t i = 0; i < before.controls.size(); ++i) {
            const ControlState& was = before.controls[i];
            const ControlState& is = after.controls[i];
            EXPECT_EQ(is.text, was.text) << what << ": text of control " << was.id;
            EXPECT_EQ(is.enabled, was.enabled) << what << ": enabled state of control " << was.id;
        }
        for (size_t i = 0; i < ROW_COUNT; ++i)
            EXPECT_EQ(after.previous[i], before.previous[i]) << what << ": " << DIGEST_ROWS[i].name << " previous value";
    }

    TempFolder folder;
    HWND window = nullptr;
};

}  // namespace

TEST(FormatGroupedNumberTest, GroupsOfThreeWithSign)
{
    struct Row {
        int32_t value;
        const wchar_t* text;
    };
    const Row rows[] = {
        {0, L"0"},
        {7, L"7"},
        {999, L"999"},
        {1000, L"1,000"},
        {12345, L"12,345"},
        {999999, L"999,999"},
        {1000000, L"1,000,000"},
        {1048576, L"1,048,576"},
        {2147483647, L"2,147,483,647"},
        {-5, L"-5"},
        {-999, L"-999"},
        {-1000, L"-1,000"},
        {-1234, L"-1,234"},
        {INT32_MIN, L"-2,147,483,648"},
    };
    for (const Row& row : rows) {
        wchar_t text[32];
        wmemset(text, L'#', 32);
        FormatGroupedNumber(text, row.value);
        EXPECT_EQ(std::wstring(text), row.text) << "value " << row.value;
        size_t length = wcslen(row.text);
        EXPECT_EQ(text[length + 1], L'#') << "value " << row.value << ": nothing written past the terminator";
    }
}

// The request's size fields set directly, so sizes of many GiB need no file.
TEST(FormatFileSizeTest, UnitChosenByStrictThresholdsAndTruncated)
{
    struct Row {
        uint64_t size;
        const wchar_t* line;
    };
    const Row rows[] = {
        {0, L"0 バイト"},
        {1000, L"1,000 バイト"},
        {1048576, L"1,048,576 バイト"},
        {1048577, L"1 Mバイト"},
        {1572864, L"1 Mバイト"},
        {2097151, L"1 Mバイト"},
        {1073741824, L"1,024 Mバイト"},
        {1073741825, L"1 Gバイト"},
        {3221225472, L"3 Gバイト"},
        {4294967295, L"3 Gバイト"},
        {4294967296, L"4 Gバイト"},
        {10737418240, L"10 Gバイト"},
        // Counts of GiB beyond 32 signed bits are not allowed to wrap into negatives.
        {uint64_t(0x20000000) << 32, L"2,147,483,648 Gバイト"},
        {UINT64_MAX, L"17,179,869,183 Gバイト"},
    };
    for (const Row& row : rows) {
        HashRequest request = {};
        request.fileSizeHigh = uint32_t(row.size >> 32);
        request.fileSizeLow = uint32_t(row.size);
        wchar_t text[PATH_CHARS];
        wmemset(text, L'#', PATH_CHARS);
        FormatFileSize(text, &request);
        EXPECT_EQ(std::wstring(text), row.line) << "size " << row.size;
    }
}

// Real files through the real window: direct jobs and chunked jobs behind the progress
// dialog. The verdicts and the old status go, the user's expected values stay.
TEST_F(ProcessFileTest, SuccessShowsPathDigestsAndSizeLine)
{
    struct Row {
        const char* name;
        std::wstring fileName;
        uint64_t size;
        std::wstring sizeLine;
    };
    const Row rows[] = {
        {"empty file", L"empty.bin", 0, L"0 バイト"},
        {"1,000 bytes", L"thousand.bin", 1000, L"1,000 バイト"},
        {"Japanese file name", L"ハッシュ値の確認.txt", 5, L"5 バイト"},
        {"exactly 1 MiB, the largest direct job", L"direct.bin", 1048576, L"1,048,576 バイト"},
        {"1 MiB and one byte, a chunked job", L"chunked.bin", 1048577, L"1 Mバイト"},
        {"2.5 MiB, truncated to whole MiB", L"two-and-a-half.bin", 2621440, L"2 Mバイト"},
    };
    for (const Row& row : rows) {
        const std::wstring path = folder.WritePatternFile(row.fileName, row.size);
        FillOtherControls();
        Process(path);
        ExpectShowsFile(path, PatternBytes(0, size_t(row.size)), row.sizeLine, row.name);
        ExpectOtherControlsAfterRun(row.name);
        EXPECT_TRUE(IsWindowEnabled(window)) << row.name << ": the window is usable again";
        EXPECT_EQ(std::wstring(g_buffers.path), path) << row.name << ": path buffer";
    }
}

// A then B: A's digests become the previous values and the recall buttons come on; C
// then moves B's along.
TEST_F(ProcessFileTest, TheDigestsOnScreenBecomeThePreviousValues)
{
    const std::wstring a = folder.WritePatternFile(L"a.bin", 100);
    const std::wstring b = folder.WritePatternFile(L"b.bin", 200);
    const std::wstring c = folder.WritePatternFile(L"c.bin", 300);

    Process(a);
    ExpectPrevious({L"", L"", L""}, "after A");
    ExpectRecallButtons(false, "after A, whose boxes were empty before");

    Process(b);
    ExpectShowsFile(b, PatternBytes(0, 200), L"200 バイト", "after B");
    ExpectPrevious(DigestsOf(PatternBytes(0, 100)), "after B");
    ExpectRecallButtons(true, "after B");

    Process(c);
    ExpectPrevious(DigestsOf(PatternBytes(0, 200)), "after C");
    ExpectRecallButtons(true, "after C");
}

// A run that does not finish leaves the boxes empty, so the file after it finds nothing
// to keep and the previous values stay A's, the last file hashed in full.
TEST_F(ProcessFileTest, UnfinishedRunsLeaveEmptyBoxesAndThePreviousValues)
{
    const std::wstring a = folder.WritePatternFile(L"a.bin", 100);
    const std::wstring c = folder.WritePatternFile(L"c.bin", 300);
    const std::wstring held = folder.WritePatternFile(L"held.bin", 1000);
    const std::wstring small = folder.WritePatternFile(L"small.bin", 1000);
    const std::wstring large = folder.WritePatternFile(L"large.bin", 3 * CHUNK_BYTES);

    auto failRead = [](DWORD code) -> InsteadOfRead {
        return [code](int, HANDLE, void*, DWORD, DWORD*) -> std::optional<BOOL> {
            SetLastError(code);
            return FALSE;
        };
    };
    // Cancel as the user does, while the worker reads the second chunk.
    auto cancelAtSecondRead = [](int readNumber) {
        if (readNumber == 2) {
            PostMessageW(GetDlgItem(g_hashJob.dialogWindow, IDCANCEL), BM_CLICK, 0, 0);
            EXPECT_TRUE(WaitUntil([] { return LoadShared(&g_hashJob.cancelRequested) == 1; }))
                << "the dialog took the click";
        }
    };
    struct Row {
        const char* name;
        std::wstring path;
        BeforeRead before;
        InsteadOfRead instead;
        std::wstring status;
    };
    const Row rows[] = {
        {"held open for writing by another program", held, nullptr, nullptr, L"ファイルを開けませんでした (32)"},
        {"read fails with a CRC error", small, nullptr, failRead(ERROR_CRC), L"ファイルを開けませんでした (23)"},
        {"read fails with a code above 2^31, shown signed", small, nullptr, failRead(0x80070005),
         L"ファイルを開けませんでした (-2147024891)"},
        {"cancelled in the progress dialog", large, cancelAtSecondRead, nullptr, L"3 Mバイト （処理中断）"},
        {"a device name, which passes the existence check", L"NUL", nullptr, nullptr,
         L"ファイルを開けませんでした (50)"},
        {"a file name that Win32 maps to a device", folder.File(L"nul.txt"), nullptr, nullptr,
         L"ファイルを開けませんでした (50)"},
    };
    HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const RowTexts aDigests = DigestsOf(PatternBytes(0, 100));
    for (const Row& row : rows) {
        Process(a);
        FillOtherControls();
        {
            ReadSeam reads(row.before, row.instead);
            Process(row.path);
        }
        EXPECT_EQ(Text(IDC_PATH), row.path) << row.name << ": path label";
        EXPECT_EQ(Text(IDC_STATUS), row.status) << row.name << ": status";
        ExpectValues({L"", L"", L""}, row.name);
        ExpectOtherControlsAfterRun(row.name);
        ExpectPrevious(aDigests, row.name);
        EXPECT_TRUE(IsWindowEnabled(window)) << row.name << ": the window is usable again";

        Process(c);
        const std::string next = std::string(row.name) + ", then C";
        ExpectShowsFile(c, PatternBytes(0, 300), L"300 バイト", next);
        ExpectPrevious(aDigests, next);
        ExpectRecallButtons(true, next);
    }
    CloseHandle(writer);
}

// When the very first file fails there is nothing to keep: the recall buttons stay off,
// also through the next file.
TEST_F(ProcessFileTest, FailedFirstFileLeavesTheRecallButtonsDisabled)
{
    const std::wstring held = folder.WritePatternFile(L"held.bin", 10);
    const std::wstring c = folder.WritePatternFile(L"c.bin", 30);
    HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    Process(held);
    CloseHandle(writer);
    EXPECT_EQ(Text(IDC_STATUS), L"ファイルを開けませんでした (32)");
    ExpectRecallButtons(false, "after the failed file");
    Process(c);
    ExpectShowsFile(c, PatternBytes(0, 30), L"30 バイト", "the file after the failed one");
    ExpectPrevious({L"", L"", L""}, "the file after the failed one");
    ExpectRecallButtons(false, "the file after the failed one");
}

// Paths that name no file, directly or through a shortcut, are ignored without a word:
// every control and the previous values stay as they were.
TEST_F(ProcessFileTest, PathsThatNameNoFileChangeNothing)
{
    const std::wstring a = folder.WritePatternFile(L"a.bin", 100);
    const std::wstring b = folder.WritePatternFile(L"b.bin", 200);
    const std::wstring gone = folder.WritePatternFile(L"gone.bin", 10);
    const std::wstring subfolder = folder.File(L"sub");
    ASSERT_TRUE(CreateDirectoryW(subfolder.c_str(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"folder.lnk"), subfolder));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"gone.lnk"), gone));
    ASSERT_TRUE(DeleteFileW(gone.c_str()));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcutToVirtualFolder(folder.File(L"virtual.lnk")));

    // A window with something in every row: A's digests as previous values, B on screen.
    Process(a);
    Process(b);
    for (const DigestRow& row : DIGEST_ROWS) {
        SetDlgItemTextW(window, row.verdictId, L"OK");
        SetDlgItemTextW(window, row.expectedId, L"pasted");
    }
    struct Row {
        const char* name;
        std::wstring path;
    };
    const Row rows[] = {
        {"missing file", folder.File(L"missing.bin")},
        {"empty path", L""},
        {"a folder", subfolder},
        {"a folder with a trailing backslash", subfolder + L"\\"},
        {"a shortcut to a folder", folder.File(L"folder.lnk")},
        {"a shortcut whose target was deleted (the shell answers with the old path)", folder.File(L"gone.lnk")},
        {"a shortcut to a shell item without a file-system path", folder.File(L"virtual.lnk")},
        {"a missing shortcut file", folder.File(L"missing.lnk")},
    };
    for (const Row& row : rows) {
        const WindowSnapshot before = Snapshot();
        ASSERT_EQ(before.controls.size(), 26u) << "the snapshot holds every control of the template";
        Process(row.path);
        ExpectSameSnapshot(before, Snapshot(), row.name);
    }
}

// Shortcuts by their extension in any case are replaced by their targets; a name that
// only looks like one, a link file that does not load, or a shortcut to a shortcut is
// hashed as the file it is.
TEST_F(ProcessFileTest, ShortcutsAreReplacedByTheirTargets)
{
    const std::wstring target = folder.WritePatternFile(L"target.bin", 1500);
    // A target whose path has 259 characters, the most the path buffer holds.
    const size_t nameChars = PATH_CHARS - 1 - (folder.Path().size() + 1);
    ASSERT_LT(nameChars, 256u) << "the test folder's path is too short for a 259-character target";
    const std::wstring longTarget = folder.WritePatternFile(std::wstring(nameChars - 4, L'n') + L".bin", 20);
    ASSERT_EQ(longTarget.size(), size_t(PATH_CHARS - 1));
    // Targets of 260 and 300 characters whose first 259 characters name that file: cut
    // to the path buffer they would hash it, so they must fail as shortcuts and leave the
    // link file itself to be hashed.
    const std::wstring target260 = longTarget + L"x";
    const std::wstring target300 = longTarget + L"\\" + std::wstring(40, L'd');
    ASSERT_EQ(target300.size(), 300u);

    for (const wchar_t* name : {L"file.lnk", L"FILE2.LNK", L"File3.Lnk", L"looks.lnk.txt", L"lnk"})
        ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(name), target)) << Utf8(name);
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"long.lnk"), longTarget));
    ASSERT_TRUE(WriteLinkFile(folder.File(L"cut260.lnk"), ShortcutBytesTo(Utf8(target260))));
    ASSERT_TRUE(WriteLinkFile(folder.File(L"cut300.lnk"), ShortcutBytesTo(Utf8(target300))));
    ASSERT_HRESULT_SUCCEEDED(SaveShortcut(folder.File(L"outer.lnk"), folder.File(L"file.lnk")));
    ASSERT_TRUE(WriteLinkFile(folder.File(L"broken.lnk"), PatternBytes(7, 300)));

    struct Row {
        const char* name;
        std::wstring path;
        std::wstring hashed;  // the file whose digests and path the window shows
    };
    const Row rows[] = {
        {".lnk", folder.File(L"file.lnk"), target},
        {".LNK", folder.File(L"FILE2.LNK"), target},
        {".Lnk", folder.File(L"File3.Lnk"), target},
        {"target of 259 characters", folder.File(L"long.lnk"), longTarget},
        {"target of 260 characters, a file at its first 259", folder.File(L"cut260.lnk"), folder.File(L"cut260.lnk")},
        {"target of 300 characters, a file at its first 259", folder.File(L"cut300.lnk"), folder.File(L"cut300.lnk")},
        {"shortcut named .lnk.txt", folder.File(L"looks.lnk.txt"), folder.File(L"looks.lnk.txt")},
        {"shortcut named lnk without a dot", folder.File(L"lnk"), folder.File(L"lnk")},
        {"garbage bytes named .lnk", folder.File(L"broken.lnk"), folder.File(L"broken.lnk")},
        {"shortcut to a shortcut, resolved once", folder.File(L"outer.lnk"), folder.File(L"file.lnk")},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> bytes = FileBytes(row.hashed);
        ASSERT_FALSE(bytes.empty()) << row.name;
        Process(row.path);
        ExpectShowsFile(row.hashed, bytes, SmallSizeLine(bytes.size()), row.name);
        EXPECT_EQ(std::wstring(g_buffers.path), row.hashed) << row.name << ": path buffer";
    }
}

// The main window's commands on a window made from the real template, as the program
// makes it (its own class, no dialog procedure): compare with the cleaning of the pasted
// value, recall, ids that are not commands, the open dialog driven for real, and
// commands that reach the window while a run is in progress.
#include "app/commands.h"

#include <gtest/gtest.h>
#include <commdlg.h>
#include <dlgs.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "app/file_arrival.h"
#include "app/main_window_class.h"
#include "hashing/hash_job.h"
#include "tests/support/dialog_finder.h"
#include "tests/support/reference_digests.h"
#include "tests/support/read_seam.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

// Digest texts of the three rows, in the order of DIGEST_ROWS.
const wchar_t* const ABC_DIGESTS[] = {
    L"900150983cd24fb0d6963f7d28e17f72",
    L"a9993e364706816aba3e25717850c26c9cd0d89d",
    L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
};
const wchar_t* const EMPTY_DIGESTS[] = {
    L"d41d8cd98f00b204e9800998ecf8427e",
    L"da39a3ee5e6b4b0d3255bfef95601890afd80709",
    L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
};

constexpr auto DIALOG_WAIT = std::chrono::seconds(20);

LRESULT CALLBACK TestMainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Like the program's window: commands go to HandleCommand, the rest to DefWindowProcW.
    if (message == WM_COMMAND)
        return HandleCommand(window, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterTestMainClass()
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = TestMainWindowProc;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = MAIN_WINDOW_CLASS;
    registered = RegisterClassW(&windowClass) != 0;
}

// The two ways a command arrives: a click (BN_CLICKED from the button) and an
// accelerator (high word 1, no control).
struct Delivery {
    const char* name;
    WORD code;
    bool fromButton;
};
constexpr Delivery DELIVERIES[] = {{"click", BN_CLICKED, true}, {"accelerator", 1, false}};

LRESULT SendCommand(HWND window, int id, const Delivery& delivery)
{
    LPARAM control = delivery.fromButton ? reinterpret_cast<LPARAM>(GetDlgItem(window, id)) : 0;
    return SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, delivery.code), control);
}

// Every control's text and state, and every buffer, to tell that a command changed nothing.
struct Snapshot {
    std::vector<std::wstring> controls;
    std::vector<std::wstring> buffers;
};

BOOL CALLBACK AddControl(HWND control, LPARAM lParam)
{
    wchar_t text[600] = {};
    GetWindowTextW(control, text, 600);
    std::wstring entry = L"id " + std::to_wstring(GetDlgCtrlID(control)) + L" [" + text + L"]";
    if (!IsWindowEnabled(control))
        entry += L" disabled";
    if (!IsWindowVisible(control))
        entry += L" hidden";
    reinterpret_cast<Snapshot*>(lParam)->controls.push_back(entry);
    return TRUE;
}

Snapshot TakeSnapshot(HWND window)
{
    Snapshot snapshot;
    EnumChildWindows(window, AddControl, reinterpret_cast<LPARAM>(&snapshot));
    for (const wchar_t* buffer : {g_buffers.path, g_buffers.initialDirectory, g_buffers.md5Text, g_buffers.sha1Text,
                                  g_buffers.sha256Text, g_buffers.previousMd5, g_buffers.previousSha1,
                                  g_buffers.previousSha256})
        snapshot.buffers.push_back(buffer);
    return snapshot;
}

const char* const BUFFER_NAMES[] = {"path",    "initial directory", "MD5 text",     "SHA-1 text",
                                    "SHA-256 text", "previous MD5", "previous SHA-1", "previous SHA-256"};

void ExpectUnchanged(const Snapshot& before, const Snapshot& after, const std::string& what)
{
    ASSERT_EQ(before.controls.size(), after.controls.size()) << what;
    for (size_t i = 0; i < before.controls.size(); ++i)
        EXPECT_EQ(after.controls[i], before.controls[i]) << what << ": control #" << i + 1;
    for (size_t i = 0; i < before.buffers.size(); ++i)
        EXPECT_EQ(after.buffers[i], before.buffers[i]) << what << ": " << BUFFER_NAMES[i] << " buffer";
}

// The open dialog, owned by the main window. The progress dialog is of the same class and
// owner; only the open dialog has a file name control.
HWND FindOpenDialog(HWND owner)
{
    return FindDialog({.owner = owner, .holds = [](HWND dialog) {
                           return GetDlgItem(dialog, cmb13) || GetDlgItem(dialog, edt1);
                       }});
}

// Any dialog that comes up while it watches is a fault of the test's subject: it is noted
// and cancelled, so that a wrongly opened dialog fails the test instead of hanging it.
class DialogSentinel {
public:
    explicit DialogSentinel(HWND owner) : owner_(owner), thread_([this] { Watch(); }) {}
    ~DialogSentinel()
    {
        stop_ = true;
        thread_.join();
    }
    bool SawDialog() const { return sawDialog_; }

private:
    void Watch()
    {
        while (!stop_) {
            if (HWND dialog = FindOpenDialog(owner_)) {
                sawDialog_ = true;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    HWND owner_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawDialog_{false};
    std::thread thread_;
};

class CommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        GetCurrentDirectoryW(MAX_PATH, startDirectory_);
        RegisterTestMainClass();
        ASSERT_TRUE(SetUpAppState());
        window_ = CreateDialogParamW(GetModuleHandleW(nullptr), L"Sumbright", nullptr, nullptr, 0);
        ASSERT_NE(window_, nullptr) << "main template: error " << GetLastError();
        WireHashRequest(GetModuleHandleW(nullptr), window_);
    }
    void TearDown() override
    {
        if (window_)
            DestroyWindow(window_);
        TearDownAppState();
        g_request = {};
        SetCurrentDirectoryW(startDirectory_);
    }

    void SetText(int id, const std::wstring& text) { SetDlgItemTextW(window_, id, text.c_str()); }
    std::wstring Text(int id) const { return ControlText(window_, id); }

    // Every box and label filled, every buffer set, so that a stray write shows.
    void FillEverything()
    {
        for (size_t r = 0; r < 3; ++r) {
            const DigestRow& row = DIGEST_ROWS[r];
            SetText(row.valueId, ABC_DIGESTS[r]);
            SetText(row.expectedId, L"typed by the user");
            SetText(row.verdictId, L"stale");
            lstrcpyW(g_request.*row.previous, EMPTY_DIGESTS[r]);
            lstrcpyW(g_request.*row.text, ABC_DIGESTS[r]);
        }
        SetText(IDC_PATH, L"C:\\shown\\file.bin");
        SetText(IDC_STATUS, L"3 バイト");
        lstrcpyW(g_buffers.path, L"C:\\shown\\file.bin");
        lstrcpyW(g_buffers.initialDirectory, L"C:\\shown\\");
    }

    HWND window_ = nullptr;
    wchar_t startDirectory_[MAX_PATH] = {};
};

// ---------------------------------------------------------------------------------------
// Cleaning of the pasted value.

struct NormalizeCase {
    const char* what;
    std::wstring input;
    std::wstring output;
};

std::wstring EveryUnitBelowZeroBetween(wchar_t kept)
{
    std::wstring text;
    for (wchar_t unit = 1; unit < L'0'; ++unit) {
        text += unit;
        text += kept;
    }
    return text;
}

TEST_F(CommandsTest, NormalizeDropsEveryUnitBelowZeroAndKeepsTheRestInOrder)
{
    const NormalizeCase cases[] = {
        {"empty", L"", L""},
        {"hex digits of both cases", L"0123456789abcdefABCDEF", L"0123456789abcdefABCDEF"},
        {"white space", L" 01\tab\r\ncd\v\fef ", L"01abcdef"},
        {"every unit from U+0001 to U+002F", EveryUnitBelowZeroBetween(L'x'), std::wstring(0x2F, L'x')},
        {"'/' is dropped, '0' kept", L"/0/", L"0"},
        {"punctuation below '0'", L"!\"#$%&'()*+,-./", L""},
        {"':' and above", L":;<=>?@[\\]^_`{|}~\x7F", L":;<=>?@[\\]^_`{|}~\x7F"},
        {"full-width digits, letters, colon and space", L"０１ａＢ：\x3000", L"０１ａＢ：\x3000"},
        {"no-break space", L"ab\xA0" L"cd", L"ab\xA0" L"cd"},
        {"Japanese text", L"ハッシュ値 = abc", L"ハッシュ値=abc"},
        {"surrogate pair", L"a \xD83D\xDE00 b", L"a\xD83D\xDE00" L"b"},
        {"order of what is kept", L"-c-b-a-", L"cba"},
        {"a full buffer", [] {
             std::wstring text;
             for (int i = 0; i < 127; ++i)
                 text += L"a-";
             return text + L"z";
         }(), std::wstring(127, L'a') + L"z"},
    };
    for (const NormalizeCase& c : cases) {
        ASSERT_LT(c.input.size(), TEXT_CHARS) << c.what;
        // Stale units after the terminator must not come back.
        for (uint32_t i = 0; i < TEXT_CHARS; ++i)
            g_buffers.scratch[i] = L'#';
        lstrcpyW(g_buffers.scratch, c.input.c_str());
        NormalizeDigestText();
        EXPECT_EQ(std::wstring(g_buffers.scratch), c.output) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Compare.

std::wstring Upper(const std::wstring& digest)
{
    std::wstring text = digest;
    for (wchar_t& unit : text)
        unit = towupper(unit);
    return text;
}

std::wstring Grouped(const std::wstring& digest, size_t every, const std::wstring& separator)
{
    std::wstring text;
    for (size_t i = 0; i < digest.size(); i += every)
        text += (i ? separator : std::wstring()) + digest.substr(i, every);
    return text;
}

std::wstring FullWidthDigits(const std::wstring& digest)
{
    std::wstring text = digest;
    for (wchar_t& unit : text)
        if (unit >= L'0' && unit <= L'9')
            unit = wchar_t(0xFF10 + (unit - L'0'));
    return text;
}

struct CompareCase {
    const char* what;
    std::wstring (*expected)(const std::wstring& digest);
    const wchar_t* verdict;
    bool emptyValueBox;
};

const CompareCase COMPARE_CASES[] = {
    {"the same text", [](const std::wstring& d) { return d; }, L"OK", false},
    {"upper case", Upper, L"OK", false},
    {"mixed case", [](const std::wstring& d) { return Upper(d.substr(0, 7)) + d.substr(7); }, L"OK", false},
    {"spaces between groups", [](const std::wstring& d) { return Grouped(d, 8, L" "); }, L"OK", false},
    {"tabs between groups", [](const std::wstring& d) { return Grouped(d, 4, L"\t"); }, L"OK", false},
    {"CR/LF inside and after", [](const std::wstring& d) { return Grouped(d, 16, L"\r\n") + L"\r\n"; }, L"OK", false},
    {"spaces before and after", [](const std::wstring& d) { return L"  " + d + L"  "; }, L"OK", false},
    {"hyphens between bytes", [](const std::wstring& d) { return Grouped(d, 2, L"-"); }, L"OK", false},
    {"in parentheses, with a full stop", [](const std::wstring& d) { return L"(" + d + L")."; }, L"OK", false},
    {"colons between bytes", [](const std::wstring& d) { return Grouped(d, 2, L":"); }, L"NG", false},
    {"prefix with letters and '='", [](const std::wstring& d) { return L"hash=" + d; }, L"NG", false},
    {"prefix 0x", [](const std::wstring& d) { return L"0x" + d; }, L"NG", false},
    {"suffix '='", [](const std::wstring& d) { return d + L"="; }, L"NG", false},
    {"suffix with a digit", [](const std::wstring& d) { return d + L" 1"; }, L"NG", false},
    {"full-width digits", FullWidthDigits, L"NG", false},
    {"full-width space between groups", [](const std::wstring& d) { return Grouped(d, 8, L"\x3000"); }, L"NG", false},
    {"one character short", [](const std::wstring& d) { return d.substr(0, d.size() - 1); }, L"NG", false},
    {"one character extra", [](const std::wstring& d) { return d + L"0"; }, L"NG", false},
    {"last digit different",
     [](const std::wstring& d) { return d.substr(0, d.size() - 1) + (d.back() == L'0' ? L"1" : L"0"); }, L"NG", false},
    {"empty expected box", [](const std::wstring&) { return std::wstring(); }, L"", false},
    {"only spaces", [](const std::wstring&) { return std::wstring(L"    "); }, L"", false},
    {"only separators", [](const std::wstring&) { return std::wstring(L" -\t\r\n.,()/"); }, L"", false},
    {"empty value box", [](const std::wstring& d) { return d; }, L"", true},
    {"empty value box and expected box", [](const std::wstring&) { return std::wstring(); }, L"", true},
};

TEST_F(CommandsTest, CompareAnswersOkNgOrNothingForEveryRowAndLeavesTheOtherRows)
{
    for (size_t r = 0; r < 3; ++r) {
        const DigestRow& row = DIGEST_ROWS[r];
        for (const CompareCase& c : COMPARE_CASES) {
            for (const Delivery& delivery : DELIVERIES) {
                std::string what = std::string(row.name) + ", " + c.what + ", " + delivery.name;
                for (const DigestRow& other : DIGEST_ROWS) {
                    SetText(other.valueId, ABC_DIGESTS[&other - DIGEST_ROWS]);
                    SetText(other.expectedId, L"other row");
                    SetText(other.verdictId, L"other verdict");
                }
                std::wstring expected = c.expected(ABC_DIGESTS[r]);
                SetText(row.expectedId, expected);
                SetText(row.verdictId, L"stale");
                if (c.emptyValueBox)
                    SetText(row.valueId, L"");

                EXPECT_EQ(SendCommand(window_, row.compareId, delivery), 0) << what;

                EXPECT_EQ(Text(row.verdictId), c.verdict) << what;
                EXPECT_EQ(Text(row.expectedId), expected) << what << ": the expected box is the user's";
                EXPECT_EQ(Text(row.valueId), c.emptyValueBox ? L"" : ABC_DIGESTS[r]) << what;
                for (const DigestRow& other : DIGEST_ROWS) {
                    if (&other == &row)
                        continue;
                    EXPECT_EQ(Text(other.verdictId), L"other verdict") << what << ": " << other.name << " verdict";
                    EXPECT_EQ(Text(other.expectedId), L"other row") << what << ": " << other.name << " expected box";
                }
            }
        }
    }
}

TEST_F(CommandsTest, VerdictsOfTheRowsStayTheirOwnAcrossCompares)
{
    // MD5 matches, SHA-1 does not, SHA-256 has nothing pasted: each keeps its verdict
    // while the others are compared, and a later compare of one row changes only it.
    const wchar_t* const pasted[] = {ABC_DIGESTS[0], EMPTY_DIGESTS[1], L""};
    for (size_t r = 0; r < 3; ++r) {
        SetText(DIGEST_ROWS[r].valueId, ABC_DIGESTS[r]);
        SetText(DIGEST_ROWS[r].expectedId, pasted[r]);
        SendCommand(window_, DIGEST_ROWS[r].compareId, DELIVERIES[1]);
    }
    const wchar_t* const verdicts[] = {L"OK", L"NG", L""};
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(Text(DIGEST_ROWS[r].verdictId), verdicts[r]) << DIGEST_ROWS[r].name;

    SetText(DIGEST_ROWS[1].expectedId, Upper(ABC_DIGESTS[1]));
    SendCommand(window_, DIGEST_ROWS[1].compareId, DELIVERIES[0]);
    const wchar_t* const after[] = {L"OK", L"OK", L""};
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(Text(DIGEST_ROWS[r].verdictId), after[r]) << DIGEST_ROWS[r].name << " after comparing SHA-1 again";
}

// ---------------------------------------------------------------------------------------
// Recall.

TEST_F(CommandsTest, RecallCopiesThePreviousValueIntoTheExpectedBoxOnly)
{
    for (size_t r = 0; r < 3; ++r) {
        const DigestRow& row = DIGEST_ROWS[r];
        for (const Delivery& delivery : DELIVERIES) {
            std::string what = std::string(row.name) + ", " + delivery.name;
            FillEverything();
            // The template's recall buttons start disabled; the accelerator still arrives.
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, row.recallId))) << what;
            Snapshot before = TakeSnapshot(window_);

            EXPECT_EQ(SendCommand(window_, row.recallId, delivery), 0) << what;

            EXPECT_EQ(Text(row.expectedId), EMPTY_DIGESTS[r]) << what;
            EXPECT_EQ(Text(row.verdictId), L"stale") << what << ": the verdict is not touched";
            // Apart from the one expected box, nothing is different.
            SetText(row.expectedId, L"typed by the user");
            ExpectUnchanged(before, TakeSnapshot(window_), what);
        }
    }
}

TEST_F(CommandsTest, RecallWithoutPreviousValueDoesNothing)
{
    for (const DigestRow& row : DIGEST_ROWS) {
        for (const Delivery& delivery : DELIVERIES) {
            std::string what = std::string(row.name) + ", " + delivery.name;
            FillEverything();
            (g_request.*row.previous)[0] = L'\0';
            Snapshot before = TakeSnapshot(window_);
            EXPECT_EQ(SendCommand(window_, row.recallId, delivery), 0) << what;
            ExpectUnchanged(before, TakeSnapshot(window_), what);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Ids that are not commands, and commands that may not act.

struct OtherMessage {
    const char* what;
    int id;
    WORD code;
    int controlId;  // the control that sends it, 0 for none
};

TEST_F(CommandsTest, IdsThatAreNotCommandsChangeNothing)
{
    const OtherMessage messages[] = {
        {"EN_CHANGE of the MD5 expected box", IDC_MD5_EXPECTED, EN_CHANGE, IDC_MD5_EXPECTED},
        {"EN_CHANGE of the SHA-1 expected box", IDC_SHA1_EXPECTED, EN_CHANGE, IDC_SHA1_EXPECTED},
        {"EN_CHANGE of the SHA-256 expected box", IDC_SHA256_EXPECTED, EN_CHANGE, IDC_SHA256_EXPECTED},
        {"EN_SETFOCUS of the MD5 value box", IDC_MD5_VALUE, EN_SETFOCUS, IDC_MD5_VALUE},
        {"EN_KILLFOCUS of the SHA-256 value box", IDC_SHA256_VALUE, EN_KILLFOCUS, IDC_SHA256_VALUE},
        {"EN_CHANGE of the spare edit", IDC_SPARE_EDIT, EN_CHANGE, IDC_SPARE_EDIT},
        {"a verdict label's id", IDC_MD5_VERDICT, 0, 0},
        {"the path label's id", IDC_PATH, 0, 0},
        {"the status line's id", IDC_STATUS, 0, 0},
        {"id 0", 0, 0, 0},
        {"id 0 with high word 1", 0, 1, 0},
        {"IDCANCEL, as Esc sends it", IDCANCEL, 0, 0},
        {"IDOK", IDOK, 0, 0},
        {"id 0xFFFF", 0xFFFF, 0, 0},
        {"the stop button, hidden and disabled", IDC_STOP, BN_CLICKED, IDC_STOP},
        {"the stop button's id as an accelerator", IDC_STOP, 1, 0},
    };
    DialogSentinel sentinel(window_);
    for (const OtherMessage& message : messages) {
        FillEverything();
        Snapshot before = TakeSnapshot(window_);
        HWND control = message.controlId ? GetDlgItem(window_, message.controlId) : nullptr;
        EXPECT_EQ(SendMessageW(window_, WM_COMMAND, MAKEWPARAM(message.id, message.code), LPARAM(control)), 0)
            << message.what;
        ExpectUnchanged(before, TakeSnapshot(window_), message.what);
    }
    EXPECT_FALSE(sentinel.SawDialog()) << "an id that is not the open command opened the dialog";
}

struct TableCommand {
    const char* what;
    int id;
};
const TableCommand TABLE_COMMANDS[] = {
    {"open", IDC_OPEN},
    {"compare MD5", IDC_MD5_COMPARE},
    {"compare SHA-1", IDC_SHA1_COMPARE},
    {"compare SHA-256", IDC_SHA256_COMPARE},
    {"recall MD5", IDC_MD5_RECALL},
    {"recall SHA-1", IDC_SHA1_RECALL},
    {"recall SHA-256", IDC_SHA256_RECALL},
};

TEST_F(CommandsTest, CommandsBeforeTheRequestIsWiredDoNothing)
{
    // Between the window's creation and its start event the request has no buffers yet.
    DialogSentinel sentinel(window_);
    FillEverything();
    g_request = {};
    Snapshot before = TakeSnapshot(window_);
    for (const TableCommand& command : TABLE_COMMANDS)
        for (const Delivery& delivery : DELIVERIES)
            EXPECT_EQ(SendCommand(window_, command.id, delivery), 0) << command.what << ", " << delivery.name;
    ExpectUnchanged(before, TakeSnapshot(window_), "commands before the wiring");
    EXPECT_FALSE(sentinel.SawDialog()) << "the open dialog came up before the wiring";
}

// ---------------------------------------------------------------------------------------
// The open dialog, driven from a second thread as a user would: type a name, confirm or
// cancel.

struct DriveResult {
    bool found = false;
    bool closed = false;
    std::wstring folder;   // where the dialog started (CDM_GETFOLDERPATH)
    std::string failure;
};

// Waits for the open dialog owned by `owner`, notes its folder, then types `name` and
// presses OK, or cancels when `name` is null; waits until the dialog is gone.
void DriveOpenDialog(HWND owner, const wchar_t* name, DriveResult* result)
{
    auto deadline = std::chrono::steady_clock::now() + DIALOG_WAIT;
    HWND dialog = nullptr;
    HWND edit = nullptr;
    wchar_t folder[MAX_PATH] = {};
    while (std::chrono::steady_clock::now() < deadline) {
        dialog = FindOpenDialog(owner);
        edit = dialog ? OpenDialogFileNameEdit(dialog) : nullptr;
        if (edit && SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, LPARAM(folder)) > 0)
            break;
        edit = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!edit) {
        result->failure = dialog ? "the dialog has no file name edit or no folder" : "no open dialog came up";
        if (dialog)
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    result->found = true;
    result->folder = folder;
    if (name) {
        SendMessageW(edit, WM_SETTEXT, 0, LPARAM(name));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
    } else {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDCANCEL)));
    }
    while (std::chrono::steady_clock::now() < deadline) {
        if (!IsWindow(dialog)) {
            result->closed = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result->failure = "the dialog stayed open";
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

std::wstring WithoutTrailingBackslash(std::wstring folder)
{
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// The root of a drive other than `path`'s, or the Windows folder when there is none.
std::wstring ElsewhereThan(const std::wstring& path)
{
    DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        std::wstring root = std::wstring(1, letter) + L":\\";
        if ((drives & (1u << (letter - L'A'))) && towupper(path[0]) != letter && GetDriveTypeW(root.c_str()) == DRIVE_FIXED)
            return root;
    }
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return windows;
}

class OpenDialogTest : public CommandsTest {
protected:
    // The open command with the dialog answered by `name` (null: cancelled). The dialog
    // moves the current directory; it is put back so the temporary folder can go.
    DriveResult Open(const wchar_t* name)
    {
        DriveResult result;
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        std::thread driver(DriveOpenDialog, window_, name, &result);
        LRESULT answer = SendCommand(window_, IDC_OPEN, DELIVERIES[0]);
        driver.join();
        SetCurrentDirectoryW(current);
        EXPECT_EQ(answer, 0);
        return result;
    }
};

TEST_F(OpenDialogTest, ChosenFileIsProcessedAndItsFolderIsWhereTheNextDialogStarts)
{
    TempFolder folder;
    std::wstring chosen = folder.File(L"chosen.txt");
    AppendToFile(folder.WritePatternFile(L"chosen.txt", 0), {'a', 'b', 'c'});

    DriveResult first = Open(chosen.c_str());
    ASSERT_TRUE(first.found && first.closed) << "first dialog: " << first.failure;
    EXPECT_EQ(std::wstring(g_buffers.path), chosen);
    EXPECT_EQ(std::wstring(g_buffers.initialDirectory), folder.Path() + L"\\")
        << "the folder with its drive and trailing backslash";
    EXPECT_EQ(Text(IDC_PATH), chosen) << "the file went on to be processed";
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(Text(DIGEST_ROWS[r].valueId), ABC_DIGESTS[r]) << DIGEST_ROWS[r].name;

    // Started from another drive, the next dialog still opens in the chosen folder.
    std::wstring elsewhere = ElsewhereThan(chosen);
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));
    SetText(DIGEST_ROWS[0].expectedId, L"typed by the user");
    Snapshot before = TakeSnapshot(window_);

    DriveResult second = Open(nullptr);
    ASSERT_TRUE(second.found && second.closed) << "second dialog: " << second.failure;
    EXPECT_EQ(lstrcmpiW(WithoutTrailingBackslash(second.folder).c_str(), folder.Path().c_str()), 0)
        << "second dialog started in " << Utf8(second.folder) << " (current directory " << Utf8(elsewhere) << ")";

    // Cancelled: the path buffer is left empty and nothing else changed.
    EXPECT_EQ(std::wstring(g_buffers.path), L"");
    lstrcpyW(g_buffers.path, chosen.c_str());
    ExpectUnchanged(before, TakeSnapshot(window_), "after the cancelled dialog");
}

TEST_F(OpenDialogTest, NameTooLongForTheBufferChangesNothing)
{
    // 255 characters and more do not fit nMaxFile; the dialog fails and writes the size
    // it would need into the start of the buffer.
    TempFolder folder;
    std::wstring name = folder.Path() + L"\\";
    name += std::wstring(260 - name.size(), L'n');
    FillEverything();
    Snapshot before = TakeSnapshot(window_);

    DriveResult result = Open(name.c_str());
    ASSERT_TRUE(result.found && result.closed) << result.failure;
    EXPECT_EQ(std::wstring(g_buffers.path), L"") << "the path buffer stays empty";
    lstrcpyW(g_buffers.path, before.buffers[0].c_str());
    ExpectUnchanged(before, TakeSnapshot(window_), "after a name too long");
}

// ---------------------------------------------------------------------------------------
// With real files: recall after two files, commands during a run.

// The three digest texts of `bytes`, in the order of DIGEST_ROWS.
std::vector<std::wstring> DigestsOf(const std::vector<uint8_t>& bytes)
{
    DigestTexts digests = OneCallDigests(bytes);
    return {digests.md5, digests.sha1, digests.sha256};
}

void ProcessPath(const std::wstring& path)
{
    lstrcpynW(g_buffers.path, path.c_str(), PATH_CHARS);
    ProcessPathBuffer(&g_request);
}

TEST_F(CommandsTest, RecallAfterTwoFilesBringsBackTheFirstFilesDigests)
{
    struct SecondFile {
        const char* what;
        std::vector<uint8_t> bytes;
        const wchar_t* verdict;
    };
    const SecondFile seconds[] = {
        {"another content", {}, L"NG"},
        {"the same content", {'a', 'b', 'c'}, L"OK"},
    };
    TempFolder folder;
    for (const SecondFile& second : seconds) {
        std::wstring a = folder.WritePatternFile(L"a.txt", 0);
        AppendToFile(a, {'a', 'b', 'c'});
        std::wstring b = folder.WritePatternFile(L"b.txt", 0);
        if (!second.bytes.empty())
            AppendToFile(b, second.bytes);
        ProcessPath(a);
        ProcessPath(b);
        ASSERT_EQ(Text(IDC_PATH), b) << second.what;

        for (size_t r = 0; r < 3; ++r) {
            const DigestRow& row = DIGEST_ROWS[r];
            std::string what = std::string(second.what) + ", " + row.name;
            SetText(row.expectedId, L"");
            EXPECT_EQ(SendCommand(window_, row.recallId, DELIVERIES[1]), 0) << what;
            EXPECT_EQ(Text(row.expectedId), ABC_DIGESTS[r]) << what << ": the first file's digest";
            EXPECT_EQ(SendCommand(window_, row.compareId, DELIVERIES[1]), 0) << what;
            EXPECT_EQ(Text(row.verdictId), second.verdict) << what;
        }
    }
}

// Before the first read, on the worker thread of a chunked run, the main window gets
// every command, as another process could send them while the progress dialog is up.
struct RunProbe {
    HWND window;
    bool sent;
    bool pathBufferInUse;
    bool openReturned;
    std::vector<std::string> answers;
    std::wstring pathDuringRun;
};
RunProbe s_probe;

void SendEveryCommand(int)
{
    if (!s_probe.sent) {
        s_probe.sent = true;
        s_probe.pathBufferInUse = PathBufferInUse();
        HWND window = s_probe.window;
        // A compare that acted would answer "OK" for these; ProcessFile cleared the
        // verdicts before the run and does not touch them after it.
        for (const DigestRow& row : DIGEST_ROWS) {
            SetDlgItemTextW(window, row.valueId, L"abc");
            SetDlgItemTextW(window, row.expectedId, L"ABC");
        }
        for (const TableCommand& command : TABLE_COMMANDS) {
            if (command.id == IDC_OPEN)
                continue;
            for (const Delivery& delivery : DELIVERIES) {
                if (SendCommand(window, command.id, delivery) != 0)
                    s_probe.answers.push_back(std::string(command.what) + ", " + delivery.name);
            }
        }
        // An open command that acted would sit in its dialog; the sentinel cancels it.
        DWORD_PTR answer = 0;
        s_probe.openReturned = SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(IDC_OPEN, 1), 0, SMTO_NORMAL, 5000,
                                                   &answer) != 0;
        if (answer != 0)
            s_probe.answers.push_back("open");
        s_probe.pathDuringRun = g_buffers.path;
    }
}

TEST_F(CommandsTest, CommandsSentDuringARunDoNothing)
{
    TempFolder folder;
    constexpr uint32_t size = 3 * CHUNK_BYTES + 5;
    std::wstring big = folder.WritePatternFile(L"big.bin", size);
    std::vector<std::wstring> digests = DigestsOf(PatternBytes(0, size));
    for (const DigestRow& row : DIGEST_ROWS)
        lstrcpyW(g_request.*row.previous, L"previous file");
    s_probe = {};
    s_probe.window = window_;
    {
        ReadSeam reads(SendEveryCommand);
        DialogSentinel sentinel(window_);
        ProcessPath(big);
        EXPECT_FALSE(sentinel.SawDialog()) << "the open command showed its dialog during the run";
    }

    ASSERT_TRUE(s_probe.sent) << "the read seam never ran";
    EXPECT_TRUE(s_probe.pathBufferInUse) << "the commands were not sent during a run";
    EXPECT_TRUE(s_probe.openReturned) << "the open command did not return at once";
    for (const std::string& answer : s_probe.answers)
        ADD_FAILURE() << "answered other than 0: " << answer;
    EXPECT_EQ(s_probe.pathDuringRun, big) << "the running job's path buffer";
    EXPECT_FALSE(PathBufferInUse());
    EXPECT_EQ(Text(IDC_PATH), big);
    for (const DigestRow& row : DIGEST_ROWS) {
        EXPECT_EQ(Text(row.verdictId), L"") << row.name << ": a compare acted during the run";
        EXPECT_EQ(Text(row.expectedId), L"ABC") << row.name << ": a recall acted during the run";
        EXPECT_EQ(Text(row.valueId), digests[&row - DIGEST_ROWS]) << row.name << ": the run's digest";
    }
}

}  // namespace

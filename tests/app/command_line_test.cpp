// ExtractPathArgument against whole command lines, the edges of its scan, long
// tokens, huge counts and a randomised differential run against a reference tokenizer.
// Every call reads a text that ends right against an inaccessible page and writes into a
// path buffer and a scratch buffer that end right against one too, so reading one unit
// past the count or writing one unit past either buffer faults at once.
//
// Lines are written in a small notation: [q] is a double quote, [0] a NUL unit, [t] a
// tab, [u+XXXX] any other unit by its code; every other character stands for itself.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "tests/support/guarded_pages.h"

namespace {

// ---- Notation ---------------------------------------------------------------------

std::wstring FromNotation(const std::string& line)
{
    std::wstring units;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 3, "[q]") == 0) {
            units += L'"';
            i += 2;
        } else if (line.compare(i, 3, "[0]") == 0) {
            units += L'\0';
            i += 2;
        } else if (line.compare(i, 3, "[t]") == 0) {
            units += L'\t';
            i += 2;
        } else if (line.compare(i, 3, "[u+") == 0) {
            units += wchar_t(std::stoul(line.substr(i + 3, 4), nullptr, 16));
            i += 7;
        } else {
            units += wchar_t(static_cast<unsigned char>(line[i]));
        }
    }
    return units;
}

std::string Shown(const std::wstring& units)
{
    std::string text;
    for (wchar_t c : units) {
        if (c == L'"') {
            text += "[q]";
        } else if (c == L'\0') {
            text += "[0]";
        } else if (c == L'\t') {
            text += "[t]";
        } else if (c >= 0x20 && c < 0x7F && c != L'[') {
            text += char(c);
        } else {
            char code[16];
            snprintf(code, sizeof code, "[u+%04X]", unsigned(c));
            text += code;
        }
    }
    return text;
}

// ---- Guarded memory ---------------------------------------------------------------


// The scratch stand-in: a zero-filled block that ends at a guard page, exactly as large
// as asked for, so a write past the size the function itself chose faults.
struct ScratchWatch {
    GuardedPages* pages = nullptr;
    bool refuse = false;
    void* live = nullptr;         // handed out and not given back yet
    uint64_t largestRequest = 0;  // bytes, computed without wrapping
    int strayFrees = 0;
};

ScratchWatch g_scratch;

void* GuardedScratchAlloc(size_t count, size_t size)
{
    uint64_t bytes = uint64_t(count) * size;
    if (bytes > g_scratch.largestRequest)
        g_scratch.largestRequest = bytes;
    if (g_scratch.refuse || g_scratch.live || bytes > g_scratch.pages->Capacity())
        return nullptr;
    g_scratch.live = g_scratch.pages->EndAligned(size_t(bytes));
    memset(g_scratch.live, 0, size_t(bytes));
    return g_scratch.live;
}

void GuardedScratchFree(void* block)
{
    if (block == nullptr)
        return;
    if (block != g_scratch.live)
        ++g_scratch.strayFrees;
    g_scratch.live = nullptr;
}

// ---- Fixture ----------------------------------------------------------------------

struct Outcome {
    int32_t result;
    bool terminated;       // a NUL within the 260 characters of the path buffer
    std::wstring path;     // up to that NUL
    bool untouched;        // all 260 characters as they were before the call
    bool scratchReleased;
};

const wchar_t EARLIER_TEXT[] = L"earlier";

class CommandLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        bool allocated = SetUpAppState();
        realPath_ = g_buffers.path;
        g_buffers.path = pathPages_.EndAligned<wchar_t>(PATH_CHARS * sizeof(wchar_t));
        g_scratch = ScratchWatch();
        g_scratch.pages = &scratchPages_;
        g_allocScratch = GuardedScratchAlloc;
        g_freeScratch = GuardedScratchFree;
        ASSERT_TRUE(allocated);
    }

    void TearDown() override
    {
        g_allocScratch = calloc;
        g_freeScratch = free;
        g_buffers.path = realPath_;
        TearDownAppState();
    }

    // Fills all 260 characters: `text`, its terminator, then non-NUL filler, so that a
    // copy that forgets its terminator or writes beyond it shows.
    void SetPath(const std::wstring& text)
    {
        for (uint32_t i = 0; i < PATH_CHARS; ++i)
            g_buffers.path[i] = L'Z';
        memcpy(g_buffers.path, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }

    // Places `units` so that the unit after the last one is on the guard page, and runs
    // the extraction over the first `count` of them.
    Outcome Run(const std::wstring& units, uint32_t count)
    {
        std::vector<wchar_t> before(g_buffers.path, g_buffers.path + PATH_CHARS);
        size_t bytes = units.size() * sizeof(wchar_t);
        wchar_t* text = textPages_.EndAligned<wchar_t>(bytes);
        memcpy(text, units.data(), bytes);

        Outcome outcome = {};
        outcome.result = ExtractPathArgument(text, count);
        const wchar_t* path = g_buffers.path;
        const wchar_t* end = std::find(path, path + PATH_CHARS, L'\0');
        outcome.terminated = end != path + PATH_CHARS;
        outcome.path.assign(path, end);
        outcome.untouched = std::equal(before.begin(), before.end(), path);
        outcome.scratchReleased = g_scratch.live == nullptr && g_scratch.strayFrees == 0;
        return outcome;
    }

    Outcome RunAll(const std::wstring& units) { return Run(units, uint32_t(units.size())); }

    GuardedPages textPages_{2};
    GuardedPages pathPages_{1};
    GuardedPages scratchPages_{2};

private:
    wchar_t* realPath_ = nullptr;
};

// An empty `expectedPath` means the path buffer must keep every character it held.
::testing::AssertionResult MatchesOutcome(const Outcome& outcome, std::optional<std::wstring> expectedPath,
                                          int32_t expectedResult)
{
    std::string problems;
    auto note = [&problems](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
    if (!outcome.terminated)
        note("path buffer not terminated within 260 characters");
    if (expectedPath && outcome.path != *expectedPath)
        note("path \"" + Shown(outcome.path) + "\" expected \"" + Shown(*expectedPath) + "\"");
    if (!expectedPath && !outcome.untouched)
        note("path buffer changed to \"" + Shown(outcome.path) + "\", expected it to keep its text");
    if (outcome.result != expectedResult)
        note("result " + std::to_string(outcome.result) + " expected " + std::to_string(expectedResult));
    if (!outcome.scratchReleased)
        note("scratch buffer not released, or a block released that was not handed out");
    if (problems.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}

// ---- Whole command lines -----------------------------------------------------------

// Start-up passes the length without the terminator; a forwarded line counts the NUL.
enum Callers { BOTH, START_UP, FORWARDED };

struct TableRow {
    const char* what;
    const char* line;
    Callers callers;
    const char* path;
    int32_t result;
};

const TableRow TABLE_ROWS[] = {
    {"quoted program, quoted path with spaces",
     R"([q]C:\Tools\app.exe[q] [q]D:\My Files\a.txt[q])", BOTH, R"(D:\My Files\a.txt)", 2},
    {"unquoted path with spaces on a line with two colons: split at the spaces",
     R"([q]C:\Tools\app.exe[q] D:\My Files\a.txt)", BOTH, R"(Files\a.txt)", 3},
    {"unquoted path with spaces and no drive, one colon: the spaces are kept",
     R"([q]C:\Tools\app.exe[q] My Files\a.txt)", BOTH, R"(My Files\a.txt)", 2},
    {"program without a drive, unquoted drive path with spaces kept",
     R"([q]app.exe[q] D:\My Files\a.txt)", BOTH, R"(D:\My Files\a.txt)", 2},
    {"nothing quoted, one colon: the whole line is one token",
     R"(app.exe D:\My Files\a.txt)", BOTH, R"(app.exe D:\My Files\a.txt)", 1},
    {"unquoted program, quoted path: kept spaces take the quotes into one token",
     R"(app.exe [q]D:\My Files\a.txt[q])", BOTH, R"(app.exe [q]D:\My Files\a.txt[q])", 1},
    {"an option before the path: split at the spaces, the option not taken",
     R"([q]C:\Tools\app.exe[q] -x D:\data\a.txt)", BOTH, R"(D:\data\a.txt)", 3},
    {"a slash option alone: the program's own path stays",
     R"([q]C:\Tools\app.exe[q] /x)", BOTH, R"(C:\Tools\app.exe)", 2},
    {"a quoted token that starts with '-' is an option",
     R"([q]C:\Tools\app.exe[q] [q]-x.txt[q])", BOTH, R"(C:\Tools\app.exe)", 2},
    {"a one-character last argument counts where the text runs out",
     R"([q]C:\Tools\app.exe[q] a)", START_UP, "a", 2},
    {"a one-character argument before the terminator does not count",
     R"([q]C:\Tools\app.exe[q] a)", FORWARDED, R"(C:\Tools\app.exe)", 1},
    {"an empty quoted argument counts nothing",
     R"([q]C:\Tools\app.exe[q] [q][q])", BOTH, R"(C:\Tools\app.exe)", 1},
};

TEST_F(CommandLineTest, WholeCommandLinesAtStartAndForwarded)
{
    for (const TableRow& row : TABLE_ROWS) {
        for (Callers caller : {START_UP, FORWARDED}) {
            if (row.callers != BOTH && row.callers != caller)
                continue;
            std::wstring units = FromNotation(row.line);
            if (caller == FORWARDED)
                units += L'\0';
            SetPath(L"");  // both callers empty the path buffer first
            Outcome outcome = RunAll(units);
            EXPECT_TRUE(MatchesOutcome(outcome, FromNotation(row.path), row.result))
                << row.what << " (\"" << row.line << "\"), "
                << (caller == START_UP ? "start-up" : "forwarded") << ":";
        }
    }
}

// ---- Edges of the scan ------------------------------------------------------------

constexpr int ALL_UNITS = -1;

struct EdgeRow {
    const char* what;
    const char* line;
    int count;         // ALL_UNITS, or fewer units than the line holds
    const char* path;  // null: the buffer keeps its earlier text
    int32_t result;
};

const EdgeRow EDGE_ROWS[] = {
    // Counts and NULs.
    {"count 0", "", ALL_UNITS, nullptr, 0},
    {"count 0 with units beyond it", "ab", 0, nullptr, 0},
    {"a NUL inside a token ends only that token", "ab[0]cd", ALL_UNITS, "cd", 2},
    {"a NUL between tokens ends the scan", "ab[0][0]cd", ALL_UNITS, "ab", 1},
    {"NUL first", "[0]ab", ALL_UNITS, nullptr, 0},
    {"opening quote then NUL gives no token", "[q][0]", ALL_UNITS, nullptr, 0},
    {"opening quote then NUL: the scan goes on", "[q][0]xy", ALL_UNITS, "xy", 1},
    {"opening quote, NUL, then a NUL between tokens", "[q][0][0]xy", ALL_UNITS, nullptr, 0},
    {"one token of exactly count units, count 8", "abcdefgh", ALL_UNITS, "abcdefgh", 1},
    {"one token of exactly count units, count 16", "abcdefghijklmnop", ALL_UNITS, "abcdefghijklmnop", 1},
    {"one token of count 7", "abcdefg", ALL_UNITS, "abcdefg", 1},
    // Quotes.
    {"unclosed quote runs to the end", R"([q]C:\My Files\a.txt)", ALL_UNITS, R"(C:\My Files\a.txt)", 1},
    {"unclosed quote ends at a NUL", "[q]ab cd[0]", ALL_UNITS, "ab cd", 1},
    {"unclosed quote ends at a NUL, scan goes on", "[q]ab cd[0]ef", ALL_UNITS, "ef", 2},
    {"a quote as the last unit opens nothing", "ab [q]", ALL_UNITS, "ab", 1},
    {"a lone quote", "[q]", ALL_UNITS, nullptr, 0},
    {"empty quotes", "[q][q]", ALL_UNITS, nullptr, 0},
    {"one-character quoted token dropped at its closing quote", "[q]x[q]", ALL_UNITS, nullptr, 0},
    {"one-character quoted token taken when the text runs out", "[q]x", ALL_UNITS, "x", 1},
    {"a quote inside a plain token is ordinary", "ef ab[q]cd", ALL_UNITS, "ab[q]cd", 2},
    {"a closing quote starts a new token without a space", "[q]ab[q]cd", ALL_UNITS, "cd", 2},
    {"one character right after a closing quote, at the end", "[q]ab[q]c", ALL_UNITS, "c", 2},
    {"a backslash does not escape a quote", R"([q]a\[q]b c[q])", ALL_UNITS, "c[q]", 2},
    {"spaces inside quotes stay", "[q] a  b [q]", ALL_UNITS, " a  b ", 1},
    // One-character tokens and options.
    {"one character at the end", "x", ALL_UNITS, "x", 1},
    {"one character before a space", "x ", ALL_UNITS, nullptr, 0},
    {"one character before a NUL", "x[0]", ALL_UNITS, nullptr, 0},
    {"only spaces", "   ", ALL_UNITS, nullptr, 0},
    {"a tab is an ordinary character", "ab[t]cd", ALL_UNITS, "ab[t]cd", 1},
    {"a lone tab at the end is a token", "ab [t]", ALL_UNITS, "[t]", 2},
    {"non-ASCII units are ordinary", "[u+65E5][u+672C] [u+00E9]", ALL_UNITS, "[u+00E9]", 2},
    {"an option counts but is not taken", "-x", ALL_UNITS, nullptr, 1},
    {"a slash token counts but is not taken", "/x", ALL_UNITS, nullptr, 1},
    {"a lone dash at the end counts", "-", ALL_UNITS, nullptr, 1},
    {"a lone dash before a space is dropped", "- ab", ALL_UNITS, "ab", 1},
    {"a dash inside a token is ordinary", "a-b", ALL_UNITS, "a-b", 1},
    {"a quoted slash token counts but is not taken", "[q]/x[q]", ALL_UNITS, nullptr, 1},
    {"an option before the path", "-x ab", ALL_UNITS, "ab", 2},
    {"an option after the path", "ab -x", ALL_UNITS, "ab", 2},
    {"nothing qualifies in several tokens", "-x /y [q][q] z[0]", ALL_UNITS, nullptr, 2},
    // The pre-scan that keeps spaces.
    {"one colon and a backslash keep spaces", R"(C:\a  b)", ALL_UNITS, R"(C:\a  b)", 1},
    {"kept spaces include a trailing one", R"(C:\a b )", ALL_UNITS, R"(C:\a b )", 1},
    {"no backslash: spaces end tokens", "C:a b", ALL_UNITS, "b", 2},
    {"two colons: spaces end tokens", R"(C:\a b:c)", ALL_UNITS, "b:c", 2},
    {"a slash: spaces end tokens", R"(C:\a b/c)", ALL_UNITS, "b/c", 2},
    {"a dash after an ending NUL still counts", R"(C:\a b[0][0]-)", ALL_UNITS, R"(C:\a)", 1},
    {"the same line without the dash keeps spaces", R"(C:\a b[0][0]x)", ALL_UNITS, R"(C:\a b)", 1},
    {"a dash inside quotes counts", R"([q]-[q] C:\a b)", ALL_UNITS, "b", 2},
    {"the pre-scan stops at the count", R"(C:\a b-)", 6, R"(C:\a b)", 1},
};

TEST_F(CommandLineTest, ScanEdges)
{
    for (const EdgeRow& row : EDGE_ROWS) {
        std::wstring units = FromNotation(row.line);
        uint32_t count = row.count == ALL_UNITS ? uint32_t(units.size()) : uint32_t(row.count);
        SetPath(EARLIER_TEXT);
        Outcome outcome = Run(units, count);
        std::optional<std::wstring> path;
        if (row.path)
            path = FromNotation(row.path);
        EXPECT_TRUE(MatchesOutcome(outcome, path, row.result))
            << row.what << " (\"" << row.line << "\", count " << count << "):";
    }
}

// ---- Tokens near and beyond the path buffer's size ---------------------------------

struct LongRow {
    const char* what;
    bool quoted;         // the token stands between quotes
    const char* before;  // notation, part of the token
    uint32_t length;     // then this many 'x'
    const char* after;   // notation, after the token (and its closing quote)
    const char* path;    // "TOKEN" for the long token itself, "" for an emptied buffer,
                         // null for the earlier text
    int32_t result;
};

const LongRow LONG_ROWS[] = {
    {"259 characters are taken", false, "", 259, "", "TOKEN", 1},
    {"259 quoted characters are taken", true, "", 259, "", "TOKEN", 1},
    {"259 characters ended by a NUL are taken", false, "", 259, "[0]", "TOKEN", 1},
    {"259 characters, then an option", false, "", 259, " -y", "TOKEN", 2},
    {"260 characters are counted and leave no path", false, "", 260, "", "", 1},
    {"260 quoted characters are counted and leave no path", true, "", 260, "", "", 1},
    {"1000 characters are counted and leave no path", false, "", 1000, "", "", 1},
    {"1000 characters ended by a NUL", false, "", 1000, "[0]", "", 1},
    {"a path before 260 characters does not stand in for them", false, "bb ", 260, "", "", 2},
    {"the program's path before 260 characters is not hashed", false, R"([q]C:\Tools\app.exe[q] )", 260, "", "", 2},
    {"a path after 1000 characters is taken", false, "", 1000, " bb", "bb", 2},
    {"an option after 260 characters keeps the buffer empty", false, "", 260, " /x", "", 2},
    {"an unquoted path with spaces of 259 characters", false, R"(C:\ )", 255, "", "TOKEN", 1},
    {"an unquoted path with spaces of 260 characters", false, R"(C:\ )", 256, "", "", 1},
};

TEST_F(CommandLineTest, LongTokens)
{
    for (const LongRow& row : LONG_ROWS) {
        std::wstring token = FromNotation(row.before) + std::wstring(row.length, L'x');
        std::wstring quote = row.quoted ? L"\"" : L"";
        std::wstring units = quote + token + quote + FromNotation(row.after);
        std::optional<std::wstring> path;
        if (row.path)
            path = std::string(row.path) == "TOKEN" ? token : FromNotation(row.path);
        SetPath(EARLIER_TEXT);
        Outcome outcome = RunAll(units);
        EXPECT_TRUE(MatchesOutcome(outcome, path, row.result)) << row.what << ":";
    }
}

// ---- A scratch buffer that cannot be had --------------------------------------------

TEST_F(CommandLineTest, RefusedScratchLeavesThePathBuffer)
{
    const char* const lines[] = {R"([q]C:\Tools\app.exe[q] D:\a.txt)", "ab", ""};
    g_scratch.refuse = true;
    for (const char* line : lines) {
        SetPath(EARLIER_TEXT);
        Outcome outcome = RunAll(FromNotation(line));
        EXPECT_TRUE(MatchesOutcome(outcome, std::nullopt, 0)) << "\"" << line << "\", scratch refused:";
    }
}

// Counts for which count + 1, its rounding or its size in bytes wraps in 32 bits. The
// text holds two units before the guard page, so a scratch size that wrapped to a small
// block would let the scan run on and fault. The stand-in must never be asked for less
// than the whole count; the C run-time heap must refuse as well.
TEST_F(CommandLineTest, HugeCountsFailTheAllocation)
{
    const uint32_t counts[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF8u, 0xFFFFFFF7u,
                               0x80000000u, 0x7FFFFFFFu, 0x7FFFFFF9u, 0x7FFFFFF8u};
    for (bool realHeap : {false, true}) {
        g_allocScratch = realHeap ? ScratchAllocFunction(calloc) : GuardedScratchAlloc;
        g_freeScratch = realHeap ? ScratchFreeFunction(free) : GuardedScratchFree;
        for (uint32_t count : counts) {
            g_scratch.largestRequest = 0;
            SetPath(EARLIER_TEXT);
            Outcome outcome = Run(L"ab", count);
            std::string where = "count " + std::to_string(count) + (realHeap ? ", C run-time heap:" : ", stand-in:");
            EXPECT_TRUE(MatchesOutcome(outcome, std::nullopt, 0)) << where;
            if (!realHeap && g_scratch.largestRequest != 0) {
                EXPECT_GE(g_scratch.largestRequest, (uint64_t(count) + 1) * sizeof(wchar_t)) << where;
            }
        }
    }
}

// ---- Randomised differential run --------------------------------------------------

struct Expected {
    int32_t result = 0;
    std::optional<std::wstring> path;  // empty: the buffer keeps its text
};

// The rules written out token by token instead of as a state machine: find where each
// token ends, then decide whether it counts and whether it is offered.
Expected ReferenceExtract(const std::wstring& text)
{
    size_t n = text.size();
    size_t dashes = 0, colons = 0, backslashes = 0;
    for (wchar_t c : text) {
        dashes += c == L'-' || c == L'/';
        colons += c == L':';
        backslashes += c == L'\\';
    }
    bool keepSpaces = colons == 1 && dashes == 0 && backslashes > 0;

    Expected expected;
    auto take = [&](const std::wstring& token, bool ranOut) {
        if (!ranOut && token.size() < 2)
            return;
        ++expected.result;
        if (token[0] != L'-' && token[0] != L'/')
            expected.path = token.size() < PATH_CHARS ? token : std::wstring();
    };

    size_t i = 0;
    while (i < n) {
        wchar_t c = text[i];
        if (c == L' ') {
            ++i;
            continue;
        }
        if (c == L'\0')
            break;
        size_t j;
        std::wstring token;
        if (c == L'"') {
            if (i + 1 == n)
                break;
            for (j = i + 1; j < n && text[j] != L'"' && text[j] != L'\0'; ++j)
                token += text[j];
        } else {
            for (j = i; j < n && text[j] != L'\0' && !(text[j] == L' ' && !keepSpaces); ++j)
                token += text[j];
        }
        if (j == n) {
            take(token, true);
            break;
        }
        take(token, false);
        i = j + 1;
    }
    return expected;
}

// Lines built from the units the scan treats specially, in a few mixes: an even one, one
// that tends to keep spaces (no option marks, exactly one colon), one of long runs that
// make tokens on both sides of the path buffer's size, a dense one of short tokens, and an even one
// without NULs so that the scan runs through long lines.
class LineMaker {
public:
    explicit LineMaker(uint32_t seed) : random_(seed) {}

    std::wstring Next()
    {
        static const wchar_t SPECIAL[] = {L' ', L'"', L'-', L'/', L':', L'\\', L'\0', L'\t'};
        static const wchar_t ORDINARY[] = {L'a', L'b', L'C', L'x', L'.', 0x00E9, 0x65E5, 0xD800, 0xFFFF};
        size_t length = Pick(4) == 0 ? Pick(600) : Pick(4) == 0 ? 250 + Pick(30) : Pick(24);
        size_t mix = Pick(5);
        std::wstring line;
        for (size_t i = 0; i < length; ++i) {
            bool special = mix == 2 ? Pick(1000) < 3 : mix == 3 ? Pick(3) != 0 : Pick(2) == 0;
            wchar_t c = special ? SPECIAL[Pick(8)] : ORDINARY[Pick(9)];
            if (mix == 1 && (c == L'-' || c == L'/' || c == L':'))
                c = Pick(2) ? L'\\' : L' ';
            if (mix == 4 && c == L'\0')
                c = L' ';
            line += c;
        }
        if (mix == 1 && !line.empty())
            line[Pick(line.size())] = L':';
        if (Pick(2) == 0)
            line += L'\0';  // forwarded: the NUL is counted
        return line;
    }

    size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

private:
    std::mt19937 random_;
};

TEST_F(CommandLineTest, RandomLinesMatchTheReference)
{
    constexpr uint32_t SEED = 20240611;
    constexpr int LINES = 100000;
    LineMaker maker(SEED);
    int failures = 0;
    for (int i = 0; i < LINES && failures < 5; ++i) {
        std::wstring line = maker.Next();
        // An earlier text of any length that fits, so a copy that forgets its terminator
        // leaves a visible tail.
        std::wstring earlier(maker.Pick(PATH_CHARS), L'e');
        SetPath(earlier);
        Outcome outcome = RunAll(line);
        Expected expected = ReferenceExtract(line);
        ::testing::AssertionResult match = MatchesOutcome(outcome, expected.path, expected.result);
        if (!match) {
            ++failures;
            ADD_FAILURE() << "seed " << SEED << ", line " << i << " (\"" << Shown(line) << "\", count "
                          << line.size() << "): " << match.message();
        }
    }
}

}  // namespace

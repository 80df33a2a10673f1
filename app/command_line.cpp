// Command-line path extraction: a pre-scan over the whole line decides how spaces are
// treated, then a four-state scan gathers tokens one by one into a scratch buffer and
// offers each finished token to the path buffer.
#include "app/command_line.h"

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"

ScratchAllocFunction g_allocScratch = calloc;
ScratchFreeFunction g_freeScratch = free;

namespace {

constexpr int32_t SCAN_BETWEEN = 0;  // between tokens (start state)
constexpr int32_t SCAN_PLAIN = 1;    // in a token that began with an ordinary character
constexpr int32_t SCAN_OPTION = 2;   // in a token that began with '-'
constexpr int32_t SCAN_QUOTED = 3;   // in a token that began with a double quote

struct TokenScan {
    wchar_t* path;       // PATH_CHARS, receives the qualifying tokens
    wchar_t* token;      // scratch buffer, room for count + 1 characters
    uint32_t length;     // characters gathered for the current token
    int32_t state;       // SCAN_ value
    int32_t keepSpaces;  // a space does not end an unquoted token
    int32_t tokens;      // tokens counted so far, the result
};

// Scratch size in characters: count + 1 rounded up to a multiple of 8, or 0 when that
// many bytes cannot even be expressed. The sum is formed in 64 bits because a count
// near 2^32 would otherwise wrap to a tiny block, and the scan would then write the
// whole line into it.
size_t ScratchCharsFor(uint32_t count)
{
    uint64_t chars = (uint64_t(count) + 1 + 7) & ~uint64_t(7);
    if (chars > SIZE_MAX / sizeof(wchar_t))
        return 0;
    return size_t(chars);
}

// The heuristic that lets an unquoted path with spaces survive: a line holding a single
// drive-letter path (one ':'), no option character and at least one backslash keeps its
// spaces inside unquoted tokens. Every counted unit is looked at, NULs and quoted text
// included, so text after a NUL still has its say.
int32_t KeepSpacesFor(const wchar_t* text, uint32_t count)
{
    uint32_t optionMarks = 0;
    uint32_t colons = 0;
    uint32_t backslashes = 0;
    for (uint32_t index = 0; index < count; ++index) {
        wchar_t c = text[index];
        if (c == L'-' || c == L'/')
            ++optionMarks;
        else if (c == L':')
            ++colons;
        else if (c == L'\\')
            ++backslashes;
    }
    return colons == 1 && optionMarks == 0 && backslashes > 0;
}

// Options are recognised by their first character only; they count but are never taken
// as the path. A token that does not fit the path buffer with its terminator empties
// it: a cut path would name another file, and an earlier token (normally the program's
// own path) left standing would be hashed in its place.
void OfferToken(wchar_t* path, const wchar_t* token, uint32_t length)
{
    if (token[0] == L'-' || token[0] == L'/')
        return;
    if (length >= PATH_CHARS) {
        path[0] = L'\0';
        return;
    }
    memcpy(path, token, (length + 1) * sizeof(wchar_t));
}

// A token ended inside the text needs two characters to count; one that the text simply
// runs out on counts whatever its length (it always has at least one character).
void CompleteToken(TokenScan* scan, bool textRanOut)
{
    if (scan->length >= 2 || textRanOut) {
        scan->token[scan->length] = L'\0';
        ++scan->tokens;
        OfferToken(scan->path, scan->token, scan->length);
    }
    scan->length = 0;
    scan->state = SCAN_BETWEEN;
}

void StartToken(TokenScan* scan, int32_t state)
{
    scan->length = 0;
    scan->state = state;
}

// One unit inside a token. There is no escaping: a backslash is an ordinary character,
// and so is a quote inside an unquoted token or a tab anywhere.
void ScanTokenUnit(TokenScan* scan, wchar_t c)
{
    if (c == L'\0') {
        CompleteToken(scan, false);
    } else if (scan->state == SCAN_QUOTED && c == L'"') {
        CompleteToken(scan, false);
    } else if (c == L' ' && !scan->keepSpaces && scan->state != SCAN_QUOTED) {
        CompleteToken(scan, false);
    } else {
        scan->token[scan->length] = c;
        ++scan->length;
    }
}

// One unit between tokens, at `index`. Returns how many units it used (two when an
// opening quote takes the unit after it at once), or 0 when the scan ends here.
uint32_t ScanBetweenUnit(TokenScan* scan, const wchar_t* text, uint32_t index, uint32_t count)
{
    wchar_t c = text[index];
    if (c == L' ')
        return 1;
    if (c == L'\0')
        return 0;  // a NUL between tokens ends the line; nothing after it is scanned
    if (c == L'-') {
        StartToken(scan, SCAN_OPTION);
        scan->token[0] = c;
        scan->length = 1;
        return 1;
    }
    if (c == L'"') {
        // A quote as the last unit opens nothing; otherwise the unit after it is taken
        // at once, so a NUL right after the quote ends an empty token, not the scan.
        if (index + 1 == count)
            return 0;
        StartToken(scan, SCAN_QUOTED);
        ScanTokenUnit(scan, text[index + 1]);
        return 2;
    }
    StartToken(scan, SCAN_PLAIN);
    ScanTokenUnit(scan, c);
    return 1;
}

}  // namespace

int32_t ExtractPathArgument(const wchar_t* text, uint32_t count)
{
    return ExtractPathArgumentTo(g_buffers.path, text, count);
}

int32_t ExtractPathArgumentTo(wchar_t* path, const wchar_t* text, uint32_t count)
{
    // The block is taken before any unit is read: a count the heap cannot serve ends the
    // call without touching the text or the path buffer.
    size_t scratchChars = ScratchCharsFor(count);
    if (scratchChars == 0)
        return 0;
    wchar_t* scratch = static_cast<wchar_t*>(g_allocScratch(scratchChars, sizeof(wchar_t)));
    if (!scratch)
        return 0;

    TokenScan scan = {path, scratch, 0, SCAN_BETWEEN, KeepSpacesFor(text, count), 0};
    uint32_t index = 0;
    while (index < count) {
        if (scan.state == SCAN_BETWEEN) {
            uint32_t used = ScanBetweenUnit(&scan, text, index, count);
            if (used == 0)
                break;
            index += used;
        } else {
            ScanTokenUnit(&scan, text[index]);
            ++index;
        }
    }
    // The scan only breaks out between tokens, so an open token here means the text ran out.
    if (scan.state != SCAN_BETWEEN)
        CompleteToken(&scan, true);

    g_freeScratch(scratch);
    return scan.tokens;
}

// File processing: from the path buffer to the main window's result controls.
#include "hashing/process_file.h"

#include "app/digest_rows.h"
#include "hashing/job_runner.h"
#include "hashing/shortcut.h"
#include "res/resource_ids.h"

static const wchar_t SIZE_UNIT_BYTES[] = L" バイト";
static const wchar_t SIZE_UNIT_MIB[] = L" Mバイト";
static const wchar_t SIZE_UNIT_GIB[] = L" Gバイト";
static const wchar_t CANCELLED_SUFFIX[] = L" （処理中断）";
static const wchar_t OPEN_FAILED_FORMAT[] = L"ファイルを開けませんでした (%d)";

static constexpr uint32_t MIB = 1048576;
static constexpr uint32_t GIB = 1073741824;

// Digits from the right with ',' after every third one. The magnitude is unsigned and
// 64 bits wide, so INT32_MIN and sizes beyond 2^31 GiB come out right instead of
// overflowing.
static void FormatGroupedMagnitude(wchar_t* text, uint64_t magnitude, bool negative)
{
    uint32_t digits = 1;
    for (uint64_t rest = magnitude / 10; rest != 0; rest /= 10)
        ++digits;
    uint32_t length = digits + (digits - 1) / 3 + (negative ? 1 : 0);
    if (negative)
        text[0] = L'-';
    text[length] = L'\0';
    uint32_t position = length;
    for (uint32_t written = 1; written <= digits; ++written) {
        text[--position] = wchar_t(L'0' + magnitude % 10);
        magnitude /= 10;
        if (written % 3 == 0 && written < digits)
            text[--position] = L',';
    }
}

void FormatGroupedNumber(wchar_t* text, int32_t value)
{
    // 0 - value in unsigned arithmetic is the magnitude even for INT32_MIN.
    uint64_t magnitude = value < 0 ? uint64_t(0u - uint32_t(value)) : uint64_t(value);
    FormatGroupedMagnitude(text, magnitude, value < 0);
}

void FormatFileSize(wchar_t* text, const HashRequest* request)
{
    uint32_t high = request->fileSizeHigh;
    uint32_t low = request->fileSizeLow;
    const wchar_t* unit;
    if (high != 0) {
        // Whole GiB of the 64-bit size; kept 64 bits wide, since a high part of 2^29 or
        // more gives a count that no longer fits a signed 32-bit number.
        FormatGroupedMagnitude(text, ((uint64_t(high) << 32) | low) >> 30, false);
        unit = SIZE_UNIT_GIB;
    } else if (low > GIB) {
        FormatGroupedNumber(text, int32_t(low >> 30));
        unit = SIZE_UNIT_GIB;
    } else if (low > MIB) {
        FormatGroupedNumber(text, int32_t(low >> 20));
        unit = SIZE_UNIT_MIB;
    } else {
        FormatGroupedNumber(text, int32_t(low));
        unit = SIZE_UNIT_BYTES;
    }
    lstrcatW(text, unit);
}

// Moves the digest on screen into the row's previous value and empties the box. An empty
// box keeps the previous value of the last file that was hashed in full.
static void KeepPreviousValue(HashRequest* request, const DigestRow& row, wchar_t* text)
{
    HWND window = request->mainWindow;
    text[0] = L'\0';
    GetDlgItemTextW(window, row.valueId, text, TEXT_CHARS);
    wchar_t* previous = request->*row.previous;
    if (text[0] != L'\0' && previous) {
        lstrcpynW(previous, text, TEXT_CHARS);
        EnableWindow(GetDlgItem(window, row.recallId), TRUE);
    }
    SetDlgItemTextW(window, row.valueId, L"");
}

void ProcessFile(HashRequest* request)
{
    HWND window = request->mainWindow;
    wchar_t text[PATH_CHARS];

    // A shortcut that does not resolve is hashed as the file it is.
    ReplaceShortcutWithTarget(window, request->path);

    // Nothing there, or a folder: ignored without a word, the window as it was.
    DWORD attributes = GetFileAttributesW(request->path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;

    SetDlgItemTextW(window, IDC_PATH, request->path);
    for (const DigestRow& row : DIGEST_ROWS)
        KeepPreviousValue(request, row, text);
    for (const DigestRow& row : DIGEST_ROWS)
        SetDlgItemTextW(window, row.verdictId, L"");
    SetDlgItemTextW(window, IDC_STATUS, L"");

    if (!RunHashJob(request)) {
        // The runner has rendered partial digests; they stay off the screen, so the next
        // file finds empty boxes and the previous values stay those of a complete run.
        if (request->aborted) {
            FormatFileSize(text, request);
            lstrcatW(text, CANCELLED_SUFFIX);
        } else {
            wsprintfW(text, OPEN_FAILED_FORMAT, int(request->errorCode));
        }
        SetDlgItemTextW(window, IDC_STATUS, text);
        return;
    }

    for (const DigestRow& row : DIGEST_ROWS) {
        if (const wchar_t* digest = request->*row.text)
            SetDlgItemTextW(window, row.valueId, digest);
    }
    FormatFileSize(text, request);
    SetDlgItemTextW(window, IDC_STATUS, text);
}

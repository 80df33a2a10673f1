// File processing: from the path buffer to the main window's result controls.
#include "hashing/process_file.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include "app/digest_rows.h"
#include "app/path_parts.h"
#include "hashing/job_runner.h"
#include "hashing/shortcut_check.h"
#include "res/resource_ids.h"

static const wchar_t SIZE_UNIT_BYTES[] = L" バイト";
static const wchar_t SIZE_UNIT_MIB[] = L" Mバイト";
static const wchar_t SIZE_UNIT_GIB[] = L" Gバイト";
static const wchar_t CANCELLED_SUFFIX[] = L" （処理中断）";
static const wchar_t OPEN_FAILED_FORMAT[] = L"ファイルを開けませんでした (%d)";

static constexpr uint32_t MIB = 1048576;
static constexpr uint32_t GIB = 1073741824;

int IsShortcutPath(const wchar_t* path)
{
    // The extension runs from the last dot of the last component to the end, so the
    // path's own tail is the extension; one that would not fit the splitter's 256
    // characters cannot be ".lnk" anyway.
    PathParts parts = SplitPath(path);
    if (parts.end - parts.extensionStart >= TEXT_CHARS)
        return 0;
    return lstrcmpiW(path + parts.extensionStart, L".lnk") == 0 ? 1 : 0;
}

// GetPath is documented to hand back at most MAX_PATH characters, so a longer target can
// come back cut without a word, and a cut path can name another file. The link's item
// list holds the whole target: its parsing name says whether the target fits the path
// buffer. When the link has no item list, or the name cannot be had, GetPath's answer
// stands.
static bool TargetIsTooLong(IShellLinkW* link)
{
    PIDLIST_ABSOLUTE item = nullptr;
    if (link->GetIDList(&item) != S_OK || !item)
        return false;
    bool tooLong = false;
    IShellFolder* desktop = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop))) {
        STRRET name = {};
        wchar_t* text = nullptr;
        if (SUCCEEDED(desktop->GetDisplayNameOf(item, SHGDN_FORPARSING, &name)) &&
            SUCCEEDED(StrRetToStrW(&name, item, &text))) {
            tooLong = lstrlenW(text) >= int(PATH_CHARS);
            CoTaskMemFree(text);
        }
        desktop->Release();
    }
    CoTaskMemFree(item);
    return tooLong;
}

HRESULT ResolveShortcut(HWND owner, const wchar_t* path, wchar_t* target)
{
    target[0] = L'\0';
    IShellLinkW* link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link));
    if (FAILED(result))
        return result;

    IPersistFile* file = nullptr;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result))
        result = file->Load(path, STGM_READ);
    // SLR_NO_UI alone: never a dialog, and no time-out of our own in the high word.
    if (SUCCEEDED(result))
        result = link->Resolve(owner, SLR_NO_UI);
    // One character more than the path buffer holds, so that a target cut to the room it
    // is given fills the extra character and is refused, never taken as another path.
    wchar_t resolved[PATH_CHARS + 1] = {};
    if (SUCCEEDED(result))
        result = link->GetPath(resolved, PATH_CHARS + 1, nullptr, SLGP_UNCPRIORITY);
    if (SUCCEEDED(result) && (lstrlenW(resolved) >= int(PATH_CHARS) || TargetIsTooLong(link)))
        result = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (SUCCEEDED(result))
        lstrcpynW(target, resolved, PATH_CHARS);

    if (file)
        file->Release();
    link->Release();
    return result;
}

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
    wchar_t target[PATH_CHARS];

    // A shortcut that does not resolve is hashed as the file it is; so is one whose parts
    // do not fit in it, which the shell is never given to parse.
    if (IsShortcutPath(request->path) && ShortcutFileLooksWhole(request->path) &&
        SUCCEEDED(ResolveShortcut(window, request->path, target)))
        lstrcpynW(request->path, target, PATH_CHARS);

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

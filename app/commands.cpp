// The main window's commands: open, compare, recall.
#include "app/commands.h"

#include <commdlg.h>

#include "app/file_arrival.h"
#include "app/path_parts.h"

#if !defined(_WIN64)
static_assert(sizeof(OPENFILENAMEW) == 88, "OPENFILENAMEW in its full size, with the fields after lpTemplateName");
#endif

// The dialog may hand back a name of at most 254 characters and its terminator.
constexpr DWORD OPEN_NAME_CHARS = 255;
// GetDlgItemTextW's count, terminator included: at most 254 characters are read.
constexpr int READ_CHARS = 255;

// One description and pattern; the literal's own terminator is the list's second NUL.
static const wchar_t OPEN_FILTER[] = L"全てのファイル (*.*)\0*.*\0";

void NormalizeDigestText()
{
    // Separators people paste between groups (spaces, line breaks, '-', '.') all sit below '0'.
    wchar_t* text = g_buffers.scratch;
    size_t kept = 0;
    for (size_t index = 0; text[index] != L'\0'; ++index) {
        if (text[index] >= L'0')
            text[kept++] = text[index];
    }
    text[kept] = L'\0';
}

void CompareDigestRow(HWND mainWindow, const DigestRow& row)
{
    SetDlgItemTextW(mainWindow, row.verdictId, L"");
    wchar_t* value = g_request.*row.text;
    GetDlgItemTextW(mainWindow, row.valueId, value, READ_CHARS);
    GetDlgItemTextW(mainWindow, row.expectedId, g_buffers.scratch, READ_CHARS);
    NormalizeDigestText();
    if (value[0] == L'\0' || g_buffers.scratch[0] == L'\0')
        return;  // nothing hashed or nothing pasted: no verdict at all
    bool same = lstrlenW(value) == lstrlenW(g_buffers.scratch) && lstrcmpiW(value, g_buffers.scratch) == 0;
    SetDlgItemTextW(mainWindow, row.verdictId, same ? L"OK" : L"NG");
}

void RecallDigestRow(HWND mainWindow, const DigestRow& row)
{
    const wchar_t* previous = g_request.*row.previous;
    if (previous[0] != L'\0')
        SetDlgItemTextW(mainWindow, row.expectedId, previous);
}

static void OpenFileCommand(HWND mainWindow)
{
    g_buffers.path[0] = L'\0';  // the dialog starts without a file name

    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = mainWindow;
    dialog.lpstrFilter = OPEN_FILTER;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = g_buffers.path;
    dialog.nMaxFile = OPEN_NAME_CHARS;
    dialog.lpstrInitialDir = g_buffers.initialDirectory;
    BOOL chosen = ChooseFileHoldingArrivals(&dialog);
    if (!chosen) {
        // A name that did not fit comes back as the size it needs, written over the first
        // character; with the old path's tail behind it that would read as a path.
        g_buffers.path[0] = L'\0';
        ProcessPathBuffer(&g_request);  // only a file that arrived while the dialog was up
        return;
    }

    // The next dialog starts in this file's folder, on its own drive whatever the
    // current drive is. A name of at most 254 characters always fits both buffers.
    PathParts parts = SplitPath(g_buffers.path);
    lstrcpynW(g_buffers.initialDirectory, g_buffers.path, int(parts.folderStart) + 1);
    lstrcpynW(g_buffers.scratch, g_buffers.path + parts.folderStart, int(parts.nameStart - parts.folderStart) + 1);
    lstrcatW(g_buffers.initialDirectory, g_buffers.scratch);

    ProcessPathBuffer(&g_request);
}

// The commands write into the request's buffers: never while a run uses them (the
// progress dialog's modal loop still delivers commands sent from outside), and not
// before the start event has wired the request to the buffers.
static bool CommandsMayRun()
{
    return !PathBufferInUse() && RequestIsWired();
}

LRESULT HandleCommand(HWND mainWindow, WPARAM wParam, LPARAM lParam)
{
    // A click and its accelerator differ only in the high word, which is not looked at.
    int id = LOWORD(wParam);
    if (id == IDC_OPEN) {
        if (CommandsMayRun())
            OpenFileCommand(mainWindow);
        return 0;
    }
    if (id == IDC_STOP)
        return 0;  // the button is never shown
    for (const DigestRow& row : DIGEST_ROWS) {
        if (id == row.compareId) {
            if (CommandsMayRun())
                CompareDigestRow(mainWindow, row);
            return 0;
        }
        if (id == row.recallId) {
            if (CommandsMayRun())
                RecallDigestRow(mainWindow, row);
            return 0;
        }
    }
    return DefWindowProcW(mainWindow, WM_COMMAND, wParam, lParam);
}

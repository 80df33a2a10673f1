// Finding a dialog of the system's dialog class among the top-level windows.
#include "tests/support/dialog_finder.h"

bool IsDialog(HWND window)
{
    wchar_t name[16] = {};
    return GetClassNameW(window, name, 16) && lstrcmpW(name, DIALOG_CLASS) == 0;
}

static bool Matches(HWND dialog, const DialogMatch& match)
{
    DWORD processId = 0;
    DWORD threadId = GetWindowThreadProcessId(dialog, &processId);
    return (!match.owner || GetWindow(dialog, GW_OWNER) == match.owner) &&
           (!match.threadId || threadId == match.threadId) && (!match.processId || processId == match.processId) &&
           (match.hiddenToo || IsWindowVisible(dialog)) && (!match.holds || match.holds(dialog));
}

HWND FindDialog(const DialogMatch& match)
{
    for (HWND dialog = nullptr; (dialog = FindWindowExW(nullptr, dialog, DIALOG_CLASS, nullptr));) {
        if (Matches(dialog, match))
            return dialog;
    }
    return nullptr;
}

std::vector<HWND> FindDialogs(const DialogMatch& match)
{
    std::vector<HWND> found;
    for (HWND dialog = nullptr; (dialog = FindWindowExW(nullptr, dialog, DIALOG_CLASS, nullptr));) {
        if (Matches(dialog, match))
            found.push_back(dialog);
    }
    return found;
}

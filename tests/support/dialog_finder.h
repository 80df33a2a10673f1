// Finding a dialog of the system's dialog class ("#32770") among the top-level windows,
// by what a test knows of it: its owner, its thread or process, a control it holds. The
// open dialog, the progress dialog and a message box are all of that class.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

constexpr wchar_t DIALOG_CLASS[] = L"#32770";
// The same class as a hook on window creation sees it for a dialog made from a template.
constexpr ULONG_PTR DIALOG_CLASS_ATOM = 0x8002;

// What a dialog must be to be found; a field left as it is asks nothing.
struct DialogMatch {
    HWND owner = nullptr;             // owned by this window
    DWORD threadId = 0;               // made by this thread
    DWORD processId = 0;              // of this process
    bool hiddenToo = false;           // also a dialog that is not visible
    std::function<bool(HWND)> holds;  // a further test, such as a control it must have
};

// True when the window is of the dialog class.
bool IsDialog(HWND window);

// The first matching dialog in the order of the windows on the screen, top first; null
// when there is none.
HWND FindDialog(const DialogMatch& match);

// Every matching dialog, in the same order.
std::vector<HWND> FindDialogs(const DialogMatch& match);

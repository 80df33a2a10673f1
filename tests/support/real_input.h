// Input as a user gives it: mouse clicks and key presses through SendInput, so that they
// wait in the input queue behind whatever else the window thread has to do, where a
// posted WM_COMMAND would jump the line. Other programs on the display can cover the
// place or take the focus, so each waits (up to 5 s) until its target would get it.
#pragma once

#include <windows.h>

// Moves the mouse to the middle of `window` and, once `window` is what lies under it,
// clicks the left button there. False when the input could not be given.
bool ClickMiddleOf(HWND window);

// Presses and releases one key (a virtual-key code) once `window` is the foreground
// window, bringing it there when another has taken its place. False when the input could
// not be given.
bool PressKeyIn(HWND window, WORD virtualKey);

// Drags `window` by its caption, as a user moves it: the button pressed in the middle of the
// caption, the pointer moved by (dx, dy) in a few steps, the button released. False when
// the input could not be given.
bool DragByCaption(HWND window, int dx, int dy);

// The user's Cancel of a progress dialog, as the tests give it: a click on キャンセル or the
// Esc key, `delayMs` after the dialog showed.
struct UserCancel {
    const char* name;
    bool byMouse;
    DWORD delayMs;
};

// Soon after the dialog shows and a while later, by mouse and by key.
constexpr UserCancel USER_CANCELS[] = {
    {"click at once", true, 20},    {"click after 300 ms", true, 300}, {"click after 800 ms", true, 800},
    {"Esc at once", false, 20},     {"Esc after 300 ms", false, 300},  {"Esc after 800 ms", false, 800},
};

// Other tests' windows share the display and can take a click or a key now and then, so
// a row has this many runs to be cancelled in. A starved queue misses every one.
constexpr int CANCEL_TRIES = 3;

// Waits `delayMs`, then gives the cancel to `dialog`. False when the input could not be
// given.
bool GiveCancel(HWND dialog, const UserCancel& cancel);

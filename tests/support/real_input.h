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

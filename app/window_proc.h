// The main window's procedure: window messages become application events, handled by
// the one event function.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr uint32_t APPEV_CREATE = 0x0000;
constexpr uint32_t APPEV_COMMAND = 0x0001;
constexpr uint32_t APPEV_START = 0x2000;
constexpr uint32_t APPEV_DROPFILES = 0x4011;
constexpr uint32_t APPEV_COPYDATA = 0x4013;
constexpr uint32_t APPEV_DESTROY = 0x8000;
constexpr uint32_t APPEV_ENDSESSION = 0x8001;
constexpr uint32_t APPEV_CLOSE = 0x9000;
constexpr uint32_t APPEV_QUERYENDSESSION = 0x9001;

// The tag of a command line forwarded by a second start of the program.
constexpr ULONG_PTR COPYDATA_COMMANDLINE = 468;

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Handles one application event. The create event answers -1 when the state could not be
// set up, so that the window is not created; the command event answers as HandleCommand
// does; the close and query-end-session events answer 1, so that their messages go on to
// DefWindowProcW; every other event answers 0.
int32_t AppEvent(uint32_t code, WPARAM wParam, LPARAM lParam, HWND window);

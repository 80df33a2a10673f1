// The main window's procedure: window messages become application events, handled by
// the one event function.
#pragma once

#include <windows.h>
#include <shellapi.h>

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

// Kept in the window's user data from WM_CREATE on; never released.
struct AppWindowData {
    int32_t ready;              // the buffers exist (from the create event to the teardown)
    int32_t sessionEnding;      // WM_ENDSESSION with TRUE has arrived
    uint32_t registeredMessage; // "SUMBRIGHTMSG"
};

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Answers as the event table says; the create event answers -1 when the state could not
// be set up, so that the window is not created.
int32_t AppEvent(uint32_t code, WPARAM wParam, LPARAM lParam, HWND window);

// Puts the first file of the drop into the path buffer (empty when its path does not fit)
// and ends the drop; returns the number of files dropped.
uint32_t TakeDroppedFile(HDROP drop);

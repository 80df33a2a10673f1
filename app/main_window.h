// The main window: its class, its creation from the template, the start event and the
// version label.
#pragma once

#include <windows.h>

// Accelerator table 104: loaded by CreateMainWindow, used by the message loop.
extern HACCEL g_accelerators;
// The program was started with arguments: set by WinMain, cleared once the start event has
// processed them.
extern bool g_pendingCommandLine;

// Makes the background brush and registers the class MAIN_WINDOW_CLASS. Non-zero on success;
// the brush stays even when the registration fails.
int RegisterMainClass(HINSTANCE instance);

// Creates, shows and starts the main window; null when the dialog cannot be created.
HWND CreateMainWindow(HINSTANCE instance, int showCommand);

// The start event: wires the request, shows the version, processes a file named on the
// command line.
void RunStartEvent(HWND window);

// Writes the product version ("1.1.1", or "2.0" when the third number is 0) into the
// scratch buffer; nothing without a version resource.
void FormatVersionLabel();
void FormatProductVersion(wchar_t* text, const VS_FIXEDFILEINFO* info);

// Deletes the class background brush once; later calls do nothing.
void DeleteBackgroundBrush();

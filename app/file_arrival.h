// One file at a time. The path buffer has one owner at a time: a run (ProcessFile, whose
// progress dialog runs a modal loop) or the open dialog (a modal loop too). Both loops
// still deliver messages sent from outside, so this unit decides what becomes of what
// arrives meanwhile:
//  - a file (dropped, or forwarded by a second start) is kept, the latest replacing an
//    earlier one, and processed once the running job has ended;
//  - a close or an end of the session stops the run as Cancel does and is carried out once
//    the path buffer is free again; from then on no file starts a run.
// Every way a file arrives (open, drop, forwarded command line, the command line at
// start) puts its path into the path buffer and calls ProcessPathBuffer.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include "app/app_state.h"

// True while a run or the open dialog owns the path buffer.
bool PathBufferInUse();

// ProcessFile for the path in the path buffer (when there is one), then for a file that
// arrived meanwhile. Does nothing while the path buffer is in use or once files are no
// longer taken.
void ProcessPathBuffer(HashRequest* request);

// A path arriving from outside: `fill` writes it into the emptied path buffer (or leaves
// the buffer empty). It is processed at once, or kept while the path buffer is in use;
// then the buffer gets the running job's path back.
using FillPathBuffer = void (*)(WPARAM wParam, LPARAM lParam);
void TakeArrivingPath(FillPathBuffer fill, WPARAM wParam, LPARAM lParam);

// GetOpenFileNameW, with files that arrive while the dialog is up kept for afterwards.
BOOL ChooseFileHoldingArrivals(OPENFILENAMEW* dialog);

// A close or an end of the session that comes while the path buffer is in use: no file
// starts a run any more, the running job is stopped as Cancel stops it, and the work waits
// for CarryOutWorkKeptForAfterTheRun. False when the path buffer is free, so that the
// caller carries the work out now.
bool KeepCloseForAfterTheRun();
bool KeepEndSessionForAfterTheRun();

// Called after every event that can end a run or close the open dialog: once the path
// buffer is free, ends the session through `endSession` and then destroys the window,
// each only when it was kept, and once.
void CarryOutWorkKeptForAfterTheRun(HWND window, void (*endSession)(HWND window));

// A new main window takes files again.
void StartTakingFiles();

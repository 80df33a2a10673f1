// Files reach hashing one at a time. Every way a file arrives (open, drop, forwarded
// command line, the command line at start) puts its path into the path buffer and calls
// ProcessPathBuffer. One that arrives while a run is in progress (the progress dialog's
// modal loop still delivers messages sent to the main window) is kept instead, the latest
// replacing an earlier one, and processed once the running job has ended.
#pragma once

#include "app/app_state.h"

// True while a file is hashed or chosen in the open dialog: both run modal loops that
// still deliver messages sent from outside, and both own the path buffer meanwhile.
bool IsRunInProgress();

// Marks the open dialog as shown or gone; files arriving meanwhile are kept.
void HoldArrivalsWhileChoosing(bool choosing);

// ProcessFile for the path in the path buffer (when there is one), then for a file that
// arrived meanwhile.
void ProcessPathBuffer(HashRequest* request);

// Keeps `path` to be processed when the running job has ended.
void DeferPath(const wchar_t* path);

// The window is closing or the session ending: no file starts a run any more, neither
// one kept nor one chosen in an open dialog that is still up. A new main window takes
// files again.
void StopTakingFiles();
void StartTakingFiles();

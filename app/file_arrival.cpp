// One file at a time: who owns the path buffer, the one kept path, and the close or end of
// the session kept for after the run. Everything here runs on the window thread.
#include "app/file_arrival.h"

#include "app/fault_guard.h"
#include "hashing/job_runner.h"
#include "hashing/process_file.h"

// Set by ProcessPathBuffer for the length of its runs.
static bool s_runInProgress;
// Set by ChooseFileHoldingArrivals while the open dialog is up.
static bool s_choosingFile;
// Set once a close or an end of the session has been asked for during a run; cleared by
// StartTakingFiles when a new main window is created.
static bool s_stopped;
// The latest file that arrived while the path buffer was in use, written by KeepPath and
// taken by ProcessPathBuffer; the flag says whether the path is there.
static bool s_hasKeptPath;
static wchar_t s_keptPath[PATH_CHARS];
// A close and an end of the session asked for while the path buffer was in use; set by
// the Keep functions, cleared when CarryOutWorkKeptForAfterTheRun has carried them out.
static bool s_closeAfterRun;
static bool s_endSessionAfterRun;

bool PathBufferInUse()
{
    return s_runInProgress || s_choosingFile;
}

// Keeps `path` to be processed when the running job has ended.
static void KeepPath(const wchar_t* path)
{
    if (s_stopped)
        return;
    lstrcpynW(s_keptPath, path, PATH_CHARS);
    s_hasKeptPath = true;
}

// The window is closing or the session ending: no file starts a run any more, neither one
// kept nor one chosen in an open dialog that is still up.
static void StopTakingFiles()
{
    s_stopped = true;
    s_hasKeptPath = false;
}

void StartTakingFiles()
{
    s_stopped = false;
}

void ProcessPathBuffer(HashRequest* request)
{
    if (PathBufferInUse() || s_stopped)
        return;  // callers keep the path instead; never a second run on the one job
    s_runInProgress = true;
    // A fault anywhere in here ends the program: swallowed, it would leave the mark set.
    FaultGuard guard;
    EnterFaultGuard(&guard);
    if (request->path[0] != L'\0')
        ProcessFile(request);
    // A file kept during the run follows once the results of the run are on screen.
    while (s_hasKeptPath) {
        s_hasKeptPath = false;
        lstrcpynW(request->path, s_keptPath, PATH_CHARS);
        ProcessFile(request);
    }
    LeaveFaultGuard(&guard);
    s_runInProgress = false;
}

void TakeArrivingPath(FillPathBuffer fill, WPARAM wParam, LPARAM lParam)
{
    if (!PathBufferInUse()) {
        g_buffers.path[0] = L'\0';
        fill(wParam, lParam);
        if (g_buffers.path[0] != L'\0')
            ProcessPathBuffer(&g_request);
        return;
    }
    // The path buffer belongs to the running job: the new path is kept for later and the
    // buffer gets its text back.
    wchar_t running[PATH_CHARS];
    lstrcpynW(running, g_buffers.path, PATH_CHARS);
    g_buffers.path[0] = L'\0';
    fill(wParam, lParam);
    if (g_buffers.path[0] != L'\0')
        KeepPath(g_buffers.path);
    lstrcpynW(g_buffers.path, running, PATH_CHARS);
}

BOOL ChooseFileHoldingArrivals(OPENFILENAMEW* dialog)
{
    s_choosingFile = true;
    BOOL chosen = GetOpenFileNameW(dialog);
    s_choosingFile = false;
    return chosen;
}

// The window and the buffers must outlive the run that uses them: stop the run, keep the
// work for afterwards.
static bool KeepForAfterTheRun(bool* kept)
{
    if (!PathBufferInUse())
        return false;
    StopTakingFiles();
    *kept = true;
    if (s_runInProgress)
        StopRunningJob();
    return true;
}

bool KeepCloseForAfterTheRun()
{
    return KeepForAfterTheRun(&s_closeAfterRun);
}

bool KeepEndSessionForAfterTheRun()
{
    return KeepForAfterTheRun(&s_endSessionAfterRun);
}

void CarryOutWorkKeptForAfterTheRun(HWND window, void (*endSession)(HWND window))
{
    if (PathBufferInUse())
        return;
    if (s_endSessionAfterRun) {
        s_endSessionAfterRun = false;
        endSession(window);
    }
    if (s_closeAfterRun) {
        s_closeAfterRun = false;
        DestroyWindow(window);
    }
}

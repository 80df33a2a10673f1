// The modal progress dialog of a chunked job: it starts the worker, draws the bar, the
// percentage and the taskbar progress, and offers Cancel.
#pragma once

#include <windows.h>

#include "hashing/hash_job.h"

constexpr uint32_t PROGRESS_TEXT_CHARS = 260;
constexpr uint32_t PROGRESS_BAR_STEPS = 512;
// The dialog draws the job's count on a timer: 20 times a second at most.
constexpr UINT_PTR PROGRESS_TIMER_ID = 1;
constexpr UINT PROGRESS_REDRAW_MS = 50;
// The timer's period, PROGRESS_REDRAW_MS unless a test draws by itself.
extern UINT g_progressRedrawMs;

// The caption, then the percentage text; used by the window thread only.
extern wchar_t g_progressText[PROGRESS_TEXT_CHARS];

// Runs the dialog for the job and returns when it has closed, with the dialog's result
// (-1 when it could not be shown). The dialog starts the worker unless the job's threadId
// says that one already runs; the worker has started when threadId is set.
INT_PTR ShowProgressDialog(HINSTANCE instance, HWND owner, HashJob* job);
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Puts the last component of the path into g_progressText, cut to fit.
void SetCaptionFromPath(const wchar_t* path);

// Clears the taskbar progress of the window, releases the interface and frees the holder.
void ReleaseTaskbarProgress(ITaskbarList3** holder, HWND window);

// The worker's thread start goes through this pointer, so that tests can refuse it.
using WorkerThreadStarter = HANDLE (*)(HashJob* job, unsigned* threadId);
extern WorkerThreadStarter g_startWorkerThread;
// Starts the job's worker (HashThreadProc) at raised priority, its handle and id in the job.
// Returns 0, or the system error code when no thread could be started.
DWORD StartHashWorker(HashJob* job);

// The taskbar list object is created through this pointer, so that tests can hand the
// dialog an object of their own. It leaves a referenced interface in *taskbar on success.
using TaskbarListCreator = HRESULT (*)(ITaskbarList3** taskbar);
extern TaskbarListCreator g_createTaskbarList;

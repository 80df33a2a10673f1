// The progress dialog: worker start, progress drawing, taskbar progress, Cancel.
#include "hashing/progress_dialog.h"

#include <commctrl.h>
#include <objbase.h>
#include <process.h>
#include <shobjidl.h>

#include "app/path_parts.h"
#include "app/template_font.h"
#include "res/resource_ids.h"

wchar_t g_progressText[PROGRESS_TEXT_CHARS];

// The job of the one open progress dialog, taken from WM_INITDIALOG.
static HashJob* s_job;
// What the bar (and the taskbar) and the percentage show; UINT32_MAX before the first
// drawing.
static uint32_t s_shownBarSteps;
static uint32_t s_shownPercent;

UINT g_progressRedrawMs = PROGRESS_REDRAW_MS;

static HANDLE StartWorkerThread(HashJob* job, unsigned* threadId)
{
    return HANDLE(_beginthreadex(nullptr, 0, HashThreadProc, job, 0, threadId));
}

WorkerThreadStarter g_startWorkerThread = StartWorkerThread;

void SetCaptionFromPath(const wchar_t* path)
{
    // The caption is the name and extension of the last component as written; a name
    // too long for the text is cut, never overrun.
    lstrcpynW(g_progressText, path + SplitPath(path).nameStart, PROGRESS_TEXT_CHARS);
}

void ReleaseTaskbarProgress(ITaskbarList3** holder, HWND window)
{
    if (!holder)
        return;
    if (ITaskbarList3* taskbar = *holder) {
        taskbar->SetProgressValue(window, 0, 0);
        taskbar->SetProgressState(window, TBPF_NOPROGRESS);
        taskbar->Release();
    }
    LocalFree(holder);
}

static HRESULT CreateTaskbarList(ITaskbarList3** taskbar)
{
    return CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                            reinterpret_cast<void**>(taskbar));
}

TaskbarListCreator g_createTaskbarList = CreateTaskbarList;

// No other method of the taskbar list may be called before HrInit; an object whose
// HrInit fails is released, and the run goes on without taskbar progress.
static ITaskbarList3** CreateTaskbarProgress()
{
    auto* holder = static_cast<ITaskbarList3**>(LocalAlloc(LPTR, sizeof(ITaskbarList3*)));
    if (!holder)
        return nullptr;
    if (FAILED(g_createTaskbarList(holder)) || !*holder) {
        LocalFree(holder);
        return nullptr;
    }
    if (FAILED((*holder)->HrInit())) {
        (*holder)->Release();
        LocalFree(holder);
        return nullptr;
    }
    return holder;
}

DWORD StartHashWorker(HashJob* job)
{
    unsigned threadId = 0;
    HANDLE thread = g_startWorkerThread(job, &threadId);
    if (!thread) {
        DWORD code = GetLastError();
        return code != 0 ? code : ERROR_NOT_ENOUGH_MEMORY;
    }
    job->thread = thread;
    job->threadId = threadId;
    // Raised, so that the thread the user is waiting on is not held up by the system's
    // other work at normal priority. Its helpers stay at normal priority because this one
    // is raised (chunk_feed.cpp says why).
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    return 0;
}

// A chunked job's worker starts here; a direct job's has been reading since before the
// dialog opened, and its count stands.
static void StartWorker(HWND dialog, HashJob* job)
{
    if (job->threadId != 0)
        return;
    StoreShared(&job->bytesDone, uint64_t(0));
    if (DWORD code = StartHashWorker(job)) {
        // Without a worker nothing would ever close the dialog: end it now and leave
        // the reason for the runner.
        job->errorCode = code;
        EndDialog(dialog, -1);
    }
}

static void OpenProgressDialog(HWND dialog, HashJob* job)
{
    s_job = job;
    SetCaptionFromPath(job->path);
    SetWindowTextW(dialog, g_progressText);
    job->progressBar = GetDlgItem(dialog, job->progressBarId);
    StoreShared(&job->dialogWindow, dialog);
    // Nothing drawn yet: the first drawing draws both.
    s_shownBarSteps = s_shownPercent = UINT32_MAX;
    if (job->progressBar)
        SendMessageW(job->progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_BAR_STEPS));
    job->taskbar = CreateTaskbarProgress();
    SetTimer(dialog, PROGRESS_TIMER_ID, g_progressRedrawMs, nullptr);
    // Started last, so the worker finds the dialog, the bar and the count already set.
    StartWorker(dialog, job);
}

// bytesDone * scale / fileSize from a fresh reading of the count; the low 32 bits.
static uint32_t ScaledProgress(const HashJob* job, uint64_t scale)
{
    return uint32_t(LoadShared(&job->bytesDone) * scale / job->fileSize);
}

// Draws the job's count as it stands, and only what has changed since the last drawing.
// The count is drawn on the dialog's timer, and the worker posts nothing while it reads:
// GetMessage hands out posted messages before input, so a message for every chunk would
// keep a click on Cancel or Esc waiting in the queue behind it, while a timer message is
// made only when nothing else is waiting.
static void UpdateProgress(HashJob* job)
{
    uint32_t barSteps = ScaledProgress(job, PROGRESS_BAR_STEPS);
    uint32_t percent = ScaledProgress(job, 100);
    if (barSteps != s_shownBarSteps) {
        s_shownBarSteps = barSteps;
        if (job->progressBar)
            SendMessageW(job->progressBar, PBM_SETPOS, barSteps, 0);
        if (job->taskbar && *job->taskbar) {
            ITaskbarList3* taskbar = *job->taskbar;
            taskbar->SetProgressState(job->ownerWindow, TBPF_NORMAL);
            taskbar->SetProgressValue(job->ownerWindow, barSteps, PROGRESS_BAR_STEPS);
        }
    }
    if (percent != s_shownPercent && job->dialogWindow && job->percentTextId != 0) {
        s_shownPercent = percent;
        wsprintfW(g_progressText, L"%d%%", int(percent));
        SetDlgItemTextW(job->dialogWindow, job->percentTextId, g_progressText);
    }
}

// Ends the dialog as its Cancel does, the last drawing showing what was read.
static void CloseProgressDialog(HWND dialog, WPARAM result)
{
    StoreShared(&s_job->cancelRequested, 1);
    KillTimer(dialog, PROGRESS_TIMER_ID);
    UpdateProgress(s_job);
    EndDialog(dialog, INT_PTR(result));
}

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG && !s_job)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        // Taken once in the dialog's life: another process can send it again with the
        // job's address, and a second worker on the one job would corrupt its digests.
        if (GetWindowLongPtrW(dialog, DWLP_USER) != 0)
            return FALSE;
        SetWindowLongPtrW(dialog, DWLP_USER, 1);
        OpenProgressDialog(dialog, reinterpret_cast<HashJob*>(lParam));
        return TRUE;
    case WM_COMMAND:
        // Cancel comes from the button, Escape, the close box, and from the worker after
        // a read loop that ended on its own; then the last drawing shows the whole file.
        if (LOWORD(wParam) == IDCANCEL) {
            CloseProgressDialog(dialog, wParam);
            return TRUE;
        }
        // A progress notification draws at once, as a tick of the timer does.
        if (LOWORD(wParam) == s_job->progressBarId)
            UpdateProgress(s_job);
        return FALSE;
    case WM_TIMER:
        if (wParam != PROGRESS_TIMER_ID)
            return FALSE;
        // A direct job's worker can end just as its dialog opens, before it could see the
        // dialog to tell it: the tick closes the dialog then.
        if (LoadShared(&s_job->finished)) {
            CloseProgressDialog(dialog, IDCANCEL);
            return TRUE;
        }
        UpdateProgress(s_job);
        return TRUE;
    case WM_DESTROY:
        KillTimer(dialog, PROGRESS_TIMER_ID);
        if (s_job->taskbar) {
            ReleaseTaskbarProgress(s_job->taskbar, s_job->ownerWindow);
            s_job->taskbar = nullptr;
        }
        return TRUE;
    }
    return FALSE;
}

INT_PTR ShowProgressDialog(HINSTANCE instance, HWND owner, HashJob* job)
{
    LPARAM jobParameter = reinterpret_cast<LPARAM>(job);
    if (!DialogsUseNewerTypeface())
        return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), owner, ProgressDlgProc, jobParameter);

    DLGTEMPLATE* copy = LoadDialogTemplateInNewerTypeface(MAKEINTRESOURCEW(IDD_PROGRESS), instance);
    if (!copy) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    INT_PTR result = DialogBoxIndirectParamW(instance, copy, owner, ProgressDlgProc, jobParameter);
    free(copy);
    return result;
}

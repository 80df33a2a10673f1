// The job runner: open, size, choose the mode, run, finish and render.
#include "hashing/job_runner.h"

#include "app/system_version.h"
#include "hashing/progress_dialog.h"
#include "res/resource_ids.h"

HashJob g_hashJob;

// How long the runner waits at most between looks at the worker's finished flag.
static constexpr DWORD FINISH_POLL_MS = 1;

// CancelSynchronousIo came with Windows Vista; XP has no way to cancel a read in flight.
using CancelSynchronousIoFunction = BOOL(WINAPI*)(HANDLE thread);

static void EndSelectedContexts(HashJob* job)
{
    if (job->selection & DIGEST_MD5)
        Md5End(&job->md5);
    if (job->selection & DIGEST_SHA1)
        Sha1End(&job->sha1, job->sha1Digest);
    if (job->selection & DIGEST_SHA256)
        Sha256End(&job->sha256, job->sha256Digest);
}

static void RenderRequestedDigests(const HashJob* job, HashRequest* request)
{
    if (request->md5Text)
        FormatDigestHex(job, DIGEST_MD5, request->md5Text);
    if (request->sha1Text)
        FormatDigestHex(job, DIGEST_SHA1, request->sha1Text);
    if (request->sha256Text)
        FormatDigestHex(job, DIGEST_SHA256, request->sha256Text);
}

static uint32_t SelectionFor(const HashRequest* request)
{
    return (request->md5Text ? DIGEST_MD5 : 0) | (request->sha1Text ? DIGEST_SHA1 : 0) |
           (request->sha256Text ? DIGEST_SHA256 : 0);
}

// A direct job that has not finished reading after this long gets the progress dialog and
// its Cancel; one that reads at once never shows a dialog.
static constexpr DWORD DIRECT_DIALOG_DELAY_MS = 300;
// Once the program is ending, how long the run still waits for a worker to come back
// from its read before it gives the worker up.
static constexpr DWORD GIVE_UP_AFTER_MS = 500;

// Set when the program is ending during a run (StopRunningJob); cleared for the next run.
static bool s_stopAsked;
// Set when a run has given up its worker: that worker may still be using the job, so no
// run may start again in this process.
static bool s_workerGivenUp;
// Set while the runner waits for a worker after the dialog has closed.
static bool s_waitingForWorker;

bool RunIsWaitingForItsWorker()
{
    return s_waitingForWorker;
}

void StopRunningJob()
{
    s_stopAsked = true;
    HWND dialog = LoadShared(&g_hashJob.dialogWindow);
    if (dialog && IsWindow(dialog))
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

// Cancels the worker's read in flight where the system can: that read fails, and the run
// ends as cancelled. Asked again at every look: the worker may only now be entering its
// read.
static void CancelReadInFlight(HashJob* job, CancelSynchronousIoFunction cancelRead)
{
    if (cancelRead && job->thread && !LoadShared(&job->completed))
        cancelRead(job->thread);
}

// Waits up to `timeoutMs` for the worker to finish, handling only what is sent to this
// thread (the time is short); true when it finished.
static bool WorkerFinishesWithin(HashJob* job, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (!LoadShared(&job->finished)) {
        DWORD waited = GetTickCount() - start;
        if (waited >= timeoutMs)
            return false;
        MsgWaitForMultipleObjects(1, &job->thread, FALSE, timeoutMs - waited, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

// Hands out what is queued for this thread as the message loop would; false once a quit
// has come out of the queue (its code in *quitCode), which is then left for the message loop.
static bool DispatchQueuedMessages(HWND mainWindow, int* quitCode)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            *quitCode = int(message.wParam);
            return false;
        }
        if (mainWindow && IsDialogMessageW(mainWindow, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

// Waits until the worker has finished with the job. One read can block for tens of seconds
// (a share that has gone away, a disk spinning up), and a window whose thread does not look
// at its queue for 5 s is marked as not responding. So while it waits, this thread runs the
// message loop: the main window paints, can be moved and closed, and shows the wait cursor;
// its commands are refused and files that arrive are kept for after the run, as during it.
// Once the program is ending (a close, the end of the session, a quit), the worker is given
// a moment to come back and then given up: the run returns without the job, so that the
// program can end while the read still hangs. Returns false when the worker was given up.
static bool WaitForWorker(HWND mainWindow, HashJob* job)
{
    CancelSynchronousIoFunction cancelRead = nullptr;
    LookUpKernel32("CancelSynchronousIo", &cancelRead);
    bool quitSeen = false;
    int quitCode = 0;
    DWORD endingSince = 0;
    bool ending = false;
    s_waitingForWorker = true;
    while (!LoadShared(&job->finished)) {
        CancelReadInFlight(job, cancelRead);
        if ((s_stopAsked || quitSeen) && !ending) {
            ending = true;
            endingSince = GetTickCount();
        }
        if (ending && GetTickCount() - endingSince >= GIVE_UP_AFTER_MS)
            break;
        // After a quit, nothing posted is handed out any more: the quit stays the last word.
        DWORD wakeFor = quitSeen ? QS_SENDMESSAGE : QS_ALLINPUT;
        MsgWaitForMultipleObjectsEx(1, &job->thread, FINISH_POLL_MS, wakeFor, MWMO_INPUTAVAILABLE);
        if (quitSeen) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (!DispatchQueuedMessages(mainWindow, &quitCode)) {
            quitSeen = true;
        }
    }
    s_waitingForWorker = false;
    if (quitSeen)
        PostQuitMessage(quitCode);
    if (LoadShared(&job->finished))
        return true;
    s_workerGivenUp = true;
    return false;
}

// How a job's run ended, for RunHashJob.
enum class RunEnd {
    Read,       // the read loop ran to its end
    NotStarted, // the dialog or the worker could not start; the code is in *startFailure
    GivenUp,    // the program is ending and the worker did not come back: the job is its
};

// The dialog has closed; the worker may still be reading. It closes on the worker's own
// command or the user's Cancel, which has already asked the worker to stop, but also on a
// WM_QUIT that anyone may post: that ends the modal loop with the worker reading on.
// Whatever closed the dialog, the worker stops now.
static RunEnd WaitAfterTheDialog(HWND mainWindow, HashJob* job)
{
    StoreShared(&job->cancelRequested, 1);
    if (!WaitForWorker(mainWindow, job))
        return RunEnd::GivenUp;
    CloseHandle(job->thread);
    job->thread = nullptr;
    return RunEnd::Read;
}

static void WireJobToDialog(const HashRequest* request, HashJob* job)
{
    job->ownerWindow = request->mainWindow;
    job->progressBarId = IDC_PROGRESS_BAR;
    job->percentTextId = IDC_PROGRESS_TEXT;
}

// A chunked job: the dialog starts the worker and shows the progress at once.
static RunEnd RunChunkedJob(HashRequest* request, HashJob* job, DWORD* startFailure)
{
    WireJobToDialog(request, job);
    SetLastError(0);
    INT_PTR shown = ShowProgressDialog(request->instance, request->mainWindow, job);
    DWORD showError = GetLastError();
    if (job->threadId == 0) {
        if (job->errorCode != 0)
            *startFailure = job->errorCode;
        else
            *startFailure = shown == -1 && showError != 0 ? showError : ERROR_NOT_ENOUGH_MEMORY;
        return RunEnd::NotStarted;
    }
    return WaitAfterTheDialog(request->mainWindow, job);
}

// A direct job is read on the worker too, never on the window thread, where a device that
// stalls would hold up the window. Under the wait cursor the window thread gives it a short
// time; a read that takes longer gets the progress dialog, whose Cancel the user then has.
// The cursor is the system's shared one: loading it again costs nothing and needs no release.
static RunEnd RunDirectJob(HashRequest* request, HashJob* job, DWORD* startFailure)
{
    WireJobToDialog(request, job);
    if ((*startFailure = StartHashWorker(job)) != 0)
        return RunEnd::NotStarted;
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR kept = wait ? SetCursor(wait) : nullptr;
    bool finished = WorkerFinishesWithin(job, DIRECT_DIALOG_DELAY_MS);
    if (wait)
        SetCursor(kept);
    if (!finished && !s_stopAsked)
        ShowProgressDialog(request->instance, request->mainWindow, job);
    if (!finished)
        return WaitAfterTheDialog(request->mainWindow, job);
    CloseHandle(job->thread);
    job->thread = nullptr;
    return RunEnd::Read;
}

// Opens the file for reading and takes its size. Returns 0, or the system error code with
// nothing left open.
static DWORD OpenDiskFile(const wchar_t* path, HANDLE* file, uint64_t* size)
{
    *file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(*file, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE) {
        // 0xFFFFFFFF is also a valid low part; only the error code tells them apart.
        DWORD code = GetLastError();
        if (code != NO_ERROR) {
            CloseHandle(*file);
            return code;
        }
    }
    *size = (uint64_t(sizeHigh) << 32) | sizeLow;
    return 0;
}

static void SetRequestFileSize(HashRequest* request, uint64_t size)
{
    request->fileSizeHigh = uint32_t(size >> 32);
    request->fileSizeLow = uint32_t(size);
}

// The outcome of a job whose worker has finished: a cancel, a failed read, a file cut
// while read, or the whole file.
static int32_t TakeOutcome(const HashJob* job, HashRequest* request)
{
    // Cancelled: the dialog's Cancel, or its closing for the program's end.
    if (!LoadShared(&job->completed)) {
        request->aborted = 1;
        return 0;
    }
    request->errorCode = job->errorCode;
    if (!job->readOk)
        return 0;
    // The read loop ends at the first short read, whatever the size at open said. Digests
    // of fewer bytes than the size line shows belong to no file that ever existed whole:
    // the file was cut while read, and the run is a failed read. A file that grew was read
    // on to its new end, and the size line shows what was hashed.
    uint64_t hashed = LoadShared(&job->bytesDone);
    if (hashed < job->fileSize) {
        request->errorCode = ERROR_HANDLE_EOF;
        return 0;
    }
    SetRequestFileSize(request, hashed);
    return job->readOk;
}

int32_t RunHashJob(HashRequest* request)
{
    request->errorCode = 0;
    request->aborted = 0;
    if (s_workerGivenUp) {
        // A worker given up still holds the one job: the program is ending anyway.
        request->errorCode = ERROR_BUSY;
        return 0;
    }

    HANDLE file = nullptr;
    uint64_t fileSize = 0;
    if ((request->errorCode = OpenDiskFile(request->path, &file, &fileSize)) != 0)
        return 0;
    HashJob* job = &g_hashJob;
    PrepareHashJob(job, file, fileSize, SelectionFor(request));
    job->path = request->path;
    SetRequestFileSize(request, fileSize);

    s_stopAsked = false;
    DWORD startFailure = 0;
    RunEnd end = job->chunked ? RunChunkedJob(request, job, &startFailure) : RunDirectJob(request, job, &startFailure);
    if (end == RunEnd::GivenUp) {
        // The worker still owns the contexts and the file, which may be in its read: neither
        // is touched, and the end of the process closes the file.
        request->aborted = 1;
        return 0;
    }

    EndSelectedContexts(job);
    RenderRequestedDigests(job, request);
    CloseHandle(file);
    if (end == RunEnd::NotStarted) {
        request->errorCode = startFailure;
        return 0;
    }
    return TakeOutcome(job, request);
}

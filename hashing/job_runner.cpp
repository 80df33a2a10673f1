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

// Names such as NUL, COM1 or C:\dir\nul.txt open a device, not a file: they pass the
// existence check, and hashing one would show the digests of nothing (or block on a
// port) as if a file had been read. Returns 0 for a disk file, else the code to report.
static DWORD NotADiskFileError(HANDLE file)
{
    SetLastError(NO_ERROR);
    if (GetFileType(file) == FILE_TYPE_DISK)
        return 0;
    DWORD code = GetLastError();
    return code != NO_ERROR ? code : ERROR_NOT_SUPPORTED;
}

// A direct job runs on the window thread under the wait cursor. The cursor is the
// system's shared one: loading it again costs nothing and needs no release.
static void RunDirectJob(HashJob* job)
{
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR kept = wait ? SetCursor(wait) : nullptr;
    ReadAndHash(job);
    if (wait)
        SetCursor(kept);
}

// Waits until the worker has finished with the job. One read can block for tens of seconds
// (a share that has gone away, a failing disk), and a window whose thread does not look at
// its queue for 5 s is marked as not responding, with a second start's SendMessageW held up
// with it. So while it waits this thread keeps handling what is sent to it; files that
// arrive are held for after the run as during it, and posted messages (a quit among them)
// stay queued for the message loop. A run cut short also cancels the read in flight where
// the system can: that read fails, and the run ends as cancelled.
static void WaitForWorker(HashJob* job)
{
    CancelSynchronousIoFunction cancelRead = nullptr;
    LookUpKernel32("CancelSynchronousIo", &cancelRead);
    DWORD handles = job->thread ? 1 : 0;
    while (!LoadJobFlag(&job->finished)) {
        // Asked again at every look: the worker may only now be entering its read.
        if (cancelRead && job->thread && !LoadJobFlag(&job->completed))
            cancelRead(job->thread);
        MsgWaitForMultipleObjects(handles, &job->thread, FALSE, FINISH_POLL_MS, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// Returns 0 when the read loop ran to its end, or the system error code that kept the
// dialog or its worker from starting; then the loop never ran and nothing waits for it.
static DWORD RunChunkedJob(HashRequest* request, HashJob* job)
{
    job->ownerWindow = request->mainWindow;
    job->progressBarId = IDC_PROGRESS_BAR;
    job->percentTextId = IDC_PROGRESS_TEXT;

    SetLastError(0);
    INT_PTR shown = ShowProgressDialog(request->instance, request->mainWindow, job);
    DWORD showError = GetLastError();
    if (job->threadId == 0) {
        if (job->errorCode != 0)
            return job->errorCode;
        return shown == -1 && showError != 0 ? showError : ERROR_NOT_ENOUGH_MEMORY;
    }
    // The dialog has closed; the worker may still be finishing the chunk it was reading.
    // It closes on the worker's own command or the user's Cancel, which has already asked
    // the worker to stop, but also on a WM_QUIT that anyone may post: that ends the modal
    // loop with the worker reading on. Whatever closed the dialog, the worker stops now.
    StoreJobFlag(&job->cancelRequested, 1);
    WaitForWorker(job);
    CloseHandle(job->thread);
    job->thread = nullptr;
    return 0;
}

int32_t RunHashJob(HashRequest* request)
{
    request->errorCode = 0;
    request->aborted = 0;

    HANDLE file = CreateFileW(request->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        request->errorCode = GetLastError();
        return 0;
    }
    if (DWORD notAFile = NotADiskFileError(file)) {
        request->errorCode = notAFile;
        CloseHandle(file);
        return 0;
    }
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(file, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE) {
        // 0xFFFFFFFF is also a valid low part; only the error code tells them apart.
        DWORD code = GetLastError();
        if (code != NO_ERROR) {
            request->errorCode = code;
            CloseHandle(file);
            return 0;
        }
    }

    HashJob* job = &g_hashJob;
    *job = {};
    job->path = request->path;
    job->file = file;
    job->chunkSize = CHUNK_BYTES;
    job->fileSize = (uint64_t(sizeHigh) << 32) | sizeLow;
    if (sizeHigh != 0 || sizeLow > CHUNK_BYTES) {
        job->chunked = 1;
    } else {
        job->directSize = sizeLow;
        job->chunked = 0;
    }
    request->fileSizeHigh = sizeHigh;
    request->fileSizeLow = sizeLow;
    job->selection = SelectionFor(request);
    InitDigestContexts(job);

    DWORD startFailure = 0;
    if (job->chunked)
        startFailure = RunChunkedJob(request, job);
    else
        RunDirectJob(job);

    EndSelectedContexts(job);
    RenderRequestedDigests(job, request);
    CloseHandle(file);

    if (startFailure != 0) {
        request->errorCode = startFailure;
        return 0;
    }
    if (job->chunked && !LoadJobFlag(&job->completed)) {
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
    uint64_t hashed = LoadBytesDone(job);
    if (hashed < job->fileSize) {
        request->errorCode = ERROR_HANDLE_EOF;
        return 0;
    }
    request->fileSizeHigh = uint32_t(hashed >> 32);
    request->fileSizeLow = uint32_t(hashed);
    return job->readOk;
}

// One file at a time: the run flag and the one kept path.
#include "app/file_arrival.h"

#include "hashing/process_file.h"

static bool s_runInProgress;
static bool s_choosingFile;
static bool s_stopped;
static bool s_hasDeferredPath;
static wchar_t s_deferredPath[PATH_CHARS];

bool IsRunInProgress()
{
    return s_runInProgress || s_choosingFile;
}

void HoldArrivalsWhileChoosing(bool choosing)
{
    s_choosingFile = choosing;
}

void DeferPath(const wchar_t* path)
{
    if (s_stopped)
        return;
    lstrcpynW(s_deferredPath, path, PATH_CHARS);
    s_hasDeferredPath = true;
}

void StopTakingFiles()
{
    s_stopped = true;
    s_hasDeferredPath = false;
}

void StartTakingFiles()
{
    s_stopped = false;
}

void ProcessPathBuffer(HashRequest* request)
{
    if (IsRunInProgress() || s_stopped)
        return;  // callers defer instead; never a second run on the one job
    s_runInProgress = true;
    if (request->path[0] != L'\0')
        ProcessFile(request);
    // A file kept during the run follows once the results of the run are on screen.
    while (s_hasDeferredPath) {
        s_hasDeferredPath = false;
        lstrcpynW(request->path, s_deferredPath, PATH_CHARS);
        ProcessFile(request);
    }
    s_runInProgress = false;
}

// Hashes the file of the request end to end: one read for files of at most 1 MiB (a direct
// job), 1 MiB chunks behind the progress dialog for larger ones. Both are read on a worker
// thread; a direct job gets the dialog only when its read takes more than a moment.
#pragma once

#include <windows.h>

#include "app/app_state.h"
#include "hashing/hash_job.h"

// The one job: cleared and filled by RunHashJob for every file; its shared fields are
// written by the worker and the progress dialog as hash_job.h says.
extern HashJob g_hashJob;

// Non-zero on success. On 0 the request's `aborted` tells a cancel (1) from a failure
// whose system error code is in `errorCode`.
int32_t RunHashJob(HashRequest* request);

// The program is ending while a run is under way (its window closing, the session ending):
// the run stops as Cancel stops it, and a worker that does not come back from its read
// soon is given up, so that the program can end while that read still hangs. No run starts
// in this process after a worker was given up.
void StopRunningJob();

// True while the run waits, with the message loop, for a worker after its dialog closed:
// the main window then shows the wait cursor.
bool RunIsWaitingForItsWorker();

// Hashes the file of the request end to end: a direct job on the window thread for files
// of at most 1 MiB, a chunked job behind the progress dialog for larger ones.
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

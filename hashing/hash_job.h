// The hash job: one open file, the three digest contexts, the read mode, and the fields
// that the reading thread and the window thread share while it runs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "hashing/digest_bits.h"
#include "hashing/shared_access.h"


constexpr uint32_t CHUNK_BYTES = 1048576;     // read buffer, every chunked read, direct limit
constexpr uint32_t DIGEST_TEXT_CHARS = 65;    // room for the longest digest text (SHA-256)

struct ITaskbarList3;

struct HashJob {
    uint32_t selection;            // DIGEST_ bits
    Md5Context md5;                // its digest field holds the MD5 digest after Md5End
    Sha1Context sha1;
    Sha256Context sha256;
    uint8_t sha1Digest[SHA1_DIGEST_BYTES];
    uint8_t sha256Digest[SHA256_DIGEST_BYTES];
    const wchar_t* path;           // the request's path buffer, not owned
    HANDLE file;                   // owned by the runner
    int32_t readOk;
    uint32_t errorCode;
    int32_t chunked;
    uint32_t chunkSize;
    uint32_t directSize;
    alignas(8) uint64_t bytesDone; // shared: worker writes, dialog reads
    uint64_t fileSize;
    HWND ownerWindow;
    HWND dialogWindow;             // shared: dialog writes, worker reads
    HWND progressBar;
    int32_t progressBarId;
    int32_t percentTextId;
    int32_t cancelRequested;       // shared: dialog writes, worker reads
    int32_t finished;              // shared: worker writes last, runner reads
    int32_t completed;             // shared: worker writes, runner reads
    ITaskbarList3** taskbar;       // holder owned by the progress dialog
    HANDLE thread;
    uint32_t threadId;
};

// The head of the record keeps its described order, `selection` and then the contexts:
// a field slipped in ahead of them fails here, not unnoticed.
static_assert(offsetof(HashJob, md5) == 4, "HashJob layout");
// bytesDone is read and written as one 64-bit atomic access (hashing/shared_access.h),
// which needs it 8-byte aligned, also on a 32-bit target.
static_assert(offsetof(HashJob, bytesDone) % 8 == 0, "bytesDone needs 8-byte alignment for atomic access");

// The shared fields (bytesDone, dialogWindow, cancelRequested, finished, completed) are
// only ever touched through LoadShared and StoreShared: a direct job's worker is already
// reading when its dialog opens, so dialogWindow is shared too.

// Clears the job and fills it for a file of `fileSize` bytes, as every run does: a direct
// job (one read of the whole file) up to CHUNK_BYTES, a chunked one above; the contexts of
// `selection` (DIGEST_ bits) started.
void PrepareHashJob(HashJob* job, HANDLE file, uint64_t fileSize, uint32_t selection);
void InitDigestContexts(HashJob* job);
// Feeds data to each context of digestBits (DIGEST_ bits), on the calling thread.
void FeedContexts(HashJob* job, uint32_t digestBits, const uint8_t* data, uint32_t length);
// FeedContexts as the chunk feed calls it, the job as its target.
void FeedJobContexts(void* job, uint32_t digestBits, const uint8_t* data, uint32_t length);
// The read loop, on the worker: a handle that is not a disk file fails before any read;
// otherwise the file is read once to its first short read, every selected context fed.
void ReadAndHash(HashJob* job);
unsigned __stdcall HashThreadProc(void* job);
void FormatDigestHex(const HashJob* job, uint32_t digestBit, wchar_t* output);

// The one ReadFile call of the read loop goes through this pointer, so that tests can
// stand in for results a real file cannot produce on demand.
using ReadFileFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern ReadFileFunction g_readFile;
// Likewise the worker's post of the command that ends the run, so that tests can refuse it
// as a full queue does.
using PostMessageFunction = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
extern PostMessageFunction g_postMessage;

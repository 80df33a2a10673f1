// The hash job: set-up, read loop, worker entry and digest text.
#include "hashing/hash_job.h"

#include "digest/fused.h"
#include "hashing/chunk_feed.h"
#include "hashing/context_split.h"

ReadFileFunction g_readFile = ReadFile;
PostMessageFunction g_postMessage = PostMessageW;

static void AddBytesDone(HashJob* job, uint32_t count)
{
    // The worker is the only writer, so a load and a store make an exact sum.
    StoreShared(&job->bytesDone, LoadShared(&job->bytesDone) + count);
}

void InitDigestContexts(HashJob* job)
{
    if (job->selection & DIGEST_MD5)
        Md5Start(&job->md5);
    if (job->selection & DIGEST_SHA1)
        Sha1Start(&job->sha1);
    if (job->selection & DIGEST_SHA256)
        Sha256Start(&job->sha256);
}

void PrepareHashJob(HashJob* job, HANDLE file, uint64_t fileSize, uint32_t selection)
{
    *job = {};
    job->file = file;
    job->chunkSize = CHUNK_BYTES;
    job->fileSize = fileSize;
    job->chunked = fileSize > CHUNK_BYTES;
    job->directSize = job->chunked ? 0 : uint32_t(fileSize);
    job->selection = selection;
    InitDigestContexts(job);
}

static void FeedContext(HashJob* job, uint32_t digestBit, const uint8_t* data, uint32_t length)
{
    switch (digestBit) {
    case DIGEST_MD5:
        Md5Add(&job->md5, data, length);
        break;
    case DIGEST_SHA1:
        Sha1Add(&job->sha1, data, length);
        break;
    case DIGEST_SHA256:
        Sha256Add(&job->sha256, data, length);
        break;
    }
}

void FeedContexts(HashJob* job, uint32_t digestBits, const uint8_t* data, uint32_t length)
{
    // All three on one thread: one pass over each block where the tier has one.
    if ((digestBits & DIGEST_ALL) == DIGEST_ALL) {
        FusedAdd(&job->md5, &job->sha1, &job->sha256, data, length);
        return;
    }
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256}) {
        if (digestBits & bit)
            FeedContext(job, bit, data, length);
    }
}

// Reads once and sorts the result: returns the number of bytes to feed, or 0 when the
// loop ends. ERROR_HANDLE_EOF is never a failure: with bytes it marks the file's last
// data, without bytes its end.
static uint32_t ReadNextChunk(HashJob* job, uint8_t* buffer, uint32_t bytesToRead)
{
    DWORD bytesRead = 0;
    job->readOk = g_readFile(job->file, buffer, bytesToRead, &bytesRead, nullptr);
    if (job->readOk)
        return bytesRead;

    DWORD code = GetLastError();
    if (code != ERROR_HANDLE_EOF) {
        job->errorCode = code;
        return 0;
    }
    job->readOk = 1;
    if (bytesRead == 0)
        job->errorCode = 0;
    return bytesRead;
}

// Each chunk goes out to the helpers, if there are any, while the worker feeds its own
// contexts. The chunk is counted once the worker has fed its share; the progress dialog
// draws the count on a timer of its own. The worker then reads the next chunk into the next
// buffer of the feed's ring, waiting only when the helpers still have that buffer's last
// chunk to feed, so neither a read nor the slowest digest waits for the other while the
// ring has room. As with one thread, a chunk that has been read is always fed and counted,
// also when the cancel comes during its read, and no read follows a cancel.
static void ReadUntilShortRead(HashJob* job, ChunkFeed* feed)
{
    uint32_t bytesToRead = job->chunked ? job->chunkSize : job->directSize;
    for (;;) {
        uint8_t* buffer = NextFeedBuffer(feed);
        uint32_t bytesRead = ReadNextChunk(job, buffer, bytesToRead);
        if (bytesRead == 0)
            break;
        FeedChunk(feed, bytesRead);
        AddBytesDone(job, bytesRead);
        if (!job->chunked || bytesRead != job->chunkSize || LoadShared(&job->cancelRequested))
            break;
    }
}

void FeedJobContexts(void* job, uint32_t digestBits, const uint8_t* data, uint32_t length)
{
    FeedContexts(static_cast<HashJob*>(job), digestBits, data, length);
}

static_assert(MAX_SPLIT_HELPERS <= MAX_FEED_HELPERS, "the feed has a helper for every share of the split");

// A chunked job's contexts are shared out as SplitContexts has them for this machine; a
// direct job is one read, which no helper would shorten.
static void StartContextHelpers(const HashJob* job, ChunkFeed* feed)
{
    if (!job->chunked)
        return;
    ContextSplit split = SplitContexts(job->selection, DigestTierInUse(), ProcessorCountInUse(), FusedPassInUse());
    StartFeedHelpers(feed, split.helperBits, split.helperCount);
}

// The chunks the file has at its size when opened, and so the most buffers the ring can
// use (a file that grows while read only gets less read-ahead).
static uint64_t ChunksExpected(const HashJob* job)
{
    return job->chunkSize == 0 ? 1 : job->fileSize / job->chunkSize + 1;
}

// How long the worker waits before it tries again to post the command that ends the run.
constexpr DWORD POST_RETRY_MS = 10;

// The one message the worker posts, the command that closes the dialog, must not be lost:
// a thread's posted-message queue holds a limited number of messages (10,000 by default),
// and a window thread held up elsewhere can let it fill. So it is posted again until it is
// queued, or until the window thread no longer waits for it: the dialog has closed for
// another reason, and whatever closed it has asked for the cancel.
static void PostRunEnded(HashJob* job)
{
    while (!g_postMessage(LoadShared(&job->dialogWindow), WM_COMMAND, IDCANCEL, 0)) {
        if (LoadShared(&job->cancelRequested))
            return;
        Sleep(POST_RETRY_MS);
    }
}

// Names such as NUL, COM1 or C:\dir\nul.txt open a device, not a file: they pass the
// existence check, and hashing one would show the digests of nothing (or block on a port)
// as if a file had been read. Returns 0 for a disk file, else the code to report. Asked
// here, on the worker, because Wine answers it by reading the file's first bytes, and on a
// device that stalls that read would hold up the window thread.
static DWORD NotADiskFileError(HANDLE file)
{
    SetLastError(NO_ERROR);
    if (GetFileType(file) == FILE_TYPE_DISK)
        return 0;
    DWORD code = GetLastError();
    return code != NO_ERROR ? code : ERROR_NOT_SUPPORTED;
}

static void ReadWholeFile(HashJob* job)
{
    ChunkFeed feed;
    OpenChunkFeed(&feed, FeedJobContexts, job, job->selection);
    StartContextHelpers(job, &feed);
    if (AllocateFeedBuffers(&feed, job->chunkSize, ChunksExpected(job))) {
        ReadUntilShortRead(job, &feed);
    } else {
        // Without a buffer the job ends like a failed read, so the dialog still closes
        // and the runner reports a failure.
        job->readOk = 0;
        job->errorCode = ERROR_NOT_ENOUGH_MEMORY;
    }
    CloseChunkFeed(&feed);
}

void ReadAndHash(HashJob* job)
{
    if (DWORD notAFile = NotADiskFileError(job->file)) {
        // Nothing is read from a device: the job ends as a failed read with the code.
        job->readOk = 0;
        job->errorCode = notAFile;
    } else if (LoadShared(&job->cancelRequested) == 0) {
        ReadWholeFile(job);
    }

    if (LoadShared(&job->cancelRequested) == 0) {
        StoreShared(&job->completed, 1);
        if (LoadShared(&job->dialogWindow))
            PostRunEnded(job);
    }
    // The last access to the job: from here on it belongs to the window thread again.
    StoreShared(&job->finished, 1);
}

unsigned __stdcall HashThreadProc(void* job)
{
    ReadAndHash(static_cast<HashJob*>(job));
    return 0;
}

void FormatDigestHex(const HashJob* job, uint32_t digestBit, wchar_t* output)
{
    const uint8_t* digest = nullptr;
    uint32_t digestBytes = 0;
    switch (digestBit) {
    case DIGEST_MD5:
        digest = job->md5.digest;
        digestBytes = MD5_DIGEST_BYTES;
        break;
    case DIGEST_SHA1:
        digest = job->sha1Digest;
        digestBytes = SHA1_DIGEST_BYTES;
        break;
    case DIGEST_SHA256:
        digest = job->sha256Digest;
        digestBytes = SHA256_DIGEST_BYTES;
        break;
    }

    static const char hexDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < digestBytes; ++i) {
        *output++ = wchar_t(hexDigits[digest[i] >> 4]);
        *output++ = wchar_t(hexDigits[digest[i] & 15]);
    }
    *output = L'\0';
}

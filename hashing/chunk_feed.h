// A chunk feed: the worker reads chunks into the feed's ring of buffers and hands each
// chunk to helper threads, which pass it to a feed function for their parts of the
// target while the worker passes it on for the parts it keeps. It knows the target only as
// a pointer and its parts only as bits that the caller defines.
//
// How the worker and the helpers wake each other is the hand-off in force
// (hashing/hand_off.h), taken when a feed is opened.
#pragma once

#include <windows.h>

#include <cstdint>

#include "hashing/hand_off.h"

// Up to FEED_RING_CHUNKS chunks may be handed out and not yet fed by every helper, one
// buffer each, so the worker reads ahead while the slowest helper is still on an earlier
// chunk, and that helper finds the next chunk waiting instead of waiting for the read.
constexpr uint32_t FEED_RING_CHUNKS = 4;
constexpr uint32_t MAX_FEED_HELPERS = 2;

// Feeds `parts` of the target one chunk. Called on the worker for the parts it keeps and on
// each helper for the helper's parts, at the same time, so calls for different parts must
// not touch the same data.
using FeedFunction = void (*)(void* target, uint32_t parts, const uint8_t* data, uint32_t length);

struct ChunkFeed;
struct HandOffOperations;

struct FeedHelper {
    ChunkFeed* feed;
    uint32_t parts;  // what this helper feeds
    HANDLE thread;
    uint32_t chunksFed;  // written by the helper alone
    HANDLE readyEvent;   // events: the worker has handed out a chunk, or asks to stop
    HANDLE fedEvent;     // events: this helper has fed a chunk
};

struct ChunkFeed {
    FeedFunction feedFunction;
    void* target;
    const HandOffOperations* handOff;
    uint32_t workerParts;  // what the worker feeds itself
    FeedHelper helpers[MAX_FEED_HELPERS];
    uint32_t helperCount;
    // Chunk n is read into buffers[n % bufferCount] and is lengths[n % bufferCount] long;
    // that buffer is not handed out again until every helper has fed chunk n.
    uint8_t* buffers[FEED_RING_CHUNKS];
    void* blocks[FEED_RING_CHUNKS];  // what to give back to CoTaskMemFree
    uint32_t lengths[FEED_RING_CHUNKS];
    uint32_t bufferCount;
    uint32_t handedOut;  // written by the worker alone
    int32_t stop;        // the worker asks the helpers to end once they have fed every chunk
    // Slim lock hand-off: filling the feed with zeros initialises these three.
    SRWLOCK lock;
    CONDITION_VARIABLE readyCondition;  // the worker has handed out a chunk, or asks to stop
    CONDITION_VARIABLE fedCondition;    // a helper has fed a chunk
};

// A feed of `parts` of the target, every one fed by the worker until helpers take some,
// on the hand-off in force (the events when HandOffInUse() is Events or WorkerAlone). It
// has no helpers and no buffers yet.
void OpenChunkFeed(ChunkFeed* feed, FeedFunction feedFunction, void* target, uint32_t parts);

// Starts one helper for each of helperParts[0 .. count) (which the worker then no longer
// feeds), unless the worker feeds alone. All or none: when one cannot be started, the
// others are stopped again and the worker feeds everything. False then.
bool StartFeedHelpers(ChunkFeed* feed, const uint32_t* helperParts, uint32_t count);

// The helpers' thread procedure: feeds the helper's parts of every chunk handed out until
// the feed stops. `helper` is a FeedHelper that AddFeedHelper has prepared.
unsigned __stdcall FeedHelperProc(void* helper);

// Prepares the next helper for `parts` and starts a thread at `entry` with the helper as
// its argument: FeedHelperProc, or a test's procedure that calls it. False, with the feed
// unchanged, when the helper's events or thread cannot be made.
bool AddFeedHelper(ChunkFeed* feed, uint32_t parts, unsigned(__stdcall* entry)(void* helper));

// The ring's buffers, `bytes` each, aligned to a cache line and zero-filled: one without
// helpers, else as many as the ring holds but no more than `chunksExpected`. A buffer that
// cannot be had only shortens the ring. False when not even one can be had.
bool AllocateFeedBuffers(ChunkFeed* feed, uint32_t bytes, uint64_t chunksExpected);

// The worker's side, after AllocateFeedBuffers. NextFeedBuffer returns the buffer to read
// the next chunk into, once every helper has fed the chunk it held before: the one place
// where the worker waits for the helpers while it reads. FeedChunk hands the first `length`
// bytes of that buffer to the helpers and then feeds the worker's own parts.
uint8_t* NextFeedBuffer(ChunkFeed* feed);
void FeedChunk(ChunkFeed* feed, uint32_t length);

// Waits until every chunk handed out is fed, stops the helpers, waits for their threads,
// closes what they had and frees the buffers.
void CloseChunkFeed(ChunkFeed* feed);

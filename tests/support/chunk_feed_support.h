// What the tests that drive a chunk feed share: the guard that puts a hand-off in force
// (hand_off_guard.h), and the worker's side of the read loop with bytes in memory in place
// of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "hashing/chunk_feed.h"
#include "tests/support/hand_off_guard.h"

// Feeds `bytes` in chunks of chunkBytes as the read loop does, each copied into the buffer
// NextFeedBuffer gives; counts each chunk in `handedOut`, when given, once it is fed.
inline void FeedInChunks(ChunkFeed* feed, const std::vector<uint8_t>& bytes, uint32_t chunkBytes,
                         std::atomic<uint32_t>* handedOut = nullptr)
{
    for (size_t offset = 0; offset < bytes.size(); offset += chunkBytes) {
        uint32_t length = uint32_t(std::min<size_t>(chunkBytes, bytes.size() - offset));
        std::memcpy(NextFeedBuffer(feed), bytes.data() + offset, length);
        FeedChunk(feed, length);
        if (handedOut)
            ++*handedOut;
    }
}

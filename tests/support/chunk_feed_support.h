// What the tests that drive a chunk feed share: a guard that puts a hand-off in force, and
// the worker's side of the read loop with bytes in memory in place of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "hashing/chunk_feed.h"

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

// Puts a hand-off in force for one test and brings back the one before.
class HandOffGuard {
public:
    explicit HandOffGuard(HandOff handOff) : saved_(HandOffInUse())
    {
        EXPECT_TRUE(UseHandOff(handOff)) << HandOffName(handOff) << " is not available here";
    }
    ~HandOffGuard() { UseHandOff(saved_); }
    HandOffGuard(const HandOffGuard&) = delete;
    HandOffGuard& operator=(const HandOffGuard&) = delete;

private:
    HandOff saved_;
};

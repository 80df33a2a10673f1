// Puts a hand-off in force for one test and brings back the one before.
#pragma once

#include <gtest/gtest.h>

#include "hashing/chunk_feed.h"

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

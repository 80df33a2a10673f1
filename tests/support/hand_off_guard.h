// Puts a hand-off, or the choice for another processor count, in force for one test and
// brings back both the hand-off and the processor count that were in force before.
#pragma once

#include <gtest/gtest.h>

#include "hashing/hand_off.h"

class HandOffGuard {
public:
    // Saves what is in force and changes nothing yet.
    HandOffGuard() = default;
    explicit HandOffGuard(HandOff handOff) { Use(handOff); }

    void Use(HandOff handOff) { EXPECT_TRUE(UseHandOff(handOff)) << HandOffName(handOff) << " is not available here"; }
    void UseProcessors(uint32_t count) { UseProcessorCount(count); }

    ~HandOffGuard()
    {
        // The count first: it chooses a hand-off of its own.
        UseProcessorCount(savedProcessors_);
        UseHandOff(savedHandOff_);
    }
    HandOffGuard(const HandOffGuard&) = delete;
    HandOffGuard& operator=(const HandOffGuard&) = delete;

private:
    HandOff savedHandOff_ = HandOffInUse();
    uint32_t savedProcessors_ = ProcessorCountInUse();
};

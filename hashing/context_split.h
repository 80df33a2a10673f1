// Which thread of a chunked job feeds which digest context: a pure function of the
// selection, the tier, the processor count and the fused pass. The table in
// context_split.cpp has the split of each tier and its reason.
#pragma once

#include <cstdint>

#include "digest/cpu_features.h"

constexpr uint32_t MAX_SPLIT_HELPERS = 2;

struct ContextSplit {
    uint32_t helperCount;
    uint32_t helperBits[MAX_SPLIT_HELPERS];  // the contexts each helper feeds (DIGEST_ bits)
};

// `fusedPass`: whether the fused pass is in force (FusedPassInUse()); only the
// sha-extensions tier has one.
ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount, bool fusedPass);

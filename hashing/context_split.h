// Which thread of a chunked job feeds which digest context: a pure table of the tier and the
// processor count, chosen so that no thread carries more than the slowest context of the
// tier. With two selected, the slower has a helper and the worker feeds the other besides
// reading. With all three and processors for three busy threads, two helpers take the two
// that cost most beside the read (on the sha-extensions tier MD5 and SHA-1, the worker
// keeping SHA-256; on the vector tier SHA-256 and SHA-1, the worker keeping MD5); on the
// portable tier SHA-256 alone costs more than the other two and the read, so one helper
// takes it. On two processors one helper takes the slowest context; on one there is none.
// With the fused pass (the sha-extensions tier, all three selected, digest/fused.h), the
// three are one context set that one thread feeds in one pass at about MD5's cost: on one
// processor the worker reads and feeds it, on two or more one helper feeds it while the
// worker reads, so the wall time stays MD5's and no processor is spent on more.
// The README's benchmark section has the busy times per MiB that the table follows.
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

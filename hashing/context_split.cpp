// The split of a chunked job's contexts between the worker and its helpers.
#include "hashing/context_split.h"

#include <initializer_list>

#include "hashing/digest_bits.h"

ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount, bool fusedPass)
{
    // For each tier, as bench/run measures the contexts there: the slowest first (with two
    // selected it takes the helper), and how all three are shared out with one helper and
    // with two (a helper may feed more than one context; 0 leaves the helper out).
    struct TierSplit {
        uint32_t slowestFirst[3];
        uint32_t threeOnOneHelper;
        uint32_t threeOnTwoHelpers[MAX_SPLIT_HELPERS];
    };
    static constexpr TierSplit SHA_EXTENSIONS = {
        {DIGEST_MD5, DIGEST_SHA256, DIGEST_SHA1}, DIGEST_MD5, {DIGEST_MD5, DIGEST_SHA1}};
    static constexpr TierSplit VECTOR = {
        {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, DIGEST_SHA256, {DIGEST_SHA256, DIGEST_SHA1}};
    static constexpr TierSplit PORTABLE = {
        {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, DIGEST_SHA256, {DIGEST_SHA256, 0}};
    const TierSplit& order = tier == DigestTier::ShaExtensions ? SHA_EXTENSIONS
                             : tier == DigestTier::Vector      ? VECTOR
                                                               : PORTABLE;
    ContextSplit split = {};
    if (processorCount < 2)
        return split;
    selection &= DIGEST_ALL;
    if (selection == DIGEST_ALL && fusedPass && tier == DigestTier::ShaExtensions) {
        split.helperBits[split.helperCount++] = DIGEST_ALL;
        return split;
    }
    if (selection == DIGEST_ALL) {
        // The worker is a busy thread too, so two helpers need three processors.
        if (processorCount == 2) {
            split.helperBits[split.helperCount++] = order.threeOnOneHelper;
            return split;
        }
        for (uint32_t bits : order.threeOnTwoHelpers) {
            if (bits)
                split.helperBits[split.helperCount++] = bits;
        }
        return split;
    }
    uint32_t selected = 0;
    for (uint32_t bit : {DIGEST_MD5, DIGEST_SHA1, DIGEST_SHA256})
        selected += (selection & bit) != 0;
    if (selected < 2)
        return split;
    for (uint32_t bit : order.slowestFirst) {
        if (selection & bit) {
            split.helperBits[split.helperCount++] = bit;
            return split;
        }
    }
    return split;
}

// The split of a chunked job's contexts between the worker and its helpers.
#include "hashing/context_split.h"

#include <initializer_list>

#include "hashing/digest_bits.h"

ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount, bool fusedPass)
{
    // For each tier, as bench/run measures the contexts there: the slowest first (with two
    // selected it takes the helper), and how all three are shared out with one helper and
    // with two (a helper may feed more than one context; 0 leaves the helper out); and, on
    // the tier that has a fused pass, all three on one helper when it is in force, one
    // thread feeding them in one pass however many processors there are.
    struct TierSplit {
        uint32_t slowestFirst[3];
        uint32_t threeOnOneHelper;
        uint32_t threeOnTwoHelpers[MAX_SPLIT_HELPERS];
        uint32_t threeInTheFusedPass;  // 0: the tier has no fused pass
    };
    static constexpr TierSplit SHA_EXTENSIONS = {
        {DIGEST_MD5, DIGEST_SHA256, DIGEST_SHA1}, DIGEST_MD5, {DIGEST_MD5, DIGEST_SHA1}, DIGEST_ALL};
    static constexpr TierSplit VECTOR = {
        {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, DIGEST_SHA256, {DIGEST_SHA256, DIGEST_SHA1}, 0};
    static constexpr TierSplit PORTABLE = {
        {DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5}, DIGEST_SHA256, {DIGEST_SHA256, 0}, 0};
    const TierSplit& order = tier == DigestTier::ShaExtensions ? SHA_EXTENSIONS
                             : tier == DigestTier::Vector      ? VECTOR
                                                               : PORTABLE;
    ContextSplit split = {};
    if (processorCount < 2)
        return split;
    selection &= DIGEST_ALL;
    if (selection == DIGEST_ALL && fusedPass && order.threeInTheFusedPass) {
        split.helperBits[split.helperCount++] = order.threeInTheFusedPass;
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

// The split of a chunked job's contexts between the worker and its helpers.
#include "hashing/context_split.h"

#include <initializer_list>

#include "hashing/digest_bits.h"

ContextSplit SplitContexts(uint32_t selection, DigestTier tier, uint32_t processorCount, bool fusedPass)
{
    // For each tier: the slowest context first (with two selected it takes the helper, the
    // worker feeding the other besides reading), and how all three are shared out with one
    // helper and with two (a helper may feed more than one context; 0 leaves the helper
    // out), so that no thread carries more than the tier's slowest context. The worker is a
    // busy thread too, so two helpers need three processors, and on one processor there is
    // no helper. The README's benchmark section has the busy times per MiB, from bench/run,
    // that each row follows:
    //  - sha-extensions: MD5 costs most, and the worker reading and feeding both SHA
    //    contexts would cost as much as MD5, so with two helpers one takes MD5, the other
    //    SHA-1, and the worker keeps SHA-256. With the fused pass in force the three are one
    //    pass at about MD5's cost: one helper feeds it while the worker reads (on one
    //    processor the worker does both), so the wall time stays MD5's.
    //  - vector: SHA-256 costs most, and the worker reading and feeding MD5 and SHA-1 would
    //    cost as much, so a second helper takes SHA-1 and the worker keeps MD5.
    //  - portable: SHA-256 costs more than the read, MD5 and SHA-1 together, so one helper
    //    for it is all that shortens the job.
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

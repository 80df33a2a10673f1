// The split of a chunked job's contexts between the worker and its helpers, as a table
// of tier, selection and processor count; no thread runs.
#include "hashing/context_split.h"

#include <gtest/gtest.h>

#include <vector>

#include "hashing/digest_bits.h"

// The slowest selected context of the tier has a helper: MD5 on the sha-extensions tier,
// SHA-256 on the vector and the portable tier. With all three and processors for three busy
// threads, a second helper takes SHA-1 (the worker keeps SHA-256 on the sha-extensions tier,
// MD5 on the vector tier). On two processors there is one
// helper; with one context, or one processor, there is none. With the fused pass (the
// sha-extensions tier's alone), all three are one set: one helper feeds it on two processors
// or more, the worker on one; a selection of one or two keeps the split apart.
TEST(ContextSplitTest, HelpersTakeTheSlowestContextsOfTheTier)
{
    struct Row {
        DigestTier tier;
        uint32_t selection;
        uint32_t processors;
        std::vector<uint32_t> helpers;
        bool fusedPass = false;
    };
    const Row rows[] = {
        {DigestTier::ShaExtensions, DIGEST_ALL, 8, {DIGEST_ALL}, true},
        {DigestTier::ShaExtensions, DIGEST_ALL, 3, {DIGEST_ALL}, true},
        {DigestTier::ShaExtensions, DIGEST_ALL, 2, {DIGEST_ALL}, true},
        {DigestTier::ShaExtensions, DIGEST_ALL, 1, {}, true},
        {DigestTier::ShaExtensions, DIGEST_MD5 | DIGEST_SHA256, 8, {DIGEST_MD5}, true},
        {DigestTier::ShaExtensions, DIGEST_SHA1 | DIGEST_SHA256, 2, {DIGEST_SHA256}, true},
        {DigestTier::ShaExtensions, DIGEST_MD5, 8, {}, true},
        {DigestTier::ShaExtensions, DIGEST_ALL, 8, {DIGEST_MD5, DIGEST_SHA1}},
        {DigestTier::ShaExtensions, DIGEST_ALL, 3, {DIGEST_MD5, DIGEST_SHA1}},
        {DigestTier::ShaExtensions, DIGEST_ALL, 2, {DIGEST_MD5}},
        {DigestTier::Vector, DIGEST_ALL, 8, {DIGEST_SHA256, DIGEST_SHA1}},
        {DigestTier::Vector, DIGEST_ALL, 3, {DIGEST_SHA256, DIGEST_SHA1}},
        {DigestTier::Vector, DIGEST_ALL, 2, {DIGEST_SHA256}},
        {DigestTier::Portable, DIGEST_ALL, 8, {DIGEST_SHA256}},
        {DigestTier::Portable, DIGEST_ALL, 3, {DIGEST_SHA256}},
        {DigestTier::Portable, DIGEST_ALL, 2, {DIGEST_SHA256}},
        {DigestTier::ShaExtensions, DIGEST_SHA1 | DIGEST_SHA256, 8, {DIGEST_SHA256}},
        {DigestTier::Vector, DIGEST_MD5 | DIGEST_SHA1, 8, {DIGEST_SHA1}},
        {DigestTier::Vector, DIGEST_MD5 | DIGEST_SHA256, 8, {DIGEST_SHA256}},
        {DigestTier::Portable, DIGEST_MD5 | DIGEST_SHA1, 8, {DIGEST_SHA1}},
        {DigestTier::ShaExtensions, DIGEST_MD5 | DIGEST_SHA256, 8, {DIGEST_MD5}},
        {DigestTier::Portable, DIGEST_MD5 | DIGEST_SHA256, 8, {DIGEST_SHA256}},
        {DigestTier::ShaExtensions, DIGEST_MD5, 8, {}},
        {DigestTier::Vector, DIGEST_SHA256, 8, {}},
        {DigestTier::Portable, 0, 8, {}},
        {DigestTier::Vector, DIGEST_ALL, 1, {}},
        {DigestTier::ShaExtensions, DIGEST_ALL, 0, {}},
    };
    for (const Row& row : rows) {
        ContextSplit split = SplitContexts(row.selection, row.tier, row.processors, row.fusedPass);
        EXPECT_EQ(std::vector<uint32_t>(split.helperBits, split.helperBits + split.helperCount), row.helpers)
            << DigestTierName(row.tier) << (row.fusedPass ? " with the fused pass" : "") << ", selection "
            << row.selection << ", " << row.processors << " processors";
    }
}

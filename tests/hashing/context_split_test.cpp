// The split of a chunked job's contexts between the worker and its helpers, as a table
// of tier, selection and processor count; no thread runs.
#include "hashing/context_split.h"

#include <gtest/gtest.h>

#include <vector>

#include "hashing/digest_bits.h"

// Each tier's split (the table in context_split.cpp says why) for every kind of selection,
// with and without the fused pass, on one, two, three and more processors.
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

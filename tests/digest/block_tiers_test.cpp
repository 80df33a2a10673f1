// The tiers of SHA block functions side by side: the switch that chooses between them,
// and the x86 ones checked block for block against the portable ones on random states and
// data, the data at every offset from 16-byte alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digest/block_functions.h"
#include "digest/cpu_features.h"
#include "tests/digest/requested_tier.h"
#include "tests/digest/digest_stream.h"

namespace {

// Digests of Pattern(1000), computed with OpenSSL (Python hashlib).
constexpr uint32_t PATTERN_BYTES = 1000;
constexpr char PATTERN_SHA1[] = "c9c960a0b925474fab83942cc27d504fc24ac37b";
constexpr char PATTERN_SHA256[] = "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d";

TEST(DigestBlockTiers, BlocksInUseAreTheRequestedOnes)
{
    EXPECT_STREQ(DigestBlocksInUse(), ExpectedBlocksInUse()) << "SUMBRIGHT_DIGEST_TIER was not put in force";
}

// Each tier in turn, slowest first and back down, the vector tier in both its builds,
// then the program's choice: each tier this CPU runs takes effect with the Adds giving
// the right digests, and one it cannot run is refused and leaves the functions in force
// alone.
TEST(DigestBlockTiers, EverySwitchTakesEffect)
{
    const DigestTier best = CpuDigestTier();
    const std::vector<uint8_t> message = Pattern(PATTERN_BYTES);
    const struct {
        DigestTier tier;
        bool bmi2;
    } ORDER[] = {{DigestTier::Portable, true},  {DigestTier::Vector, false},        {DigestTier::Vector, true},
                 {DigestTier::ShaExtensions, true}, {DigestTier::Vector, true},      {DigestTier::Vector, false},
                 {DigestTier::Portable, false}, {DigestTier::ShaExtensions, false}};
    const char* inUse = DigestBlocksInUse();
    DigestTier tierInUse = DigestTierInUse();
    for (const auto& step : ORDER) {
        std::string name = std::string(DigestTierName(step.tier)) + (step.bmi2 ? "" : ", BMI2 off");
        bool runs = int(step.tier) <= int(best);
        EXPECT_EQ(UseDigestTier(step.tier, step.bmi2), runs) << "UseDigestTier(" << name << ")";
        if (runs) {
            inUse = BlocksNameOf(step.tier, step.bmi2);
            tierInUse = step.tier;
        }
        EXPECT_STREQ(DigestBlocksInUse(), inUse) << "after UseDigestTier(" << name << ")";
        // The tier the job's split of its contexts is chosen by.
        EXPECT_STREQ(DigestTierName(DigestTierInUse()), DigestTierName(tierInUse))
            << "after UseDigestTier(" << name << ")";
        EXPECT_EQ(DigestOf(Algorithm::Sha1, message.data(), PATTERN_BYTES), PATTERN_SHA1) << "after " << name;
        EXPECT_EQ(DigestOf(Algorithm::Sha256, message.data(), PATTERN_BYTES), PATTERN_SHA256) << "after " << name;
    }
    UseDigestTier(DigestTier::Portable);
    SelectDigestImplementations();
    EXPECT_STREQ(DigestBlocksInUse(), BlocksNameOf(best)) << "after SelectDigestImplementations";
    UseRequestedDigestTier();
}

// The names of SUMBRIGHT_DIGEST_TIER both ways, and texts that name no tier.
TEST(DigestBlockTiers, TierNames)
{
    for (DigestTier tier : DIGEST_TIERS) {
        DigestTier parsed = DigestTier::Portable;
        EXPECT_TRUE(DigestTierFromName(DigestTierName(tier), &parsed)) << DigestTierName(tier);
        EXPECT_EQ(parsed, tier) << DigestTierName(tier);
    }
    for (const char* text : {"", "fast", "Vector", "sha_extensions", "portable ", "ssse3"}) {
        DigestTier parsed = DigestTier::Vector;
        EXPECT_FALSE(DigestTierFromName(text, &parsed)) << "\"" << text << "\"";
        EXPECT_EQ(parsed, DigestTier::Vector) << "\"" << text << "\" changed the tier";
    }
}

#ifdef SUMBRIGHT_DIGEST_X86_BLOCKS

constexpr size_t MOST_BLOCKS = 9;
constexpr int ROUNDS = 200;

template <typename Context>
std::string StateText(const Context& context)
{
    std::string text;
    for (uint32_t word : context.state) {
        char hex[12];
        std::snprintf(hex, sizeof(hex), " %08x", unsigned(word));
        text += hex;
    }
    return text;
}

// Both functions start from the same context full of random bytes (random state, counts
// and buffer) and must leave the same context: the same state, nothing else touched. The
// data sits in a heap block of exactly its size, so ASan in the native build catches a
// read past the last block.
template <typename Context>
void ExpectSameAsPortable(const char* name, void (*portable)(Context*, const uint8_t*, size_t),
                          void (*x86)(Context*, const uint8_t*, size_t))
{
    std::mt19937 random(0x626c6f63);
    for (int round = 0; round < ROUNDS; ++round) {
        size_t blocks = size_t(round) % (MOST_BLOCKS + 1);
        size_t offset = size_t(round / 2) % 16;
        size_t bytes = offset + 64 * blocks;
        std::unique_ptr<uint8_t[]> storage(new uint8_t[bytes ? bytes : 1]);
        for (size_t i = 0; i < bytes; ++i)
            storage[i] = uint8_t(random());
        // Some rounds on the extreme words, where a lost carry or a wrong lane shows most.
        if (round % 10 == 9)
            std::memset(storage.get() + offset, round % 20 == 9 ? 0x00 : 0xff, 64 * blocks);

        Context expected;
        uint8_t* raw = reinterpret_cast<uint8_t*>(&expected);
        for (size_t i = 0; i < sizeof(expected); ++i)
            raw[i] = uint8_t(random());
        Context actual = expected;
        const std::string before = StateText(expected);

        portable(&expected, storage.get() + offset, blocks);
        x86(&actual, storage.get() + offset, blocks);
        EXPECT_EQ(StateText(actual), StateText(expected))
            << name << ", round " << round << ": " << blocks << " block(s) at offset " << offset
            << " from state" << before;
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(actual)), 0)
            << name << ", round " << round << ": the x86 function changed the context outside its state";
    }
}

// Each tier's functions against the portable ones, the vector tier's in both builds, on
// every tier this CPU runs.
TEST(DigestBlockTiers, X86BlocksMatchPortableBlocks)
{
    struct Row {
        DigestTier tier;
        bool bmi2;
        Sha1BlocksFunction sha1;
        Sha256BlocksFunction sha256;
    };
    const Row ROWS[] = {
        {DigestTier::Vector, false, Sha1BlocksVector, Sha256BlocksVector},
        {DigestTier::Vector, true, Sha1BlocksVectorBmi2, Sha256BlocksVectorBmi2},
        {DigestTier::ShaExtensions, false, Sha1BlocksX86, Sha256BlocksX86},
    };
    for (const Row& row : ROWS) {
        std::string tier = std::string(DigestTierName(row.tier)) + (row.bmi2 ? " with BMI2" : "");
        if (int(row.tier) > int(CpuDigestTier()) || (row.bmi2 && !CpuHasBmi2())) {
            std::printf("skipping the %s functions: this CPU cannot run them\n", tier.c_str());
            continue;
        }
        ExpectSameAsPortable<Sha1Context>(("SHA-1 " + tier).c_str(), Sha1BlocksPortable, row.sha1);
        ExpectSameAsPortable<Sha256Context>(("SHA-256 " + tier).c_str(), Sha256BlocksPortable, row.sha256);
    }
}

#endif

}  // namespace

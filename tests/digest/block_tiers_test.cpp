// The tiers of SHA block functions side by side: the switch that chooses between them,
// and the vector and sha-extensions ones checked block for block against the portable ones
// on random states and data, the data at every offset from 16-byte alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digest/block_functions.h"
#include "digest/cpu_features.h"
#include "digest/fused.h"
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
    EXPECT_EQ(FusedPassInUse(), ExpectedFusedPass()) << "SUMBRIGHT_DIGEST_FUSED was not put in force";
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
        // The fused pass comes and goes with the sha-extensions tier, and can be taken out
        // and put back on that tier alone.
        EXPECT_EQ(FusedPassInUse(), tierInUse == DigestTier::ShaExtensions) << "after UseDigestTier(" << name << ")";
        EXPECT_EQ(DigestOf(Algorithm::Sha1, message.data(), PATTERN_BYTES), PATTERN_SHA1) << "after " << name;
        EXPECT_EQ(DigestOf(Algorithm::Sha256, message.data(), PATTERN_BYTES), PATTERN_SHA256) << "after " << name;
        EXPECT_TRUE(UseFusedPass(false)) << "after " << name;
        EXPECT_FALSE(FusedPassInUse()) << "UseFusedPass(false) after " << name;
        EXPECT_EQ(UseFusedPass(true), tierInUse == DigestTier::ShaExtensions) << "after " << name;
        EXPECT_EQ(FusedPassInUse(), tierInUse == DigestTier::ShaExtensions) << "UseFusedPass(true) after " << name;
    }
    UseDigestTier(DigestTier::Portable);
    UseCpuDigestTier();
    EXPECT_STREQ(DigestBlocksInUse(), BlocksNameOf(best)) << "after UseCpuDigestTier";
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

void FillRandom(std::mt19937& random, void* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*>(bytes)[i] = uint8_t(random());
}

// The blocks of one round: 0 to MOST_BLOCKS of them, at 0 to 15 bytes into a heap block of
// exactly their size, so ASan in the native build catches a read past the last block.
struct RoundBlocks {
    std::unique_ptr<uint8_t[]> storage;
    const uint8_t* data;
    size_t blocks;
    size_t offset;
};

RoundBlocks RandomBlocks(std::mt19937& random, int round)
{
    RoundBlocks made;
    made.blocks = size_t(round) % (MOST_BLOCKS + 1);
    made.offset = size_t(round / 2) % 16;
    size_t bytes = made.offset + 64 * made.blocks;
    made.storage.reset(new uint8_t[bytes ? bytes : 1]);
    FillRandom(random, made.storage.get(), bytes);
    // Some rounds on the extreme words, where a lost carry or a wrong lane shows most.
    if (round % 10 == 9)
        std::memset(made.storage.get() + made.offset, round % 20 == 9 ? 0x00 : 0xff, 64 * made.blocks);
    made.data = made.storage.get() + made.offset;
    return made;
}

// Both functions start from the same context full of random bytes (random state, counts
// and buffer) and must leave the same context: the same state, nothing else touched.
template <typename Context>
void ExpectSameAsPortable(const char* name, void (*portable)(Context*, const uint8_t*, size_t),
                          void (*tier)(Context*, const uint8_t*, size_t))
{
    std::mt19937 random(0x626c6f63);
    for (int round = 0; round < ROUNDS; ++round) {
        const RoundBlocks in = RandomBlocks(random, round);
        Context expected;
        FillRandom(random, &expected, sizeof(expected));
        Context actual = expected;
        const std::string before = StateText(expected);

        portable(&expected, in.data, in.blocks);
        tier(&actual, in.data, in.blocks);
        EXPECT_EQ(StateText(actual), StateText(expected))
            << name << ", round " << round << ": " << in.blocks << " block(s) at offset " << in.offset
            << " from state" << before;
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(actual)), 0)
            << name << ", round " << round << ": the tier's function changed the context outside its state";
    }
}

// Each tier's functions against the portable ones, the vector tier's in both builds: one
// test per row, skipped where this CPU cannot run the row's functions.
struct TierBlocksRow {
    const char* name;  // the test's own, after its slash
    DigestTier tier;
    bool bmi2;
    Sha1BlocksFunction sha1;
    Sha256BlocksFunction sha256;
};

const TierBlocksRow TIER_BLOCKS_ROWS[] = {
    {"vector", DigestTier::Vector, false, Sha1BlocksVector, Sha256BlocksVector},
    {"vector_bmi2", DigestTier::Vector, true, Sha1BlocksVectorBmi2, Sha256BlocksVectorBmi2},
    {"sha_extensions", DigestTier::ShaExtensions, false, Sha1BlocksShaExtensions, Sha256BlocksShaExtensions},
};

class TierBlocks : public testing::TestWithParam<TierBlocksRow> {};

TEST_P(TierBlocks, MatchPortableBlocks)
{
    const TierBlocksRow& row = GetParam();
    std::string tier = std::string(DigestTierName(row.tier)) + (row.bmi2 ? " with BMI2" : "");
    if (int(row.tier) > int(CpuDigestTier()) || (row.bmi2 && !CpuHasBmi2()))
        GTEST_SKIP() << "this CPU cannot run the " << tier << " functions";
    ExpectSameAsPortable<Sha1Context>(("SHA-1 " + tier).c_str(), Sha1BlocksPortable, row.sha1);
    ExpectSameAsPortable<Sha256Context>(("SHA-256 " + tier).c_str(), Sha256BlocksPortable, row.sha256);
}

std::string RowName(const testing::TestParamInfo<TierBlocksRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(DigestBlockTiers, TierBlocks, testing::ValuesIn(TIER_BLOCKS_ROWS), RowName);

// The fused pass against the three portable block functions: three contexts full of random
// bytes, random data at every offset from 16-byte alignment, and afterwards the same three
// contexts, byte for byte, as MD5's, SHA-1's and SHA-256's own blocks leave them.
TEST(DigestBlockTiers, FusedBlocksMatchTheThreeApart)
{
    if (CpuDigestTier() != DigestTier::ShaExtensions)
        GTEST_SKIP() << "this CPU has no SHA extensions for the fused pass";
    std::mt19937 random(0x66757365);
    for (int round = 0; round < ROUNDS; ++round) {
        const RoundBlocks in = RandomBlocks(random, round);
        const uint8_t* data = in.data;
        const size_t blocks = in.blocks;

        Md5Context md5;
        Sha1Context sha1;
        Sha256Context sha256;
        FillRandom(random, &md5, sizeof(md5));
        FillRandom(random, &sha1, sizeof(sha1));
        FillRandom(random, &sha256, sizeof(sha256));
        Md5Context md5Fused = md5;
        Sha1Context sha1Fused = sha1;
        Sha256Context sha256Fused = sha256;

        for (size_t b = 0; b < blocks; ++b) {
            uint32_t words[16];
            for (int i = 0; i < 16; ++i) {
                const uint8_t* p = data + 64 * b + 4 * i;
                words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            }
            Md5Block(md5.state, words);
        }
        Sha1BlocksPortable(&sha1, data, blocks);
        Sha256BlocksPortable(&sha256, data, blocks);
        FusedBlocksShaExtensions(&md5Fused, &sha1Fused, &sha256Fused, data, blocks);

        std::string where = "round " + std::to_string(round) + ": " + std::to_string(blocks) + " block(s) at offset " +
                            std::to_string(in.offset);
        EXPECT_EQ(StateText(md5Fused), StateText(md5)) << "MD5, " << where;
        EXPECT_EQ(StateText(sha1Fused), StateText(sha1)) << "SHA-1, " << where;
        EXPECT_EQ(StateText(sha256Fused), StateText(sha256)) << "SHA-256, " << where;
        EXPECT_EQ(std::memcmp(&md5Fused, &md5, sizeof(md5)), 0) << "MD5 context outside its state, " << where;
        EXPECT_EQ(std::memcmp(&sha1Fused, &sha1, sizeof(sha1)), 0) << "SHA-1 context outside its state, " << where;
        EXPECT_EQ(std::memcmp(&sha256Fused, &sha256, sizeof(sha256)), 0)
            << "SHA-256 context outside its state, " << where;
    }
}

#endif

// FusedAdd leaves the three contexts byte for byte as Md5Add, Sha1Add and Sha256Add do, on
// the tier in force: pieces of every size up to a few blocks and across block edges, after
// contexts that were fed apart first, to the same place in their blocks (the fused loop
// takes the whole blocks, the blocks begun before are finished apart) or to different places
// (the Adds run apart).
TEST(DigestBlockTiers, FusedAddLeavesWhatTheThreeAddsLeave)
{
    const std::vector<uint8_t> message = Pattern(2000);
    constexpr uint32_t PIECES_FROM = 700;  // where the pieces fed to all three begin
    const struct {
        uint32_t md5, sha1, sha256;  // bytes of the message each context is fed apart first
    } starts[] = {{0, 0, 0}, {1, 1, 1}, {63, 63, 63}, {64, 64, 64}, {100, 100, 100}, {0, 5, 0}, {64, 0, 0}, {3, 3, 70}};
    const uint32_t pieces[] = {0, 1, 55, 63, 64, 65, 127, 128, 129, 300};
    for (const auto& start : starts) {
        for (uint32_t piece : pieces) {
            Md5Context md5[2];
            Sha1Context sha1[2];
            Sha256Context sha256[2];
            for (int i = 0; i < 2; ++i) {
                Md5Start(&md5[i]);
                Sha1Start(&sha1[i]);
                Sha256Start(&sha256[i]);
                Md5Add(&md5[i], message.data(), start.md5);
                Sha1Add(&sha1[i], message.data(), start.sha1);
                Sha256Add(&sha256[i], message.data(), start.sha256);
            }
            for (uint32_t at = PIECES_FROM; at < PIECES_FROM + 3 * piece; at += piece) {
                Md5Add(&md5[0], message.data() + at, piece);
                Sha1Add(&sha1[0], message.data() + at, piece);
                Sha256Add(&sha256[0], message.data() + at, piece);
                FusedAdd(&md5[1], &sha1[1], &sha256[1], message.data() + at, piece);
            }
            std::string where = "fed " + std::to_string(start.md5) + ", " + std::to_string(start.sha1) + " and " +
                                std::to_string(start.sha256) + " bytes apart first, then three pieces of " +
                                std::to_string(piece) + " (" + DigestBlocksInUse() +
                                (FusedPassInUse() ? ", fused pass" : "") + ")";
            EXPECT_EQ(std::memcmp(&md5[1], &md5[0], sizeof(md5[0])), 0) << "MD5 context, " << where;
            EXPECT_EQ(std::memcmp(&sha1[1], &sha1[0], sizeof(sha1[0])), 0) << "SHA-1 context, " << where;
            EXPECT_EQ(std::memcmp(&sha256[1], &sha256[0], sizeof(sha256[0])), 0) << "SHA-256 context, " << where;
        }
    }
}

}  // namespace

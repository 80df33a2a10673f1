// The two kinds of SHA block functions side by side: the switch that chooses between
// them, and the x86 SHA-extension functions checked block for block against the portable
// ones on random states and data, the data at every offset from 16-byte alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digest/block_functions.h"
#include "digest/cpu_features.h"
#include "tests/digest/digest_path.h"
#include "tests/digest/digest_stream.h"

namespace {

// Byte i is i mod 251; digests computed with OpenSSL (Python hashlib).
constexpr uint32_t PATTERN_BYTES = 1000;
constexpr char PATTERN_SHA1[] = "c9c960a0b925474fab83942cc27d504fc24ac37b";
constexpr char PATTERN_SHA256[] = "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d";

std::vector<uint8_t> Pattern()
{
    std::vector<uint8_t> bytes(PATTERN_BYTES);
    for (uint32_t i = 0; i < PATTERN_BYTES; ++i)
        bytes[i] = uint8_t(i % 251);
    return bytes;
}

TEST(DigestBlockPaths, BlocksInUseAreTheRequestedOnes)
{
    EXPECT_STREQ(DigestBlocksInUse(), ExpectedBlocksInUse()) << "SUMBRIGHT_DIGEST_PATH was not put in force";
}

// Each switch in turn, including back to the portable functions after the selection, and
// the Adds giving the right digests after each.
TEST(DigestBlockPaths, EverySwitchTakesEffect)
{
    const char* fastName = CpuHasShaExtensions() ? "x86 SHA extensions" : "portable";
    struct Switch {
        const char* name;
        void (*apply)();
        const char* inUse;
    };
    const Switch SWITCHES[] = {
        {"UsePortableDigestBlocks", UsePortableDigestBlocks, "portable"},
        {"SelectDigestImplementations", SelectDigestImplementations, fastName},
        {"UsePortableDigestBlocks after the selection", UsePortableDigestBlocks, "portable"},
        {"SelectDigestImplementations again", SelectDigestImplementations, fastName},
    };
    const std::vector<uint8_t> message = Pattern();
    for (const Switch& row : SWITCHES) {
        row.apply();
        EXPECT_STREQ(DigestBlocksInUse(), row.inUse) << "after " << row.name;
        EXPECT_EQ(DigestOf(Algorithm::Sha1, message.data(), PATTERN_BYTES), PATTERN_SHA1) << "after " << row.name;
        EXPECT_EQ(DigestOf(Algorithm::Sha256, message.data(), PATTERN_BYTES), PATTERN_SHA256) << "after " << row.name;
    }
    UseRequestedDigestPath();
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
                          void (*fast)(Context*, const uint8_t*, size_t))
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
        fast(&actual, storage.get() + offset, blocks);
        EXPECT_EQ(StateText(actual), StateText(expected))
            << name << ", round " << round << ": " << blocks << " block(s) at offset " << offset
            << " from state" << before;
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(actual)), 0)
            << name << ", round " << round << ": the fast function changed the context outside its state";
    }
}

TEST(DigestBlockPaths, ShaExtensionsMatchPortableBlocks)
{
    if (!CpuHasShaExtensions())
        GTEST_SKIP() << "this CPU lacks the SHA extensions";
    ExpectSameAsPortable<Sha1Context>("SHA-1", Sha1BlocksPortable, Sha1BlocksX86);
    ExpectSameAsPortable<Sha256Context>("SHA-256", Sha256BlocksPortable, Sha256BlocksX86);
}

#endif

}  // namespace

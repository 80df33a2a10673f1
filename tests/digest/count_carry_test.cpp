// Streams long enough to carry the length counters into their high words: more than 2^32
// bytes for SHA-1 and SHA-256, more than 2^32 bits (512 MiB) for MD5. Files that large are
// ordinary, and a lost carry gives a wrong digest with no other sign.
//
// The stream is one 4 MiB buffer of pseudo-random bytes fed again and again in pieces of
// odd sizes, so the context's buffer is partly full when most pieces arrive, including
// the ones that carry. At a few checkpoints a copy of the context is finished (a context
// is a plain struct, so the copy ends while the original goes on) and compared with the
// digest of the same prefix. The native build compares with OpenSSL fed the same pieces; both builds compare
// with digests recorded from OpenSSL for this exact stream, which is what checks the
// shipped 32-bit code under Wine, where there is no OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tests/digest/digest_stream.h"

#ifdef SUMBRIGHT_WITH_OPENSSL
#include "tests/digest/openssl_reference.h"
#endif

namespace {

constexpr uint64_t MIB = uint64_t(1) << 20;
constexpr uint64_t TWO_POW_29 = uint64_t(1) << 29;
constexpr uint64_t TWO_POW_32 = uint64_t(1) << 32;
constexpr uint32_t SOURCE_BYTES = uint32_t(4 * MIB);

// Piece sizes, used in turn. None but the 64-multiple one is a multiple of 64, so the
// fill of the context's buffer keeps changing; the large ones keep the run time down.
const uint32_t PIECE_SIZES[] = {1048573, 1, 63, 65, 2097169, 4194301, 333331, 7, 127, uint32_t(MIB) + 64};

// A stretch of the stream: ordinary pieces until the stream holds `until` bytes (the last
// piece is cut short to land there exactly), or a single Add of everything up to `until`.
// Each stretch ends with a checkpoint.
struct Stretch {
    uint64_t until;
    bool oneAdd;
    const char* why;
};

// SHA-1 and SHA-256: the bit length written by End takes bits from both count words.
const Stretch SHA_STRETCHES[] = {
    {TWO_POW_29 + 1000, false, "past 2^29 bytes, the bit length needs its high word"},
    {TWO_POW_32 - 1, false, "one byte before the low count word wraps"},
    {TWO_POW_32, false, "one byte that fills the buffer and wraps the low count word to 0"},
    {TWO_POW_32 + 1000003, false, "past 2^32 bytes"},
};

// MD5 counts bits, so its low word wraps every 512 MiB; one Add of 512 MiB or more moves
// the high word by itself, which only a single call that large can show.
const Stretch MD5_STRETCHES[] = {
    {TWO_POW_29 - 1, false, "one byte before the low bit count wraps"},
    {TWO_POW_29, false, "one byte that fills the buffer and wraps the low bit count to 0"},
    {2 * TWO_POW_29 - 100, false, "100 bytes before the low bit count wraps again"},
    {3 * TWO_POW_29 + 4000, true, "one Add of 2^29 + 4100 bytes that also wraps the low bit count"},
    {3 * TWO_POW_29 + 4000 + 3 * MIB + 7, false, "ordinary pieces after the large Add"},
};

// The digests at each checkpoint, recorded from OpenSSL fed this stream.
const char* const MD5_RECORDED[] = {
    "48909ec42c3add6921001480f13f2bfa",
    "f511cc70471a431f78a0052847684975",
    "e2eefd37fd85eff5400c5d4d6ee27167",
    "79d3406055cc121939eb6fdc4c6540fe",
    "18ddee3c659b70c7c7c464478f1a89a5",
};
const char* const SHA1_RECORDED[] = {
    "163082ca8845f7ba4d238739aa5518893376bcfc",
    "7f96d2fca3a6fa55a283f7d648c22f465305821d",
    "74cdd271fb59fdf9ae25934464fc2bd18a29dda5",
    "1fa9857c23dace702402c94cc02f5851124280dc",
};
const char* const SHA256_RECORDED[] = {
    "8caffef489271cf8a95f0da5ebc6999835c1a7f4c44460a646801b8e42876fa1",
    "b0707f4281bedd7e3a5ac3d948db8825a2cd8889c3ab5852331f147bb51d257f",
    "2d8d92f9cc718655002e772ad36978d85a673901d46b4c261eb5d71e8e8cd70a",
    "72d92982acb3876537eaeaa9bdec4c4eaee22f885f6e234dad3dc4bd119c84c5",
};
static_assert(std::size(MD5_RECORDED) == std::size(MD5_STRETCHES));
static_assert(std::size(SHA1_RECORDED) == std::size(SHA_STRETCHES));
static_assert(std::size(SHA256_RECORDED) == std::size(SHA_STRETCHES));

std::vector<uint8_t> SourceBytes()
{
    // std::mt19937 is the same generator on every platform, unlike the distributions, so
    // both builds see the same stream and the recorded digests hold for both.
    std::mt19937 random(0x53756d62);
    std::vector<uint8_t> bytes(SOURCE_BYTES);
    for (uint32_t i = 0; i < SOURCE_BYTES; i += 4) {
        uint32_t word = uint32_t(random());
        bytes[i] = uint8_t(word);
        bytes[i + 1] = uint8_t(word >> 8);
        bytes[i + 2] = uint8_t(word >> 16);
        bytes[i + 3] = uint8_t(word >> 24);
    }
    return bytes;
}

template <size_t N>
void RunStream(Algorithm algorithm, const Stretch (&stretches)[N], const char* const (&recorded)[N])
{
    const char* name = InfoOf(algorithm).name;
    const std::vector<uint8_t> source = SourceBytes();

    // The single large Add needs its bytes in one place: the source repeated.
    uint64_t largestOneAdd = 0;
    uint64_t before = 0;
    for (const Stretch& stretch : stretches) {
        if (stretch.oneAdd && stretch.until - before > largestOneAdd)
            largestOneAdd = stretch.until - before;
        before = stretch.until;
    }
    std::unique_ptr<uint8_t[]> large;
    if (largestOneAdd) {
        large.reset(new (std::nothrow) uint8_t[size_t(largestOneAdd)]);
        ASSERT_TRUE(large) << name << ": cannot allocate " << largestOneAdd << " bytes for the single large Add";
        for (uint64_t at = 0; at < largestOneAdd; at += SOURCE_BYTES)
            std::memcpy(large.get() + at, source.data(), size_t(std::min<uint64_t>(SOURCE_BYTES, largestOneAdd - at)));
    }

    DigestStream stream(algorithm);
#ifdef SUMBRIGHT_WITH_OPENSSL
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> reference(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_TRUE(reference && EVP_DigestInit_ex(reference.get(), OpenSslMd(algorithm), nullptr) == 1);
#endif
    auto add = [&](const uint8_t* data, uint32_t length) {
        stream.Add(data, length);
#ifdef SUMBRIGHT_WITH_OPENSSL
        EVP_DigestUpdate(reference.get(), data, length);
#endif
    };

    auto started = std::chrono::steady_clock::now();
    uint64_t total = 0;
    uint64_t pieceNumber = 0;
    for (size_t checkpoint = 0; checkpoint < N; ++checkpoint) {
        const Stretch& stretch = stretches[checkpoint];
        if (stretch.oneAdd) {
            add(large.get(), uint32_t(stretch.until - total));
            total = stretch.until;
        }
        while (total < stretch.until) {
            uint32_t size = PIECE_SIZES[pieceNumber % std::size(PIECE_SIZES)];
            if (size > stretch.until - total)
                size = uint32_t(stretch.until - total);
            uint32_t offset = uint32_t(pieceNumber * 1000003 % (SOURCE_BYTES - size + 1));
            add(source.data() + offset, size);
            total += size;
            ++pieceNumber;
        }

        std::string where = std::string(name) + " at " + std::to_string(total) + " bytes (" + stretch.why + ")";
        CounterWords expected = ExpectedCounters(algorithm, total);
        EXPECT_EQ(stream.Counters(), expected)
            << where << ": counters " << CounterText(stream.Counters()) << ", expected " << CounterText(expected);

        DigestStream finished = stream;
        std::string digest = finished.EndHex();
        EXPECT_EQ(digest, recorded[checkpoint]) << where << ": digest differs from the recorded one";
#ifdef SUMBRIGHT_WITH_OPENSSL
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        ASSERT_TRUE(copy && EVP_MD_CTX_copy_ex(copy.get(), reference.get()) == 1);
        EXPECT_EQ(digest, OpenSslFinalHex(copy.get())) << where << ": digest differs from OpenSSL's";
#endif
    }
    EXPECT_NE(stream.Counters().high, 0u) << name << ": the high count word never moved";

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %.0f MiB in %.1f s\n", name, double(total) / double(MIB), seconds);
}

TEST(DigestCountCarry, Md5PastTwoPow32Bits) { RunStream(Algorithm::Md5, MD5_STRETCHES, MD5_RECORDED); }

TEST(DigestCountCarry, Sha1PastTwoPow32Bytes) { RunStream(Algorithm::Sha1, SHA_STRETCHES, SHA1_RECORDED); }

TEST(DigestCountCarry, Sha256PastTwoPow32Bytes) { RunStream(Algorithm::Sha256, SHA_STRETCHES, SHA256_RECORDED); }

}  // namespace

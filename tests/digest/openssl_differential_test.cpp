// Random messages in random pieces against OpenSSL, in the native build under ASan and
// UBSan. Each piece is copied into a heap block of exactly its size before it is added,
// so a read past the end of a piece (not only past the whole message) is caught.
//
// The seed is fixed so a failure reproduces; SUMBRIGHT_DIGEST_SEED=<number> in the
// environment runs another one, and every failure message names the seed in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/digest/digest_stream.h"
#include "tests/digest/openssl_reference.h"

namespace {

constexpr uint64_t DEFAULT_SEED = 0x53756d6272696768;
constexpr int CASES = 400;
constexpr uint32_t LARGEST_MESSAGE = 4u << 20;

uint64_t Seed()
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_SEED");
    return text ? std::strtoull(text, nullptr, 0) : DEFAULT_SEED;
}

// Most lengths are short or next to a block edge, where the padding and buffer faults
// live; a fifth run up to 4 MiB, long enough for the whole-block path to do real work.
uint32_t RandomLength(std::mt19937_64& random)
{
    switch (random() % 5) {
    case 0:
    case 1:
        return uint32_t(random() % 300);
    case 2: {
        // 64k - 2 to 64k + 2 for k up to 2047
        uint32_t length = uint32_t(random() % 2048) * 64 + uint32_t(random() % 5);
        return length >= 2 ? length - 2 : length;
    }
    case 3:
        return uint32_t(random() % 100000);
    default:
        return uint32_t(random() % (LARGEST_MESSAGE + 1));
    }
}

// Up to eight pieces, cut at random places; equal cut points make empty pieces.
std::vector<uint32_t> RandomCuts(std::mt19937_64& random, uint32_t length)
{
    std::vector<uint32_t> cuts(random() % 8);
    for (uint32_t& cut : cuts)
        cut = uint32_t(random() % (uint64_t(length) + 1));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST(DigestAgainstOpenSsl, RandomMessagesInRandomPieces)
{
    const uint64_t seed = Seed();
    std::mt19937_64 random(seed);
    for (int caseNumber = 0; caseNumber < CASES; ++caseNumber) {
        uint32_t length = RandomLength(random);
        std::vector<uint8_t> message(length);
        for (uint8_t& byte : message)
            byte = uint8_t(random());
        std::vector<uint32_t> cuts = RandomCuts(random, length);
        cuts.push_back(length);

        std::ostringstream pieces;
        uint32_t from = 0;
        for (size_t i = 0; i < cuts.size(); ++i) {
            pieces << (i ? "+" : "") << cuts[i] - from;
            from = cuts[i];
        }

        for (const AlgorithmInfo& info : ALGORITHMS) {
            DigestStream stream(info.algorithm);
            from = 0;
            for (uint32_t cut : cuts) {
                uint32_t size = cut - from;
                std::unique_ptr<uint8_t[]> piece(new uint8_t[size]);
                std::copy(message.begin() + from, message.begin() + cut, piece.get());
                stream.Add(piece.get(), size);
                from = cut;
            }
            EXPECT_EQ(stream.EndHex(), OpenSslDigest(info.algorithm, message.data(), message.size()))
                << info.name << ", seed " << seed << ", case " << caseNumber << ", length " << length
                << " fed as pieces " << pieces.str();
        }
    }
}

}  // namespace

// The published examples: the seven messages of the RFC 1321 test suite for MD5, and the
// FIPS 180-2 examples for SHA-1 and SHA-256. One million 'a' is added for MD5 too: the RFC
// messages all fit in two blocks, and this one runs the compression over 15 625 of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "tests/digest/digest_stream.h"

namespace {

struct KnownAnswer {
    Algorithm algorithm;
    const char* label;
    std::string message;
    const char* expected;
};

const std::string MILLION_A(1000000, 'a');
const std::string FIPS_56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

const KnownAnswer KNOWN_ANSWERS[] = {
    {Algorithm::Md5, "RFC 1321 \"\"", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Algorithm::Md5, "RFC 1321 \"a\"", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {Algorithm::Md5, "RFC 1321 \"abc\"", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Algorithm::Md5, "RFC 1321 \"message digest\"", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Algorithm::Md5, "RFC 1321 a-z", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {Algorithm::Md5, "RFC 1321 A-Za-z0-9", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Algorithm::Md5, "RFC 1321 8 x \"1234567890\"",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {Algorithm::Md5, "one million 'a'", MILLION_A, "7707d6ae4e027c70eea2a935c2296f21"},

    {Algorithm::Sha1, "FIPS 180-2 \"abc\"", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Algorithm::Sha1, "FIPS 180-2 56 bytes", FIPS_56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Algorithm::Sha1, "FIPS 180-2 one million 'a'", MILLION_A, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},

    {Algorithm::Sha256, "FIPS 180-2 \"abc\"", "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Algorithm::Sha256, "FIPS 180-2 56 bytes", FIPS_56,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Algorithm::Sha256, "FIPS 180-2 one million 'a'", MILLION_A,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// How a message is handed to Add. One call takes the whole-block path straight from the
// caller's memory; one byte per call goes through the buffer every time; 63-byte pieces
// keep the buffer partly full across every call; 64-byte pieces line up with the blocks.
struct FeedMode {
    const char* name;
    size_t pieceBytes;  // 0: the whole message in one call
};

const FeedMode FEED_MODES[] = {
    {"one call", 0},
    {"one byte per call", 1},
    {"63-byte pieces", 63},
    {"64-byte pieces", 64},
};

std::string DigestFedAs(Algorithm algorithm, const std::string& message, const FeedMode& mode)
{
    DigestStream stream(algorithm);
    size_t piece = mode.pieceBytes == 0 ? std::max<size_t>(message.size(), 1) : mode.pieceBytes;
    for (size_t at = 0; at < message.size(); at += piece)
        stream.Add(message.data() + at, uint32_t(std::min(piece, message.size() - at)));
    return stream.EndHex();
}

TEST(DigestKnownAnswer, PublishedExamplesHoweverFed)
{
    for (const KnownAnswer& row : KNOWN_ANSWERS) {
        for (const FeedMode& mode : FEED_MODES) {
            EXPECT_EQ(DigestFedAs(row.algorithm, row.message, mode), row.expected)
                << InfoOf(row.algorithm).name << " of " << row.label << ", fed " << mode.name;
        }
    }
}

// Start with no Add at all is the empty message; the hash job does this for an empty file.
TEST(DigestKnownAnswer, NoAddIsTheEmptyMessage)
{
    const char* const EMPTY[] = {
        "d41d8cd98f00b204e9800998ecf8427e",
        "da39a3ee5e6b4b0d3255bfef95601890afd80709",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    };
    for (size_t i = 0; i < std::size(ALGORITHMS); ++i) {
        DigestStream stream(ALGORITHMS[i].algorithm);
        EXPECT_EQ(stream.EndHex(), EMPTY[i]) << ALGORITHMS[i].name << " of no Add at all";
    }
}

}  // namespace

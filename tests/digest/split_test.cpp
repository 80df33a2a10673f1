// Messages whose lengths sit on the edges of the padding and of the block: 55 is the last
// length whose padding fits in its own block, 56 the first that needs one more, 63/64/65
// straddle a whole block, 119/120 are the same edges one block on. Each is cut into two and
// into three pieces at every possible place, including empty pieces, because the read
// loop hands the digests whatever a read returned.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/digest/digest_stream.h"

namespace {

struct BoundaryRow {
    uint32_t length;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// Digests of Pattern(length), computed once with OpenSSL (Python hashlib) when this table
// was written; they do not come from the code under test.
const BoundaryRow BOUNDARY_ROWS[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, "93b885adfe0da089cdf634904fd59f71", "5ba93c9db0cff93f52b521d7420e43f6eda2784f",
     "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
    {55, "6912ee65fff2d9f9ce2508cddf8bcda0", "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2",
     "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
    {56, "51fdd1acda72405dfdfa03fcb85896d7", "636e2ec698dac903498e648bd2f3af641d3c88cb",
     "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
    {63, "48a6295221902e8e0938f773a7185e72", "6d942da0c4392b123528f2905c713a3ce28364bd",
     "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
    {64, "b2d3f56bc197fd985d5965079b5e7148", "c6138d514ffa2135bfce0ed0b8fac65669917ec7",
     "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
    {65, "8bd7053801c768420faf816fadba971c", "69bd728ad6e13cd76ff19751fde427b00e395746",
     "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    {119, "1c772251899a7ff007400b888d6b2042", "41c89d06001bab4ab78736b44efe7ce18ce6ae08",
     "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
    {120, "b7ba1efc6022e9ed272f00b8831e26e6", "d3dbd653bd8597b7475321b60a36891278e6a04a",
     "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
    {128, "37eff01866ba3f538421b30b7cbefcac", "e6434bc401f98603d7eda504790c98c67385d535",
     "471fb943aa23c511f6f72f8d1652d9c880cfa392ad80503120547703e56a2be5"},
};

const char* ExpectedDigest(const BoundaryRow& row, Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::Md5:
        return row.md5;
    case Algorithm::Sha1:
        return row.sha1;
    case Algorithm::Sha256:
        break;
    }
    return row.sha256;
}

// The cut points of one way to feed a message: the pieces are [0, cuts[0]), [cuts[0],
// cuts[1]), ..., [cuts.back(), length).
std::string PiecesText(const std::vector<uint32_t>& cuts, uint32_t length)
{
    std::ostringstream text;
    uint32_t from = 0;
    for (uint32_t cut : cuts) {
        text << (cut - from) << "+";
        from = cut;
    }
    text << (length - from);
    return text.str();
}

std::string FedInPieces(Algorithm algorithm, const std::vector<uint8_t>& message, const std::vector<uint32_t>& cuts)
{
    DigestStream stream(algorithm);
    uint32_t from = 0;
    for (uint32_t cut : cuts) {
        stream.Add(message.data() + from, cut - from);
        from = cut;
    }
    stream.Add(message.data() + from, uint32_t(message.size()) - from);
    return stream.EndHex();
}

// Every way to cut [0, length) into `pieces` pieces, empty ones included.
std::vector<std::vector<uint32_t>> AllCuts(uint32_t length, int pieces)
{
    std::vector<std::vector<uint32_t>> all;
    if (pieces == 2) {
        for (uint32_t i = 0; i <= length; ++i)
            all.push_back({i});
    } else {
        for (uint32_t i = 0; i <= length; ++i) {
            for (uint32_t j = i; j <= length; ++j)
                all.push_back({i, j});
        }
    }
    return all;
}

TEST(DigestBoundary, OneCallMatchesReference)
{
    for (const AlgorithmInfo& info : ALGORITHMS) {
        for (const BoundaryRow& row : BOUNDARY_ROWS) {
            std::vector<uint8_t> message = Pattern(row.length);
            EXPECT_EQ(DigestOf(info.algorithm, message.data(), row.length), ExpectedDigest(row, info.algorithm))
                << info.name << ", length " << row.length << " in one call";
        }
    }
}

// The first split that gives a wrong digest is reported for each algorithm and length:
// one fault would otherwise repeat for thousands of splits.
void ExpectEverySplitMatches(int pieces)
{
    for (const AlgorithmInfo& info : ALGORITHMS) {
        for (const BoundaryRow& row : BOUNDARY_ROWS) {
            std::vector<uint8_t> message = Pattern(row.length);
            const char* expected = ExpectedDigest(row, info.algorithm);
            for (const std::vector<uint32_t>& cuts : AllCuts(row.length, pieces)) {
                std::string actual = FedInPieces(info.algorithm, message, cuts);
                if (actual != expected) {
                    ADD_FAILURE() << info.name << ", length " << row.length << " fed as pieces "
                                  << PiecesText(cuts, row.length) << ": digest " << actual << ", expected "
                                  << expected << " (later splits of this length not reported)";
                    break;
                }
            }
        }
    }
}

TEST(DigestBoundary, EveryTwoPieceSplitMatchesReference) { ExpectEverySplitMatches(2); }

TEST(DigestBoundary, EveryThreePieceSplitMatchesReference) { ExpectEverySplitMatches(3); }

// The context after `bytes` bytes, built by hand from the block function: Start, then one
// compression per whole block. Add must have compressed each block as soon as it was
// complete, so a message of exactly 64 bytes leaves nothing buffered and the state already
// past the block.
std::vector<uint32_t> StateAfterWholeBlocks(Algorithm algorithm, const uint8_t* message, uint32_t bytes)
{
    uint32_t blocks = bytes / 64;
    switch (algorithm) {
    case Algorithm::Md5: {
        Md5Context context;
        Md5Start(&context);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint32_t words[16];
            for (int i = 0; i < 16; ++i) {
                const uint8_t* p = message + 64 * b + 4 * i;
                words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            }
            Md5Block(context.state, words);
        }
        return {std::begin(context.state), std::end(context.state)};
    }
    case Algorithm::Sha1: {
        Sha1Context context;
        Sha1Start(&context);
        for (uint32_t b = 0; b < blocks; ++b)
            Sha1Block(&context, message + 64 * b);
        return {std::begin(context.state), std::end(context.state)};
    }
    case Algorithm::Sha256:
        break;
    }
    Sha256Context context;
    Sha256Start(&context);
    for (uint32_t b = 0; b < blocks; ++b)
        Sha256Block(&context, message + 64 * b);
    return {std::begin(context.state), std::end(context.state)};
}

// After every Add of every three-piece split: the counters hold the bytes so far, every
// whole block so far is in the state, and the buffer holds exactly the bytes after the
// last whole block. This pins down the cases the digest alone can hide behind a second
// fault: a piece that exactly fills a partly filled buffer must leave it empty (the block
// compressed, none kept back), and an empty Add must change nothing.
TEST(DigestBoundary, ContextAfterEachAddHoldsCountBlocksAndTail)
{
    for (const AlgorithmInfo& info : ALGORITHMS) {
        for (const BoundaryRow& row : BOUNDARY_ROWS) {
            std::vector<uint8_t> message = Pattern(row.length);
            std::vector<std::vector<uint32_t>> stateAt(row.length + 1);
            for (uint32_t bytes = 0; bytes <= row.length; ++bytes)
                stateAt[bytes] = StateAfterWholeBlocks(info.algorithm, message.data(), bytes);

            bool failed = false;
            for (const std::vector<uint32_t>& cuts : AllCuts(row.length, 3)) {
                DigestStream stream(info.algorithm);
                std::vector<uint32_t> ends = cuts;
                ends.push_back(row.length);
                uint32_t from = 0;
                for (size_t piece = 0; piece < ends.size() && !failed; ++piece) {
                    stream.Add(message.data() + from, ends[piece] - from);
                    from = ends[piece];

                    std::ostringstream where;
                    where << info.name << ", length " << row.length << " fed as pieces "
                          << PiecesText(cuts, row.length) << ", after piece " << piece + 1 << " (" << from
                          << " bytes in, " << from % 64 << " expected buffered)";
                    CounterWords expected = ExpectedCounters(info.algorithm, from);
                    if (stream.Counters() != expected) {
                        ADD_FAILURE() << where.str() << ": counters " << CounterText(stream.Counters())
                                      << ", expected " << CounterText(expected);
                        failed = true;
                    } else if (stream.State() != stateAt[from]) {
                        ADD_FAILURE() << where.str() << ": state is not that of the " << from / 64
                                      << " whole block(s) so far";
                        failed = true;
                    } else {
                        uint32_t tail = from % 64;
                        std::vector<uint8_t> buffered(stream.Buffer(), stream.Buffer() + tail);
                        std::vector<uint8_t> last(message.begin() + (from - tail), message.begin() + from);
                        if (buffered != last) {
                            ADD_FAILURE() << where.str() << ": buffer holds " << Hex(buffered) << ", expected "
                                          << Hex(last);
                            failed = true;
                        }
                    }
                }
                if (failed)
                    break;
            }
        }
    }
}

}  // namespace

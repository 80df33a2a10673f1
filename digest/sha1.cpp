// SHA-1 (FIPS 180-2): context operations and the straight-line compression function.
#include "digest/sha1.h"

#include <cstring>

#include "digest/block_functions.h"
#include "digest/byte_order.h"
#include "digest/sha_constants.h"
#include "digest/sha_feed.h"

const uint8_t Sha1Padding[SHA1_BLOCK_BYTES] = {0x80};

void Sha1Start(Sha1Context* context)
{
    std::memset(context, 0, sizeof(*context));
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->state[4] = 0xc3d2e1f0;
}

// Through the pointer chosen at start-up (cpu_features.cpp): the block functions of the
// portable, the vector or the sha-extensions tier.
static void Sha1BlocksSelected(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    g_sha1Blocks(context, data, blocks);
}

void Sha1BlocksPortable(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    for (; blocks != 0; --blocks, data += SHA1_BLOCK_BYTES)
        Sha1Block(context, data);
}

void Sha1Add(Sha1Context* context, const void* data, uint32_t length)
{
    ShaFeed<Sha1Context, Sha1BlocksSelected>(context, data, length);
}

void Sha1End(Sha1Context* context, uint8_t output[SHA1_DIGEST_BYTES])
{
    ShaFinish<Sha1Context, Sha1Add>(context, Sha1Padding, output);
}

static inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
static inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
static inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }

// The schedule is kept as a rolling window of sixteen words: word t (t >= 16) replaces
// word t - 16 in place.
#define SHA1_W(t) (w[(t) & 15] = Rotl32(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))

#define SHA1_STEP(f, k, a, b, c, d, e, wt) \
    do { \
        (e) += Rotl32((a), 5) + f((b), (c), (d)) + (k) + (wt); \
        (b) = Rotl32((b), 30); \
    } while (0)

void Sha1Block(Sha1Context* context, const uint8_t* block)
{
    uint32_t w[16];
    for (unsigned i = 0; i < 16; ++i)
        w[i] = GetBe32(block + 4 * i);

    uint32_t a = context->state[0], b = context->state[1], c = context->state[2];
    uint32_t d = context->state[3], e = context->state[4];

    // Steps 0 to 19: Ch. The variables rotate their roles instead of moving.
    SHA1_STEP(Ch, SHA1_K[0], a, b, c, d, e, w[0]);
    SHA1_STEP(Ch, SHA1_K[0], e, a, b, c, d, w[1]);
    SHA1_STEP(Ch, SHA1_K[0], d, e, a, b, c, w[2]);
    SHA1_STEP(Ch, SHA1_K[0], c, d, e, a, b, w[3]);
    SHA1_STEP(Ch, SHA1_K[0], b, c, d, e, a, w[4]);
    SHA1_STEP(Ch, SHA1_K[0], a, b, c, d, e, w[5]);
    SHA1_STEP(Ch, SHA1_K[0], e, a, b, c, d, w[6]);
    SHA1_STEP(Ch, SHA1_K[0], d, e, a, b, c, w[7]);
    SHA1_STEP(Ch, SHA1_K[0], c, d, e, a, b, w[8]);
    SHA1_STEP(Ch, SHA1_K[0], b, c, d, e, a, w[9]);
    SHA1_STEP(Ch, SHA1_K[0], a, b, c, d, e, w[10]);
    SHA1_STEP(Ch, SHA1_K[0], e, a, b, c, d, w[11]);
    SHA1_STEP(Ch, SHA1_K[0], d, e, a, b, c, w[12]);
    SHA1_STEP(Ch, SHA1_K[0], c, d, e, a, b, w[13]);
    SHA1_STEP(Ch, SHA1_K[0], b, c, d, e, a, w[14]);
    SHA1_STEP(Ch, SHA1_K[0], a, b, c, d, e, w[15]);
    SHA1_STEP(Ch, SHA1_K[0], e, a, b, c, d, SHA1_W(16));
    SHA1_STEP(Ch, SHA1_K[0], d, e, a, b, c, SHA1_W(17));
    SHA1_STEP(Ch, SHA1_K[0], c, d, e, a, b, SHA1_W(18));
    SHA1_STEP(Ch, SHA1_K[0], b, c, d, e, a, SHA1_W(19));

    // Steps 20 to 39: Parity
    SHA1_STEP(Parity, SHA1_K[1], a, b, c, d, e, SHA1_W(20));
    SHA1_STEP(Parity, SHA1_K[1], e, a, b, c, d, SHA1_W(21));
    SHA1_STEP(Parity, SHA1_K[1], d, e, a, b, c, SHA1_W(22));
    SHA1_STEP(Parity, SHA1_K[1], c, d, e, a, b, SHA1_W(23));
    SHA1_STEP(Parity, SHA1_K[1], b, c, d, e, a, SHA1_W(24));
    SHA1_STEP(Parity, SHA1_K[1], a, b, c, d, e, SHA1_W(25));
    SHA1_STEP(Parity, SHA1_K[1], e, a, b, c, d, SHA1_W(26));
    SHA1_STEP(Parity, SHA1_K[1], d, e, a, b, c, SHA1_W(27));
    SHA1_STEP(Parity, SHA1_K[1], c, d, e, a, b, SHA1_W(28));
    SHA1_STEP(Parity, SHA1_K[1], b, c, d, e, a, SHA1_W(29));
    SHA1_STEP(Parity, SHA1_K[1], a, b, c, d, e, SHA1_W(30));
    SHA1_STEP(Parity, SHA1_K[1], e, a, b, c, d, SHA1_W(31));
    SHA1_STEP(Parity, SHA1_K[1], d, e, a, b, c, SHA1_W(32));
    SHA1_STEP(Parity, SHA1_K[1], c, d, e, a, b, SHA1_W(33));
    SHA1_STEP(Parity, SHA1_K[1], b, c, d, e, a, SHA1_W(34));
    SHA1_STEP(Parity, SHA1_K[1], a, b, c, d, e, SHA1_W(35));
    SHA1_STEP(Parity, SHA1_K[1], e, a, b, c, d, SHA1_W(36));
    SHA1_STEP(Parity, SHA1_K[1], d, e, a, b, c, SHA1_W(37));
    SHA1_STEP(Parity, SHA1_K[1], c, d, e, a, b, SHA1_W(38));
    SHA1_STEP(Parity, SHA1_K[1], b, c, d, e, a, SHA1_W(39));

    // Steps 40 to 59: Maj
    SHA1_STEP(Maj, SHA1_K[2], a, b, c, d, e, SHA1_W(40));
    SHA1_STEP(Maj, SHA1_K[2], e, a, b, c, d, SHA1_W(41));
    SHA1_STEP(Maj, SHA1_K[2], d, e, a, b, c, SHA1_W(42));
    SHA1_STEP(Maj, SHA1_K[2], c, d, e, a, b, SHA1_W(43));
    SHA1_STEP(Maj, SHA1_K[2], b, c, d, e, a, SHA1_W(44));
    SHA1_STEP(Maj, SHA1_K[2], a, b, c, d, e, SHA1_W(45));
    SHA1_STEP(Maj, SHA1_K[2], e, a, b, c, d, SHA1_W(46));
    SHA1_STEP(Maj, SHA1_K[2], d, e, a, b, c, SHA1_W(47));
    SHA1_STEP(Maj, SHA1_K[2], c, d, e, a, b, SHA1_W(48));
    SHA1_STEP(Maj, SHA1_K[2], b, c, d, e, a, SHA1_W(49));
    SHA1_STEP(Maj, SHA1_K[2], a, b, c, d, e, SHA1_W(50));
    SHA1_STEP(Maj, SHA1_K[2], e, a, b, c, d, SHA1_W(51));
    SHA1_STEP(Maj, SHA1_K[2], d, e, a, b, c, SHA1_W(52));
    SHA1_STEP(Maj, SHA1_K[2], c, d, e, a, b, SHA1_W(53));
    SHA1_STEP(Maj, SHA1_K[2], b, c, d, e, a, SHA1_W(54));
    SHA1_STEP(Maj, SHA1_K[2], a, b, c, d, e, SHA1_W(55));
    SHA1_STEP(Maj, SHA1_K[2], e, a, b, c, d, SHA1_W(56));
    SHA1_STEP(Maj, SHA1_K[2], d, e, a, b, c, SHA1_W(57));
    SHA1_STEP(Maj, SHA1_K[2], c, d, e, a, b, SHA1_W(58));
    SHA1_STEP(Maj, SHA1_K[2], b, c, d, e, a, SHA1_W(59));

    // Steps 60 to 79: Parity
    SHA1_STEP(Parity, SHA1_K[3], a, b, c, d, e, SHA1_W(60));
    SHA1_STEP(Parity, SHA1_K[3], e, a, b, c, d, SHA1_W(61));
    SHA1_STEP(Parity, SHA1_K[3], d, e, a, b, c, SHA1_W(62));
    SHA1_STEP(Parity, SHA1_K[3], c, d, e, a, b, SHA1_W(63));
    SHA1_STEP(Parity, SHA1_K[3], b, c, d, e, a, SHA1_W(64));
    SHA1_STEP(Parity, SHA1_K[3], a, b, c, d, e, SHA1_W(65));
    SHA1_STEP(Parity, SHA1_K[3], e, a, b, c, d, SHA1_W(66));
    SHA1_STEP(Parity, SHA1_K[3], d, e, a, b, c, SHA1_W(67));
    SHA1_STEP(Parity, SHA1_K[3], c, d, e, a, b, SHA1_W(68));
    SHA1_STEP(Parity, SHA1_K[3], b, c, d, e, a, SHA1_W(69));
    SHA1_STEP(Parity, SHA1_K[3], a, b, c, d, e, SHA1_W(70));
    SHA1_STEP(Parity, SHA1_K[3], e, a, b, c, d, SHA1_W(71));
    SHA1_STEP(Parity, SHA1_K[3], d, e, a, b, c, SHA1_W(72));
    SHA1_STEP(Parity, SHA1_K[3], c, d, e, a, b, SHA1_W(73));
    SHA1_STEP(Parity, SHA1_K[3], b, c, d, e, a, SHA1_W(74));
    SHA1_STEP(Parity, SHA1_K[3], a, b, c, d, e, SHA1_W(75));
    SHA1_STEP(Parity, SHA1_K[3], e, a, b, c, d, SHA1_W(76));
    SHA1_STEP(Parity, SHA1_K[3], d, e, a, b, c, SHA1_W(77));
    SHA1_STEP(Parity, SHA1_K[3], c, d, e, a, b, SHA1_W(78));
    SHA1_STEP(Parity, SHA1_K[3], b, c, d, e, a, SHA1_W(79));

    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
}

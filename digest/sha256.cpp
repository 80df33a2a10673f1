// SHA-256 (FIPS 180-2): context operations and the straight-line compression function.
#include "digest/sha256.h"

#include <cstring>

#include "digest/block_functions.h"
#include "digest/byte_order.h"
#include "digest/sha_constants.h"
#include "digest/sha_feed.h"

const uint8_t Sha256Padding[SHA256_BLOCK_BYTES] = {0x80};

void Sha256Start(Sha256Context* context)
{
    std::memset(context, 0, sizeof(*context));
    context->state[0] = 0x6a09e667;
    context->state[1] = 0xbb67ae85;
    context->state[2] = 0x3c6ef372;
    context->state[3] = 0xa54ff53a;
    context->state[4] = 0x510e527f;
    context->state[5] = 0x9b05688c;
    context->state[6] = 0x1f83d9ab;
    context->state[7] = 0x5be0cd19;
}

// Through the pointer chosen at start-up (cpu_features.cpp): the block functions of the
// portable, the vector or the sha-extensions tier.
static void Sha256BlocksSelected(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    g_sha256Blocks(context, data, blocks);
}

void Sha256BlocksPortable(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    for (; blocks != 0; --blocks, data += SHA256_BLOCK_BYTES)
        Sha256Block(context, data);
}

void Sha256Add(Sha256Context* context, const void* data, uint32_t length)
{
    ShaFeed<Sha256Context, Sha256BlocksSelected>(context, data, length);
}

void Sha256End(Sha256Context* context, uint8_t output[SHA256_DIGEST_BYTES])
{
    ShaFinish<Sha256Context, Sha256Add>(context, Sha256Padding, output);
}

static inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
static inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }
static inline uint32_t BigSigma0(uint32_t x) { return Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22); }
static inline uint32_t BigSigma1(uint32_t x) { return Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25); }
static inline uint32_t SmallSigma0(uint32_t x) { return Rotr32(x, 7) ^ Rotr32(x, 18) ^ (x >> 3); }
static inline uint32_t SmallSigma1(uint32_t x) { return Rotr32(x, 17) ^ Rotr32(x, 19) ^ (x >> 10); }

// The schedule is kept as a rolling window of sixteen words: word t (t >= 16) replaces
// word t - 16 in place.
#define SHA256_W(t) \
    (w[(t) & 15] += SmallSigma1(w[((t) - 2) & 15]) + w[((t) - 7) & 15] + SmallSigma0(w[((t) - 15) & 15]))

// One step; the eight variables rotate their roles from step to step instead of moving.
#define SHA256_STEP(a, b, c, d, e, f, g, h, k, wt) \
    do { \
        uint32_t t1 = (h) + BigSigma1(e) + Ch((e), (f), (g)) + (k) + (wt); \
        (d) += t1; \
        (h) = t1 + BigSigma0(a) + Maj((a), (b), (c)); \
    } while (0)

void Sha256Block(Sha256Context* context, const uint8_t* block)
{
    uint32_t w[16];
    for (unsigned i = 0; i < 16; ++i)
        w[i] = GetBe32(block + 4 * i);

    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
    uint32_t e = context->state[4], f = context->state[5], g = context->state[6], h = context->state[7];

    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[0], w[0]);
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[1], w[1]);
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[2], w[2]);
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[3], w[3]);
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[4], w[4]);
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[5], w[5]);
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[6], w[6]);
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[7], w[7]);
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[8], w[8]);
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[9], w[9]);
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[10], w[10]);
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[11], w[11]);
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[12], w[12]);
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[13], w[13]);
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[14], w[14]);
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[15], w[15]);
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[16], SHA256_W(16));
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[17], SHA256_W(17));
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[18], SHA256_W(18));
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[19], SHA256_W(19));
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[20], SHA256_W(20));
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[21], SHA256_W(21));
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[22], SHA256_W(22));
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[23], SHA256_W(23));
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[24], SHA256_W(24));
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[25], SHA256_W(25));
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[26], SHA256_W(26));
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[27], SHA256_W(27));
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[28], SHA256_W(28));
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[29], SHA256_W(29));
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[30], SHA256_W(30));
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[31], SHA256_W(31));
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[32], SHA256_W(32));
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[33], SHA256_W(33));
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[34], SHA256_W(34));
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[35], SHA256_W(35));
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[36], SHA256_W(36));
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[37], SHA256_W(37));
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[38], SHA256_W(38));
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[39], SHA256_W(39));
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[40], SHA256_W(40));
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[41], SHA256_W(41));
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[42], SHA256_W(42));
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[43], SHA256_W(43));
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[44], SHA256_W(44));
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[45], SHA256_W(45));
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[46], SHA256_W(46));
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[47], SHA256_W(47));
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[48], SHA256_W(48));
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[49], SHA256_W(49));
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[50], SHA256_W(50));
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[51], SHA256_W(51));
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[52], SHA256_W(52));
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[53], SHA256_W(53));
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[54], SHA256_W(54));
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[55], SHA256_W(55));
    SHA256_STEP(a, b, c, d, e, f, g, h, SHA256_K[56], SHA256_W(56));
    SHA256_STEP(h, a, b, c, d, e, f, g, SHA256_K[57], SHA256_W(57));
    SHA256_STEP(g, h, a, b, c, d, e, f, SHA256_K[58], SHA256_W(58));
    SHA256_STEP(f, g, h, a, b, c, d, e, SHA256_K[59], SHA256_W(59));
    SHA256_STEP(e, f, g, h, a, b, c, d, SHA256_K[60], SHA256_W(60));
    SHA256_STEP(d, e, f, g, h, a, b, c, SHA256_K[61], SHA256_W(61));
    SHA256_STEP(c, d, e, f, g, h, a, b, SHA256_K[62], SHA256_W(62));
    SHA256_STEP(b, c, d, e, f, g, h, a, SHA256_K[63], SHA256_W(63));

    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
    context->state[5] += f;
    context->state[6] += g;
    context->state[7] += h;
}

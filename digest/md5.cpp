// MD5 (RFC 1321): context operations and the straight-line compression function.
#include "digest/md5.h"

#include <cstddef>
#include <cstring>

#include "digest/byte_order.h"

const uint8_t Md5Padding[MD5_BLOCK_BYTES] = {0x80};

void Md5Start(Md5Context* context)
{
    std::memset(context, 0, sizeof(*context));
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

static void DecodeLe32Words(uint32_t words[], const uint8_t* bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        words[i] = GetLe32(bytes + 4 * i);
}

static void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks);

// Whole blocks are compressed where they lie in the caller's memory; only the partial
// blocks at either end of a piece go through `buffer`, as block copies.
void Md5Add(Md5Context* context, const void* data, uint32_t length)
{
    const uint8_t* input = static_cast<const uint8_t*>(data);
    uint32_t index = (context->bitCountLow >> 3) % MD5_BLOCK_BYTES;

    // The count covers the whole piece before any byte is stored.
    uint32_t oldLow = context->bitCountLow;
    context->bitCountLow = oldLow + (length << 3);
    if (context->bitCountLow < oldLow)
        context->bitCountHigh++;
    context->bitCountHigh += length >> 29;

    if (index != 0) {
        uint32_t fill = MD5_BLOCK_BYTES - index;
        if (length < fill) {
            std::memcpy(context->buffer + index, input, length);
            return;
        }
        std::memcpy(context->buffer + index, input, fill);
        Md5Blocks(context->state, context->buffer, 1);
        input += fill;
        length -= fill;
    }
    if (length >= MD5_BLOCK_BYTES) {
        uint32_t whole = length / MD5_BLOCK_BYTES;
        Md5Blocks(context->state, input, whole);
        input += whole * MD5_BLOCK_BYTES;
        length -= whole * MD5_BLOCK_BYTES;
    }
    if (length != 0)
        std::memcpy(context->buffer, input, length);
}

void Md5End(Md5Context* context)
{
    uint32_t savedLow = context->bitCountLow;
    uint32_t savedHigh = context->bitCountHigh;

    // The padding ends where the 64-bit length fills the rest of a block, in the next
    // block when the current one has no room left for the length.
    constexpr uint32_t blockWords = MD5_BLOCK_BYTES / 4;
    constexpr uint32_t lengthWord = blockWords - 2;
    constexpr uint32_t lengthAt = 4 * lengthWord;
    uint32_t index = (savedLow >> 3) % MD5_BLOCK_BYTES;
    uint32_t padLength = index < lengthAt ? lengthAt - index : MD5_BLOCK_BYTES + lengthAt - index;
    Md5Add(context, Md5Padding, padLength);

    // The bit length goes in as the last two message words rather than through the buffer.
    uint32_t words[blockWords];
    DecodeLe32Words(words, context->buffer, lengthWord);
    words[lengthWord] = savedLow;
    words[lengthWord + 1] = savedHigh;
    Md5Block(context->state, words);

    for (unsigned i = 0; i < 4; ++i)
        SetLe32(context->digest + 4 * i, context->state[i]);
}

// The auxiliary functions of RFC 1321 in forms that give the same bits but leave the
// newest variable (the x of F, G, H and I, just computed by the step before) as late on
// the dependency chain as possible; what does not depend on it (message word, constant,
// the other inputs) is added first, off the chain:
//   F(x, y, z) = (x & y) | (~x & z)  ==  z ^ (x & (y ^ z))
//   G(x, y, z) = (x & z) | (y & ~z)  ==  (y & ~z) + (x & z): the two terms share no bit,
//                so the one without x joins the sum before x is known
//   H(x, y, z) = x ^ y ^ z           ==  x ^ (y ^ z)
//   I(x, y, z) = y ^ (x | ~z)        with ~z ready before x
// From one step's result to the next the chain is then 5, 4, 4 and 5 operations (F, G, H,
// I); 32-bit x86 without andn has no shorter form, so this is the floor for one stream.
#define MD5_STEP_F(a, b, c, d, w, s, t) \
    (a) += (w) + (t); \
    (a) += (d) ^ ((b) & ((c) ^ (d))); \
    (a) = Rotl32((a), (s)) + (b)
#define MD5_STEP_G(a, b, c, d, w, s, t) \
    (a) += (w) + (t) + ((c) & ~(d)); \
    (a) += (b) & (d); \
    (a) = Rotl32((a), (s)) + (b)
#define MD5_STEP_H(a, b, c, d, w, s, t) \
    (a) += (w) + (t); \
    (a) += (b) ^ ((c) ^ (d)); \
    (a) = Rotl32((a), (s)) + (b)
#define MD5_STEP_I(a, b, c, d, w, s, t) \
    (a) += (w) + (t); \
    (a) += (c) ^ ((b) | ~(d)); \
    (a) = Rotl32((a), (s)) + (b)

// One compression of the chaining words a, b, c, d (RFC 1321, step 3.4); W(i) is message
// word i. Written once and inlined into its two callers, which fetch the words differently.
template <typename Words>
static inline __attribute__((always_inline)) void Md5Compress(uint32_t& a0, uint32_t& b0, uint32_t& c0,
                                                              uint32_t& d0, const Words& W)
{
    uint32_t a = a0, b = b0, c = c0, d = d0;

    // Round 1: F
    MD5_STEP_F(a, b, c, d, W(0), 7, 0xd76aa478);
    MD5_STEP_F(d, a, b, c, W(1), 12, 0xe8c7b756);
    MD5_STEP_F(c, d, a, b, W(2), 17, 0x242070db);
    MD5_STEP_F(b, c, d, a, W(3), 22, 0xc1bdceee);
    MD5_STEP_F(a, b, c, d, W(4), 7, 0xf57c0faf);
    MD5_STEP_F(d, a, b, c, W(5), 12, 0x4787c62a);
    MD5_STEP_F(c, d, a, b, W(6), 17, 0xa8304613);
    MD5_STEP_F(b, c, d, a, W(7), 22, 0xfd469501);
    MD5_STEP_F(a, b, c, d, W(8), 7, 0x698098d8);
    MD5_STEP_F(d, a, b, c, W(9), 12, 0x8b44f7af);
    MD5_STEP_F(c, d, a, b, W(10), 17, 0xffff5bb1);
    MD5_STEP_F(b, c, d, a, W(11), 22, 0x895cd7be);
    MD5_STEP_F(a, b, c, d, W(12), 7, 0x6b901122);
    MD5_STEP_F(d, a, b, c, W(13), 12, 0xfd987193);
    MD5_STEP_F(c, d, a, b, W(14), 17, 0xa679438e);
    MD5_STEP_F(b, c, d, a, W(15), 22, 0x49b40821);

    // Round 2: G
    MD5_STEP_G(a, b, c, d, W(1), 5, 0xf61e2562);
    MD5_STEP_G(d, a, b, c, W(6), 9, 0xc040b340);
    MD5_STEP_G(c, d, a, b, W(11), 14, 0x265e5a51);
    MD5_STEP_G(b, c, d, a, W(0), 20, 0xe9b6c7aa);
    MD5_STEP_G(a, b, c, d, W(5), 5, 0xd62f105d);
    MD5_STEP_G(d, a, b, c, W(10), 9, 0x02441453);
    MD5_STEP_G(c, d, a, b, W(15), 14, 0xd8a1e681);
    MD5_STEP_G(b, c, d, a, W(4), 20, 0xe7d3fbc8);
    MD5_STEP_G(a, b, c, d, W(9), 5, 0x21e1cde6);
    MD5_STEP_G(d, a, b, c, W(14), 9, 0xc33707d6);
    MD5_STEP_G(c, d, a, b, W(3), 14, 0xf4d50d87);
    MD5_STEP_G(b, c, d, a, W(8), 20, 0x455a14ed);
    MD5_STEP_G(a, b, c, d, W(13), 5, 0xa9e3e905);
    MD5_STEP_G(d, a, b, c, W(2), 9, 0xfcefa3f8);
    MD5_STEP_G(c, d, a, b, W(7), 14, 0x676f02d9);
    MD5_STEP_G(b, c, d, a, W(12), 20, 0x8d2a4c8a);

    // Round 3: H
    MD5_STEP_H(a, b, c, d, W(5), 4, 0xfffa3942);
    MD5_STEP_H(d, a, b, c, W(8), 11, 0x8771f681);
    MD5_STEP_H(c, d, a, b, W(11), 16, 0x6d9d6122);
    MD5_STEP_H(b, c, d, a, W(14), 23, 0xfde5380c);
    MD5_STEP_H(a, b, c, d, W(1), 4, 0xa4beea44);
    MD5_STEP_H(d, a, b, c, W(4), 11, 0x4bdecfa9);
    MD5_STEP_H(c, d, a, b, W(7), 16, 0xf6bb4b60);
    MD5_STEP_H(b, c, d, a, W(10), 23, 0xbebfbc70);
    MD5_STEP_H(a, b, c, d, W(13), 4, 0x289b7ec6);
    MD5_STEP_H(d, a, b, c, W(0), 11, 0xeaa127fa);
    MD5_STEP_H(c, d, a, b, W(3), 16, 0xd4ef3085);
    MD5_STEP_H(b, c, d, a, W(6), 23, 0x04881d05);
    MD5_STEP_H(a, b, c, d, W(9), 4, 0xd9d4d039);
    MD5_STEP_H(d, a, b, c, W(12), 11, 0xe6db99e5);
    MD5_STEP_H(c, d, a, b, W(15), 16, 0x1fa27cf8);
    MD5_STEP_H(b, c, d, a, W(2), 23, 0xc4ac5665);

    // Round 4: I
    MD5_STEP_I(a, b, c, d, W(0), 6, 0xf4292244);
    MD5_STEP_I(d, a, b, c, W(7), 10, 0x432aff97);
    MD5_STEP_I(c, d, a, b, W(14), 15, 0xab9423a7);
    MD5_STEP_I(b, c, d, a, W(5), 21, 0xfc93a039);
    MD5_STEP_I(a, b, c, d, W(12), 6, 0x655b59c3);
    MD5_STEP_I(d, a, b, c, W(3), 10, 0x8f0ccc92);
    MD5_STEP_I(c, d, a, b, W(10), 15, 0xffeff47d);
    MD5_STEP_I(b, c, d, a, W(1), 21, 0x85845dd1);
    MD5_STEP_I(a, b, c, d, W(8), 6, 0x6fa87e4f);
    MD5_STEP_I(d, a, b, c, W(15), 10, 0xfe2ce6e0);
    MD5_STEP_I(c, d, a, b, W(6), 15, 0xa3014314);
    MD5_STEP_I(b, c, d, a, W(13), 21, 0x4e0811a1);
    MD5_STEP_I(a, b, c, d, W(4), 6, 0xf7537e82);
    MD5_STEP_I(d, a, b, c, W(11), 10, 0xbd3af235);
    MD5_STEP_I(c, d, a, b, W(2), 15, 0x2ad7d2bb);
    MD5_STEP_I(b, c, d, a, W(9), 21, 0xeb86d391);

    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
}

void Md5Block(uint32_t state[4], const uint32_t words[16])
{
    Md5Compress(state[0], state[1], state[2], state[3], [words](unsigned i) { return words[i]; });
}

// Block after block straight from bytes, with the chaining words kept in registers
// between blocks. GetLe32 on x86 is one (unaligned) load.
static void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += MD5_BLOCK_BYTES)
        Md5Compress(a, b, c, d, [data](unsigned i) { return GetLe32(data + 4 * i); });
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

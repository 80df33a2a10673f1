// MD5 (RFC 1321): context operations and the straight-line compression function.
#include "digest/md5.h"

#include <cstddef>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/md5_steps.h"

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

// One compression of the chaining words a, b, c, d (RFC 1321, step 3.4); W(i) is message
// word i. Written once and inlined into its two callers, which fetch the words differently.
template <typename Words>
static inline __attribute__((always_inline)) void Md5Compress(uint32_t& a0, uint32_t& b0, uint32_t& c0,
                                                              uint32_t& d0, const Words& W)
{
    uint32_t a = a0, b = b0, c = c0, d = d0;
    MD5_STEPS(a, b, c, d, W, MD5_NOTHING_BETWEEN);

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

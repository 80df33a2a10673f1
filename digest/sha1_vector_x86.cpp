// SHA-1's vector tier, on SSSE3 for x86 CPUs without the SHA extensions: the message
// schedule is computed four words at a time in XMM registers, with the step constant added,
// and stored to a small array on the stack that the scalar steps read; the schedule of the
// steps four groups ahead runs alongside each group of four steps.
// Its functions carry their instruction sets (vector_builds.h); the exported ones realign
// the stack for their workers (aligned_stack.h).
#include <immintrin.h>

#include "digest/aligned_stack.h"
#include "digest/block_functions.h"
#include "digest/sha_constants.h"
#include "digest/vector_builds.h"

namespace {

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

VECTOR_INLINE __m128i Rotl1(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31)); }
VECTOR_INLINE __m128i Rotl2(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 2), _mm_srli_epi32(x, 30)); }

// Words t to t + 3 for t = 16 to 28 from words t - 16 to t - 1 (w0 holds t - 16 to t - 13,
// up to w3): W[t] = (W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) <<< 1. Word t + 3 needs word t,
// which is computed alongside it: it is left out at first, and since rotation spreads
// over xor, its share (the pre-rotation value of word t, rotated by two) is added after.
VECTOR_INLINE __m128i EarlyFourWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3)
{
    __m128i sum = _mm_xor_si128(w0, _mm_alignr_epi8(w1, w0, 8));
    sum = _mm_xor_si128(sum, w2);
    sum = _mm_xor_si128(sum, _mm_srli_si128(w3, 4));
    return _mm_xor_si128(Rotl1(sum), Rotl2(_mm_slli_si128(sum, 12)));
}

// Words t to t + 3 for t >= 32, from the same recurrence applied to itself:
// W[t] = (W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]) <<< 2, where no word of the four needs
// another. The arguments hold words t - 32, t - 28, t - 16, t - 8 and t - 4 on.
VECTOR_INLINE __m128i LateFourWords(__m128i w32, __m128i w28, __m128i w16, __m128i w8, __m128i w4)
{
    __m128i sum = _mm_xor_si128(_mm_alignr_epi8(w4, w8, 8), w16);
    sum = _mm_xor_si128(sum, w28);
    return Rotl2(_mm_xor_si128(sum, w32));
}

}  // namespace

// One step; the five variables rotate their roles instead of moving. Maj is written as
// (b & c) + (d & (b ^ c)): the two terms share no bit, so each is added on its own.
#define SHA1_STEP_CH(a, b, c, d, e, i) \
    (e) += Rotl((a), 5) + wk[i] + ((((c) ^ (d)) & (b)) ^ (d)); \
    (b) = Rotl((b), 30)
#define SHA1_STEP_PARITY(a, b, c, d, e, i) \
    (e) += Rotl((a), 5) + wk[i] + ((b) ^ (c) ^ (d)); \
    (b) = Rotl((b), 30)
#define SHA1_STEP_MAJ(a, b, c, d, e, i) \
    (e) += wk[i] + ((b) & (c)); \
    (e) += ((b) ^ (c)) & (d); \
    (e) += Rotl((a), 5); \
    (b) = Rotl((b), 30)

#define SHA1_FOUR_STEPS(f, a, b, c, d, e, i) \
    SHA1_STEP_##f(a, b, c, d, e, (i)); \
    SHA1_STEP_##f(e, a, b, c, d, (i) + 1); \
    SHA1_STEP_##f(d, e, a, b, c, (i) + 2); \
    SHA1_STEP_##f(c, d, e, a, b, (i) + 3)

// Words 4g to 4g + 3 into w[g], and their sums with the step constant into the array.
// The empty asm tells the compiler the array may have changed behind its back, so the
// steps read their words from memory (an operand of the add that uses them) instead of
// pulling each out of the vector register with moves and shuffles.
VECTOR_INLINE void StoreWordsWithConstant(uint32_t* wk, unsigned g, __m128i words)
{
    __m128i* slot = reinterpret_cast<__m128i*>(wk + 4 * g);
    _mm_store_si128(slot, _mm_add_epi32(words, _mm_set1_epi32(int(SHA1_K[g / 5]))));
    __asm__("" : "+m"(*slot));
}
#define SHA1_STORE_WK(g) StoreWordsWithConstant(wk, (g), w[g])
#define SHA1_SCHEDULE_EARLY(g) \
    w[g] = EarlyFourWords(w[(g) - 4], w[(g) - 3], w[(g) - 2], w[(g) - 1]); \
    SHA1_STORE_WK(g)
#define SHA1_SCHEDULE_LATE(g) \
    w[g] = LateFourWords(w[(g) - 8], w[(g) - 7], w[(g) - 4], w[(g) - 2], w[(g) - 1]); \
    SHA1_STORE_WK(g)

VECTOR_INLINE void Sha1Rounds(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    // sha1 words are big-endian: the four bytes of each lane reversed.
    const __m128i swapBytes = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
    // The schedule four words to an element, and W[t] + K for all 80 steps, each written
    // ahead of the steps that read it.
    __m128i w[20];
    alignas(16) uint32_t wk[80];

    uint32_t a = context->state[0], b = context->state[1], c = context->state[2];
    uint32_t d = context->state[3], e = context->state[4];

    for (; blocks != 0; --blocks, data += SHA1_BLOCK_BYTES) {
        // lddqu is the unaligned load movdqu is, but GCC 12 passes the value of
        // _mm_loadu_si128 through an aligned stack slot before the shuffle: two instructions
        // more for each of these loads.
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_lddqu_si128(words + i), swapBytes);
            SHA1_STORE_WK(i);
        }

        // Steps 0-19 (Ch), 20-39 (Parity), 40-59 (Maj), 60-79 (Parity): each group of
        // four computes the words of the group four ahead.
        SHA1_FOUR_STEPS(CH, a, b, c, d, e, 0); SHA1_SCHEDULE_EARLY(4);
        SHA1_FOUR_STEPS(CH, b, c, d, e, a, 4); SHA1_SCHEDULE_EARLY(5);
        SHA1_FOUR_STEPS(CH, c, d, e, a, b, 8); SHA1_SCHEDULE_EARLY(6);
        SHA1_FOUR_STEPS(CH, d, e, a, b, c, 12); SHA1_SCHEDULE_EARLY(7);
        SHA1_FOUR_STEPS(CH, e, a, b, c, d, 16); SHA1_SCHEDULE_LATE(8);
        SHA1_FOUR_STEPS(PARITY, a, b, c, d, e, 20); SHA1_SCHEDULE_LATE(9);
        SHA1_FOUR_STEPS(PARITY, b, c, d, e, a, 24); SHA1_SCHEDULE_LATE(10);
        SHA1_FOUR_STEPS(PARITY, c, d, e, a, b, 28); SHA1_SCHEDULE_LATE(11);
        SHA1_FOUR_STEPS(PARITY, d, e, a, b, c, 32); SHA1_SCHEDULE_LATE(12);
        SHA1_FOUR_STEPS(PARITY, e, a, b, c, d, 36); SHA1_SCHEDULE_LATE(13);
        SHA1_FOUR_STEPS(MAJ, a, b, c, d, e, 40); SHA1_SCHEDULE_LATE(14);
        SHA1_FOUR_STEPS(MAJ, b, c, d, e, a, 44); SHA1_SCHEDULE_LATE(15);
        SHA1_FOUR_STEPS(MAJ, c, d, e, a, b, 48); SHA1_SCHEDULE_LATE(16);
        SHA1_FOUR_STEPS(MAJ, d, e, a, b, c, 52); SHA1_SCHEDULE_LATE(17);
        SHA1_FOUR_STEPS(MAJ, e, a, b, c, d, 56); SHA1_SCHEDULE_LATE(18);
        SHA1_FOUR_STEPS(PARITY, a, b, c, d, e, 60); SHA1_SCHEDULE_LATE(19);
        SHA1_FOUR_STEPS(PARITY, b, c, d, e, a, 64);
        SHA1_FOUR_STEPS(PARITY, c, d, e, a, b, 68);
        SHA1_FOUR_STEPS(PARITY, d, e, a, b, c, 72);
        SHA1_FOUR_STEPS(PARITY, e, a, b, c, d, 76);

        a = context->state[0] += a;
        b = context->state[1] += b;
        c = context->state[2] += c;
        d = context->state[3] += d;
        e = context->state[4] += e;
    }
}

// The rounds inlined into each of the two builds (block_functions.h), so each is compiled for
// its own instruction sets.
ON_ALIGNED_STACK BUILT_FOR_SSSE3
void Sha1BlocksOnAlignedStack(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1Rounds(context, data, blocks);
}

ON_ALIGNED_STACK BUILT_FOR_SSSE3_BMI2
void Sha1BlocksBmi2OnAlignedStack(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1Rounds(context, data, blocks);
}

REALIGNS_STACK void Sha1BlocksVector(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1BlocksOnAlignedStack(context, data, blocks);
}

REALIGNS_STACK void Sha1BlocksVectorBmi2(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1BlocksBmi2OnAlignedStack(context, data, blocks);
}

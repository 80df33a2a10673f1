// SHA-1's vector tier, on SSSE3 for x86 CPUs without the SHA extensions: the message
// schedule is computed four words at a time in XMM registers, with the step constant added,
// and stored to a small array on the stack that the scalar steps read; the schedule of the
// steps four groups ahead runs alongside each group of four steps.
// Its functions carry their instruction sets (vector_builds.h); the exported ones realign
// the stack for their bodies (aligned_stack.h).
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

// One step; the five variables rotate their roles instead of moving. Each step also leaves
// in `share` the part of the next step's function that needs that step's b, which is this
// step's a before its rotation by 5; so a is then rotated in place, and the next step takes
// it on by 25 to the 30 the standard asks for:
//   Ch(b, c, d)     = (b & (c ^ d)) ^ d          share b & (c ^ d)
//   Parity(b, c, d) = b ^ c ^ d                  share b ^ c
//   Maj(b, c, d)    = ((b ^ c) & (c ^ d)) ^ c    share b ^ c
// NONE: no step follows.
#define SHA1_SHARE_CH(a, b, c) share = ((b) ^ (c)) & (a)
#define SHA1_SHARE_PARITY(a, b, c) share = (a) ^ (b)
#define SHA1_SHARE_MAJ(a, b, c) SHA1_SHARE_PARITY(a, b, c)
#define SHA1_SHARE_NONE(a, b, c)
#define SHA1_FUNCTION_CH(c, d) (share ^ (d))
#define SHA1_FUNCTION_PARITY(c, d) (share ^ (d))
#define SHA1_FUNCTION_MAJ(c, d) ((share & ((c) ^ (d))) ^ (c))
#define SHA1_STEP_IN_C(f, next, a, b, c, d, e, i) \
    (b) = Rotl((b), 25); \
    (e) += wk[i] + SHA1_FUNCTION_##f(c, d); \
    SHA1_SHARE_##next(a, b, c); \
    (a) = Rotl((a), 5); \
    (e) += (a)

// The plain build's step: the same in the instructions it needs when rotations are done in
// place. GCC folds the two rotations of a value back into one by 30 and then copies a for
// each of them, with the moves and spills that seven registers cost: many more
// instructions a block than this, as C in either form. (The BMI2 build's rotation
// writes another register, so there the C step costs no copy.) Maj takes c ^ d in place in
// d and restores it.
#define SHA1_ASM_FUNCTION_CH "xorl %[D], %[SHARE]\n\t" "addl %[SHARE], %[E]\n\t"
#define SHA1_ASM_FUNCTION_PARITY SHA1_ASM_FUNCTION_CH
#define SHA1_ASM_FUNCTION_MAJ \
    "xorl %[C], %[D]\n\t" "andl %[D], %[SHARE]\n\t" "xorl %[C], %[D]\n\t" \
    "xorl %[C], %[SHARE]\n\t" "addl %[SHARE], %[E]\n\t"
#define SHA1_ASM_SHARE_CH "movl %[B], %[SHARE]\n\t" "xorl %[C], %[SHARE]\n\t" "andl %[A], %[SHARE]\n\t"
#define SHA1_ASM_SHARE_PARITY "movl %[A], %[SHARE]\n\t" "xorl %[B], %[SHARE]\n\t"
#define SHA1_ASM_SHARE_MAJ SHA1_ASM_SHARE_PARITY
#define SHA1_ASM_SHARE_NONE ""
#define SHA1_STEP_IN_ASM(f, next, a, b, c, d, e, i) \
    __asm__("rorl $7, %[B]\n\t" \
            "addl %[WK], %[E]\n\t" \
            SHA1_ASM_FUNCTION_##f \
            SHA1_ASM_SHARE_##next \
            "roll $5, %[A]\n\t" \
            "addl %[A], %[E]" \
            : [A] "+r"(a), [B] "+r"(b), [D] "+r"(d), [E] "+r"(e), [SHARE] "+r"(share) \
            : [C] "r"(c), [WK] "m"(wk[i]))

#define SHA1_STEP(f, next, a, b, c, d, e, i) \
    if constexpr (BUILD == VectorBuild::Plain) { \
        SHA1_STEP_IN_ASM(f, next, a, b, c, d, e, i); \
    } else { \
        SHA1_STEP_IN_C(f, next, a, b, c, d, e, i); \
    }

// Four steps of function f, the last of them followed by one of function `next`.
#define SHA1_FOUR_STEPS(f, next, a, b, c, d, e, i) \
    SHA1_STEP(f, f, a, b, c, d, e, (i)); \
    SHA1_STEP(f, f, e, a, b, c, d, (i) + 1); \
    SHA1_STEP(f, f, d, e, a, b, c, (i) + 2); \
    SHA1_STEP(f, next, c, d, e, a, b, (i) + 3)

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

template <VectorBuild BUILD>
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
    uint32_t share;

    for (; blocks != 0; --blocks, data += SHA1_BLOCK_BYTES) {
        // lddqu is the unaligned load movdqu is, and GCC takes its value straight into the
        // shuffle, where it may pass that of _mm_loadu_si128 through an aligned stack slot
        // first (a store and a load more for each of these loads).
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_lddqu_si128(words + i), swapBytes);
            SHA1_STORE_WK(i);
        }

        // The share of step 0, and b as a step leaves it (see SHA1_STEP_IN_C).
        SHA1_SHARE_CH(b, c, d);
        b = Rotl(b, 5);

        // Steps 0-19 (Ch), 20-39 (Parity), 40-59 (Maj), 60-79 (Parity): each group of
        // four computes the words of the group four ahead.
        SHA1_FOUR_STEPS(CH, CH, a, b, c, d, e, 0); SHA1_SCHEDULE_EARLY(4);
        SHA1_FOUR_STEPS(CH, CH, b, c, d, e, a, 4); SHA1_SCHEDULE_EARLY(5);
        SHA1_FOUR_STEPS(CH, CH, c, d, e, a, b, 8); SHA1_SCHEDULE_EARLY(6);
        SHA1_FOUR_STEPS(CH, CH, d, e, a, b, c, 12); SHA1_SCHEDULE_EARLY(7);
        SHA1_FOUR_STEPS(CH, PARITY, e, a, b, c, d, 16); SHA1_SCHEDULE_LATE(8);
        SHA1_FOUR_STEPS(PARITY, PARITY, a, b, c, d, e, 20); SHA1_SCHEDULE_LATE(9);
        SHA1_FOUR_STEPS(PARITY, PARITY, b, c, d, e, a, 24); SHA1_SCHEDULE_LATE(10);
        SHA1_FOUR_STEPS(PARITY, PARITY, c, d, e, a, b, 28); SHA1_SCHEDULE_LATE(11);
        SHA1_FOUR_STEPS(PARITY, PARITY, d, e, a, b, c, 32); SHA1_SCHEDULE_LATE(12);
        SHA1_FOUR_STEPS(PARITY, MAJ, e, a, b, c, d, 36); SHA1_SCHEDULE_LATE(13);
        SHA1_FOUR_STEPS(MAJ, MAJ, a, b, c, d, e, 40); SHA1_SCHEDULE_LATE(14);
        SHA1_FOUR_STEPS(MAJ, MAJ, b, c, d, e, a, 44); SHA1_SCHEDULE_LATE(15);
        SHA1_FOUR_STEPS(MAJ, MAJ, c, d, e, a, b, 48); SHA1_SCHEDULE_LATE(16);
        SHA1_FOUR_STEPS(MAJ, MAJ, d, e, a, b, c, 52); SHA1_SCHEDULE_LATE(17);
        SHA1_FOUR_STEPS(MAJ, PARITY, e, a, b, c, d, 56); SHA1_SCHEDULE_LATE(18);
        SHA1_FOUR_STEPS(PARITY, PARITY, a, b, c, d, e, 60); SHA1_SCHEDULE_LATE(19);
        SHA1_FOUR_STEPS(PARITY, PARITY, b, c, d, e, a, 64);
        SHA1_FOUR_STEPS(PARITY, PARITY, c, d, e, a, b, 68);
        SHA1_FOUR_STEPS(PARITY, PARITY, d, e, a, b, c, 72);
        SHA1_FOUR_STEPS(PARITY, NONE, e, a, b, c, d, 76);

        // The last step left its a (b here) rotated by 5.
        a = context->state[0] += a;
        b = context->state[1] += Rotl(b, 27);
        c = context->state[2] += c;
        d = context->state[3] += d;
        e = context->state[4] += e;
    }
}

// The rounds inlined into each of the two builds (block_functions.h), so each is compiled for
// its own instruction sets.
ON_ALIGNED_STACK BUILT_FOR_SSSE3
void Sha1BlocksVectorBody(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1Rounds<VectorBuild::Plain>(context, data, blocks);
}

ON_ALIGNED_STACK BUILT_FOR_SSSE3_BMI2
void Sha1BlocksVectorBmi2Body(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1Rounds<VectorBuild::Bmi2>(context, data, blocks);
}

REALIGNS_STACK void Sha1BlocksVector(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1BlocksVectorBody(context, data, blocks);
}

REALIGNS_STACK void Sha1BlocksVectorBmi2(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    Sha1BlocksVectorBmi2Body(context, data, blocks);
}

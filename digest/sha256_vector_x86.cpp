// SHA-256's vector tier, on SSSE3 for x86 CPUs without the SHA extensions: the message
// schedule is computed four words at a time in XMM registers, with the round constants
// added, and stored to a small array on the stack that the scalar rounds read; the schedule
// of the steps four groups ahead runs alongside each group of four steps.
// Its functions carry their instruction sets (vector_builds.h); the exported ones realign
// the stack for their bodies (aligned_stack.h).
#include <immintrin.h>

#include "digest/aligned_stack.h"
#include "digest/block_functions.h"
#include "digest/sha_constants.h"
#include "digest/vector_builds.h"

namespace {

inline uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Sigma1(e) = e>>>6 ^ e>>>11 ^ e>>>25 and Sigma0(a) = a>>>2 ^ a>>>13 ^ a>>>22, as three
// rotations of the input side by side, for the BMI2 build, whose rotations need no copies.
// Nested into one running value they make a chain of five operations on the step's
// critical path; side by side the chain is shorter and the function faster.
inline uint32_t BigSigma1(uint32_t e) { return Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25); }
inline uint32_t BigSigma0(uint32_t a) { return Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22); }

// sigma0 of four words: x>>>7 ^ x>>>18 ^ x>>3, the rotations from two shifts each.
VECTOR_INLINE __m128i SmallSigma0(__m128i x)
{
    __m128i right = _mm_srli_epi32(x, 7);
    __m128i left = _mm_slli_epi32(x, 14);
    __m128i sum = _mm_xor_si128(_mm_srli_epi32(x, 3), right);
    sum = _mm_xor_si128(sum, left);
    sum = _mm_xor_si128(sum, _mm_srli_epi32(right, 11));
    return _mm_xor_si128(sum, _mm_slli_epi32(left, 11));
}

// sigma1 (x>>>17 ^ x>>>19 ^ x>>10) of the words in lanes 0 and 2 of `pairs`, each of
// which holds its word twice (lanes 0,1 and 2,3): a 64-bit shift of a doubled word is a
// rotation of it. The results are in lanes 0 and 2.
VECTOR_INLINE __m128i SmallSigma1OfPairs(__m128i pairs)
{
    __m128i sum = _mm_xor_si128(_mm_srli_epi32(pairs, 10), _mm_srli_epi64(pairs, 17));
    return _mm_xor_si128(sum, _mm_srli_epi64(pairs, 19));
}

// Words t to t + 3 from words t - 16 to t - 1 (w0 holds t - 16 to t - 13, up to w3).
// W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]; words t + 2 and t + 3 need
// the sigma1 of words t and t + 1, so that half is added in a second pass.
VECTOR_INLINE __m128i NextFourWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3)
{
    // pshufb masks: lanes 0 and 2 to lanes 0 and 1, or to lanes 2 and 3, the rest zero.
    const __m128i lowHalf = _mm_set_epi32(-1, -1, 0x0b0a0908, 0x03020100);
    const __m128i highHalf = _mm_set_epi32(0x0b0a0908, 0x03020100, -1, -1);

    __m128i sum = _mm_add_epi32(w0, _mm_alignr_epi8(w3, w2, 4));
    sum = _mm_add_epi32(sum, SmallSigma0(_mm_alignr_epi8(w1, w0, 4)));
    __m128i low = SmallSigma1OfPairs(_mm_shuffle_epi32(w3, 0xfa));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi8(low, lowHalf));
    __m128i high = SmallSigma1OfPairs(_mm_shuffle_epi32(sum, 0x50));
    return _mm_add_epi32(sum, _mm_shuffle_epi8(high, highHalf));
}

}  // namespace

// A step makes a new a and a new e; the other six variables are earlier values of those
// two (b, c, d are a from one, two, three steps before, f, g, h the same of e). So the
// steps keep the last values of each in a ring of eight in memory, the newest two in
// registers: the 32-bit registers are too few for all eight, and the compiler would spill
// them anyway, less well. Step t keeps its a and e in slot t mod 8 of the rings. The empty
// asm makes each new value go to memory as it is made, so the steps read the older ones
// from there (an operand of the instruction that uses them) instead of tying up registers.
#define A_BEFORE(t) aRing[(t) & 7]
#define E_BEFORE(t) eRing[(t) & 7]
#define SHA256_STEP(t) \
    do { \
        uint32_t t1 = E_BEFORE((t) - 3) + wk[(t) & 15]; \
        t1 += ((E_BEFORE((t) - 1) ^ E_BEFORE((t) - 2)) & e) ^ E_BEFORE((t) - 2); \
        t1 += BigSigma1(e); \
        e = A_BEFORE((t) - 3) + t1; \
        E_BEFORE((t) + 1) = e; \
        __asm__("" : "+m"(E_BEFORE((t) + 1))); \
        /* Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the step before. */ \
        uint32_t ab = a ^ A_BEFORE((t) - 1); \
        t1 += (ab & bc) ^ A_BEFORE((t) - 1); \
        bc = ab; \
        a = t1 + BigSigma0(a); \
        A_BEFORE((t) + 1) = a; \
        __asm__("" : "+m"(A_BEFORE((t) + 1))); \
    } while (0)

// The plain build's step: the same in the instructions it needs without a rotation that
// writes another register (rorx). Sigma1 and Sigma0 nested, one copy of the input each
// (side by side they need three), and Maj's a ^ b made in a's own register, which becomes
// the next step's b ^ c while the new a goes where b ^ c was; so a and bc swap roles from
// step to step. GCC, given the nested form in C, still loads values it could read as
// operands and copies what it could leave in place, and so needs more instructions a block.
// Nesting costs each of a and e seven operations' wait for the one before instead of five,
// and a core that issues six instructions a cycle runs this slower than the side-by-side C.
// But the plain build runs only on CPUs without BMI2, which issue four at most (Core 2 to
// Ivy Bridge) or two (Silvermont): there a block takes longer to issue than its chains
// take, so the count of instructions sets the pace, and this form has the lower count.
#define SHA256_STEP_IN_ASM(t, a, bc) \
    __asm__("movl %[E3], %[T1]\n\t" "addl %[WK], %[T1]\n\t" \
            /* Ch(e, f, g) = ((f ^ g) & e) ^ g */ \
            "movl %[E1], %[X]\n\t" "xorl %[E2], %[X]\n\t" "andl %[E], %[X]\n\t" "xorl %[E2], %[X]\n\t" \
            "addl %[X], %[T1]\n\t" \
            /* Sigma1(e) = ((e>>>14 ^ e)>>>5 ^ e)>>>6 */ \
            "movl %[E], %[X]\n\t" "rorl $14, %[X]\n\t" "xorl %[E], %[X]\n\t" "rorl $5, %[X]\n\t" \
            "xorl %[E], %[X]\n\t" "rorl $6, %[X]\n\t" "addl %[X], %[T1]\n\t" \
            "movl %[A3], %[E]\n\t" "addl %[T1], %[E]\n\t" "movl %[E], %[ENEW]\n\t" \
            /* Sigma0(a) = ((a>>>9 ^ a)>>>11 ^ a)>>>2 */ \
            "movl %[A], %[X]\n\t" "rorl $9, %[X]\n\t" "xorl %[A], %[X]\n\t" "rorl $11, %[X]\n\t" \
            "xorl %[A], %[X]\n\t" "rorl $2, %[X]\n\t" "addl %[X], %[T1]\n\t" \
            /* Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b */ \
            "xorl %[A1], %[A]\n\t" "andl %[A], %[BC]\n\t" "xorl %[A1], %[BC]\n\t" \
            "addl %[T1], %[BC]\n\t" "movl %[BC], %[ANEW]" \
            : [A] "+r"(a), [BC] "+r"(bc), [E] "+r"(e), [T1] "=&r"(t1), [X] "=&r"(x), \
              [ENEW] "=m"(E_BEFORE((t) + 1)), [ANEW] "=m"(A_BEFORE((t) + 1)) \
            : [E1] "m"(E_BEFORE((t) - 1)), [E2] "m"(E_BEFORE((t) - 2)), [E3] "m"(E_BEFORE((t) - 3)), \
              [A1] "m"(A_BEFORE((t) - 1)), [A3] "m"(A_BEFORE((t) - 3)), [WK] "m"(wk[(t) & 15]))

#define SHA256_FOUR_STEPS(t) \
    if constexpr (BUILD == VectorBuild::Plain) { \
        uint32_t t1, x; \
        SHA256_STEP_IN_ASM(t, a, bc); \
        SHA256_STEP_IN_ASM((t) + 1, bc, a); \
        SHA256_STEP_IN_ASM((t) + 2, a, bc); \
        SHA256_STEP_IN_ASM((t) + 3, bc, a); \
    } else { \
        SHA256_STEP(t); SHA256_STEP((t) + 1); SHA256_STEP((t) + 2); SHA256_STEP((t) + 3); \
    }

// Four words plus their constants into the array at slot t (and t + 1 to t + 3). The empty
// asm tells the compiler the array may have changed behind its back, so the steps read
// their words from memory too, instead of extracting them from the vector register.
VECTOR_INLINE void StoreWordsWithConstants(uint32_t* wk, unsigned t, __m128i words, const uint32_t* k)
{
    __m128i* slot = reinterpret_cast<__m128i*>(wk + t);
    _mm_store_si128(slot, _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(k))));
    __asm__("" : "+m"(*slot));
}

template <VectorBuild BUILD>
VECTOR_INLINE void Sha256Rounds(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    // Big-endian words: the four bytes of each lane reversed.
    const __m128i swapBytes = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
    // W[t] + K[t] in slot t mod 16: each group of four steps reads its slots, then the
    // schedule fills them for the steps sixteen on.
    alignas(16) uint32_t wk[16];
    uint32_t aRing[8], eRing[8];

    for (; blocks != 0; --blocks, data += SHA256_BLOCK_BYTES) {
        // lddqu for the unaligned loads, as in sha1_vector_x86.cpp.
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_lddqu_si128(words), swapBytes);
        __m128i w1 = _mm_shuffle_epi8(_mm_lddqu_si128(words + 1), swapBytes);
        __m128i w2 = _mm_shuffle_epi8(_mm_lddqu_si128(words + 2), swapBytes);
        __m128i w3 = _mm_shuffle_epi8(_mm_lddqu_si128(words + 3), swapBytes);
        StoreWordsWithConstants(wk, 0, w0, SHA256_K);
        StoreWordsWithConstants(wk, 4, w1, SHA256_K + 4);
        StoreWordsWithConstants(wk, 8, w2, SHA256_K + 8);
        StoreWordsWithConstants(wk, 12, w3, SHA256_K + 12);

        uint32_t a = context->state[0], e = context->state[4];
        A_BEFORE(0) = a;
        A_BEFORE(-1) = context->state[1];
        A_BEFORE(-2) = context->state[2];
        A_BEFORE(-3) = context->state[3];
        E_BEFORE(0) = e;
        E_BEFORE(-1) = context->state[5];
        E_BEFORE(-2) = context->state[6];
        E_BEFORE(-3) = context->state[7];
        uint32_t bc = context->state[1] ^ context->state[2];

        // Steps 0-47 in three rounds of sixteen, each group of four computing the words of
        // the group four on (16 steps on). Unrolled, the loop runs no faster and the
        // function is much larger.
        const uint32_t* k = SHA256_K + 16;
#pragma GCC unroll 1
        for (int round = 0; round < 3; ++round, k += 16) {
            SHA256_FOUR_STEPS(0);
            w0 = NextFourWords(w0, w1, w2, w3);
            StoreWordsWithConstants(wk, 0, w0, k);
            SHA256_FOUR_STEPS(4);
            w1 = NextFourWords(w1, w2, w3, w0);
            StoreWordsWithConstants(wk, 4, w1, k + 4);
            SHA256_FOUR_STEPS(8);
            w2 = NextFourWords(w2, w3, w0, w1);
            StoreWordsWithConstants(wk, 8, w2, k + 8);
            SHA256_FOUR_STEPS(12);
            w3 = NextFourWords(w3, w0, w1, w2);
            StoreWordsWithConstants(wk, 12, w3, k + 12);
        }
        // Steps 48-63, on the words already there.
        SHA256_FOUR_STEPS(0);
        SHA256_FOUR_STEPS(4);
        SHA256_FOUR_STEPS(8);
        SHA256_FOUR_STEPS(12);

        // Step 63 left a and e in slot 0; the slots before hold b to d and f to h.
        context->state[0] += a;
        context->state[1] += A_BEFORE(-1);
        context->state[2] += A_BEFORE(-2);
        context->state[3] += A_BEFORE(-3);
        context->state[4] += e;
        context->state[5] += E_BEFORE(-1);
        context->state[6] += E_BEFORE(-2);
        context->state[7] += E_BEFORE(-3);
    }
}

// The rounds inlined into each of the two builds (block_functions.h), so each is compiled for
// its own instruction sets.
ON_ALIGNED_STACK BUILT_FOR_SSSE3
void Sha256BlocksVectorBody(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    Sha256Rounds<VectorBuild::Plain>(context, data, blocks);
}

ON_ALIGNED_STACK BUILT_FOR_SSSE3_BMI2
void Sha256BlocksVectorBmi2Body(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    Sha256Rounds<VectorBuild::Bmi2>(context, data, blocks);
}

REALIGNS_STACK void Sha256BlocksVector(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    Sha256BlocksVectorBody(context, data, blocks);
}

REALIGNS_STACK void Sha256BlocksVectorBmi2(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    Sha256BlocksVectorBmi2Body(context, data, blocks);
}

// SHA-256's sha-extensions tier, on the x86 SHA extensions: sha256rnds2 does two steps on
// the state split as ABEF and CDGH, sha256msg1/sha256msg2 extend the schedule four words at
// a time. This file alone is compiled with -msha -msse4.1 -mssse3; cpu_features.cpp calls
// it only on a CPU that has them. It includes no header with inline functions of ours, so
// no copy of them built for these instructions can reach the rest of the program (the round
// constants are data only).
#include <immintrin.h>

#include "digest/block_functions.h"
#include "digest/sha_constants.h"

// Steps 4g to 4g + 3 with words w. The first sha256rnds2 leaves the new ABEF in `cdgh`
// (after two steps the old A, B, E, F are the new C, D, G, H), the second swaps them back.
#define SHA256_FOUR_STEPS(g, w) \
    do { \
        __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(SHA256_K + 4 * (g)))); \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk); \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e)); \
    } while (0)

// Words 4g + 4 to 4g + 7 into `next`, which already holds sha256msg1 of words 4g - 12 on:
// plus words 4g - 3 to 4g (the top three of `prev`, the bottom one of `w`), then
// sha256msg2 adds the sigma1 terms from w.
#define SHA256_NEXT_WORDS(next, w, prev) \
    next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(w, prev, 4)), w)

#define MSG1(a, b) a = _mm_sha256msg1_epu32(a, b)

void Sha256BlocksShaExtensions(Sha256Context* context, const uint8_t* data, size_t blocks)
{
    // Big-endian words: the four bytes of each lane reversed.
    const __m128i swapBytes = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);

    // H0-H7 arrive as A..D and E..H from lane 0 up; sha256rnds2 wants A,B,E,F and C,D,G,H
    // from the top lane down (the names of the registers read that way too).
    const __m128i* state = reinterpret_cast<const __m128i*>(context->state);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(state), 0xb1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(state + 1), 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; blocks != 0; --blocks, data += SHA256_BLOCK_BYTES) {
        const __m128i abefIn = abef;
        const __m128i cdghIn = cdgh;
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(words), swapBytes);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), swapBytes);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), swapBytes);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), swapBytes);

        // Group g uses the words in m[g % 4]; it finishes the words of group g + 1 and
        // starts (sha256msg1) those of group g + 3 in the register group g - 1 is done with.
        SHA256_FOUR_STEPS(0, m0);
        SHA256_FOUR_STEPS(1, m1); MSG1(m0, m1);
        SHA256_FOUR_STEPS(2, m2); MSG1(m1, m2);
        SHA256_FOUR_STEPS(3, m3); SHA256_NEXT_WORDS(m0, m3, m2); MSG1(m2, m3);
        SHA256_FOUR_STEPS(4, m0); SHA256_NEXT_WORDS(m1, m0, m3); MSG1(m3, m0);
        SHA256_FOUR_STEPS(5, m1); SHA256_NEXT_WORDS(m2, m1, m0); MSG1(m0, m1);
        SHA256_FOUR_STEPS(6, m2); SHA256_NEXT_WORDS(m3, m2, m1); MSG1(m1, m2);
        SHA256_FOUR_STEPS(7, m3); SHA256_NEXT_WORDS(m0, m3, m2); MSG1(m2, m3);
        SHA256_FOUR_STEPS(8, m0); SHA256_NEXT_WORDS(m1, m0, m3); MSG1(m3, m0);
        SHA256_FOUR_STEPS(9, m1); SHA256_NEXT_WORDS(m2, m1, m0); MSG1(m0, m1);
        SHA256_FOUR_STEPS(10, m2); SHA256_NEXT_WORDS(m3, m2, m1); MSG1(m1, m2);
        SHA256_FOUR_STEPS(11, m3); SHA256_NEXT_WORDS(m0, m3, m2); MSG1(m2, m3);
        SHA256_FOUR_STEPS(12, m0); SHA256_NEXT_WORDS(m1, m0, m3); MSG1(m3, m0);
        SHA256_FOUR_STEPS(13, m1); SHA256_NEXT_WORDS(m2, m1, m0);
        SHA256_FOUR_STEPS(14, m2); SHA256_NEXT_WORDS(m3, m2, m1);
        SHA256_FOUR_STEPS(15, m3);

        abef = _mm_add_epi32(abef, abefIn);
        cdgh = _mm_add_epi32(cdgh, cdghIn);
    }

    // Back to A..D and E..H.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    __m128i* out = reinterpret_cast<__m128i*>(context->state);
    _mm_storeu_si128(out, _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(out + 1, _mm_alignr_epi8(dchg, feba, 8));
}

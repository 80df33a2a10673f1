// SHA-1's sha-extensions tier, on the x86 SHA extensions: sha1rnds4 does four steps,
// sha1nexte carries E from one group of four to the next, sha1msg1/sha1msg2 extend the
// schedule four words at a time. This file alone is compiled with -msha -msse4.1 -mssse3;
// cpu_features.cpp calls it only on a CPU that has them. It includes no header with inline
// functions of ours, so no copy of them built for these instructions can reach the rest of
// the program.
#include <immintrin.h>

#include "digest/block_functions.h"

// Four steps. `eHere` holds the state from before the previous four steps (or E itself
// for the first); sha1nexte turns its A into this group's E and adds it to the words.
// `eNext` keeps the current state for the group after this one.
#define SHA1_FOUR_STEPS(eNext, eHere, w, f) \
    eHere = _mm_sha1nexte_epu32(eHere, w); \
    eNext = abcd; \
    abcd = _mm_sha1rnds4_epu32(abcd, eHere, f)

#define MSG1(a, b) a = _mm_sha1msg1_epu32(a, b)
#define MSG2(a, b) a = _mm_sha1msg2_epu32(a, b)
#define XOR(a, b) a = _mm_xor_si128(a, b)

void Sha1BlocksShaExtensions(Sha1Context* context, const uint8_t* data, size_t blocks)
{
    // sha1rnds4 wants word 0 (and A) in the top lane: reversing all sixteen bytes gives
    // big-endian words in that order in one pshufb.
    const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(context->state)), 0x1b);
    // E alone in the top lane; the other lanes must be zero, as they are added to words 1-3.
    __m128i e0 = _mm_set_epi32(int(context->state[4]), 0, 0, 0);
    __m128i e1;

    for (; blocks != 0; --blocks, data += SHA1_BLOCK_BYTES) {
        const __m128i abcdIn = abcd;
        const __m128i eIn = e0;
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(words), reverseBytes);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), reverseBytes);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), reverseBytes);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), reverseBytes);

        // Steps 0-19 (Ch). Group g uses the words in m[g % 4]; alongside it sha1msg2
        // finishes the words of group g + 1, the xor adds to those of g + 2 and sha1msg1
        // starts those of g + 3, each in the register its earlier group is done with.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        SHA1_FOUR_STEPS(e0, e1, m1, 0); MSG1(m0, m1);
        SHA1_FOUR_STEPS(e1, e0, m2, 0); MSG1(m1, m2); XOR(m0, m2);
        SHA1_FOUR_STEPS(e0, e1, m3, 0); MSG2(m0, m3); MSG1(m2, m3); XOR(m1, m3);
        SHA1_FOUR_STEPS(e1, e0, m0, 0); MSG2(m1, m0); MSG1(m3, m0); XOR(m2, m0);

        // Steps 20-39 (Parity)
        SHA1_FOUR_STEPS(e0, e1, m1, 1); MSG2(m2, m1); MSG1(m0, m1); XOR(m3, m1);
        SHA1_FOUR_STEPS(e1, e0, m2, 1); MSG2(m3, m2); MSG1(m1, m2); XOR(m0, m2);
        SHA1_FOUR_STEPS(e0, e1, m3, 1); MSG2(m0, m3); MSG1(m2, m3); XOR(m1, m3);
        SHA1_FOUR_STEPS(e1, e0, m0, 1); MSG2(m1, m0); MSG1(m3, m0); XOR(m2, m0);
        SHA1_FOUR_STEPS(e0, e1, m1, 1); MSG2(m2, m1); MSG1(m0, m1); XOR(m3, m1);

        // Steps 40-59 (Maj)
        SHA1_FOUR_STEPS(e1, e0, m2, 2); MSG2(m3, m2); MSG1(m1, m2); XOR(m0, m2);
        SHA1_FOUR_STEPS(e0, e1, m3, 2); MSG2(m0, m3); MSG1(m2, m3); XOR(m1, m3);
        SHA1_FOUR_STEPS(e1, e0, m0, 2); MSG2(m1, m0); MSG1(m3, m0); XOR(m2, m0);
        SHA1_FOUR_STEPS(e0, e1, m1, 2); MSG2(m2, m1); MSG1(m0, m1); XOR(m3, m1);
        SHA1_FOUR_STEPS(e1, e0, m2, 2); MSG2(m3, m2); MSG1(m1, m2); XOR(m0, m2);

        // Steps 60-79 (Parity); the schedule ends with word 79.
        SHA1_FOUR_STEPS(e0, e1, m3, 3); MSG2(m0, m3); MSG1(m2, m3); XOR(m1, m3);
        SHA1_FOUR_STEPS(e1, e0, m0, 3); MSG2(m1, m0); MSG1(m3, m0); XOR(m2, m0);
        SHA1_FOUR_STEPS(e0, e1, m1, 3); MSG2(m2, m1); XOR(m3, m1);
        SHA1_FOUR_STEPS(e1, e0, m2, 3); MSG2(m3, m2);
        SHA1_FOUR_STEPS(e0, e1, m3, 3);

        // E after step 79 is A from before steps 76-79 rotated, which sha1nexte adds in.
        e0 = _mm_sha1nexte_epu32(e0, eIn);
        abcd = _mm_add_epi32(abcd, abcdIn);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(context->state), _mm_shuffle_epi32(abcd, 0x1b));
    context->state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

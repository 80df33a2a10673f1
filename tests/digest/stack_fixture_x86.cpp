// A small program for the instruction check's own test, built once per case: an SSE
// function that keeps XMM registers in 16-byte aligned stack slots, entered
//   STACK_FIXTURE_FORGETS    directly, without a realignment anywhere: the check must fail;
//   STACK_FIXTURE_ESCAPES    through a realigning entry, but with the body's address also
//                            stored where anyone may call it: the check must fail;
//   STACK_FIXTURE_REALIGNS   through a realigning entry alone, as the block functions are:
//                            the check must pass.
#include <immintrin.h>

#include <cstdint>
#include <cstdio>

#include "digest/aligned_stack.h"
#include "digest/vector_builds.h"

// Eight blocks kept on the stack, each shuffled by another again and again: the loop
// reads them from their stack slots with SSE instructions that need alignment.
VECTOR_INLINE void SumOnStack(uint32_t* out, const uint8_t* data, int rounds)
{
    __m128i kept[8];
    for (int i = 0; i < 8; ++i)
        kept[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data) + i);
    asm volatile("" : : "r"(kept) : "memory");
    __m128i sum = _mm_setzero_si128();
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 8; ++i)
            sum = _mm_add_epi32(sum, _mm_shuffle_epi8(kept[i], kept[(i + round) & 7]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum);
}

#if defined(STACK_FIXTURE_FORGETS)
__attribute__((noinline)) BUILT_FOR_SSSE3 void FixtureBlocks(uint32_t* out, const uint8_t* data, int rounds)
{
    SumOnStack(out, data, rounds);
}
#else
ON_ALIGNED_STACK BUILT_FOR_SSSE3 void FixtureBody(uint32_t* out, const uint8_t* data, int rounds)
{
    SumOnStack(out, data, rounds);
}

REALIGNS_STACK void FixtureBlocks(uint32_t* out, const uint8_t* data, int rounds)
{
    FixtureBody(out, data, rounds);
}
#endif

#if defined(STACK_FIXTURE_ESCAPES)
void (*volatile g_escapedBody)(uint32_t*, const uint8_t*, int) = FixtureBody;
#endif

int main(int argc, char**)
{
    uint8_t data[128] = {};
    uint32_t out[4] = {};
    FixtureBlocks(out, data, argc);
    std::printf("%08x\n", unsigned(out[0]));
    return 0;
}

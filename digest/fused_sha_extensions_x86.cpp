// The fused pass of the sha-extensions tier: MD5, SHA-1 and SHA-256 advanced over the same
// 64-byte blocks in one loop. MD5 is one chain of dependent additions on the general
// registers, and most of the core waits on it; the SHA-extension rounds run on a unit of
// their own, with chains far shorter than MD5's. So after each group of four MD5 steps come
// a few SHA steps, which fill the cycles MD5 leaves idle (the README's benchmark section has
// what that comes to). Both message schedules
// are computed early in the block and stored to the stack, and the SHA rounds read them
// back as memory operands, so the rounds need six XMM registers and the general registers
// stay MD5's.
// Its functions carry their instruction sets as a target attribute, and its exported
// function realigns the stack for its body (aligned_stack.h).
#include <immintrin.h>

#include <cstring>

#include "digest/aligned_stack.h"
#include "digest/block_functions.h"
#include "digest/md5_steps.h"
#include "digest/sha_constants.h"

#define BUILT_FOR_SHA_EXTENSIONS __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// A message word of MD5, little-endian as x86 is: one load.
inline uint32_t LoadLe32(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

}  // namespace

#define MD5_WORD(i) LoadLe32(data + 4 * (i))

// The empty asm tells the compiler that the stored words may have changed behind its back,
// so the rounds read them from memory (an operand of the instruction that uses them)
// instead of keeping them in registers the rounds do not have.
#define STORE_FOR_ROUNDS(slot, value) \
    _mm_store_si128(slot, value); \
    __asm__("" : "+m"(*(slot)))

// SHA-256. Words 4h to 4h + 3 live in m[h % 4] while the schedule needs them, and go to
// the stack with their constants added: W[h] = sha256msg2(sha256msg1(W[h-4], W[h-3]) +
// (the top three of W[h-2] and the bottom one of W[h-1]), W[h-1]), four words at a time.
#define SHA256_STORE(h) \
    STORE_FOR_ROUNDS(sha256Wk + (h), \
                     _mm_add_epi32(m[(h) % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(SHA256_K + 4 * (h)))))
#define SHA256_LOAD(h) \
    m[h] = _mm_shuffle_epi8(_mm_lddqu_si128(words + (h)), swapBytes); \
    SHA256_STORE(h)
#define SHA256_LOAD_WORDS SHA256_LOAD(0); SHA256_LOAD(1); SHA256_LOAD(2); SHA256_LOAD(3)
#define SHA256_SCHEDULE(h) \
    m[(h) % 4] = _mm_sha256msg2_epu32( \
        _mm_add_epi32(_mm_sha256msg1_epu32(m[(h) % 4], m[((h) + 1) % 4]), \
                      _mm_alignr_epi8(m[((h) + 3) % 4], m[((h) + 2) % 4], 4)), \
        m[((h) + 3) % 4]); \
    SHA256_STORE(h)
// Steps 4g to 4g + 3: the first sha256rnds2 leaves the new ABEF in `cdgh` (after two steps
// the old A, B, E, F are the new C, D, G, H), the second swaps them back. Each takes its
// two words plus constants in xmm0, loaded from the stack.
#define SHA256_ROUNDS(g) \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, _mm_load_si128(sha256Wk + (g))); \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, \
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>( \
                                     reinterpret_cast<const uint32_t*>(sha256Wk + (g)) + 2)))

// SHA-1. Words 4h to 4h + 3, word 4h in the top lane as sha1rnds4 wants it, live in s[h % 4]
// while the schedule needs them and go to the stack as they are:
// W[h] = sha1msg2(sha1msg1(W[h-4], W[h-3]) ^ W[h-2], W[h-1]).
#define SHA1_STORE(h) STORE_FOR_ROUNDS(sha1Words + (h), s[(h) % 4])
#define SHA1_LOAD(h) \
    s[h] = _mm_shuffle_epi8(_mm_lddqu_si128(words + (h)), reverseBytes); \
    SHA1_STORE(h)
#define SHA1_LOAD_WORDS SHA1_LOAD(0); SHA1_LOAD(1); SHA1_LOAD(2); SHA1_LOAD(3)
#define SHA1_SCHEDULE(h) \
    s[(h) % 4] = _mm_sha1msg2_epu32( \
        _mm_xor_si128(_mm_sha1msg1_epu32(s[(h) % 4], s[((h) + 1) % 4]), s[((h) + 2) % 4]), s[((h) + 3) % 4]); \
    SHA1_STORE(h)
// Steps 4g to 4g + 3, with the function of their twenty (g / 5). e[g % 2] holds the state
// from before the previous four steps (E itself for the first); sha1nexte turns its A into
// this group's E and adds it to the words. e[(g + 1) % 2] keeps the current state for the
// group after this one.
#define SHA1_ROUNDS(g) \
    e[(g) % 2] = (g) == 0 ? _mm_add_epi32(e[0], _mm_load_si128(sha1Words)) \
                          : _mm_sha1nexte_epu32(e[(g) % 2], _mm_load_si128(sha1Words + (g))); \
    e[((g) + 1) % 2] = abcd; \
    abcd = _mm_sha1rnds4_epu32(abcd, e[(g) % 2], (g) / 5)

// What follows each group of four MD5 steps: in the first four, the two schedules; in the
// other twelve, three groups of four SHA steps each, SHA-256's sixteen and SHA-1's twenty
// spread in proportion.
#define FUSED_AFTER_GROUP_0 \
    SHA256_LOAD_WORDS; SHA256_SCHEDULE(4); SHA256_SCHEDULE(5); SHA256_SCHEDULE(6); SHA256_SCHEDULE(7); \
    SHA256_SCHEDULE(8); SHA256_SCHEDULE(9)
#define FUSED_AFTER_GROUP_1 \
    SHA256_SCHEDULE(10); SHA256_SCHEDULE(11); SHA256_SCHEDULE(12); SHA256_SCHEDULE(13); \
    SHA256_SCHEDULE(14); SHA256_SCHEDULE(15)
#define FUSED_AFTER_GROUP_2 \
    SHA1_LOAD_WORDS; SHA1_SCHEDULE(4); SHA1_SCHEDULE(5); SHA1_SCHEDULE(6); SHA1_SCHEDULE(7); \
    SHA1_SCHEDULE(8); SHA1_SCHEDULE(9); SHA1_SCHEDULE(10); SHA1_SCHEDULE(11)
#define FUSED_AFTER_GROUP_3 \
    SHA1_SCHEDULE(12); SHA1_SCHEDULE(13); SHA1_SCHEDULE(14); SHA1_SCHEDULE(15); SHA1_SCHEDULE(16); \
    SHA1_SCHEDULE(17); SHA1_SCHEDULE(18); SHA1_SCHEDULE(19)
#define FUSED_AFTER_GROUP_4 \
    SHA256_ROUNDS(0); SHA1_ROUNDS(0); SHA1_ROUNDS(1)
#define FUSED_AFTER_GROUP_5 \
    SHA256_ROUNDS(1); SHA1_ROUNDS(2); SHA256_ROUNDS(2)
#define FUSED_AFTER_GROUP_6 \
    SHA1_ROUNDS(3); SHA256_ROUNDS(3); SHA1_ROUNDS(4)
#define FUSED_AFTER_GROUP_7 \
    SHA256_ROUNDS(4); SHA1_ROUNDS(5); SHA1_ROUNDS(6)
#define FUSED_AFTER_GROUP_8 \
    SHA256_ROUNDS(5); SHA1_ROUNDS(7); SHA256_ROUNDS(6)
#define FUSED_AFTER_GROUP_9 \
    SHA1_ROUNDS(8); SHA256_ROUNDS(7); SHA1_ROUNDS(9)
#define FUSED_AFTER_GROUP_10 \
    SHA256_ROUNDS(8); SHA1_ROUNDS(10); SHA1_ROUNDS(11)
#define FUSED_AFTER_GROUP_11 \
    SHA256_ROUNDS(9); SHA1_ROUNDS(12); SHA256_ROUNDS(10)
#define FUSED_AFTER_GROUP_12 \
    SHA1_ROUNDS(13); SHA256_ROUNDS(11); SHA1_ROUNDS(14)
#define FUSED_AFTER_GROUP_13 \
    SHA256_ROUNDS(12); SHA1_ROUNDS(15); SHA1_ROUNDS(16)
#define FUSED_AFTER_GROUP_14 \
    SHA256_ROUNDS(13); SHA1_ROUNDS(17); SHA256_ROUNDS(14)
#define FUSED_AFTER_GROUP_15 \
    SHA1_ROUNDS(18); SHA256_ROUNDS(15); SHA1_ROUNDS(19)
#define FUSED_AFTER_GROUP(g) FUSED_AFTER_GROUP_##g

ON_ALIGNED_STACK BUILT_FOR_SHA_EXTENSIONS
void FusedBlocksShaExtensionsBody(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256, const uint8_t* data,
                                  size_t blocks)
{
    // SHA-256 wants big-endian words: the four bytes of each lane reversed. SHA-1 wants word
    // 0 in the top lane as well: all sixteen bytes reversed.
    const __m128i swapBytes = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
    const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);

    uint32_t a = md5->state[0], b = md5->state[1], c = md5->state[2], d = md5->state[3];

    // H0-H7 arrive as A..D and E..H from lane 0 up; sha256rnds2 wants A,B,E,F and C,D,G,H
    // from the top lane down.
    const __m128i* state256 = reinterpret_cast<const __m128i*>(sha256->state);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(state256), 0xb1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(state256 + 1), 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    // SHA-1's A in the top lane; E alone in the top lane of e[0], the other lanes zero, as
    // they are added to words 1-3.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sha1->state)), 0x1b);
    __m128i e[2] = {_mm_set_epi32(int(sha1->state[4]), 0, 0, 0), _mm_setzero_si128()};

    // The schedules, and the SHA states from the start of the block, which the block's end
    // adds back in.
    __m128i sha256Wk[16];
    __m128i sha1Words[20];
    __m128i stateIn[4];
    __m128i m[4];
    __m128i s[4];

    for (; blocks != 0; --blocks, data += MD5_BLOCK_BYTES) {
        const __m128i* words = reinterpret_cast<const __m128i*>(data);
        STORE_FOR_ROUNDS(stateIn + 0, abef);
        STORE_FOR_ROUNDS(stateIn + 1, cdgh);
        STORE_FOR_ROUNDS(stateIn + 2, abcd);
        STORE_FOR_ROUNDS(stateIn + 3, e[0]);

        uint32_t aa = a, bb = b, cc = c, dd = d;
        MD5_STEPS(aa, bb, cc, dd, MD5_WORD, FUSED_AFTER_GROUP);
        a += aa;
        b += bb;
        c += cc;
        d += dd;

        // E after step 79 is A from before steps 76-79 rotated, which sha1nexte adds in.
        e[0] = _mm_sha1nexte_epu32(e[0], _mm_load_si128(stateIn + 3));
        abcd = _mm_add_epi32(abcd, _mm_load_si128(stateIn + 2));
        abef = _mm_add_epi32(abef, _mm_load_si128(stateIn + 0));
        cdgh = _mm_add_epi32(cdgh, _mm_load_si128(stateIn + 1));
    }

    md5->state[0] = a;
    md5->state[1] = b;
    md5->state[2] = c;
    md5->state[3] = d;

    _mm_storeu_si128(reinterpret_cast<__m128i*>(sha1->state), _mm_shuffle_epi32(abcd, 0x1b));
    sha1->state[4] = uint32_t(_mm_extract_epi32(e[0], 3));

    // Back to A..D and E..H.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    __m128i* out = reinterpret_cast<__m128i*>(sha256->state);
    _mm_storeu_si128(out, _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(out + 1, _mm_alignr_epi8(dchg, feba, 8));
}

REALIGNS_STACK void FusedBlocksShaExtensions(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256,
                                             const uint8_t* data, size_t blocks)
{
    FusedBlocksShaExtensionsBody(md5, sha1, sha256, data, blocks);
}

// MD5's 64 steps (RFC 1321, step 3.4) as macros, shared by md5.cpp and the fused pass
// (fused_sha_extensions_x86.cpp), which interleaves other digests' rounds between groups of
// four steps.
// Macros rather than inline functions, so that the fused pass, whose functions carry the
// SHA extensions as a target attribute, can use them without a copy of an inline function
// of ours built for those instructions.
#pragma once

#define MD5_ROTL(x, s) (((x) << (s)) | ((x) >> (32 - (s))))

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
    (a) = MD5_ROTL((a), (s)) + (b)
#define MD5_STEP_G(a, b, c, d, w, s, t) \
    (a) += (w) + (t) + ((c) & ~(d)); \
    (a) += (b) & (d); \
    (a) = MD5_ROTL((a), (s)) + (b)
#define MD5_STEP_H(a, b, c, d, w, s, t) \
    (a) += (w) + (t); \
    (a) += (b) ^ ((c) ^ (d)); \
    (a) = MD5_ROTL((a), (s)) + (b)
#define MD5_STEP_I(a, b, c, d, w, s, t) \
    (a) += (w) + (t); \
    (a) += (c) ^ ((b) | ~(d)); \
    (a) = MD5_ROTL((a), (s)) + (b)

// Group g (0 to 15) of four steps. After four steps the variables are back in their roles,
// so every group takes a, b, c, d in the same order. W(i) is message word i.
#define MD5_GROUP_0(a, b, c, d, W) \
    MD5_STEP_F(a, b, c, d, W(0), 7, 0xd76aa478); \
    MD5_STEP_F(d, a, b, c, W(1), 12, 0xe8c7b756); \
    MD5_STEP_F(c, d, a, b, W(2), 17, 0x242070db); \
    MD5_STEP_F(b, c, d, a, W(3), 22, 0xc1bdceee)
#define MD5_GROUP_1(a, b, c, d, W) \
    MD5_STEP_F(a, b, c, d, W(4), 7, 0xf57c0faf); \
    MD5_STEP_F(d, a, b, c, W(5), 12, 0x4787c62a); \
    MD5_STEP_F(c, d, a, b, W(6), 17, 0xa8304613); \
    MD5_STEP_F(b, c, d, a, W(7), 22, 0xfd469501)
#define MD5_GROUP_2(a, b, c, d, W) \
    MD5_STEP_F(a, b, c, d, W(8), 7, 0x698098d8); \
    MD5_STEP_F(d, a, b, c, W(9), 12, 0x8b44f7af); \
    MD5_STEP_F(c, d, a, b, W(10), 17, 0xffff5bb1); \
    MD5_STEP_F(b, c, d, a, W(11), 22, 0x895cd7be)
#define MD5_GROUP_3(a, b, c, d, W) \
    MD5_STEP_F(a, b, c, d, W(12), 7, 0x6b901122); \
    MD5_STEP_F(d, a, b, c, W(13), 12, 0xfd987193); \
    MD5_STEP_F(c, d, a, b, W(14), 17, 0xa679438e); \
    MD5_STEP_F(b, c, d, a, W(15), 22, 0x49b40821)
#define MD5_GROUP_4(a, b, c, d, W) \
    MD5_STEP_G(a, b, c, d, W(1), 5, 0xf61e2562); \
    MD5_STEP_G(d, a, b, c, W(6), 9, 0xc040b340); \
    MD5_STEP_G(c, d, a, b, W(11), 14, 0x265e5a51); \
    MD5_STEP_G(b, c, d, a, W(0), 20, 0xe9b6c7aa)
#define MD5_GROUP_5(a, b, c, d, W) \
    MD5_STEP_G(a, b, c, d, W(5), 5, 0xd62f105d); \
    MD5_STEP_G(d, a, b, c, W(10), 9, 0x02441453); \
    MD5_STEP_G(c, d, a, b, W(15), 14, 0xd8a1e681); \
    MD5_STEP_G(b, c, d, a, W(4), 20, 0xe7d3fbc8)
#define MD5_GROUP_6(a, b, c, d, W) \
    MD5_STEP_G(a, b, c, d, W(9), 5, 0x21e1cde6); \
    MD5_STEP_G(d, a, b, c, W(14), 9, 0xc33707d6); \
    MD5_STEP_G(c, d, a, b, W(3), 14, 0xf4d50d87); \
    MD5_STEP_G(b, c, d, a, W(8), 20, 0x455a14ed)
#define MD5_GROUP_7(a, b, c, d, W) \
    MD5_STEP_G(a, b, c, d, W(13), 5, 0xa9e3e905); \
    MD5_STEP_G(d, a, b, c, W(2), 9, 0xfcefa3f8); \
    MD5_STEP_G(c, d, a, b, W(7), 14, 0x676f02d9); \
    MD5_STEP_G(b, c, d, a, W(12), 20, 0x8d2a4c8a)
#define MD5_GROUP_8(a, b, c, d, W) \
    MD5_STEP_H(a, b, c, d, W(5), 4, 0xfffa3942); \
    MD5_STEP_H(d, a, b, c, W(8), 11, 0x8771f681); \
    MD5_STEP_H(c, d, a, b, W(11), 16, 0x6d9d6122); \
    MD5_STEP_H(b, c, d, a, W(14), 23, 0xfde5380c)
#define MD5_GROUP_9(a, b, c, d, W) \
    MD5_STEP_H(a, b, c, d, W(1), 4, 0xa4beea44); \
    MD5_STEP_H(d, a, b, c, W(4), 11, 0x4bdecfa9); \
    MD5_STEP_H(c, d, a, b, W(7), 16, 0xf6bb4b60); \
    MD5_STEP_H(b, c, d, a, W(10), 23, 0xbebfbc70)
#define MD5_GROUP_10(a, b, c, d, W) \
    MD5_STEP_H(a, b, c, d, W(13), 4, 0x289b7ec6); \
    MD5_STEP_H(d, a, b, c, W(0), 11, 0xeaa127fa); \
    MD5_STEP_H(c, d, a, b, W(3), 16, 0xd4ef3085); \
    MD5_STEP_H(b, c, d, a, W(6), 23, 0x04881d05)
#define MD5_GROUP_11(a, b, c, d, W) \
    MD5_STEP_H(a, b, c, d, W(9), 4, 0xd9d4d039); \
    MD5_STEP_H(d, a, b, c, W(12), 11, 0xe6db99e5); \
    MD5_STEP_H(c, d, a, b, W(15), 16, 0x1fa27cf8); \
    MD5_STEP_H(b, c, d, a, W(2), 23, 0xc4ac5665)
#define MD5_GROUP_12(a, b, c, d, W) \
    MD5_STEP_I(a, b, c, d, W(0), 6, 0xf4292244); \
    MD5_STEP_I(d, a, b, c, W(7), 10, 0x432aff97); \
    MD5_STEP_I(c, d, a, b, W(14), 15, 0xab9423a7); \
    MD5_STEP_I(b, c, d, a, W(5), 21, 0xfc93a039)
#define MD5_GROUP_13(a, b, c, d, W) \
    MD5_STEP_I(a, b, c, d, W(12), 6, 0x655b59c3); \
    MD5_STEP_I(d, a, b, c, W(3), 10, 0x8f0ccc92); \
    MD5_STEP_I(c, d, a, b, W(10), 15, 0xffeff47d); \
    MD5_STEP_I(b, c, d, a, W(1), 21, 0x85845dd1)
#define MD5_GROUP_14(a, b, c, d, W) \
    MD5_STEP_I(a, b, c, d, W(8), 6, 0x6fa87e4f); \
    MD5_STEP_I(d, a, b, c, W(15), 10, 0xfe2ce6e0); \
    MD5_STEP_I(c, d, a, b, W(6), 15, 0xa3014314); \
    MD5_STEP_I(b, c, d, a, W(13), 21, 0x4e0811a1)
#define MD5_GROUP_15(a, b, c, d, W) \
    MD5_STEP_I(a, b, c, d, W(4), 6, 0xf7537e82); \
    MD5_STEP_I(d, a, b, c, W(11), 10, 0xbd3af235); \
    MD5_STEP_I(c, d, a, b, W(2), 15, 0x2ad7d2bb); \
    MD5_STEP_I(b, c, d, a, W(9), 21, 0xeb86d391)

// All 64 steps on a, b, c, d, with AFTER_GROUP(g) after group g: what the fused pass
// interleaves, or nothing (MD5_NOTHING_BETWEEN).
#define MD5_NOTHING_BETWEEN(g)
#define MD5_STEPS(a, b, c, d, W, AFTER_GROUP) \
    MD5_GROUP_0(a, b, c, d, W); AFTER_GROUP(0); \
    MD5_GROUP_1(a, b, c, d, W); AFTER_GROUP(1); \
    MD5_GROUP_2(a, b, c, d, W); AFTER_GROUP(2); \
    MD5_GROUP_3(a, b, c, d, W); AFTER_GROUP(3); \
    MD5_GROUP_4(a, b, c, d, W); AFTER_GROUP(4); \
    MD5_GROUP_5(a, b, c, d, W); AFTER_GROUP(5); \
    MD5_GROUP_6(a, b, c, d, W); AFTER_GROUP(6); \
    MD5_GROUP_7(a, b, c, d, W); AFTER_GROUP(7); \
    MD5_GROUP_8(a, b, c, d, W); AFTER_GROUP(8); \
    MD5_GROUP_9(a, b, c, d, W); AFTER_GROUP(9); \
    MD5_GROUP_10(a, b, c, d, W); AFTER_GROUP(10); \
    MD5_GROUP_11(a, b, c, d, W); AFTER_GROUP(11); \
    MD5_GROUP_12(a, b, c, d, W); AFTER_GROUP(12); \
    MD5_GROUP_13(a, b, c, d, W); AFTER_GROUP(13); \
    MD5_GROUP_14(a, b, c, d, W); AFTER_GROUP(14); \
    MD5_GROUP_15(a, b, c, d, W); AFTER_GROUP(15)

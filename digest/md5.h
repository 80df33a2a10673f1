// MD5 (RFC 1321): streaming context over a message that arrives in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MD5_BLOCK_BYTES = 64;
constexpr uint32_t MD5_DIGEST_BYTES = 16;

struct Md5Context {
    uint32_t bitCountLow;   // message length in BITS, modulo 2^64
    uint32_t bitCountHigh;
    uint32_t state[4];      // chaining words A, B, C, D
    uint8_t buffer[MD5_BLOCK_BYTES];
    uint8_t digest[MD5_DIGEST_BYTES];  // written by Md5End
};

// Pinned because the HashJob embeds the context by value (hashing/hash_job.h): its size
// places every later field of the job. The fields are the record's own, in this order and
// without padding: the count as two words, low first, the chaining words, the block being
// gathered, the digest. A change here is a change of the job's layout, made on purpose.
static_assert(sizeof(Md5Context) == 104, "Md5Context layout");
static_assert(offsetof(Md5Context, bitCountLow) == 0, "Md5Context layout");
static_assert(offsetof(Md5Context, bitCountHigh) == 4, "Md5Context layout");
static_assert(offsetof(Md5Context, state) == 8, "Md5Context layout");
static_assert(offsetof(Md5Context, buffer) == 24, "Md5Context layout");
static_assert(offsetof(Md5Context, digest) == 88, "Md5Context layout");

extern const uint8_t Md5Padding[MD5_BLOCK_BYTES];

void Md5Start(Md5Context* context);
void Md5Add(Md5Context* context, const void* data, uint32_t length);
void Md5End(Md5Context* context);
void Md5Block(uint32_t state[4], const uint32_t words[16]);

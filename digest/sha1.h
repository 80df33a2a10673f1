// SHA-1 (FIPS 180-2): streaming context over a message that arrives in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SHA1_BLOCK_BYTES = 64;
constexpr uint32_t SHA1_DIGEST_BYTES = 20;

struct Sha1Context {
    uint32_t byteCountLow;  // message length in BYTES, modulo 2^64
    uint32_t byteCountHigh;
    uint32_t state[5];      // chaining words H0 to H4
    uint8_t buffer[SHA1_BLOCK_BYTES];
};

static_assert(sizeof(Sha1Context) == 92, "Sha1Context layout");
static_assert(offsetof(Sha1Context, byteCountLow) == 0, "Sha1Context layout");
static_assert(offsetof(Sha1Context, byteCountHigh) == 4, "Sha1Context layout");
static_assert(offsetof(Sha1Context, state) == 8, "Sha1Context layout");
static_assert(offsetof(Sha1Context, buffer) == 28, "Sha1Context layout");

extern const uint8_t Sha1Padding[SHA1_BLOCK_BYTES];

void Sha1Start(Sha1Context* context);
void Sha1Add(Sha1Context* context, const void* data, uint32_t length);
void Sha1End(Sha1Context* context, uint8_t output[SHA1_DIGEST_BYTES]);
void Sha1Block(Sha1Context* context, const uint8_t* block);

// SHA-256 (FIPS 180-2): streaming context over a message that arrives in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SHA256_BLOCK_BYTES = 64;
constexpr uint32_t SHA256_DIGEST_BYTES = 32;

struct Sha256Context {
    uint32_t byteCountLow;  // message length in BYTES, modulo 2^64
    uint32_t byteCountHigh;
    uint32_t state[8];      // chaining words H0 to H7
    uint8_t buffer[SHA256_BLOCK_BYTES];
};

static_assert(sizeof(Sha256Context) == 104, "Sha256Context layout");
static_assert(offsetof(Sha256Context, byteCountLow) == 0, "Sha256Context layout");
static_assert(offsetof(Sha256Context, byteCountHigh) == 4, "Sha256Context layout");
static_assert(offsetof(Sha256Context, state) == 8, "Sha256Context layout");
static_assert(offsetof(Sha256Context, buffer) == 40, "Sha256Context layout");

extern const uint8_t Sha256Padding[SHA256_BLOCK_BYTES];

void Sha256Start(Sha256Context* context);
void Sha256Add(Sha256Context* context, const void* data, uint32_t length);
void Sha256End(Sha256Context* context, uint8_t output[SHA256_DIGEST_BYTES]);
void Sha256Block(Sha256Context* context, const uint8_t* block);

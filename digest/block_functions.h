// The multi-block compression functions behind Sha1Add, Sha256Add and FusedAdd, and the
// pointers through which the Adds call them. Internal to the digest units: the pointers start at the
// portable functions and change only in cpu_features.cpp, once, before any worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"

// Compress `blocks` consecutive 64-byte blocks starting at `data`, in order.
using Sha1BlocksFunction = void (*)(Sha1Context* context, const uint8_t* data, size_t blocks);
using Sha256BlocksFunction = void (*)(Sha256Context* context, const uint8_t* data, size_t blocks);

extern Sha1BlocksFunction g_sha1Blocks;
extern Sha256BlocksFunction g_sha256Blocks;

// MD5, SHA-1 and SHA-256 over the same `blocks` blocks at `data`; null when the tier in
// force has no fused pass, or the pass is switched off.
using FusedBlocksFunction = void (*)(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256, const uint8_t* data,
                                     size_t blocks);
extern FusedBlocksFunction g_fusedBlocks;

// Sha1Block and Sha256Block once per block (sha1.cpp, sha256.cpp).
void Sha1BlocksPortable(Sha1Context* context, const uint8_t* data, size_t blocks);
void Sha256BlocksPortable(Sha256Context* context, const uint8_t* data, size_t blocks);

// The vector tier, the message schedule on SSSE3 (sha1_vector_x86.cpp,
// sha256_vector_x86.cpp), in its plain build: call only when CpuDigestTier() is
// DigestTier::Vector or above.
void Sha1BlocksVector(Sha1Context* context, const uint8_t* data, size_t blocks);
void Sha256BlocksVector(Sha256Context* context, const uint8_t* data, size_t blocks);
// Its BMI2 build: the same rounds built with BMI2 too, whose rotation (rorx) writes a
// register other than its source and so saves the copy that rotating a value costs
// otherwise (the plain build's steps are written to rotate in place instead): call only
// when, besides, CpuHasBmi2().
void Sha1BlocksVectorBmi2(Sha1Context* context, const uint8_t* data, size_t blocks);
void Sha256BlocksVectorBmi2(Sha256Context* context, const uint8_t* data, size_t blocks);

// The sha-extensions tier (sha1_sha_extensions_x86.cpp, sha256_sha_extensions_x86.cpp):
// call only when CpuDigestTier() is DigestTier::ShaExtensions.
void Sha1BlocksShaExtensions(Sha1Context* context, const uint8_t* data, size_t blocks);
void Sha256BlocksShaExtensions(Sha256Context* context, const uint8_t* data, size_t blocks);

// The fused pass of the sha-extensions tier (fused_sha_extensions_x86.cpp): MD5, SHA-1 and
// SHA-256 over the same `blocks` blocks at `data` in one interleaved loop, each context's
// state advanced as its own block function would. Call only when CpuDigestTier() is
// DigestTier::ShaExtensions.
void FusedBlocksShaExtensions(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256, const uint8_t* data,
                              size_t blocks);

// The fused pass: MD5, SHA-1 and SHA-256 fed the same bytes in one call, which on the
// sha-extensions tier advances the three over each whole block in one interleaved loop
// (fused_sha_extensions_x86.cpp) and so costs about what MD5 costs alone.
#pragma once

#include <cstdint>

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"

// The same as Md5Add, Sha1Add and Sha256Add with these bytes, one after the other: the
// same states, counts and partial-block buffers afterwards, whatever the tier. The fused
// loop takes the whole blocks when it is in force (FusedPassInUse()) and the three contexts
// stand at the same place in their blocks, as three contexts started together and fed the
// same bytes always do; otherwise the three Adds run apart.
void FusedAdd(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256, const void* data, uint32_t length);

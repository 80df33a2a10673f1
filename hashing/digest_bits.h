// The digest selection bits: which of the three digests a job computes, and which contexts
// a thread feeds.
#pragma once

#include <cstdint>

constexpr uint32_t DIGEST_MD5 = 1;
constexpr uint32_t DIGEST_SHA1 = 2;
constexpr uint32_t DIGEST_SHA256 = 4;
constexpr uint32_t DIGEST_ALL = DIGEST_MD5 | DIGEST_SHA1 | DIGEST_SHA256;

// OpenSSL's libcrypto as the independent reference of the native build. The cross build
// has no OpenSSL for its target, so nothing here is compiled there.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

#include "tests/digest/digest_stream.h"

inline const EVP_MD* OpenSslMd(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::Md5:
        return EVP_md5();
    case Algorithm::Sha1:
        return EVP_sha1();
    case Algorithm::Sha256:
        break;
    }
    return EVP_sha256();
}

// Finishes `context` and returns the digest as lower-case hex; "" if OpenSSL fails.
inline std::string OpenSslFinalHex(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return "";
    return Hex(digest, length);
}

inline std::string OpenSslDigest(Algorithm algorithm, const void* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, OpenSslMd(algorithm), nullptr) != 1)
        return "";
    return Hex(digest, digestLength);
}

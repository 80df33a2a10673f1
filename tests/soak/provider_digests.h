// Digests computed by the system's own crypto provider (bcrypt.dll), so that the
// program's digest code is checked against code it shares nothing with.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct DigestHex {
    std::wstring md5, sha1, sha256;
    bool Empty() const { return md5.empty() && sha1.empty() && sha256.empty(); }
    bool operator==(const DigestHex&) const = default;
};

// MD5, SHA-1 and SHA-256 of one stream of bytes, fed piece by piece.
class ProviderDigests {
public:
    ProviderDigests();
    ~ProviderDigests();
    ProviderDigests(const ProviderDigests&) = delete;
    ProviderDigests& operator=(const ProviderDigests&) = delete;

    void Add(const uint8_t* data, size_t count);
    // Lower-case hex of the three digests; the object is then spent.
    DigestHex Finish();
    // False when the provider could not be opened or refused a step.
    bool Ok() const { return ok_; }

private:
    BCRYPT_ALG_HANDLE algorithms_[3] = {};
    BCRYPT_HASH_HANDLE hashes_[3] = {};
    bool ok_ = true;
};

DigestHex ProviderDigestsOf(const void* data, size_t count);

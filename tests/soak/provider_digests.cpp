/*
 * Runs three BCrypt hashes side by side over the same bytes. The constructor opens them, Add feeds
 * each piece to all three, Finish turns the results into hex, and the destructor releases the
 * handles. They share one flag, ok_: after a failed step it stays false, Add ignores further data
 * and Finish returns empty texts.
 */
#include "tests/soak/provider_digests.h"

#include "tests/support/reference_digests.h"

namespace {

// The order ties the arrays together: Finish returns index 0 as md5, 1 as sha1 and 2 as sha256.
const wchar_t* const ALGORITHMS[3] = {BCRYPT_MD5_ALGORITHM, BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM};

}  // namespace

ProviderDigests::ProviderDigests()
{
    for (int i = 0; i < 3; ++i) {
        if (BCryptOpenAlgorithmProvider(&algorithms_[i], ALGORITHMS[i], nullptr, 0) != 0 ||
            BCryptCreateHash(algorithms_[i], &hashes_[i], nullptr, 0, nullptr, 0, 0) != 0)
            ok_ = false;
    }
}

ProviderDigests::~ProviderDigests()
{
    for (int i = 0; i < 3; ++i) {
        // Each hash goes before the algorithm it was created from; handles may be null after a
        // failed constructor step.
        if (hashes_[i])
            BCryptDestroyHash(hashes_[i]);
        if (algorithms_[i])
            BCryptCloseAlgorithmProvider(algorithms_[i], 0);
    }
}

void ProviderDigests::Add(const uint8_t* data, size_t count)
{
    if (!ok_ || count == 0)
        return;
    for (BCRYPT_HASH_HANDLE hash : hashes_) {
        if (BCryptHashData(hash, const_cast<PUCHAR>(data), ULONG(count), 0) != 0)
            ok_ = false;
    }
}

DigestHex ProviderDigests::Finish()
{
    std::wstring texts[3];
    for (int i = 0; ok_ && i < 3; ++i) {
        ULONG length = 0, got = 0;
        uint8_t digest[64];
        if (BCryptGetProperty(algorithms_[i], BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof(length),
                              &got, 0) != 0 ||
            length > sizeof(digest) || BCryptFinishHash(hashes_[i], digest, length, 0) != 0) {
            ok_ = false;
            break;
        }
        texts[i] = HexText(digest, length);
    }
    if (!ok_)
        return {};
    return {texts[0], texts[1], texts[2]};
}

DigestHex ProviderDigestsOf(const void* data, size_t count)
{
    ProviderDigests digests;
    digests.Add(static_cast<const uint8_t*>(data), count);
    return digests.Finish();
}

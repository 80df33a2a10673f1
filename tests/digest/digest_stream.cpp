#include "tests/digest/digest_stream.h"

#include <cstdio>
#include <cstring>

#include "digest/cpu_features.h"
#include "digest/fused.h"

const AlgorithmInfo ALGORITHMS[3] = {
    {Algorithm::Md5, "MD5", MD5_DIGEST_BYTES},
    {Algorithm::Sha1, "SHA-1", SHA1_DIGEST_BYTES},
    {Algorithm::Sha256, "SHA-256", SHA256_DIGEST_BYTES},
};

const AlgorithmInfo& InfoOf(Algorithm algorithm)
{
    for (const AlgorithmInfo& info : ALGORITHMS) {
        if (info.algorithm == algorithm)
            return info;
    }
    return ALGORITHMS[0];
}

CounterWords ExpectedCounters(Algorithm algorithm, uint64_t bytes)
{
    // MD5 keeps the length in bits modulo 2^64, SHA-1 and SHA-256 in bytes.
    if (algorithm == Algorithm::Md5)
        return {uint32_t(bytes << 3), uint32_t(bytes >> 29)};
    return {uint32_t(bytes), uint32_t(bytes >> 32)};
}

std::string Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string CounterText(const CounterWords& words)
{
    char text[48];
    std::snprintf(text, sizeof(text), "low 0x%08x high 0x%08x", unsigned(words.low), unsigned(words.high));
    return text;
}

std::vector<uint8_t> Pattern(uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i % 251);
    return bytes;
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]);
        int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(uint8_t(high << 4 | low));
    }
    return true;
}

DigestStream::DigestStream(Algorithm algorithm) : algorithm_(algorithm), fused_(FusedPassInUse())
{
    std::memset(&md5_, 0xa5, sizeof(md5_));
    std::memset(&sha1_, 0xa5, sizeof(sha1_));
    std::memset(&sha256_, 0xa5, sizeof(sha256_));
    if (fused_) {
        Md5Start(&md5_);
        Sha1Start(&sha1_);
        Sha256Start(&sha256_);
        return;
    }
    switch (algorithm_) {
    case Algorithm::Md5:
        Md5Start(&md5_);
        break;
    case Algorithm::Sha1:
        Sha1Start(&sha1_);
        break;
    case Algorithm::Sha256:
        Sha256Start(&sha256_);
        break;
    }
}

void DigestStream::Add(const void* data, uint32_t length)
{
    if (fused_) {
        FusedAdd(&md5_, &sha1_, &sha256_, data, length);
        return;
    }
    switch (algorithm_) {
    case Algorithm::Md5:
        Md5Add(&md5_, data, length);
        break;
    case Algorithm::Sha1:
        Sha1Add(&sha1_, data, length);
        break;
    case Algorithm::Sha256:
        Sha256Add(&sha256_, data, length);
        break;
    }
}

std::string DigestStream::EndHex()
{
    constexpr uint8_t GUARD = 0x5a;
    constexpr size_t GUARD_BYTES = 16;
    uint8_t output[SHA256_DIGEST_BYTES + GUARD_BYTES];
    std::memset(output, GUARD, sizeof(output));
    uint32_t digestBytes = InfoOf(algorithm_).digestBytes;
    switch (algorithm_) {
    case Algorithm::Md5:
        Md5End(&md5_);
        return Hex(md5_.digest, MD5_DIGEST_BYTES);
    case Algorithm::Sha1:
        Sha1End(&sha1_, output);
        break;
    case Algorithm::Sha256:
        Sha256End(&sha256_, output);
        break;
    }
    std::string hex = Hex(output, digestBytes);
    for (size_t i = digestBytes; i < digestBytes + GUARD_BYTES; ++i) {
        if (output[i] != GUARD)
            return hex + " and End wrote past the digest, from byte " + std::to_string(i);
    }
    return hex;
}

CounterWords DigestStream::Counters() const
{
    switch (algorithm_) {
    case Algorithm::Md5:
        return {md5_.bitCountLow, md5_.bitCountHigh};
    case Algorithm::Sha1:
        return {sha1_.byteCountLow, sha1_.byteCountHigh};
    case Algorithm::Sha256:
        break;
    }
    return {sha256_.byteCountLow, sha256_.byteCountHigh};
}

std::vector<uint32_t> DigestStream::State() const
{
    switch (algorithm_) {
    case Algorithm::Md5:
        return {std::begin(md5_.state), std::end(md5_.state)};
    case Algorithm::Sha1:
        return {std::begin(sha1_.state), std::end(sha1_.state)};
    case Algorithm::Sha256:
        break;
    }
    return {std::begin(sha256_.state), std::end(sha256_.state)};
}

const uint8_t* DigestStream::Buffer() const
{
    switch (algorithm_) {
    case Algorithm::Md5:
        return md5_.buffer;
    case Algorithm::Sha1:
        return sha1_.buffer;
    case Algorithm::Sha256:
        break;
    }
    return sha256_.buffer;
}

std::string DigestOf(Algorithm algorithm, const void* data, uint32_t length)
{
    DigestStream stream(algorithm);
    stream.Add(data, length);
    return stream.EndHex();
}

#include "tests/support/reference_digests.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"

std::wstring HexText(const uint8_t* bytes, size_t count)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

DigestTexts OneCallDigests(const std::vector<uint8_t>& bytes)
{
    const uint32_t length = uint32_t(bytes.size());
    Md5Context md5;
    Md5Start(&md5);
    Md5Add(&md5, bytes.data(), length);
    Md5End(&md5);
    Sha1Context sha1;
    uint8_t sha1Digest[SHA1_DIGEST_BYTES];
    Sha1Start(&sha1);
    Sha1Add(&sha1, bytes.data(), length);
    Sha1End(&sha1, sha1Digest);
    Sha256Context sha256;
    uint8_t sha256Digest[SHA256_DIGEST_BYTES];
    Sha256Start(&sha256);
    Sha256Add(&sha256, bytes.data(), length);
    Sha256End(&sha256, sha256Digest);
    return {HexText(md5.digest, MD5_DIGEST_BYTES), HexText(sha1Digest, SHA1_DIGEST_BYTES),
            HexText(sha256Digest, SHA256_DIGEST_BYTES)};
}

std::vector<uint8_t> FileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

void ExpectSameDigests(const DigestTexts& expected, const DigestTexts& actual, const std::string& what)
{
    EXPECT_EQ(actual.md5, expected.md5) << what << ": MD5";
    EXPECT_EQ(actual.sha1, expected.sha1) << what << ": SHA-1";
    EXPECT_EQ(actual.sha256, expected.sha256) << what << ": SHA-256";
}

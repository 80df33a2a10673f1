// The digests a test expects: each algorithm over the whole message in one call, and
// rendered here, not by the program's own digest text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DigestTexts {
    std::wstring md5, sha1, sha256;
};

DigestTexts OneCallDigests(const std::vector<uint8_t>& bytes);

// One check for each digest, each failure naming `what` and the digest.
void ExpectSameDigests(const DigestTexts& expected, const DigestTexts& actual, const std::string& what);

// Lower-case hexadecimal, two digits a byte, as the window shows digests.
std::wstring HexText(const uint8_t* bytes, size_t count);

// The whole content of a file (empty when it cannot be read).
std::vector<uint8_t> FileBytes(const std::wstring& path);

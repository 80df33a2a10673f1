// One streaming digest computation seen the same way for MD5, SHA-1 and SHA-256, so a
// test can walk a table of algorithms instead of repeating itself three times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha256.h"

enum class Algorithm { Md5, Sha1, Sha256 };

struct AlgorithmInfo {
    Algorithm algorithm;
    const char* name;
    uint32_t digestBytes;
};

extern const AlgorithmInfo ALGORITHMS[3];
const AlgorithmInfo& InfoOf(Algorithm algorithm);

// The two words of a context's length counter, low first: bits for MD5, bytes for SHA.
struct CounterWords {
    uint32_t low;
    uint32_t high;
    bool operator==(const CounterWords&) const = default;
};

// What the counter words must read once `bytes` bytes have been added.
CounterWords ExpectedCounters(Algorithm algorithm, uint64_t bytes);

std::string Hex(const uint8_t* bytes, size_t count);
std::string Hex(const std::vector<uint8_t>& bytes);
std::string CounterText(const CounterWords& words);

// Parses lower- or upper-case hex; false on an odd length or a non-hex character.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes);

// `length` bytes where byte i is i mod 251: 251 is prime, so no two positions of a block
// or of the next one carry the same byte pattern, and a byte landing in the wrong place
// changes the digest.
std::vector<uint8_t> Pattern(uint32_t length);

class DigestStream {
public:
    // The context is filled with junk before Start: the program reuses its contexts from
    // file to file, so Start alone must set everything that Add and End depend on.
    // While the fused pass is in force (FusedPassInUse()), the stream starts all three
    // contexts and feeds them through FusedAdd, as a job of all three digests does; the
    // results are the algorithm's own context's.
    explicit DigestStream(Algorithm algorithm);

    void Add(const void* data, uint32_t length);

    // Finishes the computation and returns the digest as lower-case hex. For SHA-1 and
    // SHA-256 the output array has guard bytes after the digest; a write past the digest
    // is appended to the text, so the caller's comparison fails and names its case.
    std::string EndHex();

    Algorithm algorithm() const { return algorithm_; }
    CounterWords Counters() const;
    std::vector<uint32_t> State() const;
    const uint8_t* Buffer() const;

private:
    Algorithm algorithm_;
    bool fused_;
    Md5Context md5_;
    Sha1Context sha1_;
    Sha256Context sha256_;
};

// The digest of `length` bytes added in one call.
std::string DigestOf(Algorithm algorithm, const void* data, uint32_t length);

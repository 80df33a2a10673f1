// The NIST CAVP byte-oriented message tests for SHA-1 and SHA-256 and the RFC 1321 suite
// for MD5, read from the installed vector package at run time. The ShortMsg files cover
// every length from 0 to 64 bytes, so every padding case of the first block; the LongMsg
// files run long messages whose lengths fall all over the last block.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/digest/digest_stream.h"

#ifndef SUMBRIGHT_VECTORS_DIR
#error "SUMBRIGHT_VECTORS_DIR must name the vector directory"
#endif

namespace {

constexpr char VECTORS_PACKAGE[] = "python3-cryptography-vectors";

struct VectorFile {
    const char* testName;
    const char* relativePath;
    Algorithm algorithm;
};

const VectorFile VECTOR_FILES[] = {
    {"MD5_rfc1321", "MD5/rfc-1321.txt", Algorithm::Md5},
    {"SHA1ShortMsg", "SHA1/SHA1ShortMsg.rsp", Algorithm::Sha1},
    {"SHA1LongMsg", "SHA1/SHA1LongMsg.rsp", Algorithm::Sha1},
    {"SHA256ShortMsg", "SHA2/SHA256ShortMsg.rsp", Algorithm::Sha256},
    {"SHA256LongMsg", "SHA2/SHA256LongMsg.rsp", Algorithm::Sha256},
};

// The directory is configured as a Linux path. The Windows test programs see the Linux
// root as drive Z: under Wine, so /usr/lib/x becomes Z:\usr\lib\x there.
std::string VectorPath(const char* relativePath)
{
    std::string path = std::string(SUMBRIGHT_VECTORS_DIR) + "/" + relativePath;
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!path.empty() && path[0] == '\\')
        path = "Z:" + path;
#endif
    return path;
}

struct Record {
    int line = 0;  // line of "Len =", for the failure message
    long bits = -1;
    std::string msg;
    std::string md;
};

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Reads "Len = / Msg = / MD =" records; '#' comments and "[L = 20]" section headers are
// skipped. The files have CRLF line ends, and the Windows build opens them in binary mode
// like the Linux one, so the line ends are trimmed here on both. A record that is cut
// short or a line that fits nothing is reported rather than skipped, so a file in a
// changed format fails loudly instead of passing with fewer vectors.
std::vector<Record> ParseRecords(std::istream& in, const std::string& path)
{
    std::vector<Record> records;
    Record current;
    std::string raw;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == '[')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            ADD_FAILURE() << path << ":" << lineNumber << ": unexpected line \"" << line << "\"";
            continue;
        }
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (key == "Len") {
            if (current.bits >= 0)
                ADD_FAILURE() << path << ":" << current.line << ": record without MD";
            current = Record();
            current.line = lineNumber;
            current.bits = std::stol(value);
        } else if (key == "Msg" && current.bits >= 0) {
            current.msg = value;
        } else if (key == "MD" && current.bits >= 0) {
            current.md = value;
            records.push_back(current);
            current = Record();
        } else {
            ADD_FAILURE() << path << ":" << lineNumber << ": unexpected line \"" << line << "\"";
        }
    }
    if (current.bits >= 0)
        ADD_FAILURE() << path << ":" << current.line << ": record without MD at the end of the file";
    return records;
}

// gtest names the failing file by its path rather than by the bytes of the row.
void PrintTo(const VectorFile& file, std::ostream* out) { *out << file.relativePath; }

class DigestCavpVectors : public testing::TestWithParam<VectorFile> {};

TEST_P(DigestCavpVectors, EveryRecordMatches)
{
    const VectorFile& file = GetParam();
    const std::string path = VectorPath(file.relativePath);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << "cannot open " << path << ": it is installed by the Debian package "
                              << VECTORS_PACKAGE << " (apt-get install " << VECTORS_PACKAGE
                              << "); the directory is the CMake cache variable SUMBRIGHT_VECTORS_DIR";

    std::vector<Record> records = ParseRecords(in, path);
    ASSERT_FALSE(records.empty()) << path << ": no Len/Msg/MD record found";

    const char* name = InfoOf(file.algorithm).name;
    for (const Record& record : records) {
        std::ostringstream where;
        where << path << ":" << record.line << " (" << name << ", Len = " << record.bits << ")";

        // These are the byte-oriented files; "Len = 0" comes with "Msg = 00", which
        // stands for the empty message.
        ASSERT_EQ(record.bits % 8, 0) << where.str() << ": not a whole number of bytes";
        std::vector<uint8_t> message;
        ASSERT_TRUE(ParseHex(record.msg, &message)) << where.str() << ": Msg is not hex";
        if (record.bits == 0)
            message.clear();
        ASSERT_EQ(message.size(), size_t(record.bits / 8)) << where.str() << ": Msg length disagrees with Len";
        std::vector<uint8_t> expected;
        ASSERT_TRUE(ParseHex(record.md, &expected)) << where.str() << ": MD is not hex";
        ASSERT_EQ(expected.size(), InfoOf(file.algorithm).digestBytes) << where.str() << ": MD has the wrong size";

        EXPECT_EQ(DigestOf(file.algorithm, message.data(), uint32_t(message.size())), Hex(expected))
            << where.str() << ", fed in one call";

        // Pieces of 1, 2, 3, ... bytes: every record then also runs with the buffer at a
        // different fill each time a piece arrives.
        DigestStream stream(file.algorithm);
        size_t at = 0;
        for (size_t piece = 1; at < message.size(); ++piece) {
            size_t take = std::min(piece, message.size() - at);
            stream.Add(message.data() + at, uint32_t(take));
            at += take;
        }
        EXPECT_EQ(stream.EndHex(), Hex(expected)) << where.str() << ", fed in pieces of 1, 2, 3, ... bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DigestCavpVectors, testing::ValuesIn(VECTOR_FILES),
                         [](const testing::TestParamInfo<VectorFile>& info) { return info.param.testName; });

}  // namespace

/*
 * Checks the MD5 code against the published test strings and against the system's md5sum, on files
 * whose lengths sit around the 64-byte block and padding limits, on 100 MiB, and when the input is
 * fed in pieces whose sizes split blocks. It also checks that init resets a used context and that
 * empty updates, even with a null pointer, leave the digest unchanged.
 */
#include "utils/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temproot.h"

namespace {

// As md5sum prints it.
std::string hex(const uint8_t digest[16]) { return OrvoUtils::md5Text(digest); }

// The digest that the system's md5sum prints for a file.
std::string md5sumOf(const std::string& path) {
    // The path is put inside single quotes for the shell, and md5sum's line is taken to begin with
    // the 32 hex digits of the digest.
    std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    char line[256] = {};
    // The error texts returned here are never 32 hex digits, so a missing tool or empty output
    // shows up as a failed comparison.
    std::string result = std::fgets(line, sizeof line, pipe) ? std::string(line, 32) : "no output";
    pclose(pipe);
    return result;
}

void writeFile(const std::string& path, const void* data, size_t size) {
    platform::File file;
    // OpenTruncate drops any earlier, longer content at the same path.
    ASSERT_EQ(0, file.open(path.c_str(), platform::OpenWrite | platform::OpenCreate | platform::OpenTruncate));
    ASSERT_EQ(0, file.write(data, static_cast<int64_t>(size)));
}

// Digest of a file read in pieces of an odd size, so that block boundaries
// fall inside the pieces.
std::string digestOfFile(const std::string& path, size_t piece) {
    platform::File file;
    EXPECT_EQ(0, file.open(path.c_str(), platform::OpenRead));
    std::vector<uint8_t> buffer(piece);
    OrvoUtils::MD5 md5;
    // Reads until a read returns no bytes, so the last piece may be short: 1000 bytes in pieces of
    // 7 end with a piece of 6.
    for (;;) {
        int64_t got = 0;
        EXPECT_EQ(0, file.read(buffer.data(), static_cast<int64_t>(piece), &got));
        if (got == 0)
            break;
        md5.update(buffer.data(), static_cast<size_t>(got));
    }
    uint8_t digest[16];
    md5.final(digest);
    return hex(digest);
}

std::vector<uint8_t> pseudoRandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    // A zero seed would stay zero and give only zero bytes, which is why callers pass length + 1
    // or 99. Each byte is bits 11 to 18 of the state.
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x >> 11);
    }
    return bytes;
}

struct Vector {
    const char* text;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector rfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, RfcSuiteMatchesMd5sum) {
    testsupport::TempRoot temp;
    int n = 0;
    for (const Vector& v : rfcSuite) {
        SCOPED_TRACE(v.text);
        uint8_t digest[16];
        OrvoUtils::md5Buffer(v.text, static_cast<uint32_t>(std::strlen(v.text)), digest);
        EXPECT_EQ(v.digest, hex(digest));
        std::string path = temp.file("rfc" + std::to_string(n++));
        writeFile(path, v.text, std::strlen(v.text));
        EXPECT_EQ(md5sumOf(path), hex(digest));
    }
}

// Lengths around the padding boundary: the end of the message takes one
// final block up to 55 bytes, two from 56 on.
TEST(MD5, FilesAroundBlockBoundariesMatchMd5sum) {
    testsupport::TempRoot temp;
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> bytes = pseudoRandomBytes(length, static_cast<uint32_t>(length) + 1);
        std::string path = temp.file("len" + std::to_string(length));
        writeFile(path, bytes.data(), bytes.size());
        uint8_t digest[16];
        OrvoUtils::md5Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
        std::string expected = md5sumOf(path);
        EXPECT_EQ(expected, hex(digest));
        // Pieces of 64 match the blocks; pieces of 1, 7 and 65 cut across them.
        for (size_t piece : {1, 7, 64, 65})
            EXPECT_EQ(expected, digestOfFile(path, piece)) << "piece " << piece;
    }
}

TEST(MD5, HundredMebibytesMatchMd5sum) {
    testsupport::TempRoot temp;
    std::string path = temp.file("big");
    {
        platform::File file;
        ASSERT_EQ(0, file.open(path.c_str(), platform::OpenWrite | platform::OpenCreate | platform::OpenTruncate));
        std::vector<uint8_t> block = pseudoRandomBytes(1 << 20, 99);
        for (int i = 0; i < 100; ++i) {
            // The flips add up, so mebibyte i differs from every earlier one at byte i.
            block[static_cast<size_t>(i)] ^= 0x5a;  // no two mebibytes alike
            ASSERT_EQ(0, file.write(block.data(), static_cast<int64_t>(block.size())));
        }
    }
    // 1000003 is not a multiple of 64, so block boundaries fall inside reads.
    EXPECT_EQ(md5sumOf(path), digestOfFile(path, 1000003));
}

TEST(MD5, ContextCanBeReinitialised) {
    OrvoUtils::MD5 md5;
    md5.update("junk", 4);
    uint8_t digest[16];
    md5.final(digest);
    md5.init();
    md5.update("abc", 3);
    md5.final(digest);
    // The result equals the digest of "abc" alone, so nothing from "junk" survived init.
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(digest));
}

// An empty piece, also without a buffer, changes nothing, at a block
// boundary or inside a block.
TEST(MD5, EmptyPiecesWithoutABufferAreNothing) {
    OrvoUtils::MD5 md5;
    md5.update(nullptr, 0);
    md5.update("a", 1);
    md5.update(nullptr, 0);
    md5.update("bc", 2);
    uint8_t digest[16];
    md5.final(digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(digest));
    OrvoUtils::md5Buffer(nullptr, 0, digest);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(digest));
}

}  // namespace

/*
 * Checks the installer checksum record, a marker text followed by a 16-byte MD5 digest appended to
 * a file, as written by appendInstallerChecksum and checked by verifyInstallerChecksum. Expected
 * files are built by appendRecord straight from the format, so the writer and the verifier are
 * each held against the format and not only against each other. A "MD5SUM: " marker covers the
 * file from offset 0 up to the marker, a "v2sum: " marker from offset 5000, and the
 * OLD_CHECKSUMMING variable picks which one the writer appends. The cases pin down the covered
 * ranges, the 20000-byte window in which the marker must begin, which record counts when there are
 * several, and offsets past 2 GiB.
 */
#include "utils/integrity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"
#include "utils/md5.h"

namespace {

// Deterministic filler, so every run and case sees the same bytes; OR-ing the seed with 1 keeps
// the state odd, so seeds 0 and 1 give the same sequence. Each byte is bits 16 to 23 of the state.
std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed | 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// EXPECT is used, not ASSERT, because this helper returns a value; a failed read is reported and
// the test goes on.
std::vector<uint8_t> readAll(const std::string& path) {
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    return std::vector<uint8_t>(content.begin(), content.end());
}

// In a void helper ASSERT only leaves the helper, so the calling test keeps running after a failed
// write.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), bytes.data(), bytes.size()));
}

void appendBytes(std::vector<uint8_t>& to, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    to.insert(to.end(), p, p + n);
}

// A record built here from the format, independent of the writer.
void appendRecord(std::vector<uint8_t>& file, bool kindOne) {
    // The digest covers the bytes from start to the current end, which is everything before the
    // marker about to be appended. Example: a 30000-byte file of the second kind gets the MD5 of
    // bytes 5000 to 29999, then 7 marker bytes and 16 digest bytes, 30023 bytes in all. The second
    // kind needs at least 5000 bytes.
    size_t start = kindOne ? 0 : 5000;
    uint8_t digest[16];
    OrvoUtils::md5Buffer(file.data() + start, static_cast<uint32_t>(file.size() - start), digest);
    appendBytes(file, kindOne ? "MD5SUM: " : "v2sum: ", kindOne ? 8 : 7);
    appendBytes(file, digest, 16);
}

using testsupport::ScopedEnv;

TEST(IntegrityRecord, WriterAppendsTheFormThatOldChecksummingSelects) {
    struct Case {
        const char* value;
        // Only "1" and "10" are expected to select the first kind; unset, empty, "0" and "x1"
        // select the second.
        bool kindOne;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"x1", false}, {"1", true}, {"10", true}};
    testsupport::TempRoot temp;
    std::vector<uint8_t> original = patternBytes(30000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv env("OLD_CHECKSUMMING", c.value);
        std::string path = temp.file("installer");
        // The file is rewritten on each pass because appending a record grows it.
        writeAll(path, original);
        ASSERT_EQ(0, OrvoUtils::appendInstallerChecksum(path.c_str()));
        std::vector<uint8_t> expected = original;
        appendRecord(expected, c.kindOne);
        EXPECT_EQ(expected, readAll(path));
        EXPECT_TRUE(OrvoUtils::verifyInstallerChecksum(path.c_str()));
    }
    EXPECT_STREQ("SupportsSignedInstallers", OrvoUtils::signedInstallersText());
}

TEST(IntegrityRecord, FlippedBytesFailOnlyWhereTheRecordCoversThem) {
    testsupport::TempRoot temp;
    std::vector<uint8_t> original = patternBytes(40000, 3);
    // The second kind covers only offsets from 5000 on, so a flip at 4999 goes unnoticed; the
    // first kind covers every byte from 0.
    struct Case {
        bool kindOne;
        size_t flipAt;
        bool verifies;
    } cases[] = {
        {false, 5000, false}, {false, 20000, false}, {false, 39999, false},
        {false, 4999, true},  // before the covered range of "v2sum: "
        {true, 0, false},     {true, 4999, false},   {true, 39999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind one " << c.kindOne << " flip at " << c.flipAt);
        std::vector<uint8_t> file = original;
        appendRecord(file, c.kindOne);
        file[c.flipAt] ^= 0x01;
        std::string path = temp.file("flipped");
        writeAll(path, file);
        EXPECT_EQ(c.verifies, OrvoUtils::verifyInstallerChecksum(path.c_str()));
    }
    // A changed digest byte fails too.
    std::vector<uint8_t> file = original;
    appendRecord(file, false);
    // The last byte of the file is the last digest byte.
    file.back() ^= 0x80;
    writeAll(temp.file("digest"), file);
    EXPECT_FALSE(OrvoUtils::verifyInstallerChecksum(temp.file("digest").c_str()));
}

// The marker must begin within the last 20000 bytes.
TEST(IntegrityRecord, DataAfterTheRecordWithinTheSearchWindow) {
    testsupport::TempRoot temp;
    for (bool kindOne : {false, true}) {
        std::vector<uint8_t> base = patternBytes(12000, 11);
        appendRecord(base, kindOne);
        const size_t recordLength = (kindOne ? 8 : 7) + 16;
        // With appended equal to 20000 minus the record length, the marker begins exactly 20000
        // bytes before the end: for the second kind, 19977 bytes follow a marker at 12000, 32000
        // bytes in all. One more byte puts it outside the window.
        struct Case {
            size_t appended;
            bool verifies;
        } cases[] = {
            {0, true},
            {1000, true},
            {20000 - recordLength, true},  // the marker begins exactly 20000 bytes before the end
            {20000 - recordLength + 1, false},
            {20000, false},
            {30000, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind one " << kindOne << " appended " << c.appended);
            std::vector<uint8_t> file = base;
            std::vector<uint8_t> extra(c.appended, 'x');
            appendBytes(file, extra.data(), extra.size());
            std::string path = temp.file("appended");
            writeAll(path, file);
            EXPECT_EQ(c.verifies, OrvoUtils::verifyInstallerChecksum(path.c_str()));
        }
    }
}

TEST(IntegrityRecord, TheRecordNearestTheEndCounts) {
    testsupport::TempRoot temp;
    std::vector<uint8_t> file = patternBytes(9000, 5);
    // A second-kind record covers 5000 to 8999, then 500 more bytes; the first-kind record
    // appended next covers all 9523 bytes, the earlier record included.
    appendRecord(file, false);
    std::vector<uint8_t> more = patternBytes(500, 6);
    appendBytes(file, more.data(), more.size());
    std::vector<uint8_t> valid = file;
    appendRecord(valid, true);
    writeAll(temp.file("two"), valid);
    EXPECT_TRUE(OrvoUtils::verifyInstallerChecksum(temp.file("two").c_str()));

    // A later damaged record hides the earlier good one.
    std::vector<uint8_t> shadowed = file;
    // Marker plus 16 text characters standing where the digest goes, which do not match.
    appendBytes(shadowed, "MD5SUM: 0123456789abcdef", 24);
    writeAll(temp.file("shadowed"), shadowed);
    EXPECT_FALSE(OrvoUtils::verifyInstallerChecksum(temp.file("shadowed").c_str()));

    // The writer's second record covers the first one.
    writeAll(temp.file("twice"), patternBytes(8000, 9));
    ASSERT_EQ(0, OrvoUtils::appendInstallerChecksum(temp.file("twice").c_str()));
    ASSERT_EQ(0, OrvoUtils::appendInstallerChecksum(temp.file("twice").c_str()));
    EXPECT_TRUE(OrvoUtils::verifyInstallerChecksum(temp.file("twice").c_str()));
    // Each second-kind record is 7 + 16 = 23 bytes; the second one covers offsets 5000 to 8022,
    // the first record included.
    EXPECT_EQ(8000u + 2 * 23, readAll(temp.file("twice")).size());
}

TEST(IntegrityRecord, ShortAndMisplacedRecordsFail) {
    testsupport::TempRoot temp;
    std::vector<uint8_t> small = patternBytes(5, 1);
    appendRecord(small, true);  // 29 bytes, whole file inside the window
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool verifies;
    };
    std::vector<Case> cases;
    cases.push_back({"small kind one", small, true});
    // 5 filler bytes, the 8-byte marker and only 10 of the 16 digest bytes.
    cases.push_back({"23 bytes", std::vector<uint8_t>(small.begin(), small.begin() + 23), false});
    {
        std::vector<uint8_t> bare;
        appendBytes(bare, "MD5SUM: ", 8);
        std::vector<uint8_t> zeros(16, 0);
        appendBytes(bare, zeros.data(), zeros.size());
        // Nothing lies before the marker, so there is nothing for it to cover; this is expected to
        // fail whatever the digest.
        cases.push_back({"marker at offset 0", bare, false});
    }
    {
        std::vector<uint8_t> cut = patternBytes(6000, 2);
        appendRecord(cut, false);
        cut.resize(cut.size() - 1);
        cases.push_back({"digest cut short", cut, false});
        // After both cuts only the 6000 bytes and the 7-byte marker are left.
        cut.resize(cut.size() - 15);
        cases.push_back({"marker ends the file", cut, false});
    }
    for (size_t at : {4000, 5000}) {
        // Whatever digest follows, a "v2sum: " marker at or before 5000 covers nothing.
        std::vector<uint8_t> early = patternBytes(at, 4);
        uint8_t digest[16];
        // The digest of zero bytes is what an empty covered range would give, so only a rule
        // refusing markers at or before offset 5000 makes these fail; at 4000 the range would even
        // start after the marker.
        OrvoUtils::md5Buffer("", 0, digest);
        appendBytes(early, "v2sum: ", 7);
        appendBytes(early, digest, 16);
        cases.push_back({at == 4000 ? "v2sum at 4000" : "v2sum at 5000", early, false});
    }
    cases.push_back({"no marker", patternBytes(30000, 8), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(temp.file("case"), c.bytes);
        EXPECT_EQ(c.verifies, OrvoUtils::verifyInstallerChecksum(temp.file("case").c_str()));
    }
    EXPECT_FALSE(OrvoUtils::verifyInstallerChecksum(temp.file("missing").c_str()));
}

TEST(IntegrityRecord, WriterRefusesRecordsThatCouldNeverVerify) {
    testsupport::TempRoot temp;
    ScopedEnv env("OLD_CHECKSUMMING", nullptr);
    std::vector<uint8_t> limit = patternBytes(5000, 12);
    writeAll(temp.file("f"), limit);
    // A record of the second kind on exactly 5000 bytes would cover nothing; it is refused and the
    // file left unchanged, while 5001 bytes cover one byte and verify.
    EXPECT_EQ(platform::errInvalid, OrvoUtils::appendInstallerChecksum(temp.file("f").c_str()));
    EXPECT_EQ(limit, readAll(temp.file("f")));

    std::vector<uint8_t> above = patternBytes(5001, 12);
    writeAll(temp.file("g"), above);
    EXPECT_EQ(0, OrvoUtils::appendInstallerChecksum(temp.file("g").c_str()));
    EXPECT_TRUE(OrvoUtils::verifyInstallerChecksum(temp.file("g").c_str()));

    {
        ScopedEnv old("OLD_CHECKSUMMING", "1");
        writeAll(temp.file("empty"), {});
        // The first kind on an empty file would put the marker at offset 0, which covers nothing.
        EXPECT_EQ(platform::errInvalid, OrvoUtils::appendInstallerChecksum(temp.file("empty").c_str()));
        EXPECT_TRUE(readAll(temp.file("empty")).empty());
    }
    EXPECT_EQ(platform::errNotFound, OrvoUtils::appendInstallerChecksum(temp.file("missing").c_str()));
}

// Offsets are 64-bit: a record behind more than 2 GiB of payload verifies.
TEST(IntegrityRecord, PayloadBeyondTwoGibibytes) {
    testsupport::TempRoot temp;
    std::string path = temp.file("large");
    // 2^31 + 12345 = 2147495993 bytes, more than a signed 32-bit offset holds.
    const int64_t size = (int64_t(1) << 31) + 12345;
    {
        platform::File file;
        ASSERT_EQ(0, file.open(path.c_str(), platform::OpenWrite | platform::OpenCreate));
        ASSERT_EQ(0, file.truncate(size));  // sparse: reads as zeros
        ASSERT_EQ(0, file.seek(size - 4, 0));
        ASSERT_EQ(0, file.write("tail", 4));
    }
    ASSERT_EQ(0, OrvoUtils::appendInstallerChecksum(path.c_str()));
    EXPECT_TRUE(OrvoUtils::verifyInstallerChecksum(path.c_str()));
}

}  // namespace

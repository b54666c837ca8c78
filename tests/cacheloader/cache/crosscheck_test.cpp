// Files written by the second writer (quvfile.py) load with the values it
// meant; files our writer writes read back, through the second reader and
// through ours, as the frame that was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cacheloader/cache/framedump.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/temproot.h"

namespace {

using quvtest::FixtureFiles;

// Without the lines that a rewrite may change: the version (old blocks keep
// an old one), the group masks, which the writer derives from the data, and
// the offset of the packed colour channel, which is never listed since that
// channel never counts as present.
std::string withoutDerived(const std::string& dump) {
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("version ", 0) == 0 || line.rfind("offset 18 ", 0) == 0)
            continue;
        const size_t mask = line.rfind("group ", 0) == 0 ? line.find(" mask ") : std::string::npos;
        if (mask != std::string::npos)
            line.replace(mask + 6, 8, "********");
        out += line + "\n";
    }
    return out;
}

TEST(CrossCheck, SecondWritersFilesLoadWithTheValuesItMeant) {
    const FixtureFiles& files = FixtureFiles::get();
    ASSERT_EQ("", files.error());
    ASSERT_GE(files.names().size(), 9u);
    for (const std::string& name : files.names()) {
        testsupport::LogCapture log;
        DravoniFrameData frame;
        ASSERT_EQ(0, frame.LoadFile(files.path(name).c_str(), "", 0.0, -1, true, false)) << name;
        EXPECT_EQ(quvtest::readFile(files.path(name, ".dump")), quvtest::dumpFrame(frame)) << name;
    }
}

TEST(CrossCheck, OurFilesReadBackThroughBothReadersAsTheFrameWritten) {
    const FixtureFiles& files = FixtureFiles::get();
    testsupport::TempRoot folder;
    for (const std::string& name : files.names()) {
        DravoniFrameData frame;
        ASSERT_EQ(0, frame.LoadFile(files.path(name).c_str(), "", 0.0, -1, true, false)) << name;
        const std::string written = folder.path() + "/written_" + name + ".quv";
        ASSERT_EQ(0, frame.WriteCacheFile(written.c_str(), frame.channelMask)) << name;
        DravoniFrameData reread;
        ASSERT_EQ(0, reread.LoadFile(written.c_str(), "", 0.0, -1, true, false)) << name;
        const std::string ours = quvtest::dumpFrame(reread);
        EXPECT_EQ("result 0\n" + ours, quvtest::pythonDump(written)) << name;
        EXPECT_EQ(withoutDerived(quvtest::dumpFrame(frame)), withoutDerived(ours)) << name;
    }
}

template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A version 5 file with no records and two chunks: the compressed groups (one
// group "g" of two particles, its positions stored as they are) and the
// group table giving that group tableCount particles, in the given order.
std::string groupsThenTable(int32_t tableCount, bool tableFirst) {
    std::string groups, table;
    put<int32_t>(groups, 1);
    put<int32_t>(groups, 1);
    groups += "g";
    put<int32_t>(groups, 0);   // type
    put<int32_t>(groups, 2);   // count
    put<int64_t>(groups, 0);   // group value
    put<int32_t>(groups, 1);   // one channel:
    put<int32_t>(groups, 0);   //   positions,
    put<int32_t>(groups, 0);   //   stored as they are,
    put<int32_t>(groups, 24);  //   two particles
    groups += std::string(24, '\0');
    put<int32_t>(table, 1);
    put<int32_t>(table, 1);
    table += "g";
    put<int32_t>(table, tableCount);
    put<uint32_t>(table, 1);
    put<int32_t>(table, 0);
    table += std::string(24, '\0');  // the particle box
    const auto chunk = [](int32_t id, const std::string& body) {
        std::string c;
        put<int32_t>(c, id);
        put<int64_t>(c, static_cast<int64_t>(body.size()));
        return c + body;
    };
    std::string tableChunk = chunk(1000, table);
    put<int32_t>(tableChunk, 100000);
    std::string file = "QUVA";
    put<int32_t>(file, 0);
    const int64_t area = static_cast<int64_t>(file.size());
    put<int32_t>(file, 13);
    file += tableFirst ? tableChunk + chunk(1002, groups) : chunk(1002, groups) + tableChunk;
    put<int32_t>(file, 9999999);
    put<int64_t>(file, area);
    put<int32_t>(file, 5);
    return file + "QUVA2DVN";
}

// A group table may name the groups and give counts, but once a group holds
// its channel data, a count that data was not read for is a broken file: the
// count would promise particles that are not there (or be negative).
TEST(CrossCheck, BothReadersRefuseCountsThatTheGroupsDataDoesNotHave) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("groups.quv");
    const struct {
        int32_t count;
        bool tableFirst;
        int result;
    } cases[] = {{2, false, 0}, {-5, false, 4}, {2147483647, false, 4}, {3, false, 4},
                 {-5, true, 4}, {7, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.tableFirst ? " table first" : " table after"));
        quvtest::writeFile(path, groupsThenTable(c.count, c.tableFirst));
        testsupport::LogCapture log;
        DravoniFrameData frame;
        ASSERT_EQ(c.result, frame.LoadFile(path.c_str(), "", 0.0, -1, true, false));
        EXPECT_EQ("result " + std::to_string(c.result) + "\n", quvtest::pythonDump(path).substr(0, 9));
        if (c.result == 0) {
            // The groups read after the table replace it whole.
            ASSERT_EQ(1, frame.getParticleGroupsCount());
            EXPECT_EQ(2, frame.getParticleGroup(0)->getCount());
        }
    }
}

// A file that lost its trailer and part of its chunk area is broken to both
// readers; cut at the end of its records it is a whole file of the older
// generation to both.
TEST(CrossCheck, BothReadersRefuseAFileCutShortAfterItsRecords) {
    const FixtureFiles& files = FixtureFiles::get();
    ASSERT_EQ("", files.error());
    const std::string content = quvtest::readFile(files.path("particles_v5"));
    const int64_t records = quvtest::recordsEnd(content);
    ASSERT_GT(records, 4);
    const size_t end = static_cast<size_t>(records);
    testsupport::TempRoot folder;
    const std::string path = folder.file("cut.quv");
    const struct {
        size_t length;
        int result;
    } cases[] = {{content.size() - 1, 4}, {content.size() - 20, 4}, {end + 4, 4}, {end + 1, 4}, {end, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        quvtest::writeFile(path, content.substr(0, c.length));
        testsupport::LogCapture log;
        DravoniFrameData frame;
        EXPECT_EQ(c.result, frame.LoadFile(path.c_str(), "", 0.0, -1, true, false));
        EXPECT_EQ("result " + std::to_string(c.result) + "\n", quvtest::pythonDump(path).substr(0, 9));
    }
}

}  // namespace

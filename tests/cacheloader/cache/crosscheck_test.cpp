// Files written by the second writer (quvfile.py) load with the values it
// meant; files our writer writes read back, through the second reader and
// through ours, as the frame that was written.
#include <gtest/gtest.h>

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

}  // namespace

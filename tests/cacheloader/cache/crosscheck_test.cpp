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

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The fixtures, written once for the whole program.
class Fixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new testsupport::TempRoot;
        testsupport::CommandOutput out = testsupport::runCommand(
            "python3 " + testsupport::shellQuote(quvtest::quvfileScript()) + " fixtures " +
                testsupport::shellQuote(folder->path()),
            true);
        ASSERT_EQ(0, out.status) << out.text;
        std::istringstream lines(out.text);
        std::string name, kind;
        while (lines >> name >> kind)
            names.push_back(name);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
        names.clear();
    }
    static std::string file(const std::string& name, const char* extension) {
        return folder->path() + "/" + name + extension;
    }

    static testsupport::TempRoot* folder;
    static std::vector<std::string> names;
};

testsupport::TempRoot* Fixtures::folder = nullptr;
std::vector<std::string> Fixtures::names;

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

TEST_F(Fixtures, SecondWritersFilesLoadWithTheValuesItMeant) {
    ASSERT_GE(names.size(), 9u);
    for (const std::string& name : names) {
        testsupport::LogCapture log;
        DravoniFrameData frame;
        ASSERT_EQ(0, frame.LoadFile(file(name, ".quv").c_str(), "", 0.0, -1, true, false)) << name;
        EXPECT_EQ(readText(file(name, ".dump")), quvtest::dumpFrame(frame)) << name;
    }
}

TEST_F(Fixtures, OurFilesReadBackThroughBothReadersAsTheFrameWritten) {
    for (const std::string& name : names) {
        DravoniFrameData frame;
        ASSERT_EQ(0, frame.LoadFile(file(name, ".quv").c_str(), "", 0.0, -1, true, false)) << name;
        const std::string written = folder->path() + "/written_" + name + ".quv";
        ASSERT_EQ(0, frame.WriteCacheFile(written.c_str(), frame.channelMask)) << name;
        DravoniFrameData reread;
        ASSERT_EQ(0, reread.LoadFile(written.c_str(), "", 0.0, -1, true, false)) << name;
        const std::string ours = quvtest::dumpFrame(reread);
        EXPECT_EQ("result 0\n" + ours, quvtest::pythonDump(written)) << name;
        EXPECT_EQ(withoutDerived(quvtest::dumpFrame(frame)), withoutDerived(ours)) << name;
    }
}

}  // namespace

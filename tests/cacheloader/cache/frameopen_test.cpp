// Opening frames through the exports: paths of a module's format that name
// no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/quvloader.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/cacheloader/pipewait.h"
#include "tests/support/temproot.h"

namespace {

class ModuleFrames : public ::testing::Test {
protected:
    void SetUp() override {
        CacheIO::FreeModules();
        ASSERT_EQ(3, CacheIO::LoadModules(3, QUV_MODULE_DIR, "synth", 0));
    }
    void TearDown() override { CacheIO::FreeModules(); }

    testsupport::TempRoot folder;
};

// A pipe named like a file of a module's format never reaches the module,
// which would wait for something to write to it: every export that would
// hand it over refuses it at once, and so does a sequence that holds one.
TEST_F(ModuleFrames, APipeNamedLikeAModulesFileIsNeverHandedToIt) {
    for (const char* extension : {"vdb", "f3d"}) {
        SCOPED_TRACE(extension);
        const std::string pipe = folder.file(std::string("pipe.") + extension);
        const std::string sequence = folder.file(std::string("seq_####.") + extension);
        const std::string inSequence = folder.file(std::string("seq_0001.") + extension);
        ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
        ASSERT_EQ(0, mkfifo(inSequence.c_str(), 0600));
        char buffer[64] = "x";
        int flag = -1;
        const struct {
            const char* what;
            const std::string& pipe;
            std::function<bool()> refused;
        } calls[] = {
            {"newIQuv", pipe, [&] { return newIQuv(pipe.c_str()) == nullptr; }},
            {"newIQuvWithChannelsMapping", pipe,
             [&] { return newIQuvWithChannelsMapping(pipe.c_str(), "2,density;") == nullptr; }},
            {"a header", pipe,
             [&] { return newIQuvWithChannelsMappingMaxVox(pipe.c_str(), "2,density;", -1, true) == nullptr; }},
            {"quvGenerateDefaultChannelMappings", pipe,
             [&] {
                 return quvGenerateDefaultChannelMappings(buffer, sizeof buffer, pipe.c_str()) == 1 &&
                        buffer[0] == '\0';
             }},
            {"quvGet3rdPartyChannelName", pipe,
             [&] { return quvGet3rdPartyChannelName(buffer, sizeof buffer, &flag, pipe.c_str(), 0) == -1; }},
            {"a sequence's default mapping", inSequence,
             [&] {
                 return quvGenerateDefaultChannelMappings(buffer, sizeof buffer, sequence.c_str()) == 1 &&
                        buffer[0] == '\0';
             }},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.what);
            testsupport::LogCapture log;
            bool refused = false;
            EXPECT_FALSE(quvtest::waitsForPipeWriter(call.pipe, [&] { refused = call.refused(); }));
            EXPECT_TRUE(refused);
        }
    }
}

}  // namespace

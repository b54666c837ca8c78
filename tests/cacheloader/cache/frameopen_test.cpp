// Opening frames through the exports while their files change under the
// reader, and paths of a module's format that name no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/quvloader.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/cacheloader/hostpool.h"
#include "tests/cacheloader/pipewait.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/temproot.h"

namespace {

using quvtest::FixtureFiles;

// A host's thread manager that runs a step of the test, once, when the
// library first starts a worker on it: in the middle of reading a frame
// whose particle box is computed while it is read.
class PoolWithAStep : public testsupport::HostPool {
public:
    explicit PoolWithAStep(std::function<void()> step) : step(std::move(step)) {}
    int startThread(OrvoUtils::ThreadProcedure* procedure, void* data) override {
        if (step) {
            step();
            step = nullptr;
        }
        return HostPool::startThread(procedure, data);
    }

private:
    std::function<void()> step;
};

// The frame number a frame's file gave it, for telling two files apart.
int frameNumberOf(IQuv* frame) { return frame ? static_cast<DravoniFrameData*>(frame)->frameNumber : -999; }

// A file replaced by a new one while a host reads it: the frame is of the
// file the path names afterwards, and later opens of the path share that
// frame, never one of the file that is gone. (The file read first, of the
// older generation, has its particle box computed while it is read.)
TEST(FrameOpen, AFileReplacedWhileItIsReadGivesTheNewFile) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    const std::string next = folder.file("next.quv");
    quvtest::writeFile(path, quvtest::readFile(FixtureFiles::get().path("trailerless")));
    quvtest::writeFile(next, quvtest::readFile(FixtureFiles::get().path("grid_v5")));
    PoolWithAStep pool([&] { ASSERT_EQ(0, std::rename(next.c_str(), path.c_str())); });
    ASSERT_TRUE(DVNUtils::pushThreadManager(&pool));
    testsupport::LogCapture log;
    IQuv* first = newIQuv(path.c_str());
    IQuv* again = newIQuv(path.c_str());
    DVNUtils::popThreadManager();
    ASSERT_FALSE(platform::fileInfo(next.c_str()).exists) << "the file was not replaced";
    EXPECT_EQ(17, frameNumberOf(first));
    EXPECT_EQ(17, frameNumberOf(again));
    EXPECT_EQ(first, again);
    EXPECT_NE(std::string::npos, log.text().find(path + " changed while it was read: read again\n")) << log.text();
    deleteIQuv(again);
    deleteIQuv(first);
}

class ModuleFrames : public ::testing::Test {
protected:
    void SetUp() override {
        CacheIO::FreeModules();
        ASSERT_EQ(3, CacheIO::LoadModules(3, QUV_MODULE_DIR, "synth", 0));
    }
    void TearDown() override { CacheIO::FreeModules(); }

    testsupport::TempRoot folder;
};

// The same through a module: the file is replaced once the module has read
// it, before the import returns.
TEST_F(ModuleFrames, AFileReplacedWhileTheModuleReadsItGivesTheNewFile) {
    const std::string path = folder.file("frame.f3d");
    const std::string next = folder.file("next.f3d");
    std::ofstream(path) << "dims 2 2 1\ngrid density 0 5\nreplaced-by " << next << "\n";
    std::ofstream(next) << "dims 2 2 1\ngrid density 0 50\n";
    IQuv* first = newIQuv(path.c_str());
    IQuv* again = newIQuv(path.c_str());
    ASSERT_FALSE(platform::fileInfo(next.c_str()).exists) << "the file was not replaced";
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first, again);
    ASSERT_NE(nullptr, again->getChannel(2));
    EXPECT_EQ(51.0f, again->getChannel(2)[1]);
    deleteIQuv(again);
    deleteIQuv(first);
}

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

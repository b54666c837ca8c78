// Finding, loading and binding the run-time import modules, with the test
// modules that fail on demand, and the grids they report for the default
// mappings.
#include "cacheloader/cache/modules.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/quvloader.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/temproot.h"

namespace {

const int bothModules = CacheIO::ModuleField3D | CacheIO::ModuleOpenVDB;

// Each test starts and ends without modules.
class Modules : public ::testing::Test {
protected:
    void SetUp() override { CacheIO::FreeModules(); }
    void TearDown() override { CacheIO::FreeModules(); }

    // Every test loads from QUV_MODULE_DIR, and the suffix picks which test build of each module
    // is used. LoadModules returns only the bits of the modules that ended up usable. StoredValue
    // reads back its last argument, so these loads store 5.
    static int load(const char* suffix) { return CacheIO::LoadModules(bothModules, QUV_MODULE_DIR, suffix, 5); }
};

// The folder list is split at ';' and searched in order, and drive paths are placed under the temp
// root. Once E:\a also holds the file it wins over F:\b. A '/' is added only when the folder has
// no trailing separator.
TEST(ModuleFiles, SearchFoldersSuffixAndSystemSearch) {
    testsupport::TempRoot root;
    char buffer[CacheIO::moduleFileBufferSize];
    // Folders of drive letters live under the system root.
    EXPECT_FALSE(CacheIO::FindModuleFile(buffer, "field3dio", "E:\\a;F:\\b\\", "7"));
    // A miss with folders and a suffix returns false and leaves the buffer as the empty string.
    EXPECT_STREQ("", buffer);
    ASSERT_EQ(0, platform::makeFolder("F:\\b"));
    std::ofstream(root.root() + "/drive_f/b/field3dio_7.so") << "x";
    EXPECT_TRUE(CacheIO::FindModuleFile(buffer, "field3dio", "E:\\a;F:\\b\\", "7"));
    EXPECT_STREQ("F:\\b\\field3dio_7.so", buffer);
    ASSERT_EQ(0, platform::makeFolder("E:\\a"));
    std::ofstream(root.root() + "/drive_e/a/field3dio_7.so") << "x";
    EXPECT_TRUE(CacheIO::FindModuleFile(buffer, "field3dio", "E:\\a;F:\\b\\", "7"));
    EXPECT_STREQ("E:\\a/field3dio_7.so", buffer);

    // With no folder list the bare file name is returned for the system search. With folders but a
    // null or empty suffix, an unfound file also falls back to the bare name, and no "_suffix" is
    // added.
    EXPECT_TRUE(CacheIO::FindModuleFile(buffer, "field3dio", nullptr, "7"));
    EXPECT_STREQ("field3dio_7.so", buffer);
    EXPECT_TRUE(CacheIO::FindModuleFile(buffer, "openvdbio", "E:\\a", nullptr));
    EXPECT_STREQ("openvdbio.so", buffer);
    EXPECT_TRUE(CacheIO::FindModuleFile(buffer, "openvdbio", "E:\\a", ""));
    EXPECT_STREQ("openvdbio.so", buffer);

    // A folder name longer than the buffer is cut, not overrun.
    const std::string longFolder(3000, 'd');
    // Here the cut path finds no file, so the call reports false.
    EXPECT_FALSE(CacheIO::FindModuleFile(buffer, "field3dio", longFolder.c_str(), "7"));
}

TEST_F(Modules, GoodModulesAreUsableAndKeepTheirBits) {
    EXPECT_EQ(bothModules, load("synth"));
    // StoredValue is the last argument given to LoadModules.
    EXPECT_EQ(5, CacheIO::StoredValue());
    ASSERT_NE(nullptr, CacheIO::ModuleUse(CacheIO::ModuleField3D).entry());
    {
        // ModuleUse is scoped, and entry() gives the loaded module's table or null. The inner
        // block ends this use before the reload below.
        const CacheIO::ModuleUse openvdb(CacheIO::ModuleOpenVDB);
        ASSERT_NE(nullptr, openvdb.entry());
        EXPECT_NE(nullptr, openvdb.entry()->ExportFrame);
    }
    // Loaded modules are not searched for again.
    EXPECT_EQ(bothModules, CacheIO::LoadModules(bothModules, "/nowhere", "other", 6));
    // The stored value is still replaced even though no search happens.
    EXPECT_EQ(6, CacheIO::StoredValue());
    // Asking again for a loaded module succeeds even with null folder and suffix.
    EXPECT_TRUE(CacheIO::LoadModule(CacheIO::ModuleField3D, nullptr, nullptr));
    CacheIO::FreeModules();

    // Only the modules asked for; one that is not found leaves its bit out.
    EXPECT_EQ(CacheIO::ModuleOpenVDB, CacheIO::LoadModules(CacheIO::ModuleOpenVDB, QUV_MODULE_DIR, "synth", 0));
    // OpenVDB is still loaded from the line before. Field3D's "nothere" file is not found, so only
    // the OpenVDB bit comes back.
    EXPECT_EQ(CacheIO::ModuleOpenVDB, load("nothere"));
}

TEST_F(Modules, FailedModulesAreReportedUnusable) {
    // Each suffix selects a Field3D build that fails at a different step. The logged line names
    // the file and the reason.
    const struct {
        const char* suffix;
        const char* logged;
    } cases[] = {
        {"entry", "field3dio_entry.so is not usable: entry point GetAvailableChannels is missing\n"},
        {"start", "field3dio_start.so is not usable: Initialize returned 1\n"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        // The OpenVDB module beside it is used all the same.
        EXPECT_EQ(CacheIO::ModuleOpenVDB, load(c.suffix)) << c.suffix;
        EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
        // Never retried, never reported usable later.
        EXPECT_EQ(CacheIO::ModuleOpenVDB, load(c.suffix));
        EXPECT_EQ(CacheIO::ModuleOpenVDB, CacheIO::UsableModules());
        EXPECT_EQ(nullptr, CacheIO::ModuleUse(CacheIO::ModuleField3D).entry());
        CacheIO::FreeModules();
    }
}

TEST_F(Modules, ThreadManagerHandOver) {
    OrvoUtils::ThreadManager* manager = createDefaultThreadManager();
    ASSERT_NE(nullptr, manager);
    {
        testsupport::LogCapture log;
        // No OpenVDB module exists for the "manager" suffix, so only Field3D loads.
        EXPECT_EQ(CacheIO::ModuleField3D, load("manager"));
        // SetModulesThreadManager returns how many modules accepted the manager. A module that
        // refuses is logged and dropped from the usable set.
        EXPECT_EQ(0, CacheIO::SetModulesThreadManager(manager));
        EXPECT_NE(std::string::npos,
                  log.text().find("field3dio is not usable: SetThreadManager returned 1\n"))
            << log.text();
        EXPECT_EQ(0, CacheIO::UsableModules());
        CacheIO::FreeModules();

        // The one that takes it goes on without the one that refused.
        ASSERT_TRUE(CacheIO::LoadModule(CacheIO::ModuleField3D, QUV_MODULE_DIR, "manager"));
        ASSERT_TRUE(CacheIO::LoadModule(CacheIO::ModuleOpenVDB, QUV_MODULE_DIR, "synth"));
        // Field3D refuses and OpenVDB accepts, so the count is 1 and only OpenVDB stays usable.
        EXPECT_EQ(1, CacheIO::SetModulesThreadManager(manager));
        EXPECT_EQ(CacheIO::ModuleOpenVDB, CacheIO::UsableModules());
        CacheIO::ReleaseModulesThreadManager();
    }
    CacheIO::FreeModules();

    EXPECT_EQ(bothModules, load("synth"));
    // Opening the synth Field3D module by path gives the test its SynthHeldManager export. held()
    // must see the manager set through CacheIO and lose it after the release.
    void* module = platform::loadModule(QUV_MODULE_DIR "/field3dio_synth.so");
    ASSERT_NE(nullptr, module);
    auto held = reinterpret_cast<OrvoUtils::ThreadManager* (*)()>(platform::moduleSymbol(module, "SynthHeldManager"));
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(1, CacheIO::SetModulesThreadManager(manager));
    EXPECT_EQ(manager, held());
    CacheIO::ReleaseModulesThreadManager();
    EXPECT_EQ(nullptr, held());
    platform::freeModule(module);
    // The manager is destroyed only after it has been released and the extra module handle freed.
    destroyDefaultThreadManager(manager);
}

// Grids that the synthetic module reports for the default mappings.
class ModuleGrids : public Modules {
protected:
    void SetUp() override {
        // The base SetUp frees the modules first, and an ASSERT failure here stops the test before
        // its body.
        Modules::SetUp();
        ASSERT_EQ(bothModules, load("synth"));
    }
    // Writes the given text into the temp folder and returns the file's full path.
    std::string write(const std::string& name, const std::string& content) {
        std::ofstream(folder.file(name)) << content;
        return folder.file(name);
    }
    testsupport::TempRoot folder;
};

TEST_F(ModuleGrids, DefaultMappingOfFilesAndSequences) {
    // In the synthetic module's format, each "grid" line gives a name and two numbers. The first
    // number comes back as the flag from quvGet3rdPartyChannelName.
    const std::string one = write("one.f3d", "grid v_mac(x) 1 0\ngrid fog 0 0\ngrid Smoke 0 0\n");
    // fog is listed as a grid but gets no mapping entry.
    EXPECT_STREQ("4,v_mac(x);2,Smoke;", CacheIO::GenerateDefaultMappings(one.c_str()).CStr());
    char buffer[64];
    // The C entry point writes the same string into the caller's buffer and returns 1.
    EXPECT_EQ(1, quvGenerateDefaultChannelMappings(buffer, sizeof buffer, one.c_str()));
    EXPECT_STREQ("4,v_mac(x);2,Smoke;", buffer);
    int flag = -1;
    EXPECT_EQ(1, quvGet3rdPartyChannelName(buffer, sizeof buffer, &flag, one.c_str(), 0));
    EXPECT_STREQ("v_mac(x)", buffer);
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, quvGet3rdPartyChannelName(buffer, sizeof buffer, &flag, one.c_str(), 1));
    EXPECT_STREQ("fog", buffer);
    EXPECT_EQ(0, flag);
    // Only indexes 0 to 2 exist for three grids, so index 3 returns -1.
    EXPECT_EQ(-1, quvGet3rdPartyChannelName(buffer, sizeof buffer, &flag, one.c_str(), 3));

    // The per-file step needs the lower-case extension.
    const std::string upper = write("UP.F3D", "grid density 0 0\n");
    EXPECT_STREQ("", CacheIO::GenerateDefaultMappings(upper.c_str()).CStr());
    // A grid that cannot stand in for density maps nothing.
    EXPECT_STREQ("", CacheIO::GenerateDefaultMappings(write("lvl.f3d", "grid surface 1 0\n").c_str()).CStr());
    // A module that throws while listing reports nothing and stops nothing.
    EXPECT_STREQ("", CacheIO::GenerateDefaultMappings(write("bad.f3d", "grid density 0 0\nthrow\n").c_str()).CStr());

    // "####" matches four digits, so s_02.f3d is not part of the sequence and its grid never
    // appears. Grids from the frames are merged in the order first seen.
    write("s_0001.f3d", "grid fuel 1 0\ngrid temperature 1 0\n");
    write("s_0002.f3d", "grid temperature 1 0\ngrid density 0 0\n");
    write("s_02.f3d", "grid ignored 0 0\n");
    EXPECT_STREQ("10,fuel;1,temperature;2,density;",
                 CacheIO::GenerateDefaultMappings(folder.file("s_####.f3d").c_str()).CStr());
    // An upper-case extension in the pattern still returns 1, but with an empty mapping.
    EXPECT_EQ(1, quvGenerateDefaultChannelMappings(buffer, sizeof buffer, folder.file("s_####.F3D").c_str()));
    EXPECT_STREQ("", buffer);
}

// Hosts set the library up from whichever thread starts first, and open
// frames of a module's format on others meanwhile (run under
// ThreadSanitizer). The folder offers field3dio only.
TEST_F(Modules, SetUpFromSeveralThreadsWhileFramesOfTheModuleOpen) {
    testsupport::TempRoot folder;
    // The link names the synth module field3dio_t.so, so the suffix "t" finds only a Field3D
    // module.
    ASSERT_EQ(0, symlink(QUV_MODULE_DIR "/field3dio_synth.so", folder.file("field3dio_t.so").c_str()));
    const std::string path = folder.file("frame.f3d");
    std::ofstream(path) << "dims 2 2 1\ngrid density 0 5\n";
    OrvoUtils::ThreadManager* manager = createDefaultThreadManager();
    ASSERT_NE(nullptr, manager);
    const int rounds = 200;
    std::atomic<int> failures{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    // Thread 0 initialises without a manager and never finalises. Thread 1 passes the manager and
    // finalises every round. Every initialisation must still report Field3D usable.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                const int usable = t == 0 ? initalizeQuvaLoader(folder.path().c_str(), "t", round)
                                          : initalizeQuvaLoader(folder.path().c_str(), "t", round, manager);
                if (usable != CacheIO::ModuleField3D)
                    failures.fetch_add(1);
                if (t == 1)
                    finalizeQuvaLoader();
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            char mapping[64];
            for (int round = 0; round < rounds; ++round) {
                // Null until the module is loaded; its values once it is.
                if (IQuv* frame = newIQuv(path.c_str())) {
                    const float* density = frame->getChannel(2);
                    if (!density || density[3] != 8.0f)
                        failures.fetch_add(1);
                    opened.fetch_add(1);
                    deleteIQuv(frame);
                }
                if (quvGenerateDefaultChannelMappings(mapping, sizeof mapping, path.c_str()) != 1)
                    failures.fetch_add(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    // After the join, thread 0's setup still stands, and one more initialisation on this thread
    // must find Field3D.
    EXPECT_EQ(CacheIO::ModuleField3D, initalizeQuvaLoader(folder.path().c_str(), "t", 0));
    IQuv* frame = newIQuv(path.c_str());
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(7.0f, frame->getChannel(2)[2]);
    deleteIQuv(frame);
    // Every manager pushed by thread 1 must have been popped by its finalise before the manager is
    // destroyed.
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    destroyDefaultThreadManager(manager);
}

}  // namespace

// The exported set-up of the library with real run-time modules: the host's
// thread manager goes to the modules and onto the library's stack, and is
// taken back at once when a module refuses it.
#include <gtest/gtest.h>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/quvloader.h"
#include "tests/cacheloader/foundation/logcapture.h"

namespace {

class LoaderExports : public ::testing::Test {
protected:
    void SetUp() override { CacheIO::FreeModules(); }
    void TearDown() override { CacheIO::FreeModules(); }
};

TEST_F(LoaderExports, HandsTheManagerOverAndTakesItBackWhenRefused) {
    testsupport::LogCapture log;
    OrvoUtils::ThreadManager* manager = createDefaultThreadManager();
    ASSERT_NE(nullptr, manager);

    const int both = CacheIO::ModuleField3D | CacheIO::ModuleOpenVDB;
    EXPECT_EQ(both, initalizeQuvaLoader(QUV_MODULE_DIR, "synth", 3, manager));
    EXPECT_EQ(1, DVNUtils::threadManagerStackDepth());
    EXPECT_EQ(manager, DVNUtils::currentThreadManager());
    finalizeQuvaLoader();
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    EXPECT_EQ(both, initalizeQuvaLoader(QUV_MODULE_DIR, "synth", 3, nullptr));
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    CacheIO::FreeModules();

    // One module refuses and is set aside; the other keeps the manager, and
    // only its bit is reported.
    ASSERT_TRUE(CacheIO::LoadModule(CacheIO::ModuleField3D, QUV_MODULE_DIR, "manager"));
    EXPECT_EQ(CacheIO::ModuleOpenVDB, initalizeQuvaLoader(QUV_MODULE_DIR, "synth", 3, manager));
    EXPECT_EQ(1, DVNUtils::threadManagerStackDepth());
    finalizeQuvaLoader();
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    CacheIO::FreeModules();

    // The only module refuses: 0, and the manager is neither on the stack
    // nor with any module, so that the host may free it.
    EXPECT_EQ(0, initalizeQuvaLoader(QUV_MODULE_DIR, "manager", 3, manager));
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    finalizeQuvaLoader();
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    destroyDefaultThreadManager(manager);
}

}  // namespace

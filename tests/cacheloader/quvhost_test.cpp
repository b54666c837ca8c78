// A host application's view of the library: it loads the built library with
// dlopen, uses it through the public header only, unloads it and loads it
// again. The probe module (the library's objects with a few test entry
// points) lets it hand over its own thread manager and run job sets.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cacheloader/quvloader.h"
#include "tests/cacheloader/hostpool.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/command.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

namespace {

using testsupport::HostPool;

bool isLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

class Library {
public:
    explicit Library(const char* path) : path(path), handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(nullptr, handle) << dlerror();
    }
    ~Library() { unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename F>
    F symbol(const char* name) {
        void* address = handle ? dlsym(handle, name) : nullptr;
        EXPECT_NE(nullptr, address) << name;
        return reinterpret_cast<F>(address);
    }
    // True when the library is really gone from the process afterwards.
    bool unload() {
        if (handle)
            dlclose(handle);
        handle = nullptr;
        return !isLoaded(path);
    }

private:
    const char* path;
    void* handle;
};

// The exports as a host binds them: by their C++ signatures.
using CreateManager = OrvoUtils::ThreadManager* (*)();
using DestroyManager = void (*)(OrvoUtils::ThreadManager*);
const char createName[] = "_Z26createDefaultThreadManagerv";
const char destroyName[] = "_Z27destroyDefaultThreadManagerPN9OrvoUtils13ThreadManagerE";

class Parts : public OrvoUtils::MultiThreaded {
public:
    void run(std::atomic<int>*, std::atomic<int>* progress, int threadIndex, int threadCount) override {
        parts.fetch_add(1);
        indexSum.fetch_add(threadIndex);
        counts.store(threadCount);
        progress->fetch_add(1);
    }
    std::atomic<int> parts{0};
    std::atomic<int> indexSum{0};
    std::atomic<int> counts{0};
};

TEST(QuvHost, LoadsUsesTheLibrarysThreadManagerAndUnloads) {
    for (int load = 0; load < 3; ++load) {
        Library library(QUVLOADER_PATH);
        auto create = library.symbol<CreateManager>(createName);
        auto destroy = library.symbol<DestroyManager>(destroyName);
        ASSERT_TRUE(create && destroy);
        OrvoUtils::ThreadManager* manager = create();
        ASSERT_NE(nullptr, manager);
        Parts job;
        EXPECT_EQ(0, manager->run(8, &job, nullptr, false));
        EXPECT_EQ(8, job.parts.load());
        EXPECT_EQ(28, job.indexSum.load());
        EXPECT_EQ(8, job.counts.load());
        EXPECT_EQ(-1, manager->getCurrentThreadIndex());
        HostPool foreign;
        destroy(&foreign);  // not the library's: ignored
        destroy(nullptr);
        destroy(manager);
        EXPECT_TRUE(library.unload()) << "load " << load;
    }
}

TEST(QuvHost, ExportsOnlyWhatThePublicHeaderDeclares) {
    testsupport::CommandOutput symbols =
        testsupport::runCommand("nm -D --defined-only " + testsupport::shellQuote(QUVLOADER_PATH), false);
    ASSERT_EQ(0, symbols.status);
    std::set<std::string> names;
    for (size_t at = 0; at < symbols.text.size();) {
        size_t end = symbols.text.find('\n', at);
        std::string line = symbols.text.substr(at, end - at);
        names.insert(line.substr(line.rfind(' ') + 1));
        at = end == std::string::npos ? end : end + 1;
    }
    // The fifteen exports, by their signatures.
    const std::set<std::string> exports = {
        "_Z28DravoniFDSDKGetVersionNumberv",
        "_Z31quvComposeChannelMappingsStringPciPiPKPKci",
        "_Z33quvDecomposeChannelMappingsStringPiPciPKci",
        "_Z33quvGenerateDefaultChannelMappingsPciPKc",
        "_Z25quvGet3rdPartyChannelNamePciPiPKci",
        createName,
        "_Z10deleteIQuvP4IQuv",
        destroyName,
        "_Z18finalizeQuvaLoaderv",
        "_Z19initalizeQuvaLoaderPKcS0_i",
        "_Z19initalizeQuvaLoaderPKcS0_iPN9OrvoUtils13ThreadManagerE",
        "_Z7newIQuvPKc",
        "_Z13newIQuvMaxVoxPKclb",
        "_Z26newIQuvWithChannelsMappingPKcS0_",
        "_Z32newIQuvWithChannelsMappingMaxVoxPKcS0_lb",
    };
    EXPECT_EQ(exports, names);
    // A unique symbol would keep the library mapped after dlclose.
    testsupport::CommandOutput table =
        testsupport::runCommand("readelf -Ws " + testsupport::shellQuote(QUVLOADER_PATH), false);
    ASSERT_EQ(0, table.status);
    EXPECT_EQ(std::string::npos, table.text.find("UNIQUE"));
}

TEST(QuvHost, RunsJobSetsOnTheHostsThreadManagerAndStartsCleanWhenLoadedAgain) {
    HostPool host;
    {
        testsupport::ScopedEnv threads("ORVO_NUM_THREADS", "3");
        testsupport::ScopedEnv affinity("ORVO_USE_THREAD_AFFINITY", "0");
        Library probe(QUVPROBE_PATH);
        auto loads = probe.symbol<int (*)()>("probeLoads");
        auto handOver = probe.symbol<int (*)(OrvoUtils::ThreadManager*)>("probeHandOver");
        auto release = probe.symbol<void (*)()>("probeRelease");
        auto depth = probe.symbol<int (*)()>("probeStackDepth");
        auto defaultCount = probe.symbol<int (*)()>("probeDefaultThreadCount");
        auto count = probe.symbol<long long (*)(long long, int, int, int*)>("probeCount");
        auto keep = probe.symbol<long long (*)(long long, int)>("probeKeep");
        ASSERT_TRUE(loads && handOver && release && depth && defaultCount && count && keep);
        EXPECT_EQ(1, loads());
        EXPECT_EQ(3, defaultCount());
        // Both variables are read while the library loads, and only then.
        testsupport::ScopedEnv affinityLater("ORVO_USE_THREAD_AFFINITY", "1");
        EXPECT_EQ(0, probe.symbol<int (*)()>("probeAffinityAtLoad")());

        ASSERT_EQ(1, handOver(&host));
        int started = 0;
        for (int workers : {1, 2, 8, 32}) {
            int jobs = 0;
            EXPECT_EQ(3 * 100003LL, count(100003, workers, 3, &jobs)) << workers;
            EXPECT_EQ(workers, jobs);
            started += workers;
            EXPECT_EQ(started, host.started.load());
        }
        EXPECT_EQ(4, host.lowPriorityCalls.load());
        int jobs = 0;
        EXPECT_EQ(2 * 5000LL, count(5000, -1, 2, &jobs));
        EXPECT_EQ(3, jobs);  // the default count, read while loading

        // A set kept across calls holds workers of the host's manager until
        // the host lets the manager go. The workers of the calls before have
        // done their share but may not have left the host's wrapper yet.
        EXPECT_TRUE(host.waitIdle());
        EXPECT_EQ(7000, keep(7000, 4));
        EXPECT_EQ(4, host.running.load());
        release();
        EXPECT_EQ(0, depth());
        EXPECT_TRUE(host.waitIdle());
        const int before = host.started.load();
        EXPECT_EQ(7000, keep(7000, 4));  // on the calling thread now
        EXPECT_EQ(before, host.started.load());
        EXPECT_EQ(5000, count(5000, 8, 1, &jobs));
        EXPECT_EQ(1, jobs);
        keep(0, 0);

        // Handed over and never let go: the library frees its stack itself.
        ASSERT_EQ(1, handOver(&host));
        EXPECT_EQ(1, depth());
        EXPECT_TRUE(probe.unload());
    }
    testsupport::ScopedEnv threads("ORVO_NUM_THREADS", "5");
    Library probe(QUVPROBE_PATH);
    EXPECT_EQ(1, probe.symbol<int (*)()>("probeLoads")());
    EXPECT_EQ(0, probe.symbol<int (*)()>("probeStackDepth")());
    EXPECT_EQ(1, probe.symbol<int (*)()>("probeHasDefaultManager")());
    EXPECT_EQ(5, probe.symbol<int (*)()>("probeDefaultThreadCount")());
    EXPECT_EQ(1, probe.symbol<int (*)()>("probeAffinityAtLoad")());
    EXPECT_TRUE(probe.unload());
    EXPECT_TRUE(host.waitIdle());
}

using NewFrame = IQuv* (*)(const char*);
using DeleteFrame = void (*)(IQuv*);

TEST(QuvHost, SharesFramesByCountAndReportsFramesLeftAtUnload) {
    ASSERT_EQ("", quvtest::FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    quvtest::writeFile(path, quvtest::readFile(quvtest::FixtureFiles::get().path("colour_v5")));
    ASSERT_EQ(0, platform::setModificationTime(path.c_str(), 1500000000));
    Library probe(QUVPROBE_PATH);
    auto refCount = probe.symbol<int (*)(IQuv*)>("probeFrameRefCount");
    {
        Library library(QUVLOADER_PATH);
        auto open = library.symbol<NewFrame>("_Z7newIQuvPKc");
        auto release = library.symbol<DeleteFrame>("_Z10deleteIQuvP4IQuv");
        auto version = library.symbol<unsigned (*)()>("_Z28DravoniFDSDKGetVersionNumberv");
        ASSERT_TRUE(open && release && version && refCount);
        EXPECT_EQ(200704u, version());
        IQuv* frame = open(path.c_str());
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(frame, open(path.c_str()));
        EXPECT_EQ(2, refCount(frame));
        release(frame);
        EXPECT_EQ(1, refCount(frame));
        ASSERT_EQ(0, platform::setModificationTime(path.c_str(), 1500000001));
        IQuv* newer = open(path.c_str());
        ASSERT_NE(nullptr, newer);
        EXPECT_NE(frame, newer);
        EXPECT_EQ(1, refCount(frame));
        EXPECT_EQ(1, refCount(newer));
        release(frame);
        // newer is left open: the library releases it when it unloads.
        EXPECT_TRUE(library.unload());
    }
    // The probe carries the same objects; its log shows what unloading does.
    auto setLog = probe.symbol<void (*)(const char*)>("probeSetLogPath");
    auto open = probe.symbol<NewFrame>("_Z7newIQuvPKc");
    ASSERT_TRUE(setLog && open);
    const std::string log = folder.file("library.log");
    setLog(log.c_str());
    ASSERT_NE(nullptr, open(path.c_str()));
    EXPECT_TRUE(probe.unload());
    const std::string text = quvtest::readFile(log);
    EXPECT_NE(std::string::npos, text.find("DravoniFrameData refCount++ ")) << text;
    EXPECT_NE(std::string::npos, text.find(" 1, " + path + "\n")) << text;
    EXPECT_EQ(text.size() - 40, text.find("Dravoni cache file not released 0 ref:1\n")) << text;
}

// Hosts open frames of a module's format on many threads without pause;
// set-up and shutdown, called meanwhile, wait only for the uses already
// under way: a use that begins while such a call waits comes after it. The
// synthetic field3dio holds one use in the module until the test opens and
// closes a pipe; the probe tells when a call waits.
TEST(QuvHost, SetUpAndShutdownGoBeforeUsesThatBeginWhileTheyWait) {
    testsupport::TempRoot folder;
    const std::string gate = folder.file("gate");
    ASSERT_EQ(0, mkfifo(gate.c_str(), 0600));
    const std::string held = folder.file("held.f3d");
    const std::string plain = folder.file("plain.f3d");
    std::ofstream(held) << "dims 2 2 1\ngrid density 0 5\nwait-for " << gate << "\n";
    std::ofstream(plain) << "dims 2 2 1\ngrid density 0 5\n";
    // Only field3dio: the OpenVDB module is no part of this.
    const std::string module = folder.file("field3dio_t.so");
    ASSERT_EQ(0, symlink(QUV_MODULE_DIR "/field3dio_synth.so", module.c_str()));

    HostPool host;
    Library probe(QUVPROBE_PATH);
    auto setUp = probe.symbol<int (*)(const char*, const char*, int)>("_Z19initalizeQuvaLoaderPKcS0_i");
    auto setUpWith = probe.symbol<int (*)(const char*, const char*, int, OrvoUtils::ThreadManager*)>(
        "_Z19initalizeQuvaLoaderPKcS0_iPN9OrvoUtils13ThreadManagerE");
    auto shutDown = probe.symbol<void (*)()>("_Z18finalizeQuvaLoaderv");
    auto open = probe.symbol<IQuv* (*)(const char*, const char*)>("_Z26newIQuvWithChannelsMappingPKcS0_");
    auto release = probe.symbol<DeleteFrame>("_Z10deleteIQuvP4IQuv");
    auto waiting = probe.symbol<int (*)(int)>("probeModuleCallsWaiting");
    auto stored = probe.symbol<int (*)()>("probeStoredValue");
    ASSERT_TRUE(setUp && setUpWith && shutDown && open && release && waiting && stored);
    ASSERT_EQ(1, setUpWith(folder.path().c_str(), "t", 1, &host));
    void* synth = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, synth);
    auto heldManager = reinterpret_cast<OrvoUtils::ThreadManager* (*)()>(dlsym(synth, "SynthHeldManager"));
    ASSERT_NE(nullptr, heldManager);
    ASSERT_EQ(&host, heldManager());

    const struct {
        const char* call;
        std::function<void()> run;
        std::function<bool()> done;  // what the call changes, as a use sees it
    } cases[] = {
        {"set-up", [&] { setUp(folder.path().c_str(), "t", 2); }, [&] { return stored() == 2; }},
        {"shutdown", [&] { shutDown(); }, [&] { return heldManager() == nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        IQuv* first = nullptr;
        std::thread under([&] { first = open(held.c_str(), "2,density;"); });
        // Returns once the module has opened the pipe: that use is under way.
        const int pipeEnd = ::open(gate.c_str(), O_WRONLY);
        EXPECT_GE(pipeEnd, 0);
        std::thread call(c.run);
        while (waiting(1) == 0)
            std::this_thread::yield();
        bool afterTheCall = false;
        std::atomic<bool> laterDone{false};
        std::thread later([&] {
            IQuv* frame = open(plain.c_str(), "2,density;");
            afterTheCall = c.done();
            EXPECT_NE(nullptr, frame);
            release(frame);
            laterDone.store(true);
        });
        // The later use waits for the call, or (wrongly) went before it.
        while (waiting(0) == 0 && !laterDone.load())
            std::this_thread::yield();
        if (pipeEnd >= 0)
            ::close(pipeEnd);
        under.join();
        call.join();
        later.join();
        EXPECT_TRUE(afterTheCall) << "a use that began while the call waited went before it";
        EXPECT_NE(nullptr, first);
        release(first);
    }
    dlclose(synth);
}

// A file of a few hundred bytes may ask for block after block of values,
// each smaller than the memory the machine has: a host that reads them all
// gets those that the memory available holds, and the others are refused
// as the machine's memory runs short, never handing the host to the
// system's out-of-memory killer. The probe takes 100 MB as available, less
// what the library makes.
TEST(QuvHost, ManyBlocksOfAFrameAreMadeOnlyWhileTheMemoryAvailableHoldsThem) {
    testsupport::TempRoot folder;
    const testsupport::CommandOutput made = testsupport::runCommand(
        "python3 " + testsupport::shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/quvmanyblocks.py") +
            " " + testsupport::shellQuote(folder.path()),
        true);
    ASSERT_EQ(0, made.status) << made.text;
    Library probe(QUVPROBE_PATH);
    auto open = probe.symbol<NewFrame>("_Z7newIQuvPKc");
    auto release = probe.symbol<DeleteFrame>("_Z10deleteIQuvP4IQuv");
    auto setAvailable = probe.symbol<void (*)(long long)>("probeSetAvailableMemory");
    ASSERT_TRUE(open && release && setAvailable);
    const long long available = 100LL << 20;
    // Smaller blocks are weighed together, a few megabytes at a time.
    const long long unweighed = 8LL << 20;
    std::istringstream lines(made.text);
    std::string name;
    int blocks = 0;
    long long size = 0;
    int files = 0;
    while (lines >> name >> blocks >> size) {
        SCOPED_TRACE(name);
        ++files;
        setAvailable(available);
        IQuv* frame = open(folder.file(name + ".quv").c_str());
        ASSERT_NE(nullptr, frame);
        int held = 0;
        for (int c = 0; c < 32; ++c)
            if (frame->hasChannel(c) && frame->getChannel(c))
                ++held;
        for (int g = 0; g < frame->getParticleGroupsCount(); ++g) {
            float p[3] = {};
            if (frame->getParticleGroup(g)->getValue(0, 0, p) == 1 && p[2] == 2.5f)
                ++held;
        }
        EXPECT_GT(blocks * size, available);  // more than the memory has
        EXPECT_GT(held, 0);
        EXPECT_LE(held * size, available + unweighed) << held << " of " << blocks << " blocks";
        release(frame);
    }
    EXPECT_EQ(3, files);
    setAvailable(-1);
}

}  // namespace

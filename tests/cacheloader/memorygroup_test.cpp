// Threads of one host that ask for blocks or channels at once, in a memory
// control group: each block let through counts as taken until it is filled
// or freed, so that threads asking at the same moment never share the same
// room and the group's out-of-memory killer never ends the host. The host
// is quvthreads, which loads the library's probe module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cacheloader/memorygroup.h"
#include "tests/support/command.h"
#include "tests/support/temproot.h"

namespace {

using testsupport::shellQuote;

const uint64_t MiB = uint64_t(1) << 20;

std::string quvthreads(const std::string& prefix, const std::string& arguments, int* status) {
    const testsupport::CommandOutput run =
        testsupport::runCommand(prefix + shellQuote(QUVTHREADS_PATH) + " " + arguments, true);
    *status = run.status;
    return run.text;
}

// Blocks of 20 MB in a group of 64 MiB that nothing else is charged to:
// three of them fit, not four, whether they are filled yet or not. A filled
// one is charged to the group, which the fixture's files do not show: here
// only the two still unfilled count, and one more fits.
TEST(QuvMemoryGroup, ThreadsAskingAtOnceShareTheRoomLeftInTheHostsGroup) {
    std::string why;
    if (!quvtest::FixtureGroup::possible(&why))
        GTEST_SKIP() << "no mount namespace of its own for a user: " << why;
    testsupport::TempRoot temp;
    quvtest::FixtureGroup group(temp, 64 * MiB);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        int status = -1;
        const std::string out = quvthreads(group.prefix(), "blocks 20 4", &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_EQ("made 3\nafter one was filled: made 1\nafter all were freed: made 3\n", out);
    }
}

// A memory group of its own, removed at the end: of version 2 below the
// root of the machine's version 2 hierarchy, where that root already hands
// the memory controller down; else of version 1 below this process's own
// group of the version 1 hierarchy that holds the memory controller.
class RealGroup {
public:
    explicit RealGroup(uint64_t limit) {
        std::string top2, top1, root1;
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        while (std::getline(mounts, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            std::string word;
            while (fields >> word)
                f.push_back(word);
            for (size_t i = 0; i + 1 < f.size() && f.size() > 4; ++i) {
                if (f[i] == "-" && f[i + 1] == "cgroup2" && top2.empty())
                    top2 = f[4];
                if (f[i] == "-" && f[i + 1] == "cgroup" && i + 3 < f.size() && top1.empty() &&
                    ("," + f[i + 3] + ",").find(",memory,") != std::string::npos) {
                    top1 = f[4];
                    root1 = f[3];
                }
            }
        }
        std::string handed;
        std::getline(std::ifstream(top2 + "/cgroup.subtree_control"), handed);
        if (!top2.empty() && (" " + handed + " ").find(" memory ") != std::string::npos) {
            make(top2, limit, "memory.max", "memory.swap.max");
            return;
        }
        if (top1.empty()) {
            why = top2.empty() ? "no version 2 hierarchy is mounted, nor a version 1 one with the memory controller"
                               : top2 + " hands no memory controller to its groups, and no version 1 hierarchy "
                                        "has it";
            return;
        }
        // "ID:controllers:path": this process's group, as the mount shows it.
        std::ifstream groups("/proc/self/cgroup");
        std::string own;
        while (own.empty() && std::getline(groups, line)) {
            const size_t first = line.find(':'), second = line.find(':', first + 1);
            if (second != std::string::npos &&
                ("," + line.substr(first + 1, second - first - 1) + ",").find(",memory,") != std::string::npos)
                own = line.substr(second + 1);
        }
        if (root1 != "/" && own.compare(0, root1.size(), root1) == 0)
            own.erase(0, root1.size());
        if (own.empty() || own[0] != '/' || own.find("/..") != std::string::npos) {
            why = "this process's version 1 memory group is not below " + top1;
            return;
        }
        // The limit with swap is set after the limit, which it may not be
        // below.
        make(top1 + (own == "/" ? "" : own), limit, "memory.limit_in_bytes", "memory.memsw.limit_in_bytes");
    }
    ~RealGroup() {
        if (!path.empty())
            rmdir(path.c_str());
    }
    bool made(std::string* reason) const {
        *reason = why;
        return why.empty();
    }
    // What a command line is to follow to run in the group.
    std::string prefix() const {
        return "sh -c 'echo $$ > \"$1\"/cgroup.procs && shift && exec \"$@\"' sh " + shellQuote(path) + " ";
    }

private:
    // No swap, so that the limit is met as on a machine without it: the
    // swap file's limit, where there is one, is the limit itself (version
    // 1: memory and swap together) or none (version 2: swap alone).
    void make(const std::string& below, uint64_t limit, const char* limitFile, const char* swapFile) {
        path = below + "/zelan-quv-" + std::to_string(getpid());
        if (mkdir(path.c_str(), 0755) != 0) {
            why = "cannot make " + path;
            path.clear();
            return;
        }
        const std::string swap = path + "/" + swapFile;
        const bool version2 = std::string(limitFile) == "memory.max";
        if (!write(path + "/" + limitFile, std::to_string(limit)) ||
            (access(swap.c_str(), F_OK) == 0 && !write(swap, version2 ? "0" : std::to_string(limit))))
            why = "cannot set the limit of " + path;
    }
    static bool write(const std::string& file, const std::string& text) {
        std::ofstream out(file);
        out << text << std::flush;
        return static_cast<bool>(out);
    }
    std::string path;
    std::string why;
};

// Frames of a hundred bytes whose constant channels fit a group of 1 GiB
// one at a time but not together, decoded on several threads at once: the
// host lives, and no more channels are decoded than the group holds.
TEST(QuvMemoryGroup, ThreadsDecodingAtOnceInARealGroupAreNotKilled) {
    RealGroup group(1024 * MiB);
    std::string why;
    if (!group.made(&why))
        GTEST_SKIP() << why;
    testsupport::TempRoot temp;
    const std::string make = "import sys\n"
                             "sys.path.insert(0, sys.argv[1])\n"
                             "from quvmanyblocks import grid_file\n"
                             "open(sys.argv[2], 'wb').write(grid_file((500, 500, 600), 2))\n"
                             "open(sys.argv[3], 'wb').write(grid_file((500, 500, 600), 2))\n"
                             "open(sys.argv[4], 'wb').write(grid_file((500, 500, 300), 4))\n";
    quvtest::writeFile(temp.file("make.py"), make);
    const std::string two = temp.file("two.quv"), other = temp.file("other.quv"), four = temp.file("four.quv");
    ASSERT_EQ(0, testsupport::runCommand("python3 " + shellQuote(temp.file("make.py")) + " " +
                                             shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader") + " " +
                                             shellQuote(two) + " " + shellQuote(other) + " " + shellQuote(four),
                                         true)
                     .status);
    const struct Case {
        const char* what;
        std::vector<std::string> threads;
        int channels;
        int fit;
    } cases[] = {
        {"two channels of 600 MB, one per thread", {two + ":0", two + ":1"}, 2, 1},
        {"two frames of them, one per thread", {two + ":0,1", other + ":0,1"}, 4, 1},
        {"four channels of 300 MB, one per thread", {four + ":0", four + ":1", four + ":2", four + ":3"}, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string arguments = "channels";
        for (const std::string& t : c.threads)
            arguments += " " + shellQuote(t);
        int status = -1;
        const std::string out = quvthreads(group.prefix(), arguments, &status);
        // -1: killed.
        ASSERT_EQ(0, status) << out;
        int decoded = 0, refused = 0;
        std::istringstream lines(out);
        std::string asked, result;
        while (lines >> asked >> result)
            (result == "decoded" ? decoded : refused) += 1;
        EXPECT_EQ(c.channels, decoded + refused) << out;
        EXPECT_GE(decoded, 1) << out;
        EXPECT_LE(decoded, c.fit) << out;
    }
}

// A host that keeps a frame of 100 MiB asks for a channel that is just
// more than the rest of its group of 1 GiB: less than 16 MB more, or just
// more than the 924 MiB left once the host's own memory is counted. It is
// refused, and the host lives to keep what it has.
TEST(QuvMemoryGroup, AChannelJustLargerThanTheRoomLeftInARealGroupIsRefused) {
    RealGroup group(1024 * MiB);
    std::string why;
    if (!group.made(&why))
        GTEST_SKIP() << why;
    testsupport::TempRoot temp;
    // Channels of 512 x 512 x n voxels: n MiB and 16 bytes each.
    const int sides[] = {100, 923, 926, 930};
    std::string make = "import sys\n"
                       "sys.path.insert(0, sys.argv[1])\n"
                       "from quvmanyblocks import grid_file\n";
    for (int n : sides)
        make += "open(sys.argv[2] + '/" + std::to_string(n) + ".quv', 'wb').write(grid_file((512, 512, " +
                std::to_string(n) + "), 1))\n";
    quvtest::writeFile(temp.file("make.py"), make);
    ASSERT_EQ(0, testsupport::runCommand("python3 " + shellQuote(temp.file("make.py")) + " " +
                                             shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader") + " " +
                                             shellQuote(temp.path()),
                                         true)
                     .status);
    const std::string kept = temp.file("100.quv");
    for (int n : {923, 926, 930}) {
        SCOPED_TRACE(n);
        const std::string asked = temp.file(std::to_string(n) + ".quv");
        int status = -1;
        const std::string out =
            quvthreads(group.prefix(), "channels " + shellQuote(kept + ":0+" + asked + ":0"), &status);
        // -1: killed.
        ASSERT_EQ(0, status) << out;
        EXPECT_EQ(kept + ":0 decoded\n" + asked + ":0 refused\n", out);
    }
}

}  // namespace

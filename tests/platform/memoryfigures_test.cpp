// The memory available as a machine's files tell it, read from trees of
// such files: a process in a memory control group has no more than the
// group's limit leaves it, however much the machine has free, or the
// group's out-of-memory killer ends it.
#include "platform/posix/memoryfigures.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/temproot.h"

namespace {

const uint64_t MiB = uint64_t(1) << 20;
// What every tree's machine has available.
const uint64_t machineAvailable = uint64_t(20000000) * 1024;

using Files = std::vector<std::pair<const char*, std::string>>;

// A machine with 20 GB available and a root file system, then the files
// given (relative to the tree).
void writeTree(const std::string& folder, const Files& files) {
    const std::string meminfo = "MemTotal:       32000000 kB\nMemFree:         1000000 kB\n"
                                "MemAvailable:   20000000 kB\n";
    ASSERT_EQ(0, platform::writeFileBelow(folder.c_str(), "proc/meminfo", meminfo.data(), meminfo.size()));
    for (const auto& f : files) {
        std::string content = f.second;
        if (std::string(f.first) == "proc/self/mountinfo")
            content = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n" + content;
        ASSERT_EQ(0, platform::writeFileBelow(folder.c_str(), f.first, content.data(), content.size()));
    }
}

std::string n(uint64_t value) { return std::to_string(value) + "\n"; }

TEST(MemoryFigures, TheRoomLeftInTheProcesssGroupsIsPartOfTheMemoryAvailable) {
    const std::string v2Mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
    const struct Case {
        const char* what;
        Files files;
        uint64_t available;
    } cases[] = {
        {"version 2: its group, and the one above it leaves less",
         {{"proc/self/cgroup", "0::/farm.slice/job42.scope\n"},
          {"proc/self/mountinfo", v2Mount},
          {"sys/fs/cgroup/memory.current", n(9000 * MiB)},
          {"sys/fs/cgroup/farm.slice/memory.max", n(2048 * MiB)},
          {"sys/fs/cgroup/farm.slice/memory.current", n(1900 * MiB)},
          {"sys/fs/cgroup/farm.slice/memory.stat", "anon 1992294400\nactive_file 0\ninactive_file 0\n"},
          {"sys/fs/cgroup/farm.slice/job42.scope/memory.max", n(1024 * MiB)},
          {"sys/fs/cgroup/farm.slice/job42.scope/memory.current", n(768 * MiB)},
          {"sys/fs/cgroup/farm.slice/job42.scope/memory.stat", "anon 1\nactive_file 104857600\n"}},
         148 * MiB},
        // The file cache charged to it goes before the group's killer acts.
        {"version 2: its own group, with file cache",
         {{"proc/self/cgroup", "0::/farm.slice/job42.scope\n"},
          {"proc/self/mountinfo", v2Mount},
          {"sys/fs/cgroup/farm.slice/memory.max", "max\n"},
          {"sys/fs/cgroup/farm.slice/memory.current", n(1900 * MiB)},
          {"sys/fs/cgroup/farm.slice/job42.scope/memory.max", n(1024 * MiB)},
          {"sys/fs/cgroup/farm.slice/job42.scope/memory.current", n(968 * MiB)},
          {"sys/fs/cgroup/farm.slice/job42.scope/memory.stat",
           "anon 1\nactive_file 104857600\ninactive_file 209715200\nfile_mapped 7\n"}},
         356 * MiB},
        {"version 2: no group sets a limit",
         {{"proc/self/cgroup", "0::/user.slice/session-2.scope\n"},
          {"proc/self/mountinfo", v2Mount},
          {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/memory.current", n(900 * MiB)},
          {"sys/fs/cgroup/user.slice/session-2.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/session-2.scope/memory.current", n(300 * MiB)}},
         machineAvailable},
        // Version 1 keeps the memory controller in a hierarchy of its own,
        // also beside a version 2 one without it; its statistics of the
        // file cache below it are the "total_" ones.
        {"version 1 beside version 2",
         {{"proc/self/cgroup", "9:name=systemd:/\n5:cpu,cpuacct:/\n4:memory:/batch/abc\n0::/\n"},
          {"proc/self/mountinfo",
           "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
           "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
           "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
           "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", n(9000 * MiB)},
          {"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/batch/memory.usage_in_bytes", n(1000 * MiB)},
          {"sys/fs/cgroup/memory/batch/abc/memory.limit_in_bytes", n(1024 * MiB)},
          {"sys/fs/cgroup/memory/batch/abc/memory.usage_in_bytes", n(900 * MiB)},
          {"sys/fs/cgroup/memory/batch/abc/memory.stat",
           "cache 5\nactive_file 3\ninactive_file 2\ntotal_active_file 52428800\ntotal_inactive_file 52428800\n"},
          {"sys/fs/cgroup/unified/cgroup.procs", "1\n"}},
         224 * MiB},
        // A container sees its own group as the top of the hierarchy,
        // here at a mount point with a blank in its name.
        {"version 2: mounted from the container's group",
         {{"proc/self/cgroup", "0::/docker/abc/worker\n"},
          {"proc/self/mountinfo", "40 22 0:30 /docker/abc /run/cgroup\\040v2 rw - cgroup2 cgroup2 rw\n"},
          {"run/cgroup v2/memory.max", n(512 * MiB)},
          {"run/cgroup v2/memory.current", n(256 * MiB)},
          {"run/cgroup v2/worker/memory.max", "max\n"},
          {"run/cgroup v2/worker/memory.current", n(200 * MiB)}},
         256 * MiB},
        {"version 2: its group not in the mount's view",
         {{"proc/self/cgroup", "0::/../elsewhere\n"},
          {"proc/self/mountinfo", "40 22 0:30 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/memory.max", n(512 * MiB)},
          {"sys/fs/cgroup/memory.current", n(256 * MiB)}},
         machineAvailable},
        // Nothing left reads as little, not as a machine that tells
        // nothing.
        {"version 2: charged beyond its limit",
         {{"proc/self/cgroup", "0::/job\n"},
          {"proc/self/mountinfo", v2Mount},
          {"sys/fs/cgroup/job/memory.max", n(1024 * MiB)},
          {"sys/fs/cgroup/job/memory.current", n(1100 * MiB)}},
         1},
        {"no groups", {}, machineAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempRoot tree;
        writeTree(tree.path(), c.files);
        ASSERT_FALSE(HasFailure());
        const platform::MemoryFigures m = platform::posix::memoryFiguresUnder(tree.path());
        EXPECT_EQ(uint64_t(32000000) * 1024, m.totalPhysical);
        EXPECT_EQ(c.available, m.availablePhysical);
    }
}

// This machine's own figures: no more than its groups leave.
TEST(MemoryFigures, ThisMachinesFigureHeedsItsGroups) {
    const platform::MemoryFigures m = platform::memoryFigures();
    EXPECT_GT(m.availablePhysical, 0u);
    EXPECT_LE(m.availablePhysical, platform::posix::memoryGroupRoom(""));
    EXPECT_LE(m.availablePhysical, m.totalPhysical);
}

// What of a block is filled: the pages written to, counted by the block's
// own part of its first and last page; a block no longer mapped is told.
TEST(MemoryFigures, ResidentBytesAreThoseOfTheBlockWrittenTo) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = 64;
    void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    // Large pages would fill more than was written to.
    madvise(mapped, pages * page, MADV_NOHUGEPAGE);
    char* base = static_cast<char*>(mapped);
    int64_t resident = -1;
    ASSERT_TRUE(platform::residentBytes(base + 100, static_cast<int64_t>(40 * page), &resident));
    EXPECT_EQ(0, resident);
    // Pages 0 to 9 and 39; the block runs from 100 bytes into page 0 to 100
    // bytes into page 40.
    std::memset(base, 1, 10 * page);
    base[39 * page] = 1;
    ASSERT_TRUE(platform::residentBytes(base + 100, static_cast<int64_t>(40 * page), &resident));
    EXPECT_EQ(static_cast<int64_t>(11 * page - 100), resident);
    base[40 * page] = 1;
    ASSERT_TRUE(platform::residentBytes(base + 100, static_cast<int64_t>(40 * page), &resident));
    EXPECT_EQ(static_cast<int64_t>(11 * page), resident);
    ASSERT_TRUE(platform::residentBytes(base, 0, &resident));
    EXPECT_EQ(0, resident);
    // More pages than one look at them takes.
    const size_t many = 5000;
    void* large = mmap(nullptr, many * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, large);
    static_cast<char*>(large)[4500 * page] = 1;
    ASSERT_TRUE(platform::residentBytes(large, static_cast<int64_t>(many * page), &resident));
    EXPECT_GE(resident, static_cast<int64_t>(page));
    munmap(large, many * page);
    munmap(base + 32 * page, 32 * page);
    EXPECT_FALSE(platform::residentBytes(base + 100, static_cast<int64_t>(40 * page), &resident));
    munmap(base, 32 * page);
}

}  // namespace

// A memory control group for a program a test runs, told by fixture files:
// the program runs in a user and mount namespace of its own, in which its
// files of the process's group and of the mounts name a group folder of
// the test's (the same files a process reads in a real group). The
// machine's own groups are left as they are.
#pragma once

#include <cstdint>
#include <string>

#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/command.h"
#include "tests/support/temproot.h"

namespace quvtest {

class FixtureGroup {
public:
    // A version 2 group /farm/job of limit bytes, nothing charged to it.
    FixtureGroup(const testsupport::TempRoot& temp, uint64_t limit)
        : temp(temp), group(temp.file("group") + "/farm/job") {
        writeFile(temp.file("cgroup"), "0::/farm/job\n");
        writeFile(temp.file("mountinfo"), "22 1 8:1 / / rw - ext4 /dev/vda1 rw\n31 22 0:26 / " + temp.file("group") +
                                              " rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
        testsupport::runCommand("mkdir -p " + testsupport::shellQuote(group), true);
        writeFile(group + "/memory.max", std::to_string(limit) + "\n");
        charge(0);
    }

    // Whether this machine gives a user a mount namespace of its own; why
    // not, when it does not.
    static bool possible(std::string* why) {
        const testsupport::CommandOutput run = testsupport::runCommand("unshare -Urm true", true);
        *why = run.text;
        return run.status == 0;
    }

    void charge(uint64_t bytes) { writeFile(group + "/memory.current", std::to_string(bytes) + "\n"); }

    // What a command line is to follow to run in the group.
    std::string prefix() const {
        return "unshare -Urm sh -c 'mount --bind \"$1\" /proc/$$/cgroup && mount --bind \"$2\" /proc/$$/mountinfo && "
               "shift 2 && exec \"$@\"' sh " +
               testsupport::shellQuote(temp.file("cgroup")) + " " + testsupport::shellQuote(temp.file("mountinfo")) +
               " ";
    }

private:
    const testsupport::TempRoot& temp;
    const std::string group;
};

}  // namespace quvtest

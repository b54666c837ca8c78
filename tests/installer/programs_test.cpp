// Installed programs, as the real packed installer installs them: a file
// marked Executable may be run by whoever may read it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"

namespace {

using machine::differences;
using machine::joined;
using machine::Snapshot;

// Kept by design: the deferred clean-up log lives in a folder that the
// first installation makes for it.
bool keptOnPurpose(const std::string& change) {
    return change.find("drive_c/Program Files/Common Files/ZelanGroup/") != std::string::npos;
}

std::vector<std::string> unexpected(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const std::string& change : changes)
        if (!keptOnPurpose(change))
            out.push_back(change);
    return out;
}

uint32_t permissions(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777u;
}

const char* const tools = "Zelan Tools";
const std::string toolsLog = "C:\\Program Files\\Zelan Tools\\install.log";
const std::string sharedFolder = "drive_c/Program Files/Shared/";

// Programs of a version: a new one in the product's folder and three that
// replace files of the user's, which the backup keeps; a broken version
// names a file its payload lacks, after the first program.
std::string toolsDescription(int version, bool broken) {
    return machine::product(tools, version, "Tools", "",
                            std::string(R"(
  <FN Dest="[INSTALLDIR]\bin" Executable="1">bin/tool</FN>)") +
                                (broken ? R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)" : "") + R"(
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">run.sh</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">same.sh</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">setid.sh</FN>)");
}

std::string script(const std::string& name, int version) {
    return "#!/bin/sh\necho " + name + " version " + std::to_string(version) + "\n";
}

class Programs : public machine::Machine {};

}  // namespace

// A program the product installs may be run by whoever may read it: a new
// file as Linux makes a program, a file of the user's it replaces with the
// user's rights to read it turned into rights to run it, never with a
// set-id bit. An update and the revert of a failed one keep those rights,
// and the uninstall gives each of the user's files back as it was: its
// content, owner, permissions and time.
TEST_F(Programs, AnInstalledProgramMayBeRunAndTheUsersFileComesBackAsItWas) {
    std::vector<std::string> setups;
    for (int version : {1, 2, 3}) {
        std::string files = root.file("tools" + std::to_string(version));
        ASSERT_EQ(0, platform::makeFolder(files.c_str()));
        ASSERT_EQ(0, platform::makeFolder((files + "/bin").c_str()));
        for (const char* name : {"bin/tool", "run.sh", "same.sh", "setid.sh"})
            payloadtest::writeText(files + "/" + name, script(name, version < 3 ? version : 2));
        setups.push_back(pack(files, toolsDescription(version, version == 3)));
    }
    // The user's files: one of another owner's that only its group may
    // read, one that already holds the first version's content but may not
    // be run, and one that runs as its owner.
    struct Original {
        const char* name;
        std::string content;
        mode_t mode;
        uid_t owner;
    } originals[] = {
        {"run.sh", "the user's own script\n", 0640, 1000},
        {"same.sh", script("same.sh", 1), 0644, 0},
        {"setid.sh", "the user's set-id program\n", 04754, 0},
    };
    for (const Original& o : originals) {
        const std::string path = at(sharedFolder + o.name);
        payloadtest::writeText(path, o.content);
        ASSERT_EQ(0, chown(path.c_str(), o.owner, o.owner));
        ASSERT_EQ(0, chmod(path.c_str(), o.mode));
        ASSERT_EQ(0, platform::setFileTimes(path.c_str(), 1000000000, 1000000000));
    }
    Snapshot before = snapshot();
    const std::string tool = at("drive_c/Program Files/Zelan Tools/bin/tool");
    auto expectPrograms = [&](int version) {
        EXPECT_EQ(0755u, permissions(tool));
        EXPECT_EQ(0750u, permissions(at(sharedFolder + "run.sh")));
        EXPECT_EQ(0755u, permissions(at(sharedFolder + "same.sh")));
        EXPECT_EQ(0755u, permissions(at(sharedFolder + "setid.sh")));
        struct stat st;
        ASSERT_EQ(0, stat(at(sharedFolder + "run.sh").c_str(), &st));
        EXPECT_EQ(1000u, st.st_uid);
        // It runs.
        EXPECT_EQ("bin/tool version " + std::to_string(version) + "\n", payloadtest::run("'" + tool + "'").text);
    };

    programrun::Outcome o = install(setups[0]);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    expectPrograms(1);

    o = install(setups[1]);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    expectPrograms(2);
    Snapshot updated = snapshot();

    // The third version fails and puts the second back.
    o = install(setups[2]);
    EXPECT_NE(0, o.exitCode) << o.out;
    expectPrograms(2);
    for (const std::string& change : differences(updated, snapshot()))
        EXPECT_EQ(0u, change.find("~ (")) << change;

    EXPECT_EQ(0, uninstall(setups[1], toolsLog, tools));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

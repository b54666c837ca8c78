// A product of the tests that replaces a file of the user's in
// C:\Program Files\Shared with BackupExisting, and that file as the user
// has it: with an owner, permissions and time of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/kitproduct.h"
#include "tests/installer/machine.h"
#include "tests/support/killpoints.h"

namespace usersfile {

using machine::Snapshot;

const std::string sharedFolder = "drive_c/Program Files/Shared/";
// The user's files are theirs: uid 1000, mode 0640, a day in 2001.
const uid_t userId = 1000;
const int64_t userTime = 1000000000;

// What a product installs as its file: "Zelan <name> settings version N".
inline std::string productContent(const std::string& name, int version) {
    return "Zelan " + name + " settings version " + std::to_string(version) + "\n";
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Originals : public machine::Machine {
protected:
    // "Zelan <name>" of that version: its readme in its folder, and file
    // in C:\Program Files\Shared replaced with BackupExisting. A broken one
    // names a file its payload lacks, and fails; actions are more of its
    // additional installations, after its registry value.
    std::string pack(const std::string& name, int version, const std::string& file, bool broken = false,
                     const std::string& actions = "") {
        std::string files = root.file(name + std::to_string(version) + (broken ? "b" : "") +
                                      std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "Zelan " + name + " version " + std::to_string(version) + "\n");
        payloadtest::writeText(files + "/" + file, shipped.empty() ? productContent(name, version) : shipped);
        std::string entries = R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>)" +
                              std::string(broken ? R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)" : "") +
                              R"(
  <FN Dest=")" + destination +
                              R"(" BackupExisting="1">)" + file + "</FN>";
        std::string xml = machine::product("Zelan " + name, version, name, "", entries);
        const std::string end = "</Registry></AdditionalInstall>";
        xml.replace(xml.find(end), end.size(), "</Registry>" + actions + "</AdditionalInstall>");
        // Its registry value under a key of its own: a parent key that two
        // products share has its own test (Uninstall).
        const std::string key = "Path=\"Software\\Zelan\\" + name + "\"";
        xml.replace(xml.find(key), key.size(), "Path=\"Software\\Zelan " + name + "\"");
        return Machine::pack(files, xml);
    }

    static std::string logOf(const std::string& name) {
        return "C:\\Program Files\\Zelan " + name + "\\install.log";
    }
    programrun::Outcome uninstallRun(const std::string& setup, const std::string& name) {
        return Machine::uninstallRun(setup, logOf(name), "Zelan " + name);
    }

    // A file of the user's at path (of the machine) holding content.
    void putUsersFile(const std::string& path, const std::string& content) {
        payloadtest::writeText(at(path), content);
        ASSERT_EQ(0, chown(at(path).c_str(), userId, userId));
        ASSERT_EQ(0, chmod(at(path).c_str(), 0640));
        ASSERT_EQ(0, platform::setFileTimes(at(path).c_str(), userTime, userTime));
    }
    // The file at path is the user's as putUsersFile made it, holding content.
    void expectUsersFile(const std::string& path, const std::string& content) {
        struct stat st;
        ASSERT_EQ(0, lstat(at(path).c_str(), &st)) << path << " is gone";
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(content, read(at(path))) << path;
        EXPECT_EQ(userId, st.st_uid) << path;
        EXPECT_EQ(0640u, st.st_mode & 07777u) << path;
        EXPECT_EQ(userTime, int64_t(st.st_mtime)) << path;
    }
    bool exists(const std::string& path) { return platform::fileInfo(at(path).c_str(), true).exists; }

    // From the machine kept as "pristine": setup killed at point k, run
    // again to its end, and uninstalled (name as uninstallRun takes it);
    // *uninstalled receives what the uninstall did.
    void killedRunAgainAndUninstalled(const std::string& setup, const std::string& name, int k,
                                      programrun::Outcome* uninstalled) {
        back("pristine");
        ASSERT_TRUE(killedAt({setup, "-auto"}, k));
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        *uninstalled = uninstallRun(setup, name);
        EXPECT_EQ(0, uninstalled->exitCode) << uninstalled->out << uninstalled->err;
    }

    // The machine as before, apart from what the tests name.
    void expectAsBefore(const Snapshot& before, const std::vector<std::string>& apart = {}) {
        std::vector<std::string> changes = kit::unexpected(machine::differences(before, snapshot()));
        EXPECT_EQ(machine::joined(apart), machine::joined(changes));
    }

    int packed = 0;
    // The folder the products pack puts the file in, and, when not empty,
    // the content every one of them ships in it.
    std::string destination = "[$ProgramFiles]\\Shared";
    std::string shipped;
};

}  // namespace usersfile

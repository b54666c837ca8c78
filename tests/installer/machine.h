// A simulated machine for the tests that install, update and uninstall a
// packed product with the real program: a fresh system root with the usual
// program folders, the state of the machine as one comparable snapshot, and
// the uninstall run as the registered command runs it (both stages).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/systemenv.h"
#include "platform/systemroot.h"
#include "tests/installer/programrun.h"
#include "tests/support/copytree.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

namespace machine {

// Each folder and file of the root (a file with its content and
// permissions, with its owner when it is not root's), and what zelanctl
// shows of the registry, the system environment and the firewall (in place
// of their stores' files). The platform's lock, event and note files are no
// state.
using Snapshot = std::map<std::string, std::string>;

inline std::vector<std::string> differences(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> out;
    for (const auto& entry : before) {
        auto found = after.find(entry.first);
        if (found == after.end())
            out.push_back("- " + entry.first);
        else if (found->second != entry.second)
            out.push_back("~ " + entry.first);
    }
    for (const auto& entry : after)
        if (!before.count(entry.first))
            out.push_back("+ " + entry.first);
    return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The description of a product of these tests, name version: installed
// into [$ProgramFiles]\name with its action log, backup and description,
// which the uninstall's wildcards take; steps are its installation steps
// and files its file set's entries; it sets a registry value under
// Software\Zelan\key; extra follows its installation. It uninstalls an
// earlier version first, is reverted when it fails and registers itself.
inline std::string product(const std::string& name, int version, const std::string& key, const std::string& steps,
                           const std::string& files, const std::string& extra = "") {
    std::string v = std::to_string(version);
    return R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>)" +
           name + "</Fullname><MajorVersion>" + v + R"(</MajorVersion><MinorVersion>0</MinorVersion>
  <MinestVersion>0</MinestVersion><Website>http://localhost/</Website></ProductDesc></Desc>
 <Installation>
  <Uninstall>
   <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
   <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
   <UninstallXmlFile>[INSTALLDIR]\install.xml</UninstallXmlFile>
   <UninstallCmd>[INSTALLDIR]\uninstall.exe</UninstallCmd>
  </Uninstall>)" +
           steps + R"(
  <UninstallWildcards>
   <File Dest="[INSTALLDIR]">install.log</File><File Dest="[INSTALLDIR]">install.bak</File>
  </UninstallWildcards>
 </Installation>
 <InstallerControlVariables><ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>
  <InstallError>INSTALL_ERROR</InstallError><UninstallError>UNINSTALL_ERROR</UninstallError>
  <DlgCondition>DLG_CONDITION</DlgCondition><PreviousInstallation>PREVIOUS</PreviousInstallation>
 </InstallerControlVariables>
 <DefValues>
  <Value Name="INSTALLDIR" DataType="expandvar">[$ProgramFiles]\)" +
           name + R"(</Value>
  <Value Name="INSTALL_ERROR" DataType="value">0</Value>
 </DefValues>
 <FileSet Name="Main">)" +
           files + R"(
  <FN Dest="[INSTALLDIR]">install.xml</FN>
 </FileSet>
 <AdditionalInstall><Registry>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\)" +
           key + R"(" Value="Version">)" + v + R"(</AddValue>
 </Registry></AdditionalInstall>)" + extra + R"(
 <Dialogs>
  <Welcome><Text x="1" y="1">Install )" +
           name + R"(?</Text></Welcome>
  <Uninstall/>
  <CopyProgress/>
  <RevertInstallation Condition="'[INSTALL_ERROR]' == '1'"/>
  <RegisterApplication Condition="'[INSTALL_ERROR]' != '1'"/>
  <Finish Special="Finish"/>
 </Dialogs>
 <UninstallDialogs><PreUninstall/><CopyProgress/><UnregisterApplication/><Finish Special="Finish"/></UninstallDialogs>
</ZelanGroupInstallation>)";
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, platform::makeFolder(tmp().c_str()));
        for (const char* f : {"", "drive_c", "drive_c/Program Files", "drive_c/Program Files/Common Files",
                              "drive_c/Program Files/Shared"})
            ASSERT_EQ(0, platform::makeFolder((root.root() + "/" + f).c_str()));
        // The uninstall key that Windows always has.
        namespace reg = platform::reg;
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine),
                                    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, "Other product", "stays"));
    }

    std::string tmp() const { return root.file("tmp"); }
    // A path of the machine, such as "drive_c/Program Files".
    std::string at(const std::string& path) const { return root.root() + "/" + path; }

    std::map<std::string, std::string> environment(std::map<std::string, std::string> more = {}) const {
        more.emplace("TMPDIR", tmp());
        more.emplace("ZELAN_INSTALLER_DEBUG", "");
        // One worker: the files are written in their order, so that a kill
        // point always falls at the same place.
        more.emplace("ORVO_NUM_THREADS", "1");
        return more;
    }

    // The folder files packed with its description (files + ".xml") into a
    // copy of the installer; returns the packed program.
    std::string pack(const std::string& files, const std::string& description) {
        payloadtest::writeText(files + ".xml", description);
        std::string out = files + ".setup";
        payloadtest::Output packed = payloadtest::run(payloadtest::packTool() + " -in='" + files + "' -xml='" + files +
                                                      ".xml' -exe='" + programrun::program + "' -out='" + out + "'");
        EXPECT_EQ(0, packed.status) << packed.text;
        return out;
    }

    programrun::Outcome install(const std::string& setup, std::vector<std::string> options = {},
                                std::map<std::string, std::string> more = {}) {
        options.insert(options.begin(), {setup, "-auto"});
        return programrun::run(options, environment(more));
    }

    // Both stages, as the registered uninstall command runs them, with the
    // action log at log (a path of the machine, "C:\\..."). The first stage
    // ends at once with 0 once it has started the second; the outcome is the
    // second stage's: its exit code, and what both printed (the second
    // writes to the streams the first was given).
    programrun::Outcome uninstallRun(const std::string& setup, const std::string& log, const std::string& product,
                                     std::vector<std::string> options = {"-gui=0", "-auto"},
                                     std::map<std::string, std::string> more = {}) {
        options.insert(options.begin(), {"-uninstall=" + log, "-uninstallApp=" + product});
        return uninstallCommand(setup, options, more);
    }
    // The same with the arguments after the program given whole, as a
    // printed command gives them.
    programrun::Outcome uninstallCommand(const std::string& setup, const std::vector<std::string>& arguments,
                                         std::map<std::string, std::string> more = {}) {
        // The second stage outlives the first, which does not wait for it:
        // this process takes it over when the first ends, and reads its end.
        EXPECT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
        platform::NamedEvent ended;
        EXPECT_EQ(0, ended.create("OrvoUninstallerEnd"));
        std::vector<std::string> command = {setup};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // A tick back: the clock may have just turned.
        const unsigned long long since = programrun::ticksSinceBoot() - 1;
        programrun::Outcome first = programrun::run(command, environment(more));
        EXPECT_EQ(0, first.exitCode) << first.out << first.err;
        EXPECT_EQ(0, ended.wait(60000));
        programrun::Outcome second = first;
        second.exitCode = programrun::reapStartedCopy("orvouninst_", since);
        // The second stage removes its copies before it says so.
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        for (const std::string& name : names)
            EXPECT_EQ(std::string::npos, name.find("orvouninst_")) << name;
        return second;
    }
    // The uninstall command that product's registration names, run as a
    // user runs it, unattended; the outcome as uninstallCommand gives it.
    programrun::Outcome registeredUninstall(const std::string& product) {
        const std::string command = registeredValue(product, "UninstallString");
        std::vector<std::string> words = platform::splitCommandLine(command.c_str());
        EXPECT_EQ(3u, words.size()) << product << "'s registered uninstall command: \"" << command << "\"";
        if (words.size() != 3)
            return programrun::Outcome();
        return uninstallCommand(platform::nativePathForReading(words[0].c_str()),
                                {words[1], words[2], "-gui=0", "-auto"});
    }
    // The second stage's exit code.
    int uninstall(const std::string& setup, const std::string& log, const std::string& product,
                  std::vector<std::string> options = {"-gui=0", "-auto"}) {
        programrun::Outcome o = uninstallRun(setup, log, product, options);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        return o.exitCode;
    }

    // The second stage alone, on a copy of the log at log (a native path)
    // in the temporary folder, as the first stage starts it; its outcome.
    // more changes the environment.
    // Unattended and not quiet: its output shows every line of its work.
    programrun::Outcome secondStage(const std::string& setup, const std::string& log, const std::string& product,
                                    std::map<std::string, std::string> more = {},
                                    std::vector<std::string> options = {"-gui=0", "-auto", "-quiet=0"},
                                    const std::string* input = nullptr) {
        std::string copy = tmp() + "/stage.log";
        EXPECT_EQ(0, platform::copyFileContent(log.c_str(), copy.c_str(), false)) << log;
        std::vector<std::string> command = {setup, "-uninstall=" + copy, "-uninstallApp=" + product, "-child"};
        command.insert(command.end(), options.begin(), options.end());
        programrun::Outcome o = programrun::run(command, environment(more), input);
        platform::removeFile(copy.c_str());
        return o;
    }

    // A value of product's uninstall entry; "" without one.
    static std::string registeredValue(const std::string& product, const char* value) {
        namespace reg = platform::reg;
        reg::Key key;
        reg::Value found;
        const std::string entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), entry.c_str(), reg::View::Native, &key) != 0 ||
            reg::getValue(key, value, &found) != 0)
            return "";
        return found.data.substr(0, found.data.find('\0'));
    }

    Snapshot snapshot() { return snapshotOf(root.root(), true); }
    // The same of the machine whose system root is top: its registry,
    // environment and firewall as zelanctl shows them there, unless it is
    // this process's own (own), which this process reads.
    static Snapshot snapshotOf(const std::string& top, bool own = false) {
        namespace fs = std::filesystem;
        Snapshot s;
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            std::string path = it->path().string().substr(top.size() + 1);
            if (path == "locks" || path == "events" || path == "notes" || path == "registry" ||
                path == "firewall.txt") {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st;
            EXPECT_EQ(0, lstat(it->path().c_str(), &st));
            std::string mode = std::to_string(st.st_mode & 07777);
            if (st.st_uid != 0 || st.st_gid != 0)
                mode += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
            if (S_ISLNK(st.st_mode))
                s[path] = "link " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                s[path + "/"] = mode;
            else
                s[path] = mode + " " + read(it->path());
        }
        if (own) {
            s["(registry)"] = registryText();
            s["(environment)"] = environmentText();
            s["(firewall)"] = firewallText();
        } else {
            std::string ctl = "ZELAN_SYSTEM_ROOT='" + top + "' " + payloadtest::binaryDir() + "/tools/zelanctl";
            s["(registry)"] = payloadtest::run(ctl + " reg export").text;
            s["(environment)"] = payloadtest::run(ctl + " env list").text;
            s["(firewall)"] = payloadtest::run(ctl + " firewall list").text;
        }
        return s;
    }

    // What "zelanctl reg export", "zelanctl env list" and "zelanctl firewall
    // list" show, read by the same calls in this process: a snapshot is
    // taken after every step of a sweep, and each tool run is a process.
    // A failure shows as what could be read and the reason.
    static std::string registryText() {
        namespace reg = platform::reg;
        std::string text;
        if (int rc = reg::exportRegistry(&text))
            text += "cannot export the registry: " + std::to_string(rc) + " " + reg::lastProblem() + "\n";
        return text;
    }
    static std::string environmentText() {
        namespace reg = platform::reg;
        reg::Key key;
        int rc = reg::openKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey,
                              reg::View::Native, &key);
        if (rc == platform::errNotFound)
            return "";
        std::vector<reg::Value> values;
        if (rc || (rc = reg::listValues(key, &values)))
            return "cannot read the system environment: " + std::to_string(rc) + " " + reg::lastProblem() + "\n";
        std::string text;
        for (const reg::Value& v : values)
            if (v.type == reg::TypeString || v.type == reg::TypeExpandString)
                text += v.name + "=" + v.data.substr(0, v.data.find('\0')) + "\n";
        return text;
    }
    static std::string firewallText() {
        namespace fw = platform::firewall;
        fw::State state;
        if (int rc = fw::readState(&state))
            return "cannot read the firewall: " + std::to_string(rc) + "\n";
        return fw::formatState(state);
    }

    // The points that command passes, run to its end (with more in its
    // environment), and the same run killed at point k.
    std::vector<std::string> pointsOf(const std::vector<std::string>& command,
                                      std::map<std::string, std::string> more = {}) {
        const std::string trace = root.file("trace.txt");
        more["ZELAN_FAULT_TRACE"] = trace;
        programrun::Outcome o = programrun::run(command, environment(more));
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        return killpoints::names(read(trace));
    }
    bool killedAt(const std::vector<std::string>& command, int k, std::map<std::string, std::string> more = {}) {
        more["ZELAN_FAULT_KILL_AT"] = std::to_string(k);
        pid_t killed = programrun::spawn(command, environment(more), -1, -1, -1);
        int status = 0;
        return programrun::waitFor(killed, 60, &status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The machine as it is now, kept aside under a name, and put back;
    // copied in this process, as "cp -a" copies.
    void keep(const std::string& name) {
        ASSERT_EQ(0, testsupport::copyTree(root.root(), root.file(name))) << name;
    }
    void back(const std::string& name) {
        ASSERT_EQ(0, testsupport::removeTree(root.root())) << root.root();
        ASSERT_EQ(0, testsupport::removeTree(tmp())) << tmp();
        ASSERT_EQ(0, testsupport::copyTree(root.file(name), root.root())) << name;
        ASSERT_EQ(0, platform::makeFolder(tmp().c_str()));
    }

    static std::string read(const std::string& path) {
        payloadtest::Bytes bytes = payloadtest::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    testsupport::TempRoot root;
};

}  // namespace machine

// A packed product whose description names one file twice with
// BackupExisting, as a product with a "typical" and a "complete" file set
// does, or one folder spelled two ways: the file is one place whatever its
// spelling, and whatever the product wrote there, the uninstall, an update
// and the revert of a failed installation give the user's original back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "platform/files.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;

namespace {

const char* const product = "Zelan Twice";
const std::string folder = "drive_c/Program Files/Zelan Twice/";
const std::string log = "C:\\Program Files\\Zelan Twice\\install.log";

// A file that the typical set and then the complete set install, each from
// a file of its own, to the destinations given; with the user's own file
// there before, or none.
struct Row {
    const char* name;
    const char* first;
    const char* second;
    bool usersFile = true;
    // Whether the complete set's entry carries BackupExisting (the typical
    // set's always does).
    bool secondBacksUp = true;
};

const std::vector<Row> rows = {
    {"conf.ini", "[INSTALLDIR]", "[INSTALLDIR]"},
    {"dot.ini", "[INSTALLDIR]\\sub", "[INSTALLDIR]\\sub\\.\\"},
    {"up.ini", "[INSTALLDIR]\\sub", "[INSTALLDIR]\\x\\..\\sub"},
    {"doubled.ini", "[INSTALLDIR]\\sub", "[INSTALLDIR]\\\\sub"},
    {"slash.ini", "[INSTALLDIR]\\sub", "[INSTALLDIR]/sub"},
    // Nothing was there: the uninstall removes the file.
    {"new.ini", "[INSTALLDIR]", "[INSTALLDIR]", false},
    // The later write, without a backup of its own, still changes what the
    // file ends with, and so what the one record expects there.
    {"plain.ini", "[INSTALLDIR]", "[INSTALLDIR]", true, false},
};

// The file of the row on the machine.
std::string placeOf(const Row& row) {
    return folder + (std::string(row.first).find("sub") != std::string::npos ? "sub/" : "") + row.name;
}

std::string usersContent(const Row& row) { return std::string("the user's own ") + row.name + "\n"; }

std::string content(const std::string& set, const Row& row, int version) {
    return set + " " + row.name + " of version " + std::to_string(version) + "\n";
}

// Where the two entries of each row lie apart.
enum class Apart { Adjacent, ABatchApart };

class NamedTwice : public machine::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ASSERT_EQ(0, platform::makeFolder(at(folder).c_str()));
        ASSERT_EQ(0, platform::makeFolder(at(folder + "sub").c_str()));
        for (const Row& row : rows)
            if (row.usersFile)
                payloadtest::writeText(at(placeOf(row)), usersContent(row));
    }

    // The product of that version; broken, it names a file its payload
    // lacks and fails. A batch apart, a file of 32 MiB, as many bytes as one
    // batch of the installation takes, lies between the typical and the
    // complete set: the complete set's writes fall into a later batch, as
    // thousands of files between them would put them, whether or not a
    // path named a second time starts one.
    std::string pack(int version, bool broken = false, Apart apart = Apart::Adjacent) {
        std::string source = root.file("src-" + std::to_string(++packed));
        for (const char* sub : {"", "/typical", "/complete"})
            EXPECT_EQ(0, platform::makeFolder((source + sub).c_str()));
        std::string typical, complete;
        for (const Row& row : rows) {
            payloadtest::writeText(source + "/typical/" + row.name, content("typical", row, version));
            payloadtest::writeText(source + "/complete/" + row.name, content("complete", row, version));
            typical += std::string("\n  <FN Dest=\"") + row.first + "\" BackupExisting=\"1\">typical/" + row.name +
                       "</FN>";
            complete += std::string("\n  <FN Dest=\"") + row.second + "\"" +
                        (row.secondBacksUp ? " BackupExisting=\"1\"" : "") + ">complete/" + row.name + "</FN>";
        }
        if (broken)
            typical += "\n  <FN Dest=\"[INSTALLDIR]\">missing.txt</FN>";
        // A set's entries are installed last first: this one comes before
        // the rest of the complete set.
        if (apart == Apart::ABatchApart) {
            EXPECT_EQ(0, payloadtest::run("head -c " + std::to_string(32 << 20) + " /dev/zero > '" + source +
                                          "/large.bin'")
                             .status);
            complete += "\n  <FN Dest=\"[INSTALLDIR]\">large.bin</FN>";
        }
        return Machine::pack(source, machine::product(product, version, "Twice", "", typical,
                                                      "\n <FileSet Name=\"Complete\">" + complete + "\n </FileSet>"));
    }

    int uninstall(const std::string& setup) { return Machine::uninstall(setup, log, product); }

    // Each file holds the complete set's content of that version.
    void expectInstalled(int version) {
        for (const Row& row : rows)
            EXPECT_EQ(content("complete", row, version), read(at(placeOf(row)))) << row.name;
    }
    // The backup keeps each original of the user's once.
    void expectOneRecordPerOriginal() {
        BackupFile backup;
        ASSERT_EQ(0, backup.openForRead(at(folder + "install.bak").c_str()));
        std::vector<std::string> names;
        std::string why;
        ASSERT_EQ(0, backup.list(&names, &why)) << why;
        std::vector<std::string> expected;
        for (const Row& row : rows)
            if (row.usersFile) {
                std::string place = "C:\\" + placeOf(row).substr(std::string("drive_c/").size());
                std::replace(place.begin(), place.end(), '/', '\\');
                expected.push_back(place);
            }
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(joined(expected), joined(names));
    }
    // The machine as before, the user's files theirs again; the clean-up
    // log and its folder are kept by design, and so is what else is left
    // as given.
    void expectAsBefore(const Snapshot& before, const std::vector<std::string>& left = {}) {
        for (const Row& row : rows) {
            if (row.usersFile) {
                EXPECT_EQ(usersContent(row), read(at(placeOf(row)))) << row.name;
            }
        }
        std::vector<std::string> changes;
        for (const std::string& change : differences(before, snapshot()))
            if (change.find("drive_c/Program Files/Common Files/ZelanGroup/") == std::string::npos &&
                std::find(left.begin(), left.end(), change) == left.end())
                changes.push_back(change);
        EXPECT_EQ("", joined(changes));
    }

    int packed = 0;
};

}  // namespace

// Installed and uninstalled, the two entries of each file next to each other
// or a batch apart: each file ends with the complete set's content, the
// backup holds each original of the user's once, and the uninstall leaves
// the machine as it was.
TEST_F(NamedTwice, TheUninstallGivesTheUsersOriginalBack) {
    keep("fresh");
    for (Apart apart : {Apart::Adjacent, Apart::ABatchApart}) {
        SCOPED_TRACE(apart == Apart::Adjacent ? "adjacent" : "a batch apart");
        back("fresh");
        std::string setup = pack(1, false, apart);
        Snapshot before = snapshot();
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        expectInstalled(1);
        expectOneRecordPerOriginal();
        EXPECT_EQ(0, uninstall(setup));
        expectAsBefore(before);
    }
}

// Version 2 over version 1, both naming the files twice: the update
// uninstalls version 1 first, and its own uninstall gives the user's files
// back.
TEST_F(NamedTwice, AnUpdateKeepsTheUsersOriginal) {
    std::string first = pack(1);
    std::string second = pack(2);
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    programrun::Outcome o = install(second);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    expectInstalled(2);
    expectOneRecordPerOriginal();
    EXPECT_EQ(0, uninstall(second));
    expectAsBefore(before);
}

// A failed installation is reverted: on its own, the machine is as before
// at once; as an update of version 1, version 1 is back, and its uninstall
// gives the user's files back.
TEST_F(NamedTwice, TheRevertOfAFailedInstallationKeepsTheUsersOriginal) {
    std::string first = pack(1);
    std::string broken = pack(2, true);
    Snapshot before = snapshot();
    keep("fresh");
    {
        SCOPED_TRACE("a fresh installation");
        programrun::Outcome o = install(broken);
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        expectAsBefore(before);
    }
    {
        SCOPED_TRACE("an update");
        back("fresh");
        ASSERT_EQ(0, install(first).exitCode);
        programrun::Outcome o = install(broken);
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        expectInstalled(1);
        EXPECT_EQ(0, uninstall(first));
        expectAsBefore(before);
    }
}

// Killed once its backup was in place, before its action log: the originals
// it kept aside beside their files go back on the rerun, one for each file,
// and the uninstall gives the user's files back. What the killed run made
// and no log names stays: the file that was not there and its registry
// value.
TEST_F(NamedTwice, ARunKilledBeforeItsLogWasPlacedKeepsTheUsersOriginal) {
    std::string setup = pack(1);
    Snapshot before = snapshot();
    keep("fresh");
    std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    std::vector<std::string> points = killpoints::names(read(trace));
    auto placed = std::find(points.begin(), points.end(), "backup placed");
    ASSERT_NE(points.end(), placed) << joined(points);
    back("fresh");

    const std::string point = std::to_string(placed - points.begin() + 1);
    pid_t killed = programrun::spawn({setup, "-auto"}, environment({{"ZELAN_FAULT_KILL_AT", point}}), -1, -1, -1);
    int status = 0;
    ASSERT_TRUE(programrun::waitFor(killed, 60, &status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    programrun::Outcome o = install(setup, {"-quiet=0"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    expectInstalled(1);
    EXPECT_EQ(0, uninstall(setup));
    expectAsBefore(before, {"+ " + folder + "new.ini", "~ (registry)"});
}

// The file set writes a file of the user's with BackupExisting, and in the
// same run another kind of step writes it again: an action's copy or
// created file, while the installation runs or after it, once the backup is
// in place; a modification; an ini value; a copy to another spelling of
// it. Whichever step wrote last, the uninstall gives the user's original
// back, and leaves the machine as it was.
TEST_F(NamedTwice, AStepThatWritesABackedUpFileAgainKeepsTheUsersOriginal) {
    const std::string conf = folder + "sub/conf.ini";
    const std::string usersConf = "the user's own conf.ini\n";
    const std::string copy = R"(<CopyFile Dest="[INSTALLDIR]\sub\conf.ini">[INSTALLDIR]\template.ini</CopyFile>)";
    const std::string create =
        R"(<CreateFile Dest="[INSTALLDIR]\sub" ExpandVarsInFile="1">expandedconf.ini</CreateFile>)";
    struct Case {
        const char* what;
        std::string steps;        // of the installation
        std::string extra;        // after it
        bool postInstallPage;     // the walk has a PostInstall page
        std::string ends;         // what the file holds once installed
    };
    const std::string installed = "[Main]\nproduct=1\n";
    const Case cases[] = {
        {"an action's copy while the installation runs", "", "<AdditionalInstall>" + copy + "</AdditionalInstall>",
         false, "the template of [INSTALLDIR]\n"},
        {"an action's copy once the backup is in place", "", "<PostInstall>" + copy + "</PostInstall>", true,
         "the template of [INSTALLDIR]\n"},
        {"a copy to another spelling of the file", "",
         R"(<AdditionalInstall><CopyFile Dest="[INSTALLDIR]/sub//conf.ini">[INSTALLDIR]\template.ini</CopyFile></AdditionalInstall>)",
         false, "the template of [INSTALLDIR]\n"},
        {"an action's created file while the installation runs", "",
         "<AdditionalInstall>" + create + "</AdditionalInstall>", false, "expanded for C:\\Program Files\\Zelan Twice\n"},
        {"an action's created file once the backup is in place", "", "<PostInstall>" + create + "</PostInstall>", true,
         "expanded for C:\\Program Files\\Zelan Twice\n"},
        {"a modification",
         R"(<ModifyFiles><File Path="[INSTALLDIR]\sub\conf.ini" Command="AddAfter">[INSTALLDIR]\changes.mod</File></ModifyFiles>)",
         "", false, installed + "added=1\n"},
        {"an ini value", R"(<IniFiles><Add FileName="[INSTALLDIR]\sub\conf.ini" Section="Main" Key="added">2</Add></IniFiles>)",
         "", false, "[Main]\nproduct=1\nadded=2\n"},
    };
    keep("fresh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        payloadtest::writeText(at(conf), usersConf);
        std::string source = root.file("src-" + std::to_string(++packed));
        for (const char* sub : {"", "/expanded"})
            ASSERT_EQ(0, platform::makeFolder((source + sub).c_str()));
        payloadtest::writeText(source + "/conf.ini", installed);
        payloadtest::writeText(source + "/template.ini", "the template of [INSTALLDIR]\n");
        payloadtest::writeText(source + "/expanded/conf.ini", "expanded for [INSTALLDIR]\n");
        payloadtest::writeText(source + "/changes.mod", "1\nproduct=1\n1\nadded=1\n");
        std::string xml = machine::product(product, 1, "Twice", c.steps, R"(
  <FN Dest="[INSTALLDIR]\sub" BackupExisting="1">conf.ini</FN>
  <FN Dest="[INSTALLDIR]">template.ini</FN>
  <FN Dest="[INSTALLDIR]">changes.mod</FN>
  <FN Dest="[INSTALLDIR]\defaults">expanded/conf.ini</FN>)",
                                           c.extra);
        if (c.postInstallPage) {
            const std::string page = R"(<RegisterApplication Condition="'[INSTALL_ERROR]' != '1'"/>)";
            xml.replace(xml.find(page), page.size(), page + "<PostInstall/>");
        }
        std::string setup = Machine::pack(source, xml);
        Snapshot before = snapshot();
        programrun::Outcome o = install(setup, {"-quiet=0"});
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        std::string now = read(at(conf));
        now.erase(std::remove(now.begin(), now.end(), '\r'), now.end());
        EXPECT_EQ(c.ends, now);
        programrun::Outcome removed = uninstallRun(setup, log, product, {"-gui=0", "-auto", "-quiet=0"});
        EXPECT_EQ(0, removed.exitCode) << removed.out << removed.err;
        EXPECT_EQ(std::string::npos, removed.out.find("Left ")) << removed.out;
        EXPECT_EQ(usersConf, read(at(conf)));
        expectAsBefore(before);
    }
}

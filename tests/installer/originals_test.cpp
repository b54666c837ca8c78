// The user's files that a file set with BackupExisting replaces: whatever
// stood before the product stands again after its uninstall, with its
// content, owner, permissions and time, whether or not it already held what
// the product installs; a file the product made goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/installer/usersfile.h"

using machine::joined;
using machine::Snapshot;
using usersfile::Originals;
using usersfile::productContent;
using usersfile::sharedFolder;
using usersfile::userTime;

// The user's file that a product replaces, as it stood before (the very
// content the product installs, one of either version, another, an empty
// file, or none at all), through an installation and its uninstall, an
// installation again over the first, an update to version 2, and one to a
// version 2 that fails and is reverted: after the last uninstall the machine
// is as before, the user's file with its content, owner, permissions and
// time; a file the product made is gone.
TEST_F(Originals, AReplacedFileStandsAsBeforeAfterTheUninstallWhateverItHeld) {
    const std::string file = sharedFolder + "same.cfg";
    // Version 3 is the failing version 2.
    const std::string setups[] = {pack("Same", 1, "same.cfg"), pack("Same", 2, "same.cfg"),
                                  pack("Same", 2, "same.cfg", true)};
    const struct {
        const char* what;
        bool stands;
        std::string content;
    } before[] = {
        {"the very content the product installs", true, productContent("Same", 1)},
        {"the content version 2 installs", true, productContent("Same", 2)},
        {"content of the user's own", true, "the user's own settings\n"},
        {"an empty file", true, ""},
        {"no file at all", false, ""},
    };
    const struct {
        const char* what;
        std::vector<int> versions;  // installed in this order
    } paths[] = {
        {"installed and uninstalled", {1}},
        {"installed again over itself", {1, 1}},
        {"updated to version 2", {1, 2}},
        {"updated to a version 2 that fails", {1, 3}},
    };
    keep("pristine");
    for (const auto& b : before) {
        for (const auto& p : paths) {
            SCOPED_TRACE(std::string(b.what) + ", " + p.what);
            back("pristine");
            if (b.stands) {
                putUsersFile(file, b.content);
            }
            Snapshot was = snapshot();
            int installed = 0;
            for (int version : p.versions) {
                const bool fails = version == 3;
                programrun::Outcome o = install(setups[version - 1]);
                ASSERT_EQ(fails ? 1 : 0, o.exitCode) << o.out << o.err;
                installed = fails ? installed : version;
                EXPECT_EQ(productContent("Same", installed), read(at(file)));
            }
            programrun::Outcome o = uninstallRun(setups[installed - 1], "Same");
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            if (b.stands)
                expectUsersFile(file, b.content);
            else
                EXPECT_FALSE(exists(file));
            expectAsBefore(was);
        }
    }
}

// An administrator moved the product's folder, with its action log and
// backup, and installed the product again: the new installation finds the
// user's file holding its own content, and that file is what stood before
// it. Its uninstall leaves it there, the user's as it was.
TEST_F(Originals, AReinstallationAfterTheProductsFolderMovedKeepsTheFileItFound) {
    const std::string file = sharedFolder + "same.cfg";
    putUsersFile(file, "the user's own settings\n");
    const std::string setup = pack("Same", 1, "same.cfg");
    ASSERT_EQ(0, install(setup).exitCode);
    ASSERT_EQ(0, platform::makeFolder(at("drive_c/Moved").c_str()));
    ASSERT_EQ(0, platform::renamePath(at("drive_c/Program Files/Zelan Same").c_str(),
                                      at("drive_c/Moved/Zelan Same").c_str()));
    // The file as the first installation left it: the product's content,
    // the user's owner and permissions.
    ASSERT_EQ(0, platform::setFileTimes(at(file).c_str(), userTime, userTime));
    Snapshot moved = snapshot();

    programrun::Outcome o = install(setup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    o = uninstallRun(setup, "Same");
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    expectUsersFile(file, productContent("Same", 1));
    // The first installation's registration and registry value went with
    // the second's uninstall; its moved folder stays.
    expectAsBefore(moved, {"~ (registry)"});
}

// Killed anywhere in its installation over the user's file that already
// holds its content, and run again to its end: the uninstall leaves the
// user's file as it stood.
TEST_F(Originals, AnInstallationOverAnEqualFileKilledAndRunAgainKeepsIt) {
    const std::string file = sharedFolder + "same.cfg";
    putUsersFile(file, productContent("Same", 1));
    const std::string setup = pack("Same", 1, "same.cfg");
    keep("pristine");
    std::vector<std::string> points = pointsOf({setup, "-auto"});
    ASSERT_NE(points.end(), std::find(points.begin(), points.end(), "backup placed")) << joined(points);
    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        back("pristine");
        ASSERT_TRUE(killedAt({setup, "-auto"}, k));
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        o = uninstallRun(setup, "Same");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        expectUsersFile(file, productContent("Same", 1));
    }
}


// A file whose variables are expanded as it is installed, where a file
// stood before: none, one that holds the text before its expansion (as the
// payload has it), or the user's own. The installation, and another over it,
// leave the expanded text; with BackupExisting the uninstall gives the
// user's file back as it stood, else it takes the file away.
TEST_F(Originals, AnExpandedFileHoldsTheExpansionWhateverStoodThere) {
    const std::string file = sharedFolder + "home.cfg";
    const std::string text = "home=[INSTALLDIR]\n";
    const std::string expanded = "home=C:\\Program Files\\Zelan Home\n";
    const struct {
        const char* what;
        bool stands;
        std::string content;
    } before[] = {
        {"no file", false, ""},
        {"the text before its expansion", true, text},
        {"content of the user's own", true, "the user's own settings\n"},
    };
    std::string setups[2];
    for (bool backup : {false, true}) {
        std::string files = root.file(backup ? "home-backup" : "home");
        ASSERT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/home.cfg", text);
        std::string entry = std::string(R"(<FN Dest="[$ProgramFiles]\Shared" ExpandVarsInFile="1")") +
                            (backup ? R"( BackupExisting="1")" : "") + ">home.cfg</FN>";
        setups[backup] = Machine::pack(files, machine::product("Zelan Home", 1, "Home", "", entry));
    }
    keep("pristine");
    for (const auto& b : before) {
        for (bool backup : {false, true}) {
            SCOPED_TRACE(std::string(b.what) + (backup ? ", backed up" : ", not backed up"));
            back("pristine");
            if (b.stands) {
                putUsersFile(file, b.content);
            }
            Snapshot was = snapshot();
            for (int round = 0; round < 2; ++round) {
                programrun::Outcome o = install(setups[backup]);
                ASSERT_EQ(0, o.exitCode) << o.out << o.err;
                EXPECT_EQ(expanded, read(at(file))) << "installation " << round + 1;
            }
            programrun::Outcome o = uninstallRun(setups[backup], "Home");
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            if (backup && b.stands) {
                expectUsersFile(file, b.content);
                expectAsBefore(was);
            } else {
                EXPECT_FALSE(exists(file));
                expectAsBefore(was, b.stands ? std::vector<std::string>{"- " + file} : std::vector<std::string>{});
            }
        }
    }
}

// The user's files that a file set with BackupExisting replaces: whatever
// stood before the product stands again after its uninstall, with its
// content, owner, permissions and time, whether or not it already held what
// the product installs; a file the product made goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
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
        programrun::Outcome o;
        killedRunAgainAndUninstalled(setup, "Same", k, &o);
        if (HasFatalFailure())
            return;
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

namespace {

const std::string vendorFolder = "drive_c/Program Files/Common Files/Vendor/";
const std::string vendorFile = vendorFolder + "common.dll";
const char* const vendorPath = "C:\\Program Files\\Common Files\\Vendor\\common.dll";
const std::string commonContent = "the common library\n";

// Alpha and Beta ship one and the same file to a folder of their vendor's
// that neither finds there: Alpha's installation makes it, and Beta keeps
// Alpha's copy in its backup.
class SharedFolderGone : public Originals {
protected:
    void SetUp() override {
        Originals::SetUp();
        destination = "[$ProgramFiles]\\Common Files\\Vendor";
        shipped = commonContent;
        alpha = pack("Alpha", 1, "common.dll");
        beta = pack("Beta", 1, "common.dll");
        was = snapshot();
    }

    // Neither product stays registered, nor does its folder stay.
    void expectBothGone() {
        for (const char* name : {"Alpha", "Beta"}) {
            EXPECT_EQ("", registeredValue(std::string("Zelan ") + name, "UninstallString")) << name;
            EXPECT_FALSE(exists(std::string("drive_c/Program Files/Zelan ") + name)) << name;
        }
    }

    std::string alpha, beta;
    Snapshot was;  // before either
};

}  // namespace

// Alpha's uninstall takes away the file it made and the folder it made for
// it, which Beta's backup holds the file of: Beta's uninstall makes the
// folder again and puts the file back, as its backup says, and ends done;
// so does the uninstall of Beta's earlier version that its update runs, and
// a failed update's revert brings that version back whole. The other way
// round, each puts back what it found.
TEST_F(SharedFolderGone, TheLastUninstallMakesTheFolderAgainForTheFileItKept) {
    const std::string beta2 = pack("Beta", 2, "common.dll");
    const std::string beta2Broken = pack("Beta", 2, "common.dll", true);
    ASSERT_EQ(0, install(alpha).exitCode);
    ASSERT_EQ(0, install(beta).exitCode);
    keep("installed");
    struct Step {
        std::string setup;
        const char* name;  // the product's uninstall, else an installation
        int exitCode;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> left;  // the changes to the machine after all
    } cases[] = {
        {"Alpha first", {{alpha, "Alpha", 0}, {beta, "Beta", 0}}, {"+ " + vendorFolder, "+ " + vendorFile}},
        {"Beta first", {{beta, "Beta", 0}, {alpha, "Alpha", 0}}, {}},
        {"Alpha first, Beta updated",
         {{alpha, "Alpha", 0}, {beta2, nullptr, 0}, {beta2, "Beta", 0}},
         {"+ " + vendorFolder, "+ " + vendorFile}},
        {"Alpha first, Beta's update failed",
         {{alpha, "Alpha", 0}, {beta2Broken, nullptr, 1}, {beta, "Beta", 0}},
         {"+ " + vendorFolder, "+ " + vendorFile}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("installed");
        for (const Step& step : c.steps) {
            programrun::Outcome o = step.name ? uninstallRun(step.setup, step.name) : install(step.setup);
            EXPECT_EQ(step.exitCode, o.exitCode) << (step.name ? step.name : "installed") << "\n" << o.out << o.err;
            if (step.name) {
                EXPECT_EQ("", o.err) << step.name;
            }
        }
        expectBothGone();
        if (!c.left.empty()) {
            EXPECT_EQ(commonContent, read(at(vendorFile)));
        }
        expectAsBefore(was, c.left);
    }
}

// The user's file that a product replaced, in a folder of the user's that
// the user then removed with the file in it: the uninstall makes the folder
// again and gives the file back, the user's as it was. Where the folder
// cannot be made (a file in its place, or the way to it leads through a
// link of another user), the uninstall fails, says why, makes nothing and
// keeps its backup; once the way is clear, running it again ends done.
TEST_F(Originals, AFileWhoseFolderTheUserRemovedComesBackWithIt) {
    destination = "[$ProgramFiles]\\Common Files\\Vendor";
    ASSERT_EQ(0, platform::makeFolder(at(vendorFolder).c_str()));
    putUsersFile(vendorFile, "the user's own library\n");
    const std::string setup = pack("Alpha", 1, "common.dll");
    const std::string elsewhere = "drive_c/Elsewhere";
    ASSERT_EQ(0, platform::makeFolder(at(elsewhere).c_str()));
    Snapshot was = snapshot();
    ASSERT_EQ(0, install(setup).exitCode);
    ASSERT_EQ(0, platform::removeTree(at(vendorFolder).c_str()));
    keep("removed");
    const std::string vendor = at(vendorFolder.substr(0, vendorFolder.size() - 1));
    const struct {
        const char* what;
        std::function<void()> plant;  // what stands in the folder's place
        std::string why;              // why the file cannot go back
    } cases[] = {
        {"nothing", [] {}, ""},
        {"a file", [&] { payloadtest::writeText(vendor, "a file\n"); }, platform::errorMessage(platform::errNotFolder)},
        {"a link of another user's to a folder not there",
         [&] {
             ASSERT_EQ(0, symlink(at(elsewhere + "/Vendor").c_str(), vendor.c_str()));
             ASSERT_EQ(0, lchown(vendor.c_str(), usersfile::userId, usersfile::userId));
         },
         platform::errorMessage(platform::errLinkOfOtherUser) + ": C:\\Program Files\\Common Files\\Vendor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("removed");
        c.plant();
        // Unattended and not quiet: its output shows every line.
        programrun::Outcome o =
            Machine::secondStage(setup, at("drive_c/Program Files/Zelan Alpha/install.log"), "Zelan Alpha");
        if (!c.why.empty()) {
            EXPECT_EQ(1, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(usersfile::contains(o.out, "FAILED to restore " + std::string(vendorPath) + ": " + c.why + "\n"))
                << o.out;
            EXPECT_TRUE(exists("drive_c/Program Files/Zelan Alpha/install.bak"));
            std::vector<std::string> there;
            EXPECT_EQ(0, platform::listFolder(at(elsewhere).c_str(), &there));
            EXPECT_EQ("", joined(there));
            ASSERT_EQ(0, platform::removeFile(vendor.c_str()));
            o = uninstallRun(setup, "Alpha");
        }
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        expectUsersFile(vendorFile, "the user's own library\n");
        EXPECT_EQ("", registeredValue("Zelan Alpha", "UninstallString"));
        expectAsBefore(was);
    }
}

namespace {

// Alpha with BackupExisting files where none stands: absent.cfg in the
// shared folder, and guide.txt in a folder of its own that it makes.
class AbsentFiles : public Originals {
protected:
    void SetUp() override {
        Originals::SetUp();
        const std::string files = root.file("absent");
        ASSERT_EQ(0, platform::makeFolder(files.c_str()));
        ASSERT_EQ(0, platform::makeFolder((files + "/docs").c_str()));
        payloadtest::writeText(files + "/absent.cfg", productContent("Alpha", 1));
        payloadtest::writeText(files + "/docs/guide.txt", "the guide\n");
        setup = Machine::pack(files, machine::product("Zelan Alpha", 1, "Alpha", "", R"(
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">absent.cfg</FN>
  <FN Dest="[INSTALLDIR]\docs" BackupExisting="1">docs/guide.txt</FN>)"));
        was = snapshot();
        keep("pristine");
        points = pointsOf({setup, "-auto"});
    }

    // The number of the first point whose name begins with prefix.
    int numberOf(const std::string& prefix) {
        const int k = killpoints::numberOf(points, prefix);
        EXPECT_NE(0, k) << prefix << " in " << joined(points);
        return k;
    }

    std::string setup;
    Snapshot was;
    std::vector<std::string> points;
};

const std::string absentFile = sharedFolder + "absent.cfg";

}  // namespace

// Killed anywhere, run again to its end and uninstalled: the files it wrote
// where none stood and the folders it made go, also those the run killed
// wrote and made, which the rerun finds as that run noted them; so do the
// registry value it set and the key it made for it, before its log was in
// place too.
TEST_F(AbsentFiles, WhatAKilledRunWroteWhereNoneStoodGoesWithTheUninstall) {
    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        programrun::Outcome o;
        killedRunAgainAndUninstalled(setup, "Alpha", k, &o);
        if (HasFatalFailure())
            return;
        EXPECT_EQ("", o.err);
        expectAsBefore(was);
    }
}

// Killed once absent.cfg was in place, what stands there when the rerun
// comes is not the file the killed run wrote, though it may hold that
// content: another user's file, the administrator's copy with the same
// times, that very file changed with its times set back, or given to
// another user. The rerun takes it for the user's, and the uninstall gives
// it back as it stood. Another user's link to that file, moved aside, the
// backup does not take: the rerun fails, is undone, and leaves both.
TEST_F(AbsentFiles, OnlyTheVeryFileTheKilledRunWroteIsTakenAsItsOwn) {
    const int inPlace = numberOf("file written beside its place: C:\\Program Files\\Shared\\absent.cfg") + 1;
    const std::string path = at(absentFile);
    // The file at path made anew, as it was but for the owner given.
    const auto remade = [&](uid_t owner, const std::string& content) {
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        ASSERT_EQ(0, platform::removeFile(path.c_str()));
        payloadtest::writeText(path, content);
        ASSERT_EQ(0, chown(path.c_str(), owner, owner));
        ASSERT_EQ(0, chmod(path.c_str(), st.st_mode & 07777));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        bool refused = false;
    } cases[] = {
        {"another user's file of the same content", [&] { remade(65534, productContent("Alpha", 1)); }},
        {"the administrator's copy with the same times", [&] { remade(0, productContent("Alpha", 1)); }},
        {"that file changed, its times set back",
         [&] {
             struct stat st;
             ASSERT_EQ(0, lstat(path.c_str(), &st));
             std::string changed = productContent("Alpha", 1);
             changed[0] = 'z';
             const int fd = open(path.c_str(), O_WRONLY);
             ASSERT_LE(0, fd);
             ASSERT_EQ(ssize_t(changed.size()), pwrite(fd, changed.data(), changed.size(), 0));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(0, futimens(fd, times));
             close(fd);
         }},
        {"that file given to another user", [&] { ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)); }},
        {"another user's link to that file, moved aside",
         [&] {
             ASSERT_EQ(0, platform::renamePath(path.c_str(), (path + ".moved").c_str()));
             ASSERT_EQ(0, symlink("absent.cfg.moved", path.c_str()));
             ASSERT_EQ(0, lchown(path.c_str(), 65534, 65534));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        ASSERT_TRUE(killedAt({setup, "-auto"}, inPlace));
        ASSERT_TRUE(exists(absentFile));
        c.plant();
        struct stat planted;
        ASSERT_EQ(0, lstat(path.c_str(), &planted));
        const Snapshot withPlanted = snapshot();

        programrun::Outcome o = install(setup);
        if (c.refused) {
            EXPECT_EQ(1, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(usersfile::contains(o.err, "FAILED to back up C:\\Program Files\\Shared\\absent.cfg: "))
                << o.err;
        } else {
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
            o = uninstallRun(setup, "Alpha");
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("", o.err);
        }
        struct stat now;
        ASSERT_EQ(0, lstat(path.c_str(), &now));
        EXPECT_EQ(planted.st_mtim.tv_sec, now.st_mtim.tv_sec);
        // Also the file a link leads to, moved aside.
        const Snapshot after = snapshot();
        std::vector<std::string> left;
        for (const std::string& file : {absentFile, absentFile + ".moved"}) {
            if (withPlanted.count(file)) {
                EXPECT_EQ(withPlanted.at(file), after.count(file) ? after.at(file) : "(gone)") << file;
                left.push_back("+ " + file);
            }
        }
        expectAsBefore(was, left);
    }
}

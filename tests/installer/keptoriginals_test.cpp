// An original that the uninstall cannot put back, since its file changed
// after the installation, is never lost with the backup that held it: it
// is kept beside its file, the user's as it was, on every way a log is
// undone (the registered uninstall, an update's uninstall of the earlier
// version, a revert), and the uninstall says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/installer/usersfile.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;
using usersfile::contains;
using usersfile::Originals;
using usersfile::productContent;
using usersfile::sharedFolder;
using usersfile::userId;
using usersfile::userTime;

namespace {

const std::string userFile = sharedFolder + "user.cfg";
const std::string userBefore = "the user's own settings\n";
const std::string keptName = userFile + ".zelan-original";
const char* const userPath = "C:\\Program Files\\Shared\\user.cfg";

// What the uninstall says at its end of the original of the user's file
// that it keeps beside it, under kept (a path of the machine).
std::string keptWarning(const std::string& product,
                        const std::string& kept = "C:\\Program Files\\Shared\\user.cfg.zelan-original") {
    return "WARNING: " + std::string(userPath) + " changed after " + product +
           " replaced it, and stays as it is: its original is kept at " + kept + "\n";
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The user's file that one product replaces.
class KeptOriginals : public Originals {};

// The user's file that Alpha replaces, and Beta after it.
class TwoProducts : public Originals {
protected:
    void SetUp() override {
        Originals::SetUp();
        putUsersFile(userFile, userBefore);
        alpha = pack("Alpha", 1, "user.cfg");
        beta = pack("Beta", 1, "user.cfg");
        was = snapshot();
        ASSERT_EQ(0, install(alpha).exitCode);
        ASSERT_EQ(0, install(beta).exitCode);
        ASSERT_EQ(productContent("Beta", 1), read(at(userFile)));
    }

    std::string alpha, beta;
    Snapshot was;  // before either
};

}  // namespace

// Alpha keeps the user's file in its backup, Beta keeps Alpha's copy in
// its own. Uninstalled in the order of their installation, Alpha finds
// the file changed since (Beta's content) and leaves it; the user's
// original, which only its backup held, is kept beside the file, the
// user's as it was, and the uninstall says so, naming both. Beta then puts
// Alpha's copy back, as its backup says. Uninstalled the other way round,
// each puts back what it replaced, and nothing is kept beside.
TEST_F(TwoProducts, TheUsersOriginalOutlivesBothUninstallsInEitherOrder) {
    keep("installed");
    {
        SCOPED_TRACE("uninstalled in the order of their installation");
        programrun::Outcome o = uninstallRun(alpha, "Alpha");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(keptWarning("Zelan Alpha"), o.err);
        EXPECT_EQ(productContent("Beta", 1), read(at(userFile)));
        expectUsersFile(keptName, userBefore);
        o = uninstallRun(beta, "Beta");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("", o.err);
        EXPECT_EQ(productContent("Alpha", 1), read(at(userFile)));
        expectUsersFile(keptName, userBefore);
        expectAsBefore(was, {"~ " + userFile, "+ " + keptName});
    }
    {
        SCOPED_TRACE("uninstalled in the reverse order");
        back("installed");
        for (const auto& u : {std::make_pair(beta, "Beta"), std::make_pair(alpha, "Alpha")}) {
            programrun::Outcome o = uninstallRun(u.first, u.second);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("", o.err);
        }
        expectUsersFile(userFile, userBefore);
        expectAsBefore(was);
    }
}

// Unattended and not quiet, the uninstall's own lines name both files too.
TEST_F(TwoProducts, TheUninstallsLinesNameTheFileAndWhereItsOriginalIsKept) {
    programrun::Outcome o = Machine::secondStage(alpha, at("drive_c/Program Files/Zelan Alpha/install.log"),
                                                 "Zelan Alpha");
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Left " + std::string(userPath) + "\n" +
                                    "Keep C:\\Program Files\\Shared\\user.cfg.zelan-original: the original of " +
                                    userPath + ", which changed after the installation\n"))
        << o.out;
}

// Whatever stands at the name the original would be kept under (a file of
// the user's, a link to a file of the administrator's, a link that leads
// nowhere, a folder) stays as it is: the original goes under the next name.
// With every such name taken, nothing is kept beside and nothing is lost:
// the uninstall fails, says why and keeps its backup and log; once a name
// is free, running it again keeps the original there.
TEST_F(TwoProducts, TheOriginalTakesNoNameThatSomethingHasAlready) {
    const std::string secret = "drive_c/Admin/secret.cfg";
    ASSERT_EQ(0, platform::makeFolder(at("drive_c/Admin").c_str()));
    payloadtest::writeText(at(secret), "the administrator's secret\n");
    ASSERT_EQ(0, chmod(at(secret).c_str(), 0600));
    keep("installed");
    const struct {
        const char* what;
        std::string link;  // a link to this, else a file or a folder
        bool folder;
    } planted[] = {
        {"a file of the user's", "", false},
        {"a link to a file of the administrator's", at(secret), false},
        {"a link that leads nowhere", at("drive_c/Admin/nothing"), false},
        {"a folder", "", true},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        back("installed");
        if (!p.link.empty()) {
            ASSERT_EQ(0, symlink(p.link.c_str(), at(keptName).c_str()));
        } else if (p.folder) {
            ASSERT_EQ(0, platform::makeFolder(at(keptName).c_str()));
            payloadtest::writeText(at(keptName + "/notes.txt"), "the user's notes\n");
        } else {
            putUsersFile(keptName, "the user's own notes\n");
        }
        Snapshot plantedThere = snapshot();
        programrun::Outcome o = uninstallRun(alpha, "Alpha");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(keptWarning("Zelan Alpha", "C:\\Program Files\\Shared\\user.cfg.zelan-original.1"), o.err);
        expectUsersFile(keptName + ".1", userBefore);
        Snapshot after = snapshot();
        for (const std::string& path : {keptName, keptName + "/", keptName + "/notes.txt", secret})
            EXPECT_EQ(plantedThere.count(path) ? plantedThere.at(path) : "", after.count(path) ? after.at(path) : "")
                << path;
    }

    back("installed");
    std::vector<std::string> names = {keptName};
    for (int n = 1; n <= 9; ++n)
        names.push_back(keptName + "." + std::to_string(n));
    for (const std::string& name : names)
        putUsersFile(name, "the user's own " + name + "\n");
    Snapshot taken = snapshot();
    programrun::Outcome o = uninstallRun(alpha, "Alpha");
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "FAILED to keep the original of " + std::string(userPath) +
                                    " beside it: every name it may be kept under, " + userPath + ".zelan-original to " +
                                    userPath + ".zelan-original.9, is taken\n"))
        << o.out;
    EXPECT_TRUE(contains(o.out, "kept the backup file C:\\Program Files\\Zelan Alpha\\install.bak")) << o.out;
    for (const std::string& name : names)
        expectUsersFile(name, "the user's own " + name + "\n");
    EXPECT_EQ(productContent("Beta", 1), read(at(userFile)));
    EXPECT_TRUE(exists("drive_c/Program Files/Zelan Alpha/install.bak"));
    EXPECT_TRUE(exists("drive_c/Program Files/Zelan Alpha/install.log"));

    ASSERT_EQ(0, platform::removeFile(at(keptName + ".5").c_str()));
    o = uninstallRun(alpha, "Alpha");
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ(keptWarning("Zelan Alpha", "C:\\Program Files\\Shared\\user.cfg.zelan-original.5"), o.err);
    expectUsersFile(keptName + ".5", userBefore);
    EXPECT_FALSE(exists("drive_c/Program Files/Zelan Alpha"));
}

// Killed anywhere in Alpha's uninstall and run again, it keeps the original
// once, and Beta's uninstall then ends as without the kill.
TEST_F(TwoProducts, AnUninstallKilledAnywhereKeepsTheOriginalOnce) {
    keep("installed");
    const std::string log = at("drive_c/Program Files/Zelan Alpha/install.log");
    auto secondStage = [&]() {
        std::string copy = tmp() + "/stage.log";
        EXPECT_EQ(0, platform::copyFileContent(log.c_str(), copy.c_str(), false));
        return std::vector<std::string>{alpha, "-uninstall=" + copy, "-uninstallApp=Zelan Alpha", "-child",
                                        "-gui=0", "-quiet=1"};
    };
    const std::map<std::string, std::string> siblings = {{"ZELAN_FAULT_SIBLINGS", "1"}};
    std::vector<std::string> points = pointsOf(secondStage(), siblings);
    ASSERT_NE(points.end(), std::find(points.begin(), points.end(), "uninstall: original kept beside"))
        << joined(points);
    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        back("installed");
        ASSERT_TRUE(killedAt(secondStage(), k, siblings));
        programrun::Outcome o;
        if (platform::fileInfo(log.c_str()).exists) {
            o = uninstallRun(alpha, "Alpha");
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        }
        o = uninstallRun(beta, "Beta");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        expectUsersFile(keptName, userBefore);
        std::vector<std::string> apart = {"~ " + userFile, "+ " + keptName};
        // Killed once it went, before the folder that held it.
        if (exists("drive_c/Program Files/Zelan Alpha"))
            apart.push_back("+ drive_c/Program Files/Zelan Alpha/");
        expectAsBefore(was, apart);
    }
}

// The user changed the file after the installation. The update uninstalls
// the earlier version, which leaves the user's newer content and keeps the
// original beside it, and says so once at its end, as an installation of
// the same version over it does; the update's uninstall then gives back
// what the user had written. A failed update's revert brings the earlier
// version back with its backup, and takes back the original it had kept
// beside the file: the earlier version's uninstall keeps it then.
TEST_F(KeptOriginals, AnUpdateKeepsTheOriginalOfAChangedFileAndItsRevertTakesItBack) {
    putUsersFile(userFile, userBefore);
    const std::string first = pack("Alpha", 1, "user.cfg");
    const std::string second = pack("Alpha", 2, "user.cfg");
    const std::string broken = pack("Alpha", 2, "user.cfg", true);
    Snapshot was = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    const std::string later = "what the user wrote since\n";
    putUsersFile(userFile, later);
    Snapshot edited = snapshot();
    keep("edited");
    // Updated, or installed again over itself: the warning is said once.
    for (const auto& again : {std::make_pair("updated", second), std::make_pair("installed again", first)}) {
        SCOPED_TRACE(again.first);
        back("edited");
        programrun::Outcome o = install(again.second);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(1, occurrences(o.err, keptWarning("Zelan Alpha"))) << o.err;
        expectUsersFile(keptName, userBefore);
        o = uninstallRun(again.second, "Alpha");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        expectUsersFile(userFile, later);
        expectUsersFile(keptName, userBefore);
        expectAsBefore(was, {"~ " + userFile, "+ " + keptName});
    }
    {
        SCOPED_TRACE("a failed update, reverted");
        back("edited");
        programrun::Outcome o = install(broken);
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_FALSE(contains(o.err, "zelan-original")) << o.err;
        // The earlier version's registry value is not brought back.
        EXPECT_EQ("~ (registry)\n", joined(kit::unexpected(differences(edited, snapshot()))));
        o = uninstallRun(first, "Alpha");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(keptWarning("Zelan Alpha"), o.err);
        expectUsersFile(userFile, later);
        expectUsersFile(keptName, userBefore);
        expectAsBefore(was, {"~ " + userFile, "+ " + keptName});
    }
}

// A program that the installation runs changes the file it replaced, and
// the installation then fails: its revert leaves the program's content and
// keeps the user's original beside it, and says so, though the
// installation was undone.
TEST_F(KeptOriginals, ARevertKeepsTheOriginalOfAFileThatChangedSince) {
    putUsersFile(userFile, userBefore);
    const std::string program = root.file("change.sh");
    payloadtest::writeText(program, "echo written by a program > '" + at(userFile) + "'\n");
    const std::string setup =
        pack("Alpha", 1, "user.cfg", true, "<RunProgram Wait=\"1\" Arguments=\"" + program + "\">/bin/sh</RunProgram>");
    Snapshot was = snapshot();
    programrun::Outcome o = install(setup);
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.err, keptWarning("Zelan Alpha"))) << o.err;
    EXPECT_EQ("written by a program\n", read(at(userFile)));
    expectUsersFile(keptName, userBefore);
    expectAsBefore(was, {"~ " + userFile, "+ " + keptName});
}

// In a folder that others may write, a file holding the original's content
// stands, before the uninstall, at the name the original would be kept
// under: it is taken for the kept original only where no other user could
// change it, the administrator's own or the original's owner's as the
// original was; else the original is kept under the next free name, as it
// was, and that file stays as it is. So also for the file itself, put in
// place by another user with the original's content. Another user's copy
// was taken for the original, and the backup, its only copy as it was,
// went.
TEST_F(KeptOriginals, OnlyACopyThatNoOtherUserCouldChangeIsTakenForTheOriginal) {
    ASSERT_EQ(0, chmod(at(sharedFolder).c_str(), 0777));
    const std::string alpha = pack("Alpha", 1, "user.cfg");
    keep("fresh");
    const struct {
        const char* what;
        uid_t originalOwner;
        mode_t originalMode;
        const std::string& plantedAt;
        uid_t plantedOwner;
        mode_t plantedMode;
        std::string keptAs;  // after user.cfg; "" where nothing more is kept
    } cases[] = {
        {"another user's copy of the administrator's original", 0, 0600, keptName, userId, 0644,
         ".zelan-original.1"},
        {"another user's copy of a third user's original", 1001, 0640, keptName, userId, 0640, ".zelan-original.1"},
        {"the administrator's copy", 0, 0600, keptName, 0, 0644, ""},
        {"the original's owner's copy as the original was", userId, 0640, keptName, userId, 0640, ""},
        {"another user's copy in the file's place", 0, 0600, userFile, userId, 0644, ".zelan-original"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        payloadtest::writeText(at(userFile), userBefore);
        ASSERT_EQ(0, chown(at(userFile).c_str(), c.originalOwner, c.originalOwner));
        ASSERT_EQ(0, chmod(at(userFile).c_str(), c.originalMode));
        ASSERT_EQ(0, platform::setFileTimes(at(userFile).c_str(), userTime, userTime));
        ASSERT_EQ(0, install(alpha).exitCode);
        payloadtest::writeText(at(userFile), "what the user wrote since\n");
        payloadtest::writeText(at(c.plantedAt), userBefore);
        ASSERT_EQ(0, chown(at(c.plantedAt).c_str(), c.plantedOwner, c.plantedOwner));
        ASSERT_EQ(0, chmod(at(c.plantedAt).c_str(), c.plantedMode));

        programrun::Outcome o = uninstallRun(alpha, "Alpha");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        const std::string keptAs = c.keptAs.empty() ? ".zelan-original" : c.keptAs;
        EXPECT_EQ(keptWarning("Zelan Alpha", std::string(userPath) + keptAs), o.err);
        // The file at path holds the original's content, of that owner and
        // mode.
        auto expectOriginalAt = [&](const std::string& path, uid_t owner, mode_t mode) {
            struct stat st = {};
            EXPECT_EQ(0, lstat(at(path).c_str(), &st)) << path;
            EXPECT_EQ(userBefore, read(at(path))) << path;
            EXPECT_EQ(owner, st.st_uid) << path;
            EXPECT_EQ(mode, st.st_mode & 07777u) << path;
        };
        expectOriginalAt(c.plantedAt, c.plantedOwner, c.plantedMode);
        if (!c.keptAs.empty())
            expectOriginalAt(sharedFolder + "user.cfg" + c.keptAs, c.originalOwner, c.originalMode);
        EXPECT_FALSE(exists(keptName + (c.keptAs == ".zelan-original.1" ? ".2" : ".1")));
        EXPECT_FALSE(exists("drive_c/Program Files/Zelan Alpha"));
    }
}

// A product's UninstallWildcards take the files it makes while it runs (its
// logs, its cache) out of its own folder, whichever way that folder came to
// be its own: made by its first installation, by the earlier version it
// updated, by an installation that its uninstall kept for a file of the
// user's in it, or by a run that was killed and run again. A folder that is
// not the product's (the user's own, another product's) keeps what the
// wildcards name; the uninstall says so and goes through all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/kitproduct.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;
using kit::unexpected;

namespace {

const char* const product = "Zelan Wild";
const std::string home = "C:\\Program Files\\Zelan Wild";
const std::string log = home + "\\install.log";
const std::string folder = "drive_c/Program Files/Zelan Wild/";
// What the product writes as it runs, which its wildcards name.
const std::vector<std::string> productsOwn = {"alpha.log", "cache/run.tmp"};
// The user's file in the product's cache folder.
const std::string mine = "cache/mine.dat";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The warning of a registered uninstall that kept a folder of the product's
// for what the user put there.
std::string keptWarning(const std::string& kept, const std::string& name = product) {
    return "WARNING: " + name + " is uninstalled, but " + kept + " is kept: it holds what the installation did not put "
           "there";
}

class Wildcards : public machine::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        keep("pristine");
        pristine = snapshot();
    }

    // The product of that version, named name, into [$ProgramFiles]\Zelan
    // Wild: a file in its folder and one in its cache folder (a broken one
    // names a file that its payload lacks, after those), the wildcards
    // more, its action log and backup in the folder apart ("": in its
    // folder), and the product it replaces, renamed ("": none).
    std::string pack(int version, const std::string& name, const std::string& more,
                     const std::string& apart = "", bool broken = false, const std::string& replaces = "") {
        std::string files = root.file(name.substr(6) + std::to_string(version) + "-" + std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        EXPECT_EQ(0, platform::makeFolder((files + "/cache").c_str()));
        std::string v = " version " + std::to_string(version) + "\n";
        payloadtest::writeText(files + "/readme.txt", name + v);
        payloadtest::writeText(files + "/cache/index.dat", "index" + v);
        std::string xml = machine::product(name, version, name.substr(6), "",
                                           std::string(R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]\cache">cache/index.dat</FN>)") +
                                               (broken ? "<FN Dest=\"[INSTALLDIR]\">missing.txt</FN>" : ""));
        const std::string own = "<File Dest=\"[INSTALLDIR]\">install.bak</File>";
        const std::string place = "[$ProgramFiles]\\" + name + "<";
        EXPECT_NE(std::string::npos, xml.find(own));
        EXPECT_NE(std::string::npos, xml.find(place));
        xml.replace(xml.find(own), own.size(), own + more);
        xml.replace(xml.find(place), place.size(), "[$ProgramFiles]\\Zelan Wild<");
        const std::string withTheLog[] = {"InstallLogFile>[INSTALLDIR]\\install.log<",
                                          "InstallBackupFile>[INSTALLDIR]\\install.bak<",
                                          "UninstallXmlFile>[INSTALLDIR]\\install.xml<",
                                          "FN Dest=\"[INSTALLDIR]\">install.xml<",
                                          "File Dest=\"[INSTALLDIR]\">install.log<",
                                          "File Dest=\"[INSTALLDIR]\">install.bak<"};
        for (size_t i = 0; i < std::size(withTheLog); ++i) {
            const std::string own = "<" + withTheLog[i];
            EXPECT_NE(std::string::npos, xml.find(own));
            if (!apart.empty() && (i < 2 || allApart))
                xml.replace(xml.find(own) + own.find('['), std::strlen("[INSTALLDIR]"), apart);
        }
        const std::string fullname = "<Fullname>" + name + "</Fullname>";
        EXPECT_NE(std::string::npos, xml.find(fullname));
        if (!replaces.empty())
            xml.insert(xml.find(fullname) + fullname.size(), "<LegacyApplication>" + replaces + "</LegacyApplication>");
        return Machine::pack(files, xml);
    }
    // The product whose wildcards take its logs and its cache's temporary
    // files.
    std::string wild(int version, const std::string& apart = "", bool broken = false, const std::string& name = product,
                     const std::string& replaces = "") {
        return pack(version, name,
                    "<File Dest=\"[INSTALLDIR]\">*.log</File><File Dest=\"[INSTALLDIR]\\cache\">*.tmp</File>",
                    apart, broken, replaces);
    }

    std::string installed(const std::string& name) const { return at(folder + name); }
    // The product at work, and the user's file beside its cache.
    void productRuns() {
        for (const std::string& name : productsOwn)
            payloadtest::writeText(installed(name), "the product's " + name + "\n");
    }
    void userWrites() { payloadtest::writeText(installed(mine), "the user's own\n"); }

    void installs(const std::string& setup) {
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    }

    // The unattended uninstall as the registered command runs it: its
    // second stage's exit code and last line, its warnings, and what it
    // left of the product's folder, apart from what left must name.
    void uninstallLeaves(const std::string& setup, const std::set<std::string>& left,
                         const std::vector<std::string>& warnings, const std::string& name = product,
                         const std::string& logOf = log) {
        programrun::Outcome o = uninstallRun(setup, logOf, name);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        const std::vector<std::string> out = linesOf(programrun::withoutProgressLines(o.out));
        ASSERT_FALSE(out.empty()) << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!", out.back()) << o.out << o.err;
        EXPECT_EQ(joined(warnings), o.err);
        std::set<std::string> wanted;
        for (const std::string& name : left) {
            wanted.insert("+ " + folder + name);
            // With the folders that hold it.
            for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
                wanted.insert("+ " + folder + name.substr(0, cut + 1));
        }
        if (!left.empty())
            wanted.insert("+ " + folder);
        std::vector<std::string> found = unexpected(differences(pristine, snapshot()));
        EXPECT_EQ(joined(std::vector<std::string>(wanted.begin(), wanted.end())), joined(found));
    }

    // setup run unattended and killed at its point k.
    bool killedAt(const std::string& setup, int k) {
        pid_t killed =
            programrun::spawn({setup, "-auto"}, environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}), -1, -1, -1);
        int status = 0;
        return programrun::waitFor(killed, 60, &status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The points that setup passes run unattended on the machine as it is
    // now.
    std::vector<std::string> pointsOf(const std::string& setup) {
        std::string trace = root.file("trace.txt");
        platform::removeFile(trace.c_str());
        EXPECT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
        return killpoints::names(read(trace));
    }

    Snapshot pristine;
    int packed = 0;
    // Whether the description, and the wildcards that name the log and the
    // backup, go with them apart.
    bool allApart = false;
};

}  // namespace

// Whichever way the product's folder came to be its own, the registered
// uninstall takes what the product wrote there (its log, its cache's
// temporary file) and keeps the user's file with the folders that hold it:
// its second stage ends as a success, with a warning that names the folder
// kept. The update that uninstalls the earlier version keeps that folder in
// the same words as the uninstall does, and is no failure either.
TEST_F(Wildcards, TheProductsOwnFilesGoAfterEveryWayItsFolderCameToBe) {
    const std::string first = wild(1), second = wild(2), broken = wild(2, "", true);
    // A product of another name that this one replaces, into the same
    // folder.
    const std::string old = wild(1, "", false, "Zelan Old"), renamed = wild(2, "", false, product, "Zelan Old");
    const std::set<std::string> usersLeft = {mine};
    const std::string keptCache = keptWarning(home + "\\cache");
    const struct {
        const char* how;
        std::function<void()> steps;
        std::string setup;  // the uninstall's program
    } cases[] = {
        {"a first installation",
         [&] {
             installs(first);
             productRuns();
             userWrites();
         },
         first},
        {"an update",
         [&] {
             installs(first);
             productRuns();
             userWrites();
             programrun::Outcome o = install(second, {"-quiet=0"});
             ASSERT_EQ(0, o.exitCode) << o.out << o.err;
             // The earlier version's wildcards took its files.
             EXPECT_FALSE(platform::fileInfo(installed("alpha.log").c_str()).exists);
             for (const std::string& kept : {home + "\\cache", home})
                 EXPECT_TRUE(contains(o.out, "\nKeep " + kept + ": it is not empty\n")) << o.out;
             EXPECT_FALSE(contains(o.out, "FAILED")) << o.out;
             EXPECT_FALSE(contains(o.out, "There were errors during the uninstall.")) << o.out;
             EXPECT_FALSE(contains(o.err, "could not remove everything")) << o.err;
             productRuns();
         },
         second},
        {"an uninstall that kept the folder, and an installation again",
         [&] {
             installs(first);
             productRuns();
             userWrites();
             uninstallLeaves(first, usersLeft, {keptCache});
             installs(first);
             productRuns();
         },
         first},
        {"a failed update, undone",
         [&] {
             installs(first);
             productRuns();
             userWrites();
             // The folders that it took over from the earlier version are
             // kept for the user's file, which is no failure of its undo.
             programrun::Outcome o = install(broken);
             EXPECT_EQ(1, o.exitCode) << o.out << o.err;
             EXPECT_TRUE(contains(o.err, "The installation was undone.")) << o.out << o.err;
             EXPECT_FALSE(contains(o.err, "could not be undone")) << o.out << o.err;
             EXPECT_EQ("Zelan Wild version 1\n", read(installed("readme.txt")));
             productRuns();
         },
         first},
        {"an update of the product it replaces",
         [&] {
             installs(old);
             productRuns();
             userWrites();
             installs(renamed);
             productRuns();
         },
         renamed},
        {"an installation over a folder that the product it replaces kept",
         [&] {
             installs(old);
             userWrites();
             uninstallLeaves(old, usersLeft, {keptWarning(home + "\\cache", "Zelan Old")}, "Zelan Old");
             installs(renamed);
             productRuns();
         },
         renamed},
        {"an update over a kept folder, and another update",
         [&] {
             installs(first);
             userWrites();
             uninstallLeaves(first, usersLeft, {keptCache});
             installs(first);
             productRuns();
             installs(second);
             productRuns();
         },
         second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        back("pristine");
        c.steps();
        uninstallLeaves(c.setup, usersLeft, {keptCache});
    }
}

// Killed at any point of its first installation, or of an update, and run
// again, the product's folder is its own as it was: its uninstall takes the
// product's files and keeps the user's.
TEST_F(Wildcards, AKilledInstallationRunAgainKeepsItsClaimToTheFolder) {
    const std::string first = wild(1), second = wild(2);
    // With its log and backup in a folder of their own, the product's
    // folder is made for its files alone.
    const std::string apart = "C:\\ProgramData\\Zelan Wild";
    const struct {
        const char* run;
        std::string setup;
        bool over;  // over the first version, the product at work and the user's file
        std::string log;
    } cases[] = {{"the first installation", first, false, log},
                 {"an update", second, true, log},
                 {"the first installation, its log apart", wild(1, apart), false, apart + "\\install.log"}};
    for (const auto& c : cases) {
        // Made by the programs each time: a copy of the machine would hold
        // other folders than those that the installations made.
        auto start = [&] {
            back("pristine");
            if (c.over) {
                installs(first);
                productRuns();
                userWrites();
            }
        };
        start();
        const std::vector<std::string> points = pointsOf(c.setup);
        ASSERT_GE(points.size(), 10u) << joined(points);
        for (int k : killpoints::toKillAt(points)) {
            SCOPED_TRACE(std::string(c.run) + " killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
            start();
            ASSERT_TRUE(killedAt(c.setup, k));
            installs(c.setup);
            productRuns();
            userWrites();
            // Which of the product's folders the kill left unrecorded, and
            // so the folder that the warning names, depends on the point.
            programrun::Outcome o = uninstallRun(c.setup, c.log, product);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            const std::vector<std::string> out = linesOf(programrun::withoutProgressLines(o.out));
            EXPECT_TRUE(!out.empty() && out.back() == "Automatic uninstallation was successful!") << o.out << o.err;
            const std::vector<std::string> warnings = linesOf(o.err);
            EXPECT_EQ(1u, warnings.size()) << o.err;
            for (const std::string& warning : warnings)
                EXPECT_TRUE(warning == keptWarning(home + "\\cache") || warning == keptWarning(home)) << o.err;
            // A setting that a killed run made and had not recorded yet
            // stays (a value in the registry); of the files, only the user's.
            std::vector<std::string> files;
            for (const std::string& change : unexpected(differences(pristine, snapshot())))
                if (change.compare(2, 8, "drive_c/") == 0)
                    files.push_back(change);
            EXPECT_EQ(joined({"+ " + folder, "+ " + folder + "cache/", "+ " + folder + mine}), joined(files));
        }
    }
}

// The wildcards never reach into a folder that is not the product's: the
// user's own folder at its place before its first installation, a folder
// that another product made and left for a file in it, a folder of the
// user's that took the place of one the product's uninstall had kept. What
// they name there stays, the uninstall says why, and goes through.
TEST_F(Wildcards, AFolderThatIsNotTheProductsKeepsWhatTheyName) {
    const std::string first = wild(1);
    // Another product into the same folder, whose wildcards do not take
    // its log.
    const std::string other = pack(1, "Zelan Other", "");
    const std::string otherLog = home + "\\install.log";
    auto usersOwnFolder = [&] {
        ASSERT_EQ(0, platform::makeFolder(installed("").c_str()));
        ASSERT_EQ(0, platform::makeFolder(installed("cache").c_str()));
        payloadtest::writeText(installed("notes.log"), "the user's notes\n");
        payloadtest::writeText(installed("cache/draft.tmp"), "the user's draft\n");
    };
    const std::string passedOver = std::string("WARNING: ") + product + " is uninstalled, but the UninstallWildcards entry ";
    const std::string notCreated = " is passed over: not inside a folder that the installation created";
    const std::vector<std::string> bothPassedOver = {passedOver + home + "/*.log" + notCreated,
                                                     passedOver + home + "\\cache/*.tmp" + notCreated};
    const struct {
        const char* what;
        std::function<void()> before;  // the first installation follows
        std::set<std::string> left;
        std::vector<std::string> warnings;
    } cases[] = {
        {"the user's own folder at the product's place", usersOwnFolder,
         {"notes.log", "cache/draft.tmp", "alpha.log", "cache/run.tmp", mine},
         bothPassedOver},
        {"another product's folder, kept for a file in it",
         [&] {
             installs(other);
             payloadtest::writeText(installed("other.log"), "the other product's log\n");
             uninstallLeaves(other, {"other.log"}, {keptWarning(home, "Zelan Other")}, "Zelan Other", otherLog);
         },
         {"other.log", "alpha.log", mine},
         // Its cache folder, the product made.
         {passedOver + home + "/*.log" + notCreated, keptWarning(home + "\\cache")}},
        {"the user's folder in the place of one the product's uninstall kept",
         [&] {
             installs(first);
             userWrites();
             uninstallLeaves(first, {mine}, {keptWarning(home + "\\cache")});
             ASSERT_EQ(0, payloadtest::run("rm -rf '" + installed("") + "'").status);
             usersOwnFolder();
         },
         {"notes.log", "cache/draft.tmp", "alpha.log", "cache/run.tmp", mine},
         bothPassedOver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        c.before();
        installs(first);
        productRuns();
        userWrites();
        uninstallLeaves(first, c.left, c.warnings);
    }
}

// A folder that stands at the product's place but is not the one its
// installation made is never taken for the product's: not another user's
// own folder put there by that user (who may write the folder above it), not
// the product's folder once the administrator gave it to another user, not a
// folder that the administrator made there. Whichever way the product comes
// back to that place (its uninstall, an update, its uninstall and an
// installation again), what the folder's owner keeps in it stays, the
// wildcards are passed over with a warning, and only the product's own files
// go.
TEST_F(Wildcards, AFolderPutAtTheProductsPlaceIsNeverTakenForItsOwn) {
    // Its log, backup and description apart, where they stay whatever
    // becomes of the product's folder.
    const std::string apart = "C:\\ProgramData\\Zelan Wild";
    allApart = true;
    const std::string first = wild(1, apart), second = wild(2, apart);
    const uid_t user = 65534;
    // What the folder's owner keeps in it, with its content.
    std::map<std::string, std::string> kept;
    auto ownedBy = [&](const std::string& name, uid_t owner) {
        ASSERT_EQ(0, chown(installed(name).c_str(), owner, owner)) << name;
    };
    auto keeps = [&](const std::string& name, uid_t owner) {
        const std::string content = "its owner's " + name + "\n";
        payloadtest::writeText(installed(name), content);
        ownedBy(name, owner);
        kept[name] = content;
    };
    // Files that the wildcards name.
    auto keepsLogs = [&](uid_t owner) {
        const std::string n = std::to_string(kept.size());
        keeps("own" + n + ".log", owner);
        keeps("cache/own" + n + ".tmp", owner);
    };
    // The product's folder moved aside, and a folder of owner's, with its
    // cache folder, at its place, each with a file.
    auto replacedBy = [&](uid_t owner) {
        ASSERT_EQ(0, std::rename(installed("").c_str(), at("drive_c/Program Files/Moved aside").c_str()));
        for (const char* made : {"", "cache"}) {
            ASSERT_EQ(0, platform::makeFolder(installed(made).c_str()));
            ownedBy(made, owner);
        }
        keeps("keep.dat", owner);
        keeps("cache/keep.dat", owner);
    };
    auto givenTo = [&](uid_t owner) {
        for (const char* folder : {"", "cache"})
            ownedBy(folder, owner);
    };
    auto uninstalls = [&](const std::string& setup) {
        programrun::Outcome o = uninstallRun(setup, apart + "\\install.log", product);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        const std::vector<std::string> out = linesOf(programrun::withoutProgressLines(o.out));
        EXPECT_TRUE(!out.empty() && out.back() == "Automatic uninstallation was successful!") << o.out << o.err;
        return o;
    };
    const struct {
        const char* how;
        std::function<void()> steps;  // after the first installation
        std::string setup;            // the uninstall's program at the end
    } cases[] = {
        {"another user's folder at its place, and its uninstall",
         [&] {
             replacedBy(user);
             keepsLogs(user);
         },
         first},
        {"another user's folder at its place, and an update",
         [&] {
             replacedBy(user);
             keepsLogs(user);
             installs(second);
             keepsLogs(user);
         },
         second},
        {"another user's folder at its place, its uninstall and an installation again",
         [&] {
             replacedBy(user);
             keepsLogs(user);
             uninstalls(first);
             installs(first);
             keepsLogs(user);
         },
         first},
        {"its folder given to another user, and its uninstall", [&] {
             givenTo(user);
             keepsLogs(user);
         },
         first},
        {"its folder given to another user, its uninstall and an installation again",
         [&] {
             givenTo(user);
             keepsLogs(user);
             uninstalls(first);
             installs(first);
             keepsLogs(user);
         },
         first},
        // The administrator's folder at the place that the installation
        // recorded is taken for the one it made by that installation's
        // uninstall, but by no later installation.
        {"the administrator's folder at its place, and an update",
         [&] {
             replacedBy(0);
             installs(second);
             keepsLogs(0);
         },
         second},
        {"the administrator's folder at its place, its uninstall and an installation again",
         [&] {
             replacedBy(0);
             uninstalls(first);
             installs(first);
             keepsLogs(0);
         },
         first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        back("pristine");
        kept.clear();
        installs(first);
        c.steps();
        programrun::Outcome o = uninstalls(c.setup);
        EXPECT_TRUE(contains(o.err, "the UninstallWildcards entry " + home + "/*.log is passed over: ")) << o.err;
        for (const auto& file : kept)
            EXPECT_EQ(file.second, read(installed(file.first))) << file.first << "\n" << o.out << o.err;
        for (const char* product : {"readme.txt", "cache/index.dat"})
            EXPECT_FALSE(platform::fileInfo(installed(product).c_str(), true).exists) << product;
        EXPECT_FALSE(platform::fileInfo(at("drive_c/ProgramData/Zelan Wild").c_str(), true).exists);
    }
}

// An update whose uninstall of the earlier version passes over that
// version's wildcards, or keeps a folder that the update does not take as
// its own, says so in the update's words, once each, with what is left and
// why: the product is installed, and no warning says otherwise.
TEST_F(Wildcards, AnUpdateSaysInItsOwnWordsWhatTheEarlierUninstallLeft) {
    const std::string apart = "C:\\ProgramData\\Zelan Wild";
    allApart = true;
    const std::string first = wild(1, apart), second = wild(2, apart);
    const std::string left =
        std::string("WARNING: ") + product + " is installed, but the uninstall of its earlier installation left ";
    auto named = [&](const std::string& entry, const std::string& why) {
        return left + "what the UninstallWildcards entry " + entry + " names: " + why;
    };
    const std::string notCreated = "not inside a folder that the installation created";
    const std::string anotherUsers = "\"" + home + "\" is another user's folder";
    const struct {
        const char* what;
        std::function<void()> before, after;  // the first installation, then the update
        std::vector<std::string> warnings;
    } cases[] = {
        {"the user's own folder at the product's place before its first installation",
         [&] {
             ASSERT_EQ(0, platform::makeFolder(installed("").c_str()));
             ASSERT_EQ(0, platform::makeFolder(installed("cache").c_str()));
             payloadtest::writeText(installed("notes.log"), "the user's notes\n");
         },
         [] {}, {named(home + "/*.log", notCreated), named(home + "\\cache/*.tmp", notCreated)}},
        {"another user's folder put at the product's place", [] {},
         [&] {
             ASSERT_EQ(0, std::rename(installed("").c_str(), at("drive_c/Program Files/Moved aside").c_str()));
             for (const char* made : {"", "cache"}) {
                 ASSERT_EQ(0, platform::makeFolder(installed(made).c_str()));
                 ASSERT_EQ(0, chown(installed(made).c_str(), 65534, 65534));
             }
             payloadtest::writeText(installed("cache/keep.dat"), "the user's own\n");
         },
         {named(home + "/*.log", anotherUsers), named(home + "\\cache/*.tmp", anotherUsers),
          left + home + "\\cache: it holds what the installation did not put there"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        c.before();
        installs(first);
        c.after();
        programrun::Outcome o = install(second);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
        // But the one that the product's lack of an uninstall program
        // brings, which is the same for any installation of it.
        std::vector<std::string> warnings;
        for (const std::string& line : linesOf(o.err))
            if (!contains(line, "(UninstallCmd) does not exist"))
                warnings.push_back(line);
        EXPECT_EQ(joined(c.warnings), joined(warnings)) << o.err;
    }
}

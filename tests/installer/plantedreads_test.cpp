// Files that the installer reads by a path another local user may lead
// elsewhere, and whose content it takes on or acts on: another product's
// action log (a value of that product's installation, an update's earlier
// values), the log, description and backup that an uninstall or an update
// reads, what an installation finds at its own places, and the machine's
// cleanup log.
// That user owns the folder above the product's, or the product's folder,
// and puts a link of theirs in the place of the folder or of the file,
// pointing at a product of the administrator's in a folder only the
// administrator may enter. The link is refused, the refusal names it, and
// nothing of the administrator's files goes anywhere; a link that the
// administrator made is followed, and what an ordinary machine holds is
// read as ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "platform/files.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"

using machine::joined;

namespace {

const uid_t user = 65534;
// The administrator's product and the key that only its log keeps.
const char* const secretProduct = "Zelan S";
const std::string adminFolder = "drive_c/Admin";
const std::string secretFolder = adminFolder + "/Zelan S";
const std::string secretKey = "S-KEY-4711";
// A product whose folder lies in a folder of the other user's.
const char* const sharedProduct = "Zelan V";
const std::string publicFolder = "drive_c/Users/Public";
const std::string sharedFolder = publicFolder + "/Zelan V";
const std::string sharedKey = "V-KEY-1";
// Where the administrator may move that product.
const std::string movedFolder = "drive_c/Data/Zelan V";
// A second product in that folder, whose log alone keeps its key.
const char* const otherProduct = "Zelan X";
const std::string otherFolder = publicFolder + "/Zelan X";
const std::string otherKey = "X-SECRET-4711";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Where the other user's link is put (in place of the product's folder, or
// of a file in it), and whose it is; or the product's log made that user's
// own file (OwnedLog); or a second product installed beside it (Beside),
// and its folder renamed to the product's once that is moved aside
// (Renamed), or the two folders' names swapped (Swapped).
enum class Plant { None, Folder, Log, Description, Backup, OwnedLog, Beside, Renamed, Swapped };
struct Link {
    Plant at;
    uid_t owner;
};

class PlantedReads : public machine::Machine {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "only the administrator plants links of another owner";
        Machine::SetUp();
        ASSERT_EQ(0, payloadtest::run("mkdir -p '" + at(adminFolder) + "' '" + at(publicFolder) + "'").status);
        ASSERT_EQ(0, chmod(at(adminFolder).c_str(), 0700));
        ASSERT_EQ(0, chown(at(publicFolder).c_str(), user, user));
    }

    // The product name of that version, installed into folder (a machine
    // path), with the default values and the installation steps given.
    std::string packProduct(const std::string& name, const std::string& folder, int version,
                            const std::string& values, const std::string& steps = "",
                            const std::string& onWelcome = "",
                            std::vector<std::pair<std::string, std::string>> replaced = {}) {
        const std::string files = root.file("src-" + std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        std::string xml = machine::product(name, version, name, steps, "");
        replaced.insert(replaced.begin(), {{"[$ProgramFiles]\\" + name + "</Value>", folder + "</Value>\n  " + values},
                                           {"<Welcome>", "<Welcome>" + onWelcome}});
        for (const auto& r : replaced) {
            size_t at = xml.find(r.first);
            EXPECT_NE(std::string::npos, at) << r.first;
            if (at != std::string::npos)
                xml.replace(at, r.first.size(), r.second);
        }
        return Machine::pack(files, xml);
    }
    static std::string licensee(const std::string& value, const char* more = "") {
        return "<Value Name=\"LICENSEE\" DataType=\"value\"" + std::string(more) + ">" + value + "</Value>";
    }

    // The administrator's product, and the product in the other user's
    // folder, installed.
    void installBoth() {
        programrun::Outcome o = install(packProduct(secretProduct, "C:\\Admin\\Zelan S", 1, licensee(secretKey)));
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        sharedSetup = packProduct(sharedProduct, "C:\\Users\\Public\\Zelan V", 1, licensee(sharedKey));
        o = install(sharedSetup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    }

    // The link, to target, of the owner given, at path (what is there
    // goes).
    void plant(const std::string& path, const std::string& target, uid_t owner) {
        ASSERT_EQ(0, payloadtest::run("rm -rf '" + path + "'").status);
        ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
        ASSERT_EQ(0, lchown(path.c_str(), owner, owner)) << path;
    }
    // The other user moves the shared product's folder aside and puts a
    // link in its place to the administrator's product's folder; or, given
    // that folder, puts a link in place of its action log, description or
    // backup to that product's.
    void plantAtSharedProduct(const Link& link) {
        const char* file = link.at == Plant::Log           ? "/install.log"
                           : link.at == Plant::Description ? "/install.xml"
                                                           : "/install.bak";
        if (link.at == Plant::Folder) {
            ASSERT_EQ(0, std::rename(at(sharedFolder).c_str(), at(sharedFolder + " moved").c_str()));
            plant(at(sharedFolder), at(secretFolder), link.owner);
        } else if (link.at == Plant::OwnedLog) {
            ASSERT_EQ(0, chown(at(sharedFolder + "/install.log").c_str(), link.owner, link.owner));
        } else if (link.at == Plant::Beside || link.at == Plant::Renamed || link.at == Plant::Swapped) {
            programrun::Outcome o = install(packProduct(otherProduct, "C:\\Users\\Public\\Zelan X", 1, licensee(otherKey)));
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
            if (link.at == Plant::Beside)
                return;
            ASSERT_EQ(0, std::rename(at(sharedFolder).c_str(), at(publicFolder + "/V-aside").c_str()));
            ASSERT_EQ(0, std::rename(at(otherFolder).c_str(), at(sharedFolder).c_str()));
            if (link.at == Plant::Swapped) {
                ASSERT_EQ(0, std::rename(at(publicFolder + "/V-aside").c_str(), at(otherFolder).c_str()));
            }
        } else if (link.at != Plant::None) {
            ASSERT_EQ(0, chown(at(sharedFolder).c_str(), user, user));
            plant(at(sharedFolder + file), at(secretFolder + file), link.owner);
        }
    }
    // The administrator moves the shared product's folder elsewhere and
    // puts a link of theirs in its place.
    void moveSharedProduct() {
        ASSERT_EQ(0, payloadtest::run("mkdir -p '" + at("drive_c/Data") + "' && mv '" + at(sharedFolder) + "' '" +
                                      at(movedFolder) + "'")
                         .status);
        ASSERT_NO_FATAL_FAILURE(plant(at(sharedFolder), at(movedFolder), 0));
    }
    // The administrator's product's files as they are.
    std::string secretFiles() {
        return payloadtest::run("cd '" + at(secretFolder) + "' && ls -l --time-style=+%s && cat *").text;
    }

    // The files of the machine and the temporary folder (the debug log
    // among them) that hold the text, but those in the folder given (the
    // administrator's own).
    std::string holding(const std::string& text, const std::string& own = adminFolder) {
        return payloadtest::run("grep -rlF -e '" + text + "' '" + root.root() + "' '" + tmp() + "' | grep -v '^" +
                                at(own) + "/'")
            .text;
    }
    // Those that hold the key of the administrator's product, or of the
    // second product outside the folder where both products lie.
    std::string holders() { return holding(secretKey) + holding(otherKey, publicFolder); }

    // The debug log of a run given -debug=1: the only file in the
    // temporary folder whose name says so.
    std::string debugLog() {
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        for (const std::string& name : names)
            if (name.compare(0, 15, "installer_debug") == 0)
                return joined(programrun::debugLogLines(tmp() + "/" + name));
        ADD_FAILURE() << "no debug log in " << joined(names);
        return "";
    }
    void clearTemporaryFolder() { ASSERT_EQ(0, payloadtest::run("rm -rf '" + tmp() + "'/*").status); }

    int packed = 0;
    std::string sharedSetup;
};

const char* const linkRefused = "is refused: A part of the path is a symbolic link of another user";

}  // namespace

// A product takes a value of another product's installation from the
// action log that the other's registration names, once that log is told
// to be the other product's as its uninstall tells it. The log reached
// through another user's link is refused, and so is a log of a third
// product found there (its folder renamed to the other's, or a link to
// it): the value is not taken, the default is, and the debug log says
// why; the link the administrator made to where the product was moved
// leads there, and an ordinary log gives its value, a second product
// beside it or not.
TEST_F(PlantedReads, AValueOfAnotherInstallationIsNeverReadThroughALinkOfAnotherUser) {
    ASSERT_NO_FATAL_FAILURE(installBoth());
    keep("installed");
    const std::string ini = "drive_c/Program Files/Shared/w.ini";
    const std::string taker = packProduct(
        "Zelan W", "C:\\Program Files\\Zelan W", 1,
        R"(<Value Name="VLIC" DataType="installvar" AppName="Zelan V" Default="none">LICENSEE</Value>)", R"(
  <IniFiles><Add FileName="C:\Program Files\Shared\w.ini" Section="V" Key="Licensee">[VLIC]</Add></IniFiles>)");
    const struct Case {
        const char* what;
        Link link;
        bool moved;  // by the administrator, who put a link of theirs in its place
        std::string taken;
        std::string refusal;  // in the debug log
    } cases[] = {
        {"the log as installed", {Plant::None, 0}, false, sharedKey, ""},
        {"another user's link in place of the log's folder", {Plant::Folder, user}, false, "none",
         "WARNING: The value of LICENSEE is not taken: the action log C:\\Users\\Public\\Zelan V\\install.log " +
             std::string(linkRefused) + ": C:\\Users\\Public\\Zelan V\n"},
        {"another user's link in place of the log", {Plant::Log, user}, false, "none",
         "WARNING: The value of LICENSEE is not taken: the action log C:\\Users\\Public\\Zelan V\\install.log " +
             std::string(linkRefused) + "\n"},
        {"a log that another user owns", {Plant::OwnedLog, user}, false, "none",
         "WARNING: The value of LICENSEE is not taken: the action log C:\\Users\\Public\\Zelan V\\install.log "
         "is refused: others than the administrator may write it\n"},
        {"the administrator's link to the product's new folder", {Plant::None, 0}, true, sharedKey, ""},
        {"the administrator's link to another product's folder", {Plant::Folder, 0}, false, "none",
         "WARNING: The value of LICENSEE is not taken: the action log C:\\Users\\Public\\Zelan V\\install.log "
         "is not known to be Zelan V's (the description C:\\Admin\\Zelan S\\install.xml is that of Zelan S, not "
         "of Zelan V)\n"},
        {"another product beside it", {Plant::Beside, 0}, false, sharedKey, ""},
        {"another product's folder renamed to the log's", {Plant::Renamed, 0}, false, "none",
         "WARNING: The value of LICENSEE is not taken: the action log C:\\Users\\Public\\Zelan V\\install.log "
         "is not known to be Zelan V's (the description it names: C:\\Users\\Public\\Zelan X\\install.xml "
         "cannot be read: No such file or directory)\n"},
        {"another product's folder swapped with the log's", {Plant::Swapped, 0}, false, "none",
         "WARNING: The value of LICENSEE is not taken: the action log C:\\Users\\Public\\Zelan V\\install.log "
         "is not known to be Zelan V's (the registration of Zelan V names the action log "
         "C:\\Users\\Public\\Zelan V\\install.log, but the description C:\\Users\\Public\\Zelan X\\install.xml "
         "puts it at C:\\Users\\Public\\Zelan X\\install.log)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("installed");
        ASSERT_NO_FATAL_FAILURE(plantAtSharedProduct(c.link));
        if (c.moved) {
            ASSERT_NO_FATAL_FAILURE(moveSharedProduct());
        }
        programrun::Outcome o = install(taker, {"-debug=1"});
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("[V]\nLicensee=" + c.taken + "\n", read(at(ini)));
        if (c.refusal.empty())
            continue;
        EXPECT_EQ("", holders());
        const std::string said = debugLog();
        EXPECT_TRUE(contains(said, c.refusal)) << said;
    }
}

// An update takes the earlier version's values from the action log that
// its registration names, before it uninstalls that version. Through
// another user's link it takes none of what the log there holds, says why,
// and is not installed over it (the uninstall refuses that log); nor from
// another product's log found there, its folder renamed to the product's
// or swapped with it; through the administrator's link to where the
// administrator moved the product, and with the log where it was put (a
// second product beside it or not), the update keeps the earlier value.
TEST_F(PlantedReads, AnUpdateNeverTakesEarlierValuesThroughALinkOfAnotherUser) {
    ASSERT_NO_FATAL_FAILURE(installBoth());
    keep("installed");
    const std::string ini = "drive_c/Program Files/Shared/v.ini";
    // The value the run holds is shown in its debug log as it starts.
    const std::string update = packProduct(
        sharedProduct, "C:\\Users\\Public\\Zelan V", 2, licensee("V-KEY-2", " UseOld=\"1\""), R"(
  <IniFiles><Add FileName="C:\Program Files\Shared\v.ini" Section="V" Key="Licensee">[LICENSEE]</Add></IniFiles>)",
        R"(<Trigger EvaluateOn="Start" Type="DebugExpression" Value="licensee [LICENSEE]"/>)");
    const struct Case {
        const char* what;
        Link link;
        bool moved;  // by the administrator, who put a link of theirs in its place
        std::string refusal;  // in the debug log; "" for an update that goes through
    } cases[] = {
        {"the log as installed", {Plant::None, 0}, false, ""},
        {"another user's link in place of the log's folder", {Plant::Folder, user}, false,
         "ERROR: The action log C:\\Users\\Public\\Zelan V\\install.log " + std::string(linkRefused) +
             ": C:\\Users\\Public\\Zelan V\n"
             "ERROR: Opening action file (C:\\Users\\Public\\Zelan V\\install.log)\n"},
        {"another user's link in place of the log", {Plant::Log, user}, false,
         "ERROR: The action log C:\\Users\\Public\\Zelan V\\install.log " + std::string(linkRefused) +
             "\nERROR: Opening action file (C:\\Users\\Public\\Zelan V\\install.log)\n"},
        {"a log that another user owns", {Plant::OwnedLog, user}, false,
         "ERROR: The action log C:\\Users\\Public\\Zelan V\\install.log is refused: others than the "
         "administrator may write it\nERROR: Opening action file (C:\\Users\\Public\\Zelan V\\install.log)\n"},
        {"the administrator's link to the product's new folder", {Plant::None, 0}, true, ""},
        {"another product beside it", {Plant::Beside, 0}, false, ""},
        {"another product's folder renamed to the log's", {Plant::Renamed, 0}, false,
         "ERROR: The action log C:\\Users\\Public\\Zelan V\\install.log is not known to be Zelan V's (the "
         "description it names: C:\\Users\\Public\\Zelan X\\install.xml cannot be read: No such file or "
         "directory): its values are not taken\n"},
        {"another product's folder swapped with the log's", {Plant::Swapped, 0}, false,
         "ERROR: The action log C:\\Users\\Public\\Zelan V\\install.log is not known to be Zelan V's (the "
         "registration of Zelan V names the action log C:\\Users\\Public\\Zelan V\\install.log, but the "
         "description C:\\Users\\Public\\Zelan X\\install.xml puts it at "
         "C:\\Users\\Public\\Zelan X\\install.log): its values are not taken\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("installed");
        ASSERT_NO_FATAL_FAILURE(plantAtSharedProduct(c.link));
        if (c.moved) {
            ASSERT_NO_FATAL_FAILURE(moveSharedProduct());
        }
        programrun::Outcome o = install(update, {"-debug=1"});
        const std::string said = debugLog();
        if (c.refusal.empty()) {
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("[V]\nLicensee=" + sharedKey + "\n", read(at(ini)));
            EXPECT_TRUE(contains(said, "licensee " + sharedKey + "\n")) << said;
            continue;
        }
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("", holders());
        EXPECT_TRUE(contains(said, c.refusal)) << said;
        EXPECT_TRUE(contains(said, "licensee V-KEY-2\n")) << said;
        EXPECT_FALSE(platform::fileInfo(at(ini).c_str()).exists);
    }
}

// The files that the uninstall of an installed product, and an update
// that uninstalls it first, read and act on: its action log, the
// description that the log names and its backup, where its registration
// and the log say. Through another user's link to the administrator's
// product's files, each is refused and named, nothing is uninstalled or
// restored from them and nothing of them goes anywhere; through the
// administrator's link to where the administrator moved the product, both
// read what is there (the uninstall removes the product's files, but not
// the folder whose place the link took). Another product's folder renamed
// to the product's (or swapped with it) is refused as well: its log is not
// the product's, and the update says so of the log it found.
TEST_F(PlantedReads, AnInstalledProductsFilesAreNeverReadThroughALinkOfAnotherUser) {
    ASSERT_NO_FATAL_FAILURE(installBoth());
    keep("installed");
    const std::string secretBefore = secretFiles();
    const std::string update = packProduct(sharedProduct, "C:\\Users\\Public\\Zelan V", 2, licensee("V-KEY-2"));
    const std::string shared = "C:\\Users\\Public\\Zelan V\\";
    const struct Case {
        const char* what;
        Link link;
        bool logRefused;      // by the uninstall's first stage, which ends at once
        std::string refusal;  // "" where the link is followed
        std::string updateRefusal = "";  // what the update says besides
        std::string updateInstead = "";  // what the update says in place of refusal
    } cases[] = {
        {"in place of the product's folder", {Plant::Folder, user}, true,
         shared + "install.log " + linkRefused + ": C:\\Users\\Public\\Zelan V", "",
         // The update's own log goes there: refused as it starts.
         "ERROR: The folder C:\\Users\\Public\\Zelan V of " + shared + "install.log is reached through a link of "
         "another user, C:\\Users\\Public\\Zelan V, which the installation does not follow\n"},
        {"in place of the action log", {Plant::Log, user}, true, shared + "install.log " + linkRefused},
        {"in place of the description", {Plant::Description, user}, false, shared + "install.xml " + linkRefused},
        {"in place of the backup", {Plant::Backup, user}, false, shared + "install.bak"},
        {"the administrator's, in place of the product's folder", {Plant::Folder, 0}, false, ""},
        {"another product's folder renamed to the product's", {Plant::Renamed, 0}, false,
         "C:\\Users\\Public\\Zelan X\\install.xml cannot be read: No such file or directory",
         "ERROR: The earlier installation of Zelan V could not be uninstalled: Zelan V is not installed over it. "
         "The action log " + shared + "install.log that the registration of Zelan V names is not known to be "
         "Zelan V's (the description it names: C:\\Users\\Public\\Zelan X\\install.xml cannot be read: No such "
         "file or directory).\n"},
        {"another product's folder swapped with the product's", {Plant::Swapped, 0}, false,
         "the registration of Zelan V names the action log " + shared + "install.log, but the description "
         "C:\\Users\\Public\\Zelan X\\install.xml puts it at C:\\Users\\Public\\Zelan X\\install.log."},
    };
    for (const Case& c : cases) {
        for (bool updating : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (updating ? ", an update" : ", the uninstall"));
            back("installed");
            if (c.refusal.empty()) {
                ASSERT_NO_FATAL_FAILURE(moveSharedProduct());
            } else {
                ASSERT_NO_FATAL_FAILURE(plantAtSharedProduct(c.link));
            }
            const std::vector<std::string> command = {"-uninstall=" + shared + "install.log",
                                                      std::string("-uninstallApp=") + sharedProduct, "-gui=0",
                                                      "-auto"};
            programrun::Outcome o;
            if (updating) {
                o = install(update);
            } else if (c.logRefused) {
                std::vector<std::string> first = {sharedSetup};
                first.insert(first.end(), command.begin(), command.end());
                o = programrun::run(first, environment());
            } else {
                o = uninstallCommand(sharedSetup, command);
            }
            EXPECT_EQ(secretBefore, secretFiles());
            if (c.refusal.empty()) {
                // The administrator's link is followed, and kept with the
                // folder it leads to.
                EXPECT_EQ(0, o.exitCode) << o.out << o.err;
                EXPECT_EQ(updating, platform::fileInfo(at(movedFolder + "/install.xml").c_str()).exists);
                EXPECT_TRUE(platform::fileInfo(at("drive_c/Users/Public/Zelan V").c_str(), true).isLink);
                continue;
            }
            EXPECT_NE(0, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(contains(o.out + o.err, updating && !c.updateInstead.empty() ? c.updateInstead : c.refusal))
                << o.out << o.err;
            if (updating && !c.updateRefusal.empty()) {
                EXPECT_TRUE(contains(o.out + o.err, c.updateRefusal)) << o.out << o.err;
            }
            EXPECT_EQ("", holders());
        }
    }
}

// The machine's cleanup log, which every installation adds to and whose
// files a cleanup run deletes, led by another user's link (in place of the
// log, or of its folder) to a log of the administrator's in a folder only
// the administrator may enter: an installation takes nothing from it and
// fails saying why, and a cleanup run deletes nothing it lists. Where no
// log is there yet, the installation writes none where the link leads. The
// administrator's own link in place of the folder is followed.
TEST_F(PlantedReads, TheCleanupLogIsNeverReadThroughALinkOfAnotherUser) {
    const std::string group = "drive_c/Program Files/Common Files/ZelanGroup";
    const std::string log = "/zelan_installs_cleanup.log";
    const std::string shownLog = "C:\\Program Files\\Common Files\\ZelanGroup\\zelan_installs_cleanup.log";
    const std::string adminCleanup = adminFolder + "/cleanup";
    const std::string listed = "FILE\tC:\\Admin\\keep.txt\n";
    const std::string product = packProduct("Zelan P", "C:\\Program Files\\Zelan P", 1, "");
    const std::string cleanerFiles = root.file("cleaner");
    ASSERT_EQ(0, platform::makeFolder(cleanerFiles.c_str()));
    const std::string cleaner = Machine::pack(cleanerFiles, R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Cleaner</Fullname></ProductDesc></Desc>
 <DefValues><Value Name="X" DataType="value">0</Value></DefValues>
 <Dialogs><InstallationCleanup/><Finish Special="Finish"/></Dialogs>
</ZelanGroupInstallation>)");
    keep("clean");
    const struct Case {
        const char* what;
        Plant at;
        uid_t owner;
        std::string link;  // as the refusal names it
        bool logThere;     // where the link leads
    } cases[] = {
        {"another user's link in place of the log", Plant::Log, user, "", true},
        {"another user's link in place of its folder", Plant::Folder, user,
         ": C:\\Program Files\\Common Files\\ZelanGroup", true},
        {"the administrator's link in place of its folder", Plant::Folder, 0, "", true},
        {"another user's link in place of the log, to none", Plant::Log, user, "", false},
        {"another user's link in place of its folder, to one without a log", Plant::Folder, user,
         ": C:\\Program Files\\Common Files\\ZelanGroup", false},
        {"the administrator's link in place of its folder, to one without a log", Plant::Folder, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("clean");
        ASSERT_EQ(0, payloadtest::run("mkdir -p '" + at(adminCleanup) + "'").status);
        if (c.logThere) {
            payloadtest::writeText(at(adminCleanup + log), listed);
            ASSERT_EQ(0, chmod(at(adminCleanup + log).c_str(), 0600));
        }
        payloadtest::writeText(at(adminFolder + "/keep.txt"), "the administrator's\n");
        if (c.at == Plant::Log) {
            ASSERT_EQ(0, platform::makeFolder(at(group).c_str()));
            ASSERT_EQ(0, chown(at(group).c_str(), user, user));
            ASSERT_NO_FATAL_FAILURE(plant(at(group + log), at(adminCleanup + log), c.owner));
        } else {
            ASSERT_NO_FATAL_FAILURE(plant(at(group), at(adminCleanup), c.owner));
        }
        const bool refused = c.owner != 0;
        programrun::Outcome o = install(product);
        if (refused) {
            EXPECT_NE(0, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(contains(o.out + o.err, "ERROR: The cleanup log " + shownLog + " " + linkRefused + c.link + "\n"))
                << o.out << o.err;
            if (c.logThere) {
                EXPECT_EQ(listed, read(at(adminCleanup + log)));
            } else {
                EXPECT_FALSE(platform::fileInfo(at(adminCleanup + log).c_str(), true).exists);
            }
            EXPECT_EQ("", holding("Admin\\keep.txt"));
            // The link stays, for the administrator to see.
            EXPECT_TRUE(platform::fileInfo(at(c.at == Plant::Log ? group + log : group).c_str(), true).isLink);
        } else {
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(contains(read(at(adminCleanup + log)), c.logThere ? listed : "DIR\tC:\\Program Files\\Common Files\\ZelanGroup\n"));
        }
        clearTemporaryFolder();
        o = programrun::run({cleaner, "-gui=0", "-auto", "-quiet=0"}, environment());
        EXPECT_EQ(refused || !c.logThere, platform::fileInfo(at(adminFolder + "/keep.txt").c_str()).exists)
            << o.out << o.err;
        if (refused) {
            EXPECT_TRUE(contains(o.out + o.err, "FAILED to read cleanup log " + shownLog)) << o.out << o.err;
        }
    }
}

// What a product's installation finds at its own places and at those of
// another product: the file at its action log's place (what an uninstall
// stopped in its last step left, say), at its backup's, at the backup's
// place of its earlier version whose log is lost, another product's action
// log (which names where that product's backup lies), the log of a product
// it replaces that its description names, and a file of the user's that it
// replaces and keeps a copy of. Where another user's link
// leads one of them to the administrator's files, those tell nothing of
// themselves and are neither replaced nor kept: no hint is given of what
// the file is, no message shows what it holds, and a refusal names the
// link.
TEST_F(PlantedReads, WhatAnInstallationFindsInItsPlacesIsNeverReadThroughALinkOfAnotherUser) {
    const std::string left = adminFolder + "/left";
    // What an uninstall that stopped in its last step would leave of the
    // shared product, a log that names a backup in another product's
    // folder, and a backup, kept where only the administrator may read
    // them.
    const std::string remainder =
        "C:\\Users\\Public\\Zelan V\\install.xml\r\nC:\\Users\\Public\\Zelan V\\install.bak\r\nNUMVARS\t0\r\n"
        "FILE\tCREATE\tC:\\Users\\Public\\Zelan V\\install.xml\r\n"
        "FILE\tCREATE\tC:\\Users\\Public\\Zelan V\\install.log\r\n";
    const std::string naming = "C:\\Admin\\install.xml\r\nC:\\Program Files\\Zelan P\\install.bak\r\nNUMVARS\t0\r\n";
    ASSERT_EQ(0, platform::makeFolder(at(left).c_str()));
    payloadtest::writeText(at(left + "/install.log"), remainder);
    payloadtest::writeText(at(left + "/other.log"), naming);
    BackupFile backup;
    ASSERT_EQ(0, backup.create(at(left + "/install.bak").c_str()));
    ASSERT_EQ(0, backup.close());
    const std::string backupBytes = read(at(left + "/install.bak"));
    ASSERT_EQ(0, payloadtest::run("chmod 0600 '" + at(left) + "'/*").status);
    const std::string inPublic = "C:\\Users\\Public\\";
    const std::string ownBackup = "[INSTALLDIR]\\install.bak</InstallBackupFile>";
    const struct Case {
        const char* what;
        // The product installed: packed, and what is there before, the
        // other user's link last.
        std::function<std::string()> prepare;
        bool installs;
        std::string said;
        std::string notSaid;
    } cases[] = {
        {"the action log's place",
         [&] {
             plant(at(sharedFolder), at(left), user);
             return packProduct(sharedProduct, inPublic + "Zelan V", 1, licensee(sharedKey));
         },
         false,
         "The action log at C:\\Users\\Public\\Zelan V\\install.log is not known to be Zelan V's "
         "(C:\\Users\\Public\\Zelan V\\install.log " +
             std::string(linkRefused) + ": C:\\Users\\Public\\Zelan V): Zelan V is not installed over it.",
         "It is what an uninstall stopped in its last step left"},
        {"the backup's place",
         [&] {
             plant(at(publicFolder + "/Zelan B backup"), at(left), user);
             return packProduct("Zelan B", "C:\\Program Files\\Zelan B", 1, "", "", "",
                                {{ownBackup, inPublic + "Zelan B backup\\install.bak</InstallBackupFile>"}});
         },
         false,
         "ERROR: The folder C:\\Users\\Public\\Zelan B backup of C:\\Users\\Public\\Zelan B backup\\install.bak "
         "is reached through a link of another user, C:\\Users\\Public\\Zelan B backup, which the installation "
         "does not follow",
         "cannot be read whole"},
        {"the earlier version's backup place",
         [&] {
             programrun::Outcome o = install(packProduct("Zelan E", "C:\\Program Files\\Zelan E", 1, "", "", "",
                                                         {{ownBackup, inPublic + "Zelan E backup\\install.bak</InstallBackupFile>"}}));
             EXPECT_EQ(0, o.exitCode) << o.out << o.err;
             platform::removeFile(at("drive_c/Program Files/Zelan E/install.log").c_str());
             plant(at(publicFolder + "/Zelan E backup"), at(left), user);
             return packProduct("Zelan E", "C:\\Program Files\\Zelan E", 2, "");
         },
         false,
         "ERROR: The backup C:\\Users\\Public\\Zelan E backup\\install.bak is no backup that Zelan E's action log "
         "names, and it cannot be read whole (it " +
             std::string(linkRefused) + ": C:\\Users\\Public\\Zelan E backup): Zelan E is not installed over it.",
         "(it cannot be read)"},
        {"another product's action log",
         [&] {
             programrun::Outcome o = install(packProduct("Zelan O", inPublic + "Zelan O", 1, ""));
             EXPECT_EQ(0, o.exitCode) << o.out << o.err;
             EXPECT_EQ(0, chown(at(publicFolder + "/Zelan O").c_str(), user, user));
             plant(at(publicFolder + "/Zelan O/install.log"), at(left + "/other.log"), user);
             return packProduct("Zelan P", "C:\\Program Files\\Zelan P", 1, "");
         },
         true, "", "Zelan P\\install.bak"},
        {"a legacy product's action log",
         [&] {
             plant(at(publicFolder + "/Zelan Trial"), at(left), user);
             // Earlier installations are uninstalled by its default.
             return packProduct("Zelan L", "C:\\Program Files\\Zelan L", 1,
                                "<Value Name=\"SHOULD_UNINSTALL\" DataType=\"value\">1</Value>", "", "",
                                {{"</Uninstall>", "<LegacyInstallLogFile AppName=\"Zelan Trial\">" + inPublic +
                                                      "Zelan Trial\\install.log</LegacyInstallLogFile></Uninstall>"}});
         },
         false,
         "The uninstall of Zelan Trial stopped before it changed anything: its action log "
         "C:\\Users\\Public\\Zelan Trial\\install.log " +
             std::string(linkRefused) + ": C:\\Users\\Public\\Zelan Trial.",
         "It is what an uninstall stopped in its last step left"},
        {"a file of the user's that it replaces",
         [&] {
             plant(at(publicFolder + "/conf"), at(left), user);
             const std::string files = root.file("replacing");
             EXPECT_EQ(0, platform::makeFolder(files.c_str()));
             payloadtest::writeText(files + "/install.bak", "the product's own\n");
             return Machine::pack(files, machine::product("Zelan R", 1, "R", "", R"(
  <FN Dest="C:\Users\Public\conf" BackupExisting="1">install.bak</FN>)"));
         },
         false,
         // The folder's place refuses that user's link before the backup
         // would look through it.
         "ERROR: The folder C:\\Users\\Public\\conf is reached through a link of another user, "
         "C:\\Users\\Public\\conf, which the installation does not follow: nothing is written there, and Zelan R "
         "is not installed.\n",
         "Overwrite C:\\Users\\Public\\conf\\install.bak\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string setup = c.prepare();
        programrun::Outcome o = install(setup);
        EXPECT_EQ(c.installs, o.exitCode == 0) << o.out << o.err;
        EXPECT_TRUE(contains(o.out + o.err, c.said)) << o.out << o.err;
        EXPECT_FALSE(contains(o.out + o.err, c.notSaid)) << o.out << o.err;
        EXPECT_EQ(remainder, read(at(left + "/install.log")));
        EXPECT_EQ(naming, read(at(left + "/other.log")));
        EXPECT_EQ(backupBytes, read(at(left + "/install.bak")));
    }
}

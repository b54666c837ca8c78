// The user's values that products write over, of each kind the action log
// gives back (a registry value, system variables, an ini value), through the
// packed program as a user runs it: killed anywhere as it installs and run
// again, the product's uninstall gives them back; two or three products over
// them, uninstalled in any order, give them back; one that the user changed
// after the installation stays as the user left it, also where the user made
// it unreadable to the undo.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "tests/installer/kitproduct.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/sanitizers.h"

namespace {

namespace reg = platform::reg;
using machine::differences;
using machine::joined;
using machine::Snapshot;
using programrun::withoutProgressLines;

const char* const environmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const std::string iniFile = "drive_c/Program Files/Shared/settings.ini";
const std::string iniBefore = "[Main]\r\nColour=blue\r\n";

// Each value by its name: "REG_SZ data" as the registry holds it, or the
// ini file's text; "(none)" for one that is not there.
using Values = std::map<std::string, std::string>;

class UsersValues : public machine::Machine {
protected:
    void SetUp() override {
        machine::Machine::SetUp();
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, "Shared", "the user's"));
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), environmentKey, reg::View::Native, &key));
        // Expandable: a variable written over keeps its type.
        ASSERT_EQ(0, reg::setString(key, "ALPHA_HOME", "%SystemDrive%\\old-alpha", reg::TypeExpandString));
        ASSERT_EQ(0, reg::setString(key, "ZELAN_TOOLS", "C:\\Tools"));
        payloadtest::writeText(at(iniFile), iniBefore);
        users = values();
    }

    // The registry value, the system variables and the ini file that the
    // products write over, as they are now.
    Values values() const {
        Values now;
        for (const auto& v : {std::make_pair("Software\\Zelan", "Shared"), std::make_pair(environmentKey, "ALPHA_HOME"),
                              std::make_pair(environmentKey, "ZELAN_TOOLS")}) {
            reg::Key key;
            reg::Value value;
            now[v.second] = reg::openKey(reg::rootKey(reg::Hive::LocalMachine), v.first, reg::View::Native, &key) == 0 &&
                                    reg::getValue(key, v.second, &value) == 0
                                ? reg::typeName(value.type) + " " + value.data
                                : "(none)";
        }
        now["settings.ini"] = read(at(iniFile));
        return now;
    }
    // What "Zelan <name>" of that version writes over them (the list
    // variable: with its folder added).
    static Values written(const std::string& name, int version, const std::string& list = "C:\\Tools") {
        const std::string of = name + " " + std::to_string(version);
        return {{"Shared", "REG_SZ data of " + of},
                {"ALPHA_HOME", "REG_EXPAND_SZ C:\\Program Files\\Zelan " + name},
                {"ZELAN_TOOLS", "REG_SZ " + list + ";C:\\Program Files\\Zelan " + name + "\\bin"},
                {"settings.ini", "[Main]\r\nColour=colour of " + of + "\r\n"}};
    }

    // "Zelan <name>" of that version: it replaces ALPHA_HOME, adds its
    // folder to ZELAN_TOOLS, and writes over Colour and the registry value.
    // Twice, it writes each of them once before: ZELAN_TOOLS replaced, the
    // others with other data.
    std::string pack(const std::string& name, int version, bool twice = false) {
        const std::string v = std::to_string(version);
        const std::string files = root.file(name + v + (twice ? "twice" : ""));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        EXPECT_EQ(0, platform::makeFolder((files + "/bin").c_str()));
        payloadtest::writeText(files + "/bin/tool.txt", "tool of " + name + " " + v + "\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
        const std::string colour = R"(<Add FileName="C:\Program Files\Shared\settings.ini" Section="Main" Key="Colour">)";
        const std::string shared = R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Shared">)";
        std::string xml = machine::product(
            "Zelan " + name, version, name,
            std::string(R"(
  <Environment>)") +
                (twice ? R"(<Replace VarName="ZELAN_TOOLS">C:\Replaced</Replace><Replace VarName="ALPHA_HOME">C:\First</Replace>)"
                       : "") +
                R"(
   <Replace VarName="ALPHA_HOME">[INSTALLDIR]</Replace>
   <Append VarName="ZELAN_TOOLS" IsPath="1">[INSTALLDIR]\bin</Append>
  </Environment>
  <IniFiles>)" + (twice ? colour + "first colour</Add>" : "") +
                colour + "colour of " + name + " " + v + "</Add></IniFiles>",
            R"(
  <FN Dest="[INSTALLDIR]\bin">bin/tool.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)");
        const std::string end = "</Registry></AdditionalInstall>";
        xml.replace(xml.find(end), end.size(),
                    (twice ? shared + "first data</AddValue>" : "") + shared + "data of " + name + " " + v +
                        "</AddValue>" + end);
        return Machine::pack(files, xml);
    }

    // The uninstall that the registration of "Zelan <name>" names, both
    // stages, unattended.
    programrun::Outcome registeredUninstall(const std::string& name) {
        const std::string command = registeredValue("Zelan " + name, "UninstallString");
        std::vector<std::string> words = platform::splitCommandLine(command.c_str());
        if (words.size() != 3) {
            ADD_FAILURE() << name << " is not registered: " << command;
            return {};
        }
        return uninstallCommand(platform::nativePathForReading(words[0].c_str()),
                                {words[1], words[2], "-gui=0", "-auto"});
    }
    // It goes through and says nothing else.
    void uninstalls(const std::string& name) {
        programrun::Outcome o = registeredUninstall(name);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ("", o.err);
        EXPECT_EQ("", registeredValue("Zelan " + name, "DisplayVersion"));
    }
    void installs(const std::string& setup) {
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(o.out)) << o.err;
    }

    // The notes the runs left in the system root, by name.
    std::string notesLeft() const {
        std::string names;
        const std::filesystem::path notes = root.root() + "/notes";
        if (std::filesystem::is_directory(notes))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(notes))
                if (!entry.is_directory())
                    names += entry.path().filename().string() + "\n";
        return names;
    }

    Values users;
};

}  // namespace

// The update to version 2 killed at each of its points while the values
// change: as it uninstalls version 1, which gives the user's values back,
// and from its first write over them until its action log is in place
// (the files' points have tests of their own). Run again, its uninstall
// gives every value back as the user had it, with its type, and leaves the
// machine as it was.
TEST_F(UsersValues, AnUpdateKilledAnywhereGivesThemBack) {
    const std::string first = pack("Alpha", 1);
    const std::string second = pack("Alpha", 2);
    const Snapshot before = snapshot();
    installs(first);
    ASSERT_EQ(written("Alpha", 1), values());
    keep("installed");
    const std::vector<std::string> points = pointsOf({second, "-auto"});
    const int givenBack = killpoints::numberOf(points, "uninstall: ENV");
    const int keysGone = killpoints::numberOf(points, "uninstall: REGKEY");
    const int writtenOver = killpoints::numberOf(points, "action log line: ENV");
    const int placed = killpoints::numberOf(points, "action log placed");
    ASSERT_TRUE(0 < givenBack && givenBack < keysGone && keysGone < writtenOver && writtenOver < placed)
        << joined(points);
    for (int k : killpoints::toKillAt(points)) {
        if (!((k >= givenBack && k <= keysGone) || (k >= writtenOver && k <= placed)))
            continue;
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[size_t(k) - 1] + ")");
        back("installed");
        ASSERT_TRUE(killedAt({second, "-auto"}, k));
        programrun::Outcome again = install(second);
        ASSERT_EQ(0, again.exitCode) << again.out << again.err;
        EXPECT_EQ(written("Alpha", 2), values());
        uninstalls("Alpha");
        EXPECT_EQ(users, values());
        EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    }
}

// Alpha, then Beta, write over the user's values; Beta's log keeps Alpha's
// data as what stood before. Uninstalled in the order of their
// installation, Alpha finds Beta's data and leaves it, handing the user's
// values over to Beta's uninstall, which gives them back. Uninstalled the
// other way round, each gives back what it found. Neither warns.
TEST_F(UsersValues, TwoProductsOverThemGiveThemBackInEitherOrder) {
    const std::string alpha = pack("Alpha", 1);
    const std::string beta = pack("Beta", 1);
    const Snapshot before = snapshot();
    keep("before");
    for (bool installationOrder : {true, false}) {
        SCOPED_TRACE(installationOrder ? "Alpha uninstalled first" : "Beta uninstalled first");
        back("before");
        installs(alpha);
        installs(beta);
        Values both = written("Beta", 1, "C:\\Tools;C:\\Program Files\\Zelan Alpha\\bin");
        ASSERT_EQ(both, values());
        const std::string firstGone = installationOrder ? "Alpha" : "Beta";
        uninstalls(firstGone);
        // What the product that stays wrote stays; of the list, only the
        // folder of the one uninstalled goes.
        Values left = installationOrder ? written("Beta", 1) : written("Alpha", 1);
        EXPECT_EQ(left, values());
        uninstalls(installationOrder ? "Beta" : "Alpha");
        EXPECT_EQ(users, values());
        EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    }
}

// Alpha, Beta and Gamma write over the user's values in turn, each log
// keeping the data of the one before as what stood before. Uninstalled in
// any order, each gives back what stood before it while the values hold
// its data, and otherwise hands that on to the uninstall that gives it
// back: the one whose log keeps its data, or, that one uninstalled first,
// the one it handed its data on to. So also with Alpha installed again
// between Beta and Gamma: its uninstall of the first installation hands
// the user's values over to Beta's, and Gamma keeps the data of Alpha's
// second as what stood before, the same data that Beta keeps; each
// hand-over goes to the product it is for. The user's values come back,
// none warns, and no note is left.
TEST_F(UsersValues, ThreeProductsOverThemGiveThemBackInAnyOrder) {
    struct Order {
        bool alphaAgain;  // installed again between Beta and Gamma
        std::vector<std::string> names;
        bool sanitized;
    };
    const std::vector<Order> orders = testsupport::rowsForThisBuild<Order>({
        {false, {"Alpha", "Beta", "Gamma"}, false},
        {false, {"Alpha", "Gamma", "Beta"}, true},
        // Beta's hands Alpha's data on to Gamma: Alpha's takes it from there.
        {false, {"Beta", "Alpha", "Gamma"}, true},
        {false, {"Beta", "Gamma", "Alpha"}, false},
        {false, {"Gamma", "Alpha", "Beta"}, false},
        {false, {"Gamma", "Beta", "Alpha"}, false},
        {true, {"Alpha", "Beta", "Gamma"}, true},
        {true, {"Alpha", "Gamma", "Beta"}, false},
        {true, {"Beta", "Alpha", "Gamma"}, false},
        {true, {"Gamma", "Beta", "Alpha"}, true},
    });
    const std::string alpha = pack("Alpha", 1);
    const std::string beta = pack("Beta", 1);
    const std::string gamma = pack("Gamma", 1);
    const Snapshot before = snapshot();
    keep("before");
    for (const Order& order : orders) {
        SCOPED_TRACE(std::string(order.alphaAgain ? "Alpha installed again, " : "") + "uninstalled in the order " +
                     joined(order.names));
        back("before");
        for (const std::string& setup : order.alphaAgain ? std::vector<std::string>{alpha, beta, alpha, gamma}
                                                         : std::vector<std::string>{alpha, beta, gamma})
            installs(setup);
        const std::string list = order.alphaAgain ? "C:\\Tools;C:\\Program Files\\Zelan Beta\\bin;"
                                                    "C:\\Program Files\\Zelan Alpha\\bin"
                                                  : "C:\\Tools;C:\\Program Files\\Zelan Alpha\\bin;"
                                                    "C:\\Program Files\\Zelan Beta\\bin";
        ASSERT_EQ(written("Gamma", 1, list), values());
        for (const std::string& name : order.names)
            uninstalls(name);
        EXPECT_EQ(users, values());
        EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
        EXPECT_EQ("", notesLeft());
    }
}

// Alpha's uninstall hands the user's values over to Beta's; Beta's hands
// them on to Gamma's, but keeps all for a run again (a folder stands in the
// place of its file). The run again, once the way is clear, reads what was
// handed over to it once more and hands the user's values on again, not
// the Alpha data its log keeps: Gamma's uninstall gives them back.
TEST_F(UsersValues, AnUninstallRunAgainHandsOnWhatWasHandedToIt) {
    const Snapshot before = snapshot();
    for (const std::string& setup : {pack("Alpha", 1), pack("Beta", 1), pack("Gamma", 1)})
        installs(setup);
    uninstalls("Alpha");
    const std::string tool = at("drive_c/Program Files/Zelan Beta/bin/tool.txt");
    ASSERT_EQ(0, platform::removeFile(tool.c_str()));
    ASSERT_EQ(0, platform::makeFolder(tool.c_str()));
    payloadtest::writeText(tool + "/mine.txt", "mine\n");

    programrun::Outcome o = registeredUninstall("Beta");
    EXPECT_NE(std::string::npos, o.out.find("FAILED to delete C:\\Program Files\\Zelan Beta\\bin\\tool.txt"))
        << o.out << o.err;
    EXPECT_EQ("1.0.0", registeredValue("Zelan Beta", "DisplayVersion"));
    EXPECT_EQ(written("Gamma", 1), values());

    ASSERT_EQ(0, platform::removeFile((tool + "/mine.txt").c_str()));
    ASSERT_EQ(0, platform::removeFolder(tool.c_str()));
    uninstalls("Beta");
    EXPECT_EQ(written("Gamma", 1), values());
    uninstalls("Gamma");
    EXPECT_EQ(users, values());
    EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    EXPECT_EQ("", notesLeft());
}

// Alpha killed once it wrote over the values, before its log was in place;
// Beta then writes over what Alpha left, and Alpha is run again. Alpha's
// note of the user's values is not Beta's: Beta keeps Alpha's data as what
// stood before it. Alpha's rerun, finding Beta's data, hands the user's
// values over to Beta's uninstall. Uninstalled in either order, the user's
// values come back.
TEST_F(UsersValues, AnotherProductsRunAfterAKillTakesNothingOfItsNotes) {
    const std::string alpha = pack("Alpha", 1);
    const std::string beta = pack("Beta", 1);
    keep("before");
    const std::vector<std::string> points = pointsOf({alpha, "-auto"});
    const int allWritten = killpoints::numberOf(points, "backup placed");
    ASSERT_NE(0, allWritten) << joined(points);
    for (bool installationOrder : {true, false}) {
        SCOPED_TRACE(installationOrder ? "Alpha uninstalled first" : "Beta uninstalled first");
        back("before");
        ASSERT_TRUE(killedAt({alpha, "-auto"}, allWritten));
        EXPECT_EQ("REG_SZ data of Alpha 1", values()["Shared"]);
        installs(beta);
        installs(alpha);
        EXPECT_EQ(written("Alpha", 1)["Shared"], values()["Shared"]);
        uninstalls(installationOrder ? "Alpha" : "Beta");
        uninstalls(installationOrder ? "Beta" : "Alpha");
        Values now = values();
        // The list's folder that the killed run added, which Beta's run
        // found there and Alpha's rerun then found listed, stays.
        now.erase("ZELAN_TOOLS");
        Values expected = users;
        expected.erase("ZELAN_TOOLS");
        EXPECT_EQ(expected, now);
    }
}

// A product that writes over each value twice, one list variable replaced
// before it adds to it: its uninstall gives back what stood before the
// first write, and so it does after a run killed once it wrote all, and
// run again.
TEST_F(UsersValues, OnesWrittenTwiceInOneRunComeBackAsBeforeTheFirst) {
    const std::string alpha = pack("Alpha", 1, true);
    const Snapshot before = snapshot();
    keep("before");
    const std::vector<std::string> points = pointsOf({alpha, "-auto"});
    const int allWritten = killpoints::numberOf(points, "backup placed");
    ASSERT_NE(0, allWritten) << joined(points);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed once it wrote all, and run again" : "installed");
        back("before");
        if (killed) {
            ASSERT_TRUE(killedAt({alpha, "-auto"}, allWritten));
        }
        installs(alpha);
        EXPECT_EQ(written("Alpha", 1, "C:\\Replaced"), values());
        uninstalls("Alpha");
        EXPECT_EQ(users, values());
        EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    }
}

// Each value the user changed after the installation stays as the user
// left it, of every kind, and a warning names each; the others come back.
TEST_F(UsersValues, OneTheUserChangedSinceStaysAsTheUserLeftIt) {
    const std::string alpha = pack("Alpha", 1);
    installs(alpha);
    reg::Key key;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), environmentKey, reg::View::Native, &key));
    ASSERT_EQ(0, reg::setString(key, "ALPHA_HOME", "C:\\mine"));
    payloadtest::writeText(at(iniFile), "[Main]\r\nColour=red\r\n");
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key));
    ASSERT_EQ(0, reg::deleteValue(key, "Shared"));
    const Values changed = values();

    programrun::Outcome o = registeredUninstall("Alpha");
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
    // The last value written over first.
    EXPECT_EQ("WARNING: the registry value HKEY_LOCAL_MACHINE\\Software\\Zelan\\Shared changed after Zelan Alpha "
              "replaced it, and stays as it is\n"
              "WARNING: the ini value [Main]/Colour in C:\\Program Files\\Shared\\settings.ini changed after Zelan "
              "Alpha replaced it, and stays as it is\n"
              "WARNING: the environment variable ALPHA_HOME changed after Zelan Alpha replaced it, and stays as it is\n",
              o.err);
    Values expected = changed;
    expected["ZELAN_TOOLS"] = users["ZELAN_TOOLS"];
    EXPECT_EQ(expected, values());
}

// A log whose environment and ini records do not say what was written (the
// program's earlier form) gives the earlier values back whatever the
// variable and the key hold, as it did.
TEST_F(UsersValues, ALogThatDoesNotSayWhatWasWrittenGivesBackAsItDid) {
    const std::string alpha = pack("Alpha", 1);
    installs(alpha);
    const std::string log = at("drive_c/Program Files/Zelan Alpha/install.log");
    std::string text = read(log);
    size_t rewritten = 0;
    for (size_t at = text.find("\tREPLACED\t"); at != std::string::npos; at = text.find("\tREPLACED\t", at)) {
        // "REPLACED TAB place... TAB digest TAB": the place has one field
        // for a variable, three for an ini value.
        const bool ini = text.compare(at - 3, 3, "INI") == 0;
        size_t digest = at + 10;
        for (int field = 0; field < (ini ? 3 : 1); ++field)
            digest = text.find('\t', digest) + 1;
        text.erase(digest, 33);
        text.replace(at, 10, "\tREPLACE\t");
        ++rewritten;
    }
    ASSERT_EQ(2u, rewritten) << text;
    payloadtest::writeText(log, text);
    reg::Key key;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), environmentKey, reg::View::Native, &key));
    ASSERT_EQ(0, reg::setString(key, "ALPHA_HOME", "C:\\mine"));
    payloadtest::writeText(at(iniFile), "[Main]\r\nColour=red\r\n");

    uninstalls("Alpha");
    // Given back as text, as the earlier program did.
    Values expected = users;
    expected["ALPHA_HOME"] = "REG_SZ %SystemDrive%\\old-alpha";
    EXPECT_EQ(expected, values());
}

// A value whose note cannot be written (here the notes' place holds a file)
// is not written over: the run says so for each, fails and is undone, and
// every value is the user's.
TEST_F(UsersValues, AValueThatCannotBeNotedIsNotWrittenOver) {
    const std::string alpha = pack("Alpha", 1);
    const Snapshot before = snapshot();
    payloadtest::writeText(root.root() + "/notes", "no folder\n");
    programrun::Outcome o = install(alpha);
    EXPECT_NE(0, o.exitCode);
    for (const char* said :
         {"FAILED to replace ALPHA_HOME\n", "FAILED to add to ZELAN_TOOLS\n",
          "FAILED to replace [Main]/Colour in C:\\Program Files\\Shared\\settings.ini\n",
          "ERROR: The registry value HKEY_LOCAL_MACHINE\\Software\\Zelan\\Shared cannot be noted for a run after a "
          "kill and is not written: Not a directory\n",
          "The installation was undone.\n"})
        EXPECT_NE(std::string::npos, o.err.find(said)) << said << o.err;
    EXPECT_EQ(users, values());
    EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
}

namespace {

// The text as UTF-16 with its byte-order mark, as an editor saves it.
std::string utf16(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

// Values the user made into what no undo of their kind reads: a number in
// the variables that the product replaced or added to, the ini file saved
// as UTF-16. They are the user's changes: they stay as the user left them,
// each that the product wrote over with the usual warning, and the
// uninstall goes through and keeps nothing. So it does where none of them
// stood before the installation: the ini file the product made, which the
// user saved since, stays too.
TEST_F(UsersValues, OnesTheUserMadeUnreadableStayAsTheUserLeftThem) {
    struct Case {
        const char* what;
        bool stoodBefore;
        const char* warnings;
    };
    const Case cases[] = {
        {"written over", true,
         "WARNING: the ini value [Main]/Colour in C:\\Program Files\\Shared\\settings.ini changed after Zelan Alpha "
         "replaced it, and stays as it is\n"
         "WARNING: the environment variable ALPHA_HOME changed after Zelan Alpha replaced it, and stays as it is\n"},
        {"made by the installation", false, ""},
    };
    const std::string alpha = pack("Alpha", 1);
    keep("before");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("before");
        reg::Key key;
        ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), environmentKey, reg::View::Native, &key));
        if (!c.stoodBefore) {
            ASSERT_EQ(0, reg::deleteValue(key, "ALPHA_HOME"));
            ASSERT_EQ(0, reg::deleteValue(key, "ZELAN_TOOLS"));
            ASSERT_EQ(0, platform::removeFile(at(iniFile).c_str()));
        }
        installs(alpha);
        ASSERT_EQ(0, reg::setDword(key, "ALPHA_HOME", 5));
        ASSERT_EQ(0, reg::setDword(key, "ZELAN_TOOLS", 7));
        payloadtest::writeText(at(iniFile), utf16(read(at(iniFile))));
        Values expected = values();
        expected["Shared"] = users["Shared"];
        if (!c.stoodBefore) {
            // Removed as what the product made, whatever they hold.
            expected["ALPHA_HOME"] = "(none)";
            expected["ZELAN_TOOLS"] = "(none)";
        }

        programrun::Outcome o = registeredUninstall("Alpha");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ(c.warnings, o.err);
        EXPECT_EQ(expected, values());
        EXPECT_EQ("", registeredValue("Zelan Alpha", "DisplayVersion"));
        EXPECT_FALSE(platform::fileInfo(at("drive_c/Program Files/Zelan Alpha").c_str(), true).exists);
    }
}

// Alpha's uninstall, which hands the user's values over to Beta's, cannot
// note that hand-over (the notes' place holds a file): it fails, naming
// each value and why, and keeps its log, backup, program and registration.
// Run again once the notes' place is a folder again, it hands them over,
// and Beta's uninstall gives the user's values back.
TEST_F(UsersValues, AHandOverThatCannotBeNotedIsMadeByARunAgain) {
    const std::string alpha = pack("Alpha", 1);
    const std::string beta = pack("Beta", 1);
    const Snapshot before = snapshot();
    installs(alpha);
    installs(beta);
    const std::string notes = root.root() + "/notes";
    const bool notesThere = platform::fileInfo(notes.c_str(), true).exists;
    if (notesThere) {
        ASSERT_EQ(0, std::rename(notes.c_str(), (notes + ".aside").c_str()));
    }
    payloadtest::writeText(notes, "no folder\n");

    programrun::Outcome o = registeredUninstall("Alpha");
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    const std::string why =
        ": what stood before it cannot be handed over to the uninstall of Zelan Beta, which wrote over it since: " +
        platform::errorMessage(platform::errNotFolder) + "\n";
    for (const std::string& said :
         {"FAILED to give back the earlier value of the registry value HKEY_LOCAL_MACHINE\\Software\\Zelan\\Shared" +
              why,
          "FAILED to restore [Main]/Colour in C:\\Program Files\\Shared\\settings.ini" + why,
          "FAILED to restore ALPHA_HOME" + why})
        EXPECT_NE(std::string::npos, o.out.find(said)) << said << o.out;
    EXPECT_EQ(std::string::npos, (o.out + o.err).find("changed after")) << o.out << o.err;
    EXPECT_EQ("1.0.0", registeredValue("Zelan Alpha", "DisplayVersion"));
    EXPECT_TRUE(platform::fileInfo(at("drive_c/Program Files/Zelan Alpha/install.log").c_str(), true).exists);

    ASSERT_EQ(0, platform::removeFile(notes.c_str()));
    if (notesThere) {
        ASSERT_EQ(0, std::rename((notes + ".aside").c_str(), notes.c_str()));
    }
    uninstalls("Alpha");
    EXPECT_EQ(written("Beta", 1), values());
    uninstalls("Beta");
    EXPECT_EQ(users, values());
    EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
}

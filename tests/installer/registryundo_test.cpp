// The registry changes of a packed product undone by its registered
// uninstall, as a user runs the real program: a value that the product
// wrote over comes back as it was, and a deletion or give-back that the
// registry refuses is named and keeps everything that a run again needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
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

const std::string product = "Zelan Reg";
const std::string folder = "drive_c/Program Files/Zelan Reg/";
const std::string zelanKey = "Software\\Zelan";
const std::string shownKey = "HKEY_LOCAL_MACHINE\\Software\\Zelan";
// What the product writes over the user's values: it may be made of a
// password, so no line of a run shows it.
const std::string productData = "s3cret of the product";

// A value of the user's under Software\Zelan (name "" the key's default
// value of Software\Zelan\Defaulted).
struct UsersValue {
    std::string name;
    uint32_t type;
    std::string data;
};

std::vector<UsersValue> usersValues() {
    std::string large;
    for (int i = 0; i < 5000; ++i)
        large += char(i * 7 % 256);
    return {{"Text", reg::TypeString, "the user's"},
            {"Bytes", reg::TypeBinary, std::string("\0\r\n\t\xff", 5)},
            {"List", reg::TypeMultiString, reg::multiStringData({"first", "second"})},
            {"Number", reg::TypeDword, reg::dwordData(7)},
            {"Empty", reg::TypeString, ""},
            // More than one record of the action log holds.
            {"Large", reg::TypeBinary, large},
            {"", reg::TypeExpandString, "%TEMP%\\zelan"}};
}

std::string keyOf(const UsersValue& v) { return v.name.empty() ? zelanKey + "\\Defaulted" : zelanKey; }
std::string shown(const UsersValue& v) {
    return v.name.empty() ? shownKey + "\\Defaulted (its default value)" : shownKey + "\\" + v.name;
}

class RegistryUndo : public machine::Machine {
protected:
    void SetUp() override {
        machine::Machine::SetUp();
        for (const UsersValue& v : usersValues())
            setValue(v);
    }

    static void setValue(const UsersValue& v) {
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), keyOf(v).c_str(), reg::View::Native, &key));
        ASSERT_EQ(0, reg::setValue(key, v.name.c_str(), v.type, v.data.data(), v.data.size()));
    }
    // The value as "type data", or "(none)".
    static std::string valueNow(const UsersValue& v) {
        reg::Key key;
        reg::Value value;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), keyOf(v).c_str(), reg::View::Native, &key) != 0 ||
            reg::getValue(key, v.name.c_str(), &value) != 0)
            return "(none)";
        return reg::typeName(value.type) + " " + reg::formatData(value.type, value.data);
    }
    static std::string valueText(const UsersValue& v) { return reg::typeName(v.type) + " " + reg::formatData(v.type, v.data); }

    // The product, which ships the program its registration runs; its
    // AddValues write over the user's values (Text twice), and values
    // gives more of them.
    std::string pack(int version, const std::string& values = "") {
        const std::string files = root.file("reg" + std::to_string(version));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "Zelan Reg version " + std::to_string(version) + "\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
        std::string over = values;
        for (const UsersValue& v : usersValues())
            over += "<AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"" + keyOf(v) + "\"" +
                    (v.name.empty() ? "" : " Value=\"" + v.name + "\"") + ">" + productData + "</AddValue>";
        over += "<AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"Software\\Zelan\" Value=\"Text\">again</AddValue>";
        std::string xml = machine::product(product, version, "Reg", "",
                                           R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)");
        const std::string end = "</Registry></AdditionalInstall>";
        xml.replace(xml.find(end), end.size(), over + end);
        return Machine::pack(files, xml);
    }

    // An unattended installation that goes through; no line shows the
    // product's data.
    void installs(const std::string& setup) {
        programrun::Outcome o = install(setup, {"-quiet=0"});
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(std::string::npos, (o.out + o.err).find(productData)) << o.out << o.err;
    }

    // The uninstall as the registration names it, both stages, unattended.
    programrun::Outcome registeredUninstall() {
        const std::string command = registeredValue(product, "UninstallString");
        EXPECT_NE("", command) << product << " is not registered";
        std::vector<std::string> words = platform::splitCommandLine(command.c_str());
        if (words.size() != 3) {
            ADD_FAILURE() << command;
            return {};
        }
        return uninstallCommand(platform::nativePathForReading(words[0].c_str()),
                                {words[1], words[2], "-gui=0", "-auto"});
    }

    // The second stage alone, as the first starts it, on a copy of the
    // log, with at most files open (ulimit -n).
    programrun::Outcome secondStageWithin(const std::string& setup, int files) {
        const std::string copy = tmp() + "/stage.log";
        EXPECT_EQ(0, platform::copyFileContent(at(folder + "install.log").c_str(), copy.c_str(), false));
        programrun::Outcome o = programrun::run(
            {"/bin/sh", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "sh", setup,
             "-uninstall=" + copy, "-uninstallApp=" + product, "-child", "-gui=0", "-auto", "-quiet=0"},
            environment());
        platform::removeFile(copy.c_str());
        return o;
    }

    // Everything that a run again needs stays: the action log, the
    // program the registration runs, the registration.
    void keptForARunAgain() {
        EXPECT_TRUE(platform::fileInfo(at(folder + "install.log").c_str()).exists);
        EXPECT_TRUE(platform::fileInfo(at(folder + "uninstall.exe").c_str()).exists);
        EXPECT_EQ("1.0.0", registeredValue(product, "DisplayVersion"));
    }

    // The registered uninstall goes through and leaves the machine as it
    // was before the installation.
    void finishesAsBefore(const Snapshot& before) {
        programrun::Outcome o = registeredUninstall();
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ("", o.err);
        EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    }
};

}  // namespace

// Every kind of value that the product wrote over comes back with its type
// and data, also one larger than a line of the action log, the key's
// default value and one written twice; so after an update, whose
// uninstall of the earlier version gives them back before the new version
// writes over them again.
TEST_F(RegistryUndo, TheValuesThatTheProductWroteOverComeBackWithTheirTypeAndData) {
    const std::string first = pack(1);
    const std::string second = pack(2);
    keep("before");
    for (bool updated : {false, true}) {
        SCOPED_TRACE(updated ? "installed, updated, uninstalled" : "installed, uninstalled");
        back("before");
        const Snapshot before = snapshot();
        installs(first);
        if (updated)
            installs(second);
        for (const UsersValue& v : usersValues())
            EXPECT_EQ(valueNow({v.name, reg::TypeString, v.name == "Text" ? "again" : productData}), valueNow(v))
                << shown(v);
        finishesAsBefore(before);
        for (const UsersValue& v : usersValues())
            EXPECT_EQ(valueText(v), valueNow(v)) << shown(v);
    }
}

// A value that the user changed or deleted after the installation stays as
// it is, which a warning names without its data; the others come back.
TEST_F(RegistryUndo, AValueChangedAfterTheInstallationStaysAsItIs) {
    const std::string setup = pack(1);
    installs(setup);
    const std::vector<UsersValue> values = usersValues();
    const UsersValue changed{"Text", reg::TypeString, "the user's later text"};
    setValue(changed);
    reg::Key key;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), zelanKey.c_str(), reg::View::Native, &key));
    ASSERT_EQ(0, reg::deleteValue(key, "Number"));

    programrun::Outcome o = registeredUninstall();
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
    // The last value written over first.
    EXPECT_EQ("WARNING: the registry value " + shownKey + "\\Text changed after Zelan Reg replaced it, and stays as it is\n"
              "WARNING: the registry value " + shownKey + "\\Number changed after Zelan Reg replaced it, and stays as it is\n",
              o.err);
    EXPECT_EQ(std::string::npos, (o.out + o.err).find(productData));
    EXPECT_EQ(valueText(changed), valueNow(changed));
    for (const UsersValue& v : values) {
        if (v.name != "Text") {
            EXPECT_EQ(v.name == "Number" ? "(none)" : valueText(v), valueNow(v)) << shown(v);
        }
    }
    EXPECT_EQ("", registeredValue(product, "DisplayVersion"));
}

// A log written before the values written over were kept has no record of
// them: its uninstall leaves them as the product wrote them, as it did,
// and removes everything else.
TEST_F(RegistryUndo, ALogWrittenBeforeValuesWereKeptUninstallsAsItDid) {
    const std::string setup = pack(1);
    const Snapshot before = snapshot();
    installs(setup);
    const std::string log = at(folder + "install.log");
    std::string older;
    std::string line;
    const std::string text = read(log);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        line = text.substr(at, end - at + 1);
        if (line.compare(0, 7, "REGDATA") != 0 && line.compare(0, 7, "REGPREV") != 0)
            older += line;
    }
    ASSERT_NE(text, older);
    payloadtest::writeText(log, older);

    programrun::Outcome o = registeredUninstall();
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
    EXPECT_EQ("", o.err);
    EXPECT_EQ("~ (registry)\n", joined(kit::unexpected(differences(before, snapshot()))));
    for (const UsersValue& v : usersValues())
        EXPECT_EQ(valueNow({v.name, reg::TypeString, v.name == "Text" ? "again" : productData}), valueNow(v))
            << shown(v);
}

// The uninstall killed as it gives the values back, or right after: the
// registered command run again finishes, and every value is the user's.
TEST_F(RegistryUndo, AnUninstallKilledAsItGivesValuesBackIsFinishedByARunAgain) {
    const std::string setup = pack(1);
    const Snapshot before = snapshot();
    installs(setup);
    keep("installed");
    const std::string trace = tmp() + "/trace";
    const std::string log = at(folder + "install.log");
    EXPECT_EQ(0, secondStage(setup, log, product, {{"ZELAN_FAULT_TRACE", trace}}).exitCode);
    const std::vector<std::string> points = killpoints::names(read(trace));
    std::vector<int> kills;
    for (size_t k = 0; k < points.size(); ++k)
        if (points[k] == "uninstall: REGPREV")
            kills.push_back(int(k) + 1);
    ASSERT_EQ(usersValues().size(), kills.size()) << read(trace);
    kills.push_back(kills.back() + 1);
    if (testsupport::sanitized)
        kills = {kills.front(), kills.back()};
    for (int k : kills) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + ": " + points[size_t(k) - 1]);
        back("installed");
        const std::string copy = tmp() + "/stage.log";
        ASSERT_EQ(0, platform::copyFileContent(log.c_str(), copy.c_str(), false));
        pid_t killed = programrun::spawn({setup, "-uninstall=" + copy, "-uninstallApp=" + product, "-child", "-gui=0",
                                          "-auto"},
                                         environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}), -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        platform::removeFile(copy.c_str());
        finishesAsBefore(before);
        for (const UsersValue& v : usersValues())
            EXPECT_EQ(valueText(v), valueNow(v)) << shown(v);
    }
}

// A deletion or give-back that the registry refuses (here: too few files
// may be open) is named with the registry's reason; the uninstall is not
// called done and keeps what a run again needs, and the registered command
// run again finishes. Each limit from one too low for the uninstall to
// start on, up to one it goes through at.
TEST_F(RegistryUndo, ARefusedRegistryChangeKeepsTheUninstallForARunAgain) {
    // The sanitizers' runtime looks at each object a call is made on
    // through a pipe of its own: where no file may be opened, it takes
    // sound objects for broken ones and stops the program.
    if (testsupport::sanitized)
        GTEST_SKIP() << "the sanitizers need files of their own to check a call's object";
    const std::string setup = pack(1);
    const Snapshot before = snapshot();
    installs(setup);
    keep("installed");
    int refusals = 0;
    bool through = false;
    for (int files = 8; !through && files < 64; ++files) {
        SCOPED_TRACE("ulimit -n " + std::to_string(files));
        back("installed");
        programrun::Outcome o = secondStageWithin(setup, files);
        through = o.exitCode == 0;
        if (through) {
            EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
            break;
        }
        // 254 (a signed byte): it stopped before it changed anything.
        EXPECT_TRUE(o.exitCode == 1 || o.exitCode == -2) << o.exitCode << o.out << o.err;
        keptForARunAgain();
        const std::string said = o.out + o.err;
        EXPECT_EQ(std::string::npos, said.find(productData));
        if (said.find("nothing was uninstalled") == std::string::npos) {
            // Each change that stands is named, with the registry's reason.
            for (const UsersValue& v : usersValues())
                if (valueNow(v) != valueText(v)) {
                    EXPECT_NE(std::string::npos,
                              said.find("FAILED to give back the earlier value of the registry value " + shown(v) +
                                        ": "))
                        << said;
                }
            UsersValue version{"Version", reg::TypeString, ""};
            reg::Key key;
            reg::Value value;
            if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan\\Reg", reg::View::Native, &key) ==
                    0 &&
                reg::getValue(key, "Version", &value) == 0) {
                EXPECT_NE(std::string::npos,
                          said.find("FAILED to delete the registry value " + shownKey + "\\Reg\\Version: "))
                    << said;
            }
            refusals += said.find("Too many open files") != std::string::npos &&
                        said.find("the registry value ") != std::string::npos;
        }
        finishesAsBefore(before);
    }
    EXPECT_TRUE(through);
    EXPECT_GT(refusals, 0);
}

// The same with another process holding the registry's lock longer than a
// writer waits (a writer that hangs): the deletion is named with the
// process, and once the lock is free the same command finishes. The
// product's value lies in a key that stood before, so that one deletion
// waits.
TEST_F(RegistryUndo, AnUninstallThatMeetsAHungRegistryWriterIsFinishedOnceItIsGone) {
    reg::Key key;
    ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan\\Lone", reg::View::Native, &key));
    const std::string files = root.file("lone");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    ASSERT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
    const std::string setup =
        Machine::pack(files, machine::product("Zelan Lone", 1, "Lone", "",
                                              R"(<FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)"));
    const Snapshot before = snapshot();
    ASSERT_EQ(0, install(setup).exitCode);
    const std::string log = "C:\\Program Files\\Zelan Lone\\install.log";
    const std::string program = at("drive_c/Program Files/Zelan Lone/uninstall.exe");
    const std::vector<std::string> arguments = {"-uninstall=" + log, "-uninstallApp=Zelan Lone", "-gui=0", "-auto"};

    // Held by this process, which changes nothing meanwhile.
    int lock = ::open((root.root() + "/registry").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, lock);
    ASSERT_EQ(0, flock(lock, LOCK_EX));
    programrun::Outcome o = uninstallCommand(program, arguments);
    ::close(lock);
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos,
              (o.out + o.err).find("FAILED to delete the registry value HKEY_LOCAL_MACHINE\\Software\\Zelan\\Lone\\Version: gave "
                         "up waiting for the registry lock"))
        << o.out << o.err;
    EXPECT_EQ("1.0.0", registeredValue("Zelan Lone", "DisplayVersion"));
    EXPECT_TRUE(platform::fileInfo(program.c_str()).exists);

    o = uninstallCommand(program, arguments);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
    EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
}

namespace {

// The product of an ordinary packager that sets the machine's environment
// and writes no registry value of its own: a folder appended to Path, and
// ALPHA_HOME set over the user's; its registration runs the program it
// ships.
class EnvironmentUndo : public machine::Machine {
protected:
    void SetUp() override {
        machine::Machine::SetUp();
        setVariable("Path", "C:\\Windows;C:\\Tools");
        setVariable("ALPHA_HOME", "C:\\old-alpha");
    }

    static void setVariable(const char* name, const std::string& value) {
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey,
                                    reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, name, value.c_str()));
    }
    static std::string variable(const char* name) {
        reg::Key key;
        reg::Value value;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey, reg::View::Native,
                         &key) != 0 ||
            reg::getValue(key, name, &value) != 0)
            return "(none)";
        return value.data;
    }

    // That version; with environment false, the product without its
    // Environment section: files only.
    // unregisterFirst: the uninstall removes the registration before the
    // replay, not after it.
    std::string pack(bool environment = true, int version = 1, bool unregisterFirst = false) {
        const std::string files =
            root.file((environment ? "alpha" : "files") + std::to_string(version) + (unregisterFirst ? "u" : ""));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "Zelan Alpha " + std::to_string(version) + "\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
        std::string xml = machine::product(name, version, "Alpha", environment ? R"(
  <Environment>
   <Append VarName="Path" IsPath="1">[INSTALLDIR]\bin</Append>
   <Replace VarName="ALPHA_HOME">[INSTALLDIR]</Replace>
  </Environment>)" : "",
                                           R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)");
        const std::string value = R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Alpha" Value="Version">)" +
                                  std::to_string(version) + "</AddValue>";
        const size_t at = xml.find(value);
        EXPECT_NE(std::string::npos, at);
        xml.erase(at, value.size());
        const std::string order = "<CopyProgress/><UnregisterApplication/>";
        if (unregisterFirst)
            xml.replace(xml.find(order), order.size(), "<UnregisterApplication/><CopyProgress/>");
        return Machine::pack(files, xml);
    }

    programrun::Outcome registeredUninstall(std::map<std::string, std::string> more = {}) {
        return uninstallCommand(at(place + "uninstall.exe"), {"-uninstall=" + log, "-uninstallApp=" + name, "-gui=0",
                                                              "-auto"},
                                more);
    }

    // What a run again needs stays: the action log, the backup, the
    // description, the program, and the registration that runs it.
    void keptForARunAgain() {
        for (const char* file : {"install.log", "install.bak", "install.xml", "uninstall.exe"})
            EXPECT_TRUE(platform::fileInfo(at(place + file).c_str()).exists) << file;
        EXPECT_EQ("1.0.0", registeredValue(name, "DisplayVersion"));
    }

    const std::string name = "Zelan Alpha";
    const std::string place = "drive_c/Program Files/Zelan Alpha/";
    const std::string log = "C:\\Program Files\\Zelan Alpha\\install.log";
};

}  // namespace

// Another process holds the registry's lock as the uninstall runs (a writer
// that hangs): the first change waits for it once, and says how long it may
// still wait, each change refused after it is named with the reason; the
// uninstall keeps everything that the same command, run again once the
// lock is free, needs to finish: then the user's ALPHA_HOME is back and
// Path as it was.
TEST_F(EnvironmentUndo, AnUninstallThatMeetsAHeldRegistryLockKeepsAllAndFinishesOnceItIsFree) {
    const std::string setup = pack();
    const Snapshot before = snapshot();
    ASSERT_EQ(0, install(setup).exitCode);
    EXPECT_EQ("C:\\Windows;C:\\Tools;C:\\Program Files\\Zelan Alpha\\bin", variable("Path"));
    EXPECT_EQ("C:\\Program Files\\Zelan Alpha", variable("ALPHA_HOME"));

    int lock = ::open((root.root() + "/registry").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, lock);
    ASSERT_EQ(0, flock(lock, LOCK_EX));
    programrun::Outcome o = registeredUninstall();
    ::close(lock);
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    const std::string by = "held by process " + std::to_string(getpid()) + " (";
    const std::string out = withoutProgressLines(o.out);
    const std::vector<std::string> said = {
        "Uninstallation errors summary:\nFAILED to erase from Path: gave up waiting for the registry lock on ",
        "s: it is " + by,
        "\nFAILED to restore ALPHA_HOME: the registry lock on ",
        " is still " + by,
        "kept the backup file C:\\Program Files\\Zelan Alpha\\install.bak and the action log C:\\Program "
        "Files\\Zelan Alpha\\install.log: changes of the product could not be undone; the uninstall can be run again "
        "to undo them\nThe automatic uninstaller has encountered an ERROR!\n"};
    size_t at = 0;
    for (const std::string& part : said) {
        at = out.find(part, at);
        ASSERT_NE(std::string::npos, at) << part << "\n" << out;
    }
    EXPECT_EQ(std::string::npos, out.find("successful")) << out;
    // One wait, said once, with what is left of it.
    EXPECT_EQ(1u, programrun::occurrences(o.err, "waiting for the registry lock")) << o.err;
    // Said after 3 s of the 30 that the holder may change nothing for.
    const size_t left = o.err.find("giving up in ");
    ASSERT_NE(std::string::npos, left) << o.err;
    const int seconds = std::atoi(o.err.c_str() + left + 13);
    EXPECT_TRUE(seconds > 20 && seconds <= 27) << o.err;
    EXPECT_NE(std::string::npos, o.err.find(" s if it changes nothing meanwhile\n", left)) << o.err;
    keptForARunAgain();
    EXPECT_EQ("C:\\Program Files\\Zelan Alpha", variable("ALPHA_HOME"));

    o = registeredUninstall();
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
    EXPECT_EQ("", o.err);
    EXPECT_EQ("C:\\old-alpha", variable("ALPHA_HOME"));
    EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
}

// The registry refuses to remove the registration (here: the store cannot
// write the step that deletes it), after everything else was undone or
// before: the uninstall says why, fails, and keeps the program that the
// registration runs with what it needs; the same command run again
// finishes.
TEST_F(EnvironmentUndo, ARegistrationThatCannotBeRemovedKeepsItsProgramAndIsRemovedByARunAgain) {
    keep("fresh");
    for (bool unregisterFirst : {false, true}) {
        SCOPED_TRACE(unregisterFirst ? "removed before the replay" : "removed after the replay");
        back("fresh");
        const std::string setup = pack(false, 1, unregisterFirst);
        const Snapshot before = snapshot();
        ASSERT_EQ(0, install(setup).exitCode);
        const std::string installed = unregisterFirst ? "installed, unregistered first" : "installed";
        keep(installed);
        const std::string trace = tmp() + "/trace";
        ASSERT_EQ(0, secondStage(setup, at(place + "install.log"), name,
                                 {{"ZELAN_FAULT_TRACE", trace}, {"ZELAN_FAULT_PLATFORM", "1"}})
                         .exitCode);
        // The first step of the store that changes the registration.
        const std::vector<std::string> points = killpoints::names(read(trace));
        int at = 0;
        for (size_t k = 0; k < points.size() && !at; ++k)
            if (points[k].rfind("registry ", 0) == 0 && points[k].find("zelan alpha") != std::string::npos)
                at = int(k) + 1;
        ASSERT_LT(0, at) << read(trace);
        back(installed);

        programrun::Outcome o =
            registeredUninstall({{"ZELAN_FAULT_PLATFORM", "1"}, {"ZELAN_FAULT_FAIL_AT", std::to_string(at)}});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_NE(std::string::npos,
                  withoutProgressLines(o.out).find(
                      "ERROR: The application's registration for its uninstall could not be removed: "))
            << o.out;
        EXPECT_NE(std::string::npos,
                  withoutProgressLines(o.out).find(
                      "kept the backup file C:\\Program Files\\Zelan Alpha\\install.bak and the action log "
                      "C:\\Program Files\\Zelan Alpha\\install.log: the registration could not be removed; the "
                      "uninstall can be run again to remove it\nThe automatic uninstaller has encountered an ERROR!\n"))
            << o.out;
        keptForARunAgain();

        o = registeredUninstall();
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    }
}

// An update whose uninstall of the earlier version is refused an undo (the
// environment's lock cannot be had: a folder holds its place) fails, and
// the earlier version stays whole with what its uninstall needs; once the
// lock can be had, that uninstall finishes.
TEST_F(EnvironmentUndo, AnUpdateRefusedAnUndoOfTheEarlierVersionKeepsItWhole) {
    const std::string first = pack(true, 1);
    const std::string second = pack(true, 2);
    const Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    const Snapshot installed = snapshot();
    const std::string lock = root.root() + "/locks/environment.lock";
    ASSERT_EQ(0, platform::removeFile(lock.c_str()));
    ASSERT_EQ(0, platform::makeFolder(lock.c_str()));

    programrun::Outcome o = install(second);
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.err.find("FAILED to erase from Path: the environment's lock cannot be had: ")) << o.err;
    EXPECT_NE(std::string::npos, o.err.find(": changes of the product could not be undone; the uninstall can be run "
                                            "again to undo them\nERROR: The earlier installation of Zelan Alpha "
                                            "could not be uninstalled"))
        << o.err;
    keptForARunAgain();
    EXPECT_EQ("C:\\Program Files\\Zelan Alpha", variable("ALPHA_HOME"));
    const Snapshot after = snapshot();
    for (const char* file : {"install.log", "install.bak", "readme.txt"})
        EXPECT_EQ(installed.at(place + file), after.at(place + file)) << file;

    ASSERT_EQ(0, platform::removeFolder(lock.c_str()));
    o = registeredUninstall();
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", withoutProgressLines(o.out)) << o.err;
    EXPECT_EQ("C:\\old-alpha", variable("ALPHA_HOME"));
    EXPECT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
}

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

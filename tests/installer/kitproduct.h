// A product that changes a little of everything an uninstall has to undo:
// files in folders it makes and a replaced file of the user's, a system
// variable set and a folder put in front of a list variable, two ini values,
// lines added to a text file, a shortcut, two firewall exceptions, a
// registry value and its registration; the uninstall takes its action log
// and backup with wildcards. The machine it goes on holds the user's files
// it touches, with owners, permissions and times of their own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/installer/machine.h"

namespace kit {

const char* const product = "Zelan Kit";
const std::string folder = "drive_c/Program Files/Zelan Kit/";
const std::string log = "C:\\Program Files\\Zelan Kit\\install.log";
const std::string shared = "drive_c/Program Files/Shared/shared.cfg";
const std::string sharedBefore = "the user's own settings\n";
const std::string ini = "drive_c/Program Files/Shared/settings.ini";
const std::string iniBefore = "[Main]\r\nColour=blue\r\n";
const std::string hosts = "drive_c/Program Files/Shared/hosts.txt";
const std::string hostsBefore = "127.0.0.1 localhost\n192.168.1.1 router\n";
const std::string listBefore = "C:\\Tools";
// The shared file's time before the installation: a day in 2001.
const int64_t sharedTime = 1000000000;

// With program, it ships the program its registration runs, uninstall.exe
// (a copy of the installer), as products do.
inline std::string description(int version, bool broken, const std::string& extra = "", bool program = false) {
    return machine::product("Zelan Kit", version, "Kit", R"(
  <Environment>
   <Replace VarName="ZELAN_KIT_HOME">[INSTALLDIR]</Replace>
   <Insert VarName="ZELAN_KIT_PATH" IsPath="1">[INSTALLDIR]\bin</Insert>
  </Environment>
  <IniFiles>
   <Add FileName="C:\Program Files\Shared\settings.ini" Section="Main" Key="Colour">green</Add>
   <Add FileName="C:\Program Files\Shared\settings.ini" Section="Kit" Key="Home">[INSTALLDIR]</Add>
  </IniFiles>
  <ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">[INSTALLDIR]\hosts.mod</File></ModifyFiles>
  <Shortcuts><Add Type="File" Dest="C:\ProgramData\Menu\Zelan Kit" Target="[INSTALLDIR]\readme.txt">Read me</Add></Shortcuts>
  <Firewall><Port Port="8080" Protocol="TCP">Zelan Kit</Port><Application Target="[INSTALLDIR]\bin\tool">Zelan Kit tool</Application></Firewall>)",
                            std::string(R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]\docs">docs/guide.txt</FN>
  <FN Dest="[INSTALLDIR]\docs\api">docs/api/ref.txt</FN>)") +
                                (broken ? R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)" : "") + R"(
  <FN Dest="[INSTALLDIR]\bin">bin/tool</FN>
  <FN Dest="[INSTALLDIR]">hosts.mod</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">shared.cfg</FN>)" +
                                (program ? R"(<FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)" : ""),
                            extra);
}

class Machine : public machine::Machine {
protected:
    void SetUp() override {
        machine::Machine::SetUp();
        // The user's files that the product changes, one of them with an
        // owner, permissions and time of its own, and a list variable.
        payloadtest::writeText(at(shared), sharedBefore);
        ASSERT_EQ(0, chmod(at(shared).c_str(), 0640));
        ASSERT_EQ(0, chown(at(shared).c_str(), 1000, 1000));
        ASSERT_EQ(0, platform::setFileTimes(at(shared).c_str(), sharedTime, sharedTime));
        payloadtest::writeText(at(ini), iniBefore);
        payloadtest::writeText(at(hosts), hostsBefore);
        setSystemVariable("ZELAN_KIT_PATH", listBefore);
    }

    std::string installed(const std::string& name) const { return at(folder + name); }

    static void setSystemVariable(const char* name, const std::string& value) {
        namespace reg = platform::reg;
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine),
                                    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                    reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, name, value.c_str()));
    }
    static std::string systemVariable(const char* name) {
        namespace reg = platform::reg;
        reg::Key key;
        reg::Value value;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                         "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", reg::View::Native,
                         &key) != 0 ||
            reg::getValue(key, name, &value) != 0)
            return "(none)";
        return value.data.substr(0, value.data.find('\0'));
    }

    // The packed product of that version; extra goes into the description
    // after its installation steps.
    std::string pack(int version, bool broken = false, const std::string& extra = "") {
        std::string files =
            root.file("kit" + std::to_string(version) + (broken ? "b" : "") + (shipsProgram ? "p" : ""));
        std::string v = "version " + std::to_string(version) + "\n";
        for (const char* f : {"", "/bin", "/docs", "/docs/api"})
            EXPECT_EQ(0, platform::makeFolder((files + f).c_str()));
        payloadtest::writeText(files + "/readme.txt", "Zelan Kit " + v);
        payloadtest::writeText(files + "/docs/guide.txt", "guide " + v);
        payloadtest::writeText(files + "/docs/api/ref.txt", "reference " + v);
        payloadtest::writeText(files + "/bin/tool", "#!/bin/sh\necho tool " + v);
        payloadtest::writeText(files + "/hosts.mod", "1\n127.0.0.1 localhost\n1\n10.0.0.1 kit.local\n");
        payloadtest::writeText(files + "/shared.cfg", "shared settings " + v);
        if (shipsProgram) {
            EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(),
                                                   false));
        }
        return machine::Machine::pack(files, description(version, broken, extra, shipsProgram));
    }
    // The products packed ship uninstall.exe.
    bool shipsProgram = false;

    int uninstall(const std::string& setup, std::vector<std::string> options = {"-gui=0", "-auto"}) {
        return machine::Machine::uninstall(setup, log, product, options);
    }
    programrun::Outcome secondStage(const std::string& setup, std::map<std::string, std::string> more = {},
                                    std::vector<std::string> options = {"-gui=0", "-auto", "-quiet=0"},
                                    const std::string* input = nullptr) {
        return machine::Machine::secondStage(setup, installed("install.log"), product, more, options, input);
    }
};

// Kept by design: the deferred clean-up log lists what a later clean-up
// removes, and it lives in a folder that the installation makes for it.
inline bool keptOnPurpose(const std::string& change) {
    return change.find("drive_c/Program Files/Common Files/ZelanGroup/") != std::string::npos;
}

inline std::vector<std::string> unexpected(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const std::string& change : changes)
        if (!keptOnPurpose(change))
            out.push_back(change);
    return out;
}

}  // namespace kit

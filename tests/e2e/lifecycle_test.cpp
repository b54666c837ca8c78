// Each kind of element that docs/description.md documents, and the page's
// example product, through every life cycle a product has: installed and
// uninstalled, updated, installed again over itself, and installed again
// after an uninstall that kept its folder for a user's file (a row may name
// the few cycles it is there for). The packed
// program runs unattended, as a user runs it, and the uninstall is the
// command that the product's registration names. After each uninstall the
// machine (drives, registry, environment, firewall) is as it was before,
// the files that stood there with their owners, modes and contents, apart
// from the user's own files, which stay as the user left them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "tests/e2e/referencepage.h"
#include "tests/installer/kitproduct.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/sanitizers.h"

namespace {

using machine::Snapshot;
using Changes = std::vector<std::pair<std::string, std::string>>;

const std::string shared = "drive_c/Program Files/Shared/";
// What the product's BackupExisting file holds, in both versions.
const std::string sharedSettings = "shared settings\n";

enum class Kind {
    Product,      // machine::product with the row's elements
    Example,      // docs/description.md's example product
    SharedLogs,   // machine::product whose log goes beside another product's
    SharedValues, // machine::product that writes over the user's values after another product did
};

enum class Cycle { Uninstalled, Updated, Repaired, InstalledAgain };

// One row: a product and what it shows once installed.
struct Row {
    explicit Row(const char* n, Kind k = Kind::Product) : name(n), kind(k) {}
    const char* name;
    Kind kind;
    std::string steps;  // its installation steps
    std::string files;  // more FN entries
    Changes changes;    // edits of the description, made after the others; "{v}" is the version
    // The content of the user's file at Shared\same.cfg before the product
    // comes; none without one.
    const char* sameCfg = nullptr;
    // The user's REG_SZ value Software\Zelan\Shared before the product
    // comes; none without one.
    const char* usersValue = nullptr;
    // Where the user puts a file of their own, in the product's folder,
    // after the first installation.
    std::string usersFile = "mynotes.txt";
    // The answers given with -configFile in place of -auto; "{v}" is the
    // version. None: -auto.
    const char* answers = nullptr;
    // Snapshot entries and a text each holds once version v is installed.
    std::function<Changes(int v)> shown;
    // The first installation is killed at the point after the first one
    // whose name begins with this, and run again; "" for none.
    std::string killedAfter;
    // The life cycles it goes through; none: every one.
    std::vector<Cycle> cycles;
    // The last registered uninstall of each life cycle runs first while
    // another process holds the registry's lock (a writer that hangs): it
    // fails and keeps all, and the same command finishes once the lock is
    // free.
    bool lockHeld = false;
    // The first installation is killed at each of its points in turn, and
    // run again: a life cycle for each point, taking the cycles in turn.
    bool killedAnywhere = false;
    // SharedValues: the other product is uninstalled before the row's last
    // uninstall, not after it.
    bool otherUninstalledFirst = false;
};

// A failed row's parameter, as gtest prints it.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The product installed by the rows of machine::product, and its folder.
const std::string rowName = "Zelan Row";
const std::string rowFolder = "drive_c/Program Files/Zelan Row";
// The other product whose log shares a folder with the row's.
const std::string otherName = "Zelan Other";

std::string str(int v) { return std::to_string(v); }

Changes registryValue(const std::string& value, const std::string& type, const std::string& text) {
    return {{"</Registry></AdditionalInstall>",
             "<AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"Software\\Zelan\\Row\" Value=\"" + value + "\"" +
                 (type.empty() ? "" : " Type=\"" + type + "\"") + ">" + text +
                 "</AddValue></Registry></AdditionalInstall>"}};
}

// Where a value of that name shows in the registry's export.
Changes valueShown(const std::string& value, const std::string& text = "") {
    return {{"(registry)", "\n\"" + value + "\"=" + text}};
}

std::vector<Row> rows() {
    std::vector<Row> all;
    Row example{"ReferenceExample", Kind::Example};
    example.shown = [](int v) -> Changes {
        return {{"(registry)", "\"Version\"=REG_SZ \"1.4." + str(v + 1) + "\""},
                {"(environment)", ";C:\\Program Files\\Zelan Example\\bin\n"},
                {"drive_c/ProgramData/Zelan/tools.txt", "line:\nC:\\Program Files\\Zelan Example\\bin\nC:\\"},
                {"drive_c/Program Files/Zelan Example/readme.txt", "This is readme.txt. (" + str(v) + ")"},
                {"drive_c/ProgramData/Zelan Example/Read me.lnk", ""}};
    };
    all.push_back(example);

    const struct {
        const char* row;
        const char* type;
        const char* text;
        std::string shown;  // "" when only the value's presence is checked
    } values[] = {
        {"RegSz", "REG_SZ", "text {v}", "REG_SZ \"text {v}\""},
        {"RegExpandSz", "REG_EXPAND_SZ", "%ProgramFiles%\\Zelan Row\\{v}", ""},
        {"RegMultiSz", "REG_MULTI_SZ", "first {v}", ""},
        {"RegDword", "REG_DWORD", "1{v}", "REG_DWORD 0x0000001{v}"},
        {"RegQword", "REG_QWORD", "10000000{v}", ""},
        {"RegBinary", "REG_BINARY", "0aff0{v}", "REG_BINARY hex:0a,ff,0{v}"},
    };
    for (const auto& value : values) {
        Row r{value.row};
        r.changes = registryValue("Value", value.type, value.text);
        const std::string shown = value.shown;
        r.shown = [shown](int v) {
            std::string text = shown;
            if (text.find("{v}") != std::string::npos)
                text.replace(text.find("{v}"), 3, str(v));
            return valueShown("Value", text);
        };
        all.push_back(r);
    }
    // The product writes over a value of the user's, which comes back.
    Row usersValue{"AUsersRegistryValue"};
    usersValue.usersValue = "the user's";
    usersValue.changes = {{"</Registry></AdditionalInstall>",
                           R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Shared">)"
                           "product {v}</AddValue></Registry></AdditionalInstall>"}};
    usersValue.shown = [](int v) { return valueShown("Shared", "REG_SZ \"product " + str(v) + "\""); };
    all.push_back(usersValue);

    // A description that names no ShouldUninstall role: an installation
    // again and an update still uninstall the earlier installation first,
    // and the user's file and value come back at the last uninstall.
    for (Cycle cycle : {Cycle::Repaired, Cycle::Updated}) {
        Row r{cycle == Cycle::Repaired ? "NoShouldUninstallInstalledAgain" : "NoShouldUninstallUpdated"};
        r.cycles = {cycle};
        r.files = R"(<FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">same.cfg</FN>)";
        r.sameCfg = "the user's own settings\n";
        r.usersValue = "the user's";
        r.changes = usersValue.changes;
        r.changes.push_back({"<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>", ""});
        r.shown = [](int v) -> Changes {
            Changes shown = valueShown("Shared", "REG_SZ \"product " + str(v) + "\"");
            shown.push_back({shared + "same.cfg", " " + sharedSettings});
            return shown;
        };
        all.push_back(r);
    }

    Row empty{"EmptyAddValue"};
    empty.changes = registryValue("Marker", "", "");
    empty.shown = [](int) { return valueShown("Marker", "REG_SZ \"\""); };
    all.push_back(empty);

    // Files that the product writes as it runs (here: actions), which only
    // the wildcards name; the user's file lies in one of those folders.
    Row wildcards{"UninstallWildcards"};
    wildcards.files = R"(<FN Dest="[INSTALLDIR]\cache">cache/index.dat</FN>)";
    wildcards.changes = {
        {"</Registry></AdditionalInstall>",
         R"(</Registry><CreateFile Dest="[INSTALLDIR]">alpha.log</CreateFile>)"
         R"(<CreateFile Dest="[INSTALLDIR]\cache">run.tmp</CreateFile></AdditionalInstall>)"},
        {"</UninstallWildcards>",
         R"(<File Dest="[INSTALLDIR]">*.log</File><File Dest="[INSTALLDIR]\cache">*.tmp</File></UninstallWildcards>)"}};
    wildcards.usersFile = "cache/mine.dat";
    wildcards.shown = [](int v) -> Changes {
        return {{rowFolder + "/alpha.log", "alpha " + str(v)}, {rowFolder + "/cache/run.tmp", "run " + str(v)}};
    };
    all.push_back(wildcards);

    const struct {
        const char* row;
        const char* before;
    } backups[] = {{"BackupExistingOverAnAbsentFile", nullptr},
                   {"BackupExistingOverAnEqualFile", "shared settings\n"},
                   {"BackupExistingOverADifferentFile", "the user's own settings\n"}};
    for (const auto& backup : backups) {
        Row r{backup.row};
        r.files = R"(<FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">same.cfg</FN>)";
        r.sameCfg = backup.before;
        r.shown = [](int) -> Changes { return {{shared + "same.cfg", " " + sharedSettings}}; };
        all.push_back(r);
    }

    // Killed once its BackupExisting file where none stood, and the folder
    // it made for its files, are in place.
    Row killed{"KilledAndRunAgain"};
    killed.files = R"(<FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">same.cfg</FN>)";
    killed.killedAfter = "file written beside its place: C:\\Program Files\\Shared\\same.cfg";
    killed.shown = [](int v) -> Changes {
        return {{shared + "same.cfg", " " + sharedSettings}, {rowFolder + "/bin/tool.txt", "tool " + str(v)}};
    };
    all.push_back(killed);

    const struct {
        const char* row;
        const char* log;
        const char* backup;
        std::string placed;  // the log, as the snapshot names it
        Kind kind;
    } logs[] = {{"LogBesideTheFiles", "[INSTALLDIR]\\install.log", "[INSTALLDIR]\\install.bak",
                 rowFolder + "/install.log", Kind::Product},
                {"LogInItsOwnFolder", "C:\\ProgramData\\Zelan Row\\install.log",
                 "C:\\ProgramData\\Zelan Row\\install.bak", "drive_c/ProgramData/Zelan Row/install.log", Kind::Product},
                // Beside the log of another product installed before it,
                // which stays installed through the row's life cycle.
                {"LogInAFolderSharedWithAnotherProduct", "C:\\Logs\\Row.log", "C:\\Logs\\Row.bak",
                 "drive_c/Logs/Row.log", Kind::SharedLogs}};
    for (const auto& log : logs) {
        Row r{log.row, log.kind};
        r.files = R"(<FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">same.cfg</FN>)";
        r.sameCfg = "the user's own settings\n";
        // The wildcards name them where they are, as the log and the
        // backup are not recorded in the log.
        auto wildcard = [](const std::string& path) {
            size_t cut = path.rfind('\\');
            return "<File Dest=\"" + path.substr(0, cut) + "\">" + path.substr(cut + 1) + "</File>";
        };
        r.changes = {
            {"<InstallLogFile>[INSTALLDIR]\\install.log<", std::string("<InstallLogFile>") + log.log + "<"},
            {"<InstallBackupFile>[INSTALLDIR]\\install.bak<", std::string("<InstallBackupFile>") + log.backup + "<"},
            {"<File Dest=\"[INSTALLDIR]\">install.log</File><File Dest=\"[INSTALLDIR]\">install.bak</File>",
             wildcard(log.log) + wildcard(log.backup)}};
        const std::string placed = log.placed;
        r.shown = [placed](int) -> Changes { return {{placed, ""}, {shared + "same.cfg", " " + sharedSettings}}; };
        all.push_back(r);
    }

    // The user's registry value, system variable and ini value, which the
    // product writes over: killed at any point of its first installation
    // and run again, the product leaves each as the user had it.
    const auto overUsersValues = [](const char* name, Kind kind) {
        Row r{name, kind};
        r.usersValue = "the user's";
        r.steps = R"(
  <Environment><Replace VarName="ZELAN_KIT_PATH">[INSTALLDIR]\kit {v}</Replace></Environment>
  <IniFiles><Add FileName="C:\Program Files\Shared\settings.ini" Section="Main" Key="Colour">green {v}</Add></IniFiles>)";
        r.changes = {{"</Registry></AdditionalInstall>",
                      R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Shared">)"
                      "product {v}</AddValue></Registry></AdditionalInstall>"}};
        r.shown = [](int v) -> Changes {
            return {{"(registry)", "\n\"Shared\"=REG_SZ \"product " + str(v) + "\""},
                    {"(environment)", "ZELAN_KIT_PATH=C:\\Program Files\\Zelan Row\\kit " + str(v) + "\n"},
                    {shared + "settings.ini", "Colour=green " + str(v)}};
        };
        return r;
    };
    Row killedOverValues = overUsersValues("KilledAnywhereOverTheUsersValues", Kind::Product);
    killedOverValues.killedAnywhere = true;
    all.push_back(killedOverValues);

    // Another product wrote over the same values before the row's product:
    // uninstalled after the row's (its own earlier data comes back first) or
    // before it (the user's come back when the row's product goes).
    for (bool otherFirst : {false, true}) {
        Row r = overUsersValues(otherFirst ? "TwoProductsOverOneValueUninstalledInInstallationOrder"
                                           : "TwoProductsOverOneValueUninstalledInReverseOrder",
                                Kind::SharedValues);
        r.otherUninstalledFirst = otherFirst;
        all.push_back(r);
    }

    Row post{"PostInstallStep"};
    post.changes = {
        {" <Dialogs>", R"(<PostInstall>
  <Registry><AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Row" Value="Posted">{v}</AddValue></Registry>
  <CopyFile Dest="[INSTALLDIR]\readme.copy">[INSTALLDIR]\readme.txt</CopyFile>
 </PostInstall>
 <Dialogs>)"},
        {"<Finish Special=\"Finish\"/>\n </Dialogs>", "<PostInstall/>\n  <Finish Special=\"Finish\"/>\n </Dialogs>"},
        {"</UninstallWildcards>", R"(<File Dest="[INSTALLDIR]">readme.copy</File></UninstallWildcards>)"}};
    post.shown = [](int v) -> Changes {
        return {{"(registry)", "\"Posted\"=REG_SZ \"" + str(v) + "\""},
                {rowFolder + "/readme.copy", "Zelan Row version " + str(v)}};
    };
    all.push_back(post);

    // Unattended with its answers given in a file, as a console
    // installation's PostInstall page writes them: a value and a file set
    // that the defaults leave out.
    Row answered{"ConfigFile"};
    answered.answers = R"(<DefValues>
 <Value Name="EDITION" DataType="value">Pro {v}</Value>
 <Value Name="EXTRAS" DataType="value">1</Value>
</DefValues>
)";
    answered.changes = {
        {R"(<Value Name="INSTALL_ERROR" DataType="value">0</Value>)",
         R"(<Value Name="INSTALL_ERROR" DataType="value">0</Value>
  <Value Name="EDITION" DataType="value">Basic</Value><Value Name="EXTRAS" DataType="value">0</Value>)"},
        {" </FileSet>", R"( </FileSet>
 <FileSet Name="Extras" Condition="'[EXTRAS]' == '1'"><FN Dest="[INSTALLDIR]\cache">cache/index.dat</FN></FileSet>)"},
        {"</Registry></AdditionalInstall>",
         R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Row" Value="Edition" Expand="1">[EDITION]</AddValue>)"
         "</Registry></AdditionalInstall>"}};
    answered.shown = [](int v) -> Changes {
        return {{"(registry)", "\n\"Edition\"=REG_SZ \"Pro " + str(v) + "\""},
                {rowFolder + "/cache/index.dat", "index " + str(v)}};
    };
    all.push_back(answered);

    Row environment{"Environment"};
    environment.steps = R"(
  <Environment>
   <Replace VarName="ZELAN_ROW_HOME">[INSTALLDIR]</Replace>
   <Append VarName="Path" IsPath="1">[INSTALLDIR]\bin</Append>
   <Insert VarName="ZELAN_KIT_PATH" IsPath="1">[INSTALLDIR]\lib</Insert>
  </Environment>)";
    environment.shown = [](int) -> Changes {
        return {{"(environment)", "ZELAN_ROW_HOME=C:\\Program Files\\Zelan Row\n"},
                {"(environment)", "ZELAN_KIT_PATH=C:\\Program Files\\Zelan Row\\lib;C:\\Tools\n"},
                {"(environment)", ";C:\\Program Files\\Zelan Row\\bin\n"}};
    };
    all.push_back(environment);

    // The environment of an ordinary packager's product, set over the user's.
    Row locked{"AnUninstallWithTheRegistrysLockHeld"};
    locked.steps = R"(
  <Environment>
   <Append VarName="Path" IsPath="1">[INSTALLDIR]\bin</Append>
   <Replace VarName="ZELAN_KIT_PATH">[INSTALLDIR]</Replace>
  </Environment>)";
    locked.lockHeld = true;
    locked.shown = [](int) -> Changes {
        return {{"(environment)", "ZELAN_KIT_PATH=C:\\Program Files\\Zelan Row\n"},
                {"(environment)", ";C:\\Program Files\\Zelan Row\\bin\n"}};
    };
    all.push_back(locked);

    Row ini{"IniFiles"};
    ini.steps = R"(
  <IniFiles>
   <Add FileName="C:\Program Files\Shared\settings.ini" Section="Main" Key="Colour">green {v}</Add>
   <Add FileName="C:\Program Files\Shared\settings.ini" Section="Row" Key="Home">[INSTALLDIR]</Add>
   <Add FileName="C:\Program Files\Shared\row.ini" Section="Row" Key="Version">{v}</Add>
  </IniFiles>)";
    ini.shown = [](int v) -> Changes {
        return {{shared + "settings.ini", "Colour=green " + str(v)},
                {shared + "settings.ini", "Home=C:\\Program Files\\Zelan Row"},
                {shared + "row.ini", "Version=" + str(v)}};
    };
    all.push_back(ini);

    Row modify{"ModifyFiles"};
    modify.steps = R"(
  <ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">[INSTALLDIR]\hosts.mod</File></ModifyFiles>)";
    modify.files = R"(<FN Dest="[INSTALLDIR]">hosts.mod</FN>)";
    modify.shown = [](int v) -> Changes {
        return {{shared + "hosts.txt", "127.0.0.1 localhost\n10.0.0." + str(v) + " row.local\n192.168.1.1 router\n"}};
    };
    all.push_back(modify);

    Row shortcuts{"Shortcuts"};
    shortcuts.steps = R"(
  <Shortcuts>
   <Add Type="File" Dest="C:\ProgramData\Menu\Zelan Row" Target="[INSTALLDIR]\readme.txt">Read me</Add>
   <Add Type="URL" Dest="C:\ProgramData\Menu\Zelan Row" Target="https://example.invalid/row/{v}">Web site</Add>
   <Add Type="Uninstall" Dest="C:\ProgramData\Menu\Zelan Row">Uninstall Zelan Row</Add>
  </Shortcuts>)";
    shortcuts.shown = [](int v) -> Changes {
        return {{"drive_c/ProgramData/Menu/Zelan Row/", ""},
                {"drive_c/ProgramData/Menu/Zelan Row/Web site", "/row/" + str(v)},
                {"drive_c/ProgramData/Menu/Zelan Row/Read me", "Target=C:\\Program Files\\Zelan Row\\readme.txt"},
                {"drive_c/ProgramData/Menu/Zelan Row/Uninstall Zelan Row", "-uninstallApp=\"Zelan Row\""}};
    };
    all.push_back(shortcuts);

    Row firewall{"Firewall"};
    firewall.steps = R"(
  <Firewall>
   <Port Port="8080" Protocol="TCP">Zelan Row {v}</Port>
   <Application Target="[INSTALLDIR]\bin\tool.txt">Zelan Row tool</Application>
  </Firewall>)";
    firewall.shown = [](int v) -> Changes {
        return {{"(firewall)", "Zelan Row " + str(v)}, {"(firewall)", "Zelan Row tool"}};
    };
    all.push_back(firewall);
    return all;
}

const char* cycleName(Cycle c) {
    switch (c) {
    case Cycle::Uninstalled:
        return "installed, uninstalled";
    case Cycle::Updated:
        return "installed, updated, uninstalled";
    case Cycle::Repaired:
        return "installed, installed over itself, uninstalled";
    case Cycle::InstalledAgain:
        return "installed, uninstalled, installed again, uninstalled";
    }
    return "";
}

// Whether f ran without a fatal failure: a step that did not go through
// ends its life cycle, and the next one starts.
bool goesThrough(const std::function<void()>& f) {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int parts = result->total_part_count();
    f();
    for (int i = parts; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).fatally_failed())
            return false;
    return true;
}

// "drive_c/..." as the machine names it.
std::string windowsPath(const std::string& path) {
    std::string p = "C:\\" + path.substr(std::string("drive_c/").size());
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

class LifeCycle : public kit::Machine, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        kit::Machine::SetUp();
        // The user's files that rows change, the user's own.
        for (const std::string& path : {kit::ini, kit::hosts})
            ownedByTheUser(path);
        std::filesystem::create_directories(std::filesystem::path(at(toolsList)).parent_path());
        payloadtest::writeText(at(toolsList), toolsBefore);
        if (row().sameCfg)
            payloadtest::writeText(at(sameCfg), row().sameCfg);
        for (const std::string& path : {toolsList, sameCfg})
            if (platform::fileInfo(at(path).c_str()).exists)
                ownedByTheUser(path);
        // The user's own value beside the product's key, and their own
        // open port.
        namespace reg = platform::reg;
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, "Owner", "the user"));
        if (row().usersValue) {
            ASSERT_EQ(0, reg::setString(key, "Shared", row().usersValue));
        }
        platform::firewall::Profile profile;
        ASSERT_EQ(0, profile.open());
        platform::firewall::OpenPort port;
        port.port = 22;
        port.name = "Remote shell";
        ASSERT_EQ(0, profile.addPort(port));
    }

    void ownedByTheUser(const std::string& path) {
        ASSERT_EQ(0, chmod(at(path).c_str(), 0640)) << path;
        ASSERT_EQ(0, chown(at(path).c_str(), 1000, 1000)) << path;
        ASSERT_EQ(0, platform::setFileTimes(at(path).c_str(), kit::sharedTime, kit::sharedTime)) << path;
    }

    const Row& row() const { return GetParam(); }
    bool example() const { return row().kind == Kind::Example; }
    std::string name() const { return example() ? "Zelan Example" : rowName; }
    std::string folder() const { return example() ? "drive_c/Program Files/Zelan Example" : rowFolder; }

    // The packed product of that version; version 0 is the other product
    // of a row whose log shares its folder.
    std::string pack(int version) {
        const std::string v = str(version);
        const std::string files = root.file("v" + v);
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        if (example()) {
            const std::string page = referencepage::page();
            std::string xml = referencepage::exampleDescription(page);
            EXPECT_NE("", xml) << "docs/description.md holds no example description";
            replace(&xml,
                    {{"<MinestVersion>2</MinestVersion>", "<MinestVersion>" + str(version + 1) + "</MinestVersion>"},
                     {"Value=\"Version\">1.4.2<", "Value=\"Version\">1.4." + str(version + 1) + "<"}});
            referencepage::writeExampleFiles(
                xml, files,
                {{"licence.zmd", referencepage::fencedAfter(page, "The example's `licence.zmd`:")},
                 {"tools.mod", referencepage::fencedAfter(page, "The example's `tools.mod`")}},
                programrun::program, " (" + v + ")");
            return machine::Machine::pack(files, xml);
        }
        for (const char* f : {"/bin", "/cache"})
            EXPECT_EQ(0, platform::makeFolder((files + f).c_str()));
        payloadtest::writeText(files + "/readme.txt", (version ? rowName : otherName) + " version " + v + "\n");
        payloadtest::writeText(files + "/bin/tool.txt", "tool " + v + "\n");
        payloadtest::writeText(files + "/cache/index.dat", "index " + v + "\n");
        payloadtest::writeText(files + "/alpha.log", "alpha " + v + "\n");
        payloadtest::writeText(files + "/run.tmp", "run " + v + "\n");
        payloadtest::writeText(files + "/same.cfg", sharedSettings);
        payloadtest::writeText(files + "/hosts.mod", "1\n127.0.0.1 localhost\n1\n10.0.0." + v + " row.local\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
        const std::string common = R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]\bin">bin/tool.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)";
        if (version == 0 && row().kind == Kind::SharedValues) {
            // The row's steps and values, with data of its own.
            std::string xml = machine::product(otherName, 1, "Other", row().steps, common);
            replace(&xml, row().changes);
            for (size_t at = xml.find("{v}"); at != std::string::npos; at = xml.find("{v}", at))
                xml.replace(at, 3, "of the other");
            return machine::Machine::pack(files, xml);
        }
        if (version == 0) {
            std::string xml = machine::product(otherName, 1, "Other", "", common);
            replace(&xml,
                    {{"<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>C:\\Logs\\Other.log<"},
                     {"<InstallBackupFile>[INSTALLDIR]\\install.bak<", "<InstallBackupFile>C:\\Logs\\Other.bak<"}});
            return machine::Machine::pack(files, xml);
        }
        std::string xml = machine::product(rowName, version, "Row", row().steps, common + "\n  " + row().files);
        replace(&xml, row().changes);
        for (size_t at = xml.find("{v}"); at != std::string::npos; at = xml.find("{v}", at))
            xml.replace(at, 3, v);
        return machine::Machine::pack(files, xml);
    }

    static void replace(std::string* xml, const Changes& changes) {
        for (const auto& change : changes) {
            size_t at = xml->find(change.first);
            ASSERT_NE(std::string::npos, at) << change.first;
            xml->replace(at, change.first.size(), change.second);
        }
    }

    // An unattended installation of setup, of the version given, that goes
    // through quietly and shows what the row installs. Over an earlier one,
    // the folder that the earlier one's uninstall kept for the user's file
    // is the product's still: it is taken again, and nothing is said of it.
    void installs(const std::string& setup, int version) {
        // The answers that the PostInstall page of the run before wrote
        // beside the installers would be kept aside, which a run says.
        std::vector<std::string> names;
        platform::listFolder(root.path().c_str(), &names);
        for (const std::string& file : names) {
            if (file.compare(0, 10, "config.xml") == 0) {
                ASSERT_EQ(0, platform::removeFile(root.file(file).c_str())) << file;
            }
        }
        programrun::Outcome o;
        if (row().answers) {
            std::string answers = row().answers;
            answers.replace(answers.find("{v}"), 3, str(version));
            payloadtest::writeText(root.file("answers.xml"), answers);
            o = programrun::run({setup, "-configFile=" + root.file("answers.xml")}, environment());
        } else {
            o = install(setup, example() ? std::vector<std::string>{"-VARIABLE_LICENCE_ACCEPTED=1"}
                                         : std::vector<std::string>{});
        }
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ("", o.err);
        const Snapshot now = snapshot();
        const std::string registeredVersion = example() ? "1.4." + str(version + 1) : str(version) + ".0.0";
        EXPECT_EQ(registeredVersion, registeredValue(name(), "DisplayVersion"));
        for (const auto& shown : row().shown(version)) {
            auto found = now.find(shown.first);
            ASSERT_NE(now.end(), found) << shown.first << " is not there";
            EXPECT_NE(std::string::npos, found->second.find(shown.second))
                << shown.first << " does not hold \"" << shown.second << "\":\n"
                << found->second;
        }
    }

    // The uninstall as the product's registration names it, run without
    // asking: both stages end with 0 and it says it is done; keptFolder, it
    // warns that it keeps the product's folder for the user's file.
    void uninstalls(const std::string& product, bool keptFolder) {
        programrun::Outcome o = registeredUninstall(product);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
        // The folder named is the one that holds the user's file: those
        // above it are kept for it too.
        const size_t cut = row().usersFile.rfind('/');
        const std::string holder = folder() + (cut == std::string::npos ? "" : "/" + row().usersFile.substr(0, cut));
        EXPECT_EQ(keptFolder ? "WARNING: " + product + " is uninstalled, but " + windowsPath(holder) +
                                   " is kept: it holds what the installation did not put there\n"
                             : "",
                  o.err);
        EXPECT_EQ("", registeredValue(product, "DisplayVersion"));
    }

    // The registered uninstall run while this process holds the registry's
    // lock, changing nothing: it fails, says it kept the log and backup,
    // and the registration and the program it runs stay.
    void uninstallMeetsAHeldLock(const std::string& product) {
        const std::string command = registeredValue(product, "UninstallString");
        std::vector<std::string> words = platform::splitCommandLine(command.c_str());
        ASSERT_EQ(3u, words.size()) << command;
        const std::string program = platform::nativePathForReading(words[0].c_str());
        int lock = ::open((root.root() + "/registry").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_LE(0, lock);
        ASSERT_EQ(0, flock(lock, LOCK_EX));
        programrun::Outcome o = uninstallCommand(program, {words[1], words[2], "-gui=0", "-auto"});
        ::close(lock);
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        const std::string out = programrun::withoutProgressLines(o.out);
        EXPECT_NE(std::string::npos, out.find(": changes of the product could not be undone; the uninstall can be run "
                                              "again to undo them\nThe automatic uninstaller has encountered an "
                                              "ERROR!\n"))
            << out;
        EXPECT_EQ(1u, programrun::occurrences(o.err, "waiting for the registry lock")) << o.err;
        EXPECT_NE("", registeredValue(product, "DisplayVersion"));
        EXPECT_TRUE(platform::fileInfo(program.c_str()).exists) << program;
    }

    // The machine as it was before, apart from the user's file and the
    // folders that hold it, which are as the user left them.
    void endsAsBefore(const Snapshot& before, const Snapshot& withUsersFile) {
        const Snapshot after = snapshot();
        std::vector<std::string> paths = {folder() + "/"};
        const std::string file = row().usersFile;
        for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
            paths.push_back(folder() + "/" + file.substr(0, slash + 1));
        paths.push_back(folder() + "/" + file);
        std::vector<std::string> kept;
        for (const std::string& path : paths) {
            kept.push_back("+ " + path);
            EXPECT_EQ(withUsersFile.at(path), after.count(path) ? after.at(path) : "(gone)") << path;
        }
        EXPECT_EQ(machine::joined(kept), machine::joined(kit::unexpected(machine::differences(before, after))));
    }

    void putUsersFile() {
        const std::string path = at(folder() + "/" + row().usersFile);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        payloadtest::writeText(path, "the user's notes\n");
        ASSERT_EQ(0, chown(path.c_str(), 1000, 1000));
        ASSERT_EQ(0, chmod(path.c_str(), 0600));
    }

    // One life cycle from the machine before; its steps stop at the first
    // that does not go through.
    void lifeCycle(Cycle cycle, const std::string& first, const std::string& second, const Snapshot& before) {
        auto step = [&](const std::string& what, const std::function<void()>& f) {
            SCOPED_TRACE("step: " + what);
            return goesThrough(f);
        };
        if (killAt && !step("install version 1, killed at point " + str(killAt),
                            [&] { ASSERT_TRUE(killedAt({first, "-auto"}, killAt)); }))
            return;
        if (!step("install version 1", [&] { installs(first, 1); }))
            return;
        putUsersFile();
        const Snapshot withUsersFile = snapshot();
        if (cycle == Cycle::Updated && !step("update to version 2", [&] { installs(second, 2); }))
            return;
        if (cycle == Cycle::Repaired && !step("install version 1 over itself", [&] { installs(first, 1); }))
            return;
        if (cycle == Cycle::InstalledAgain) {
            if (!step("registered uninstall", [&] {
                    uninstalls(name(), true);
                    endsAsBefore(before, withUsersFile);
                }))
                return;
            if (!step("install version 1 again", [&] { installs(first, 1); }))
                return;
        }
        if (row().otherUninstalledFirst) {
            if (!step("the other product's registered uninstall", [&] { uninstalls(otherName, false); }))
                return;
            step("registered uninstall", [&] {
                uninstalls(name(), true);
                endsAsBefore(pristine, withUsersFile);
            });
            return;
        }
        step("registered uninstall", [&] {
            if (row().lockHeld)
                uninstallMeetsAHeldLock(name());
            uninstalls(name(), true);
            endsAsBefore(before, withUsersFile);
        });
        if (row().kind == Kind::SharedLogs || row().kind == Kind::SharedValues)
            step("the other product's registered uninstall", [&] {
                uninstalls(otherName, false);
                endsAsBefore(pristine, withUsersFile);
            });
    }

    // The machine before anything is installed on it.
    Snapshot pristine;
    // Where the first installation is killed (killedAfter), or 0.
    int killAt = 0;

    const std::string toolsList = "drive_c/ProgramData/Zelan/tools.txt";
    const std::string toolsBefore = "# The Zelan tools, one folder a line:\nC:\\Program Files\\Zelan Draw\\bin\n";
    const std::string sameCfg = shared + "same.cfg";
};

}  // namespace

TEST_P(LifeCycle, EndsWithTheMachineAsItWasApartFromTheUsersFile) {
    const std::string first = pack(1);
    const std::string second = pack(2);
    const std::string other = row().kind == Kind::SharedLogs || row().kind == Kind::SharedValues ? pack(0) : "";
    ASSERT_FALSE(HasFailure());
    pristine = snapshot();
    Snapshot before = pristine;
    if (!other.empty()) {
        SCOPED_TRACE("the other product installed first");
        programrun::Outcome o = install(other);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        before = snapshot();
    }
    keep("before");
    if (!row().killedAfter.empty()) {
        killAt = killpoints::numberOf(pointsOf({first, "-auto"}), row().killedAfter) + 1;
        ASSERT_LT(1, killAt) << row().killedAfter;
    }
    // A sanitizer build takes the life cycles that pass through the others'
    // steps: the update, and the installation after an uninstall.
    std::vector<Cycle> cycles = {Cycle::Uninstalled, Cycle::Updated, Cycle::Repaired, Cycle::InstalledAgain};
    if (testsupport::sanitized)
        cycles = {Cycle::Updated, Cycle::InstalledAgain};
    // A held lock is waited for 30 s at each uninstall that meets it: the
    // cycles whose last uninstall differs (that of an update, and of an
    // installation after an uninstall), one of them under the sanitizers.
    if (row().lockHeld)
        cycles = testsupport::sanitized ? std::vector<Cycle>{Cycle::Updated}
                                        : std::vector<Cycle>{Cycle::Updated, Cycle::InstalledAgain};
    if (!row().cycles.empty())
        cycles = row().cycles;
    if (row().killedAnywhere) {
        // Each point of the first installation once, the life cycles in
        // turn: every cycle meets kills all over the installation.
        const std::vector<std::string> points = pointsOf({first, "-auto"});
        const std::vector<int> kills = killpoints::toKillAt(points);
        for (size_t i = 0; i < kills.size(); ++i) {
            killAt = kills[i];
            const Cycle cycle = cycles[i % cycles.size()];
            SCOPED_TRACE(std::string("row ") + row().name + ", killed at point " + str(killAt) + " (" +
                         points[size_t(killAt) - 1] + "), life cycle: " + cycleName(cycle));
            back("before");
            lifeCycle(cycle, first, second, before);
        }
        return;
    }
    for (Cycle cycle : cycles) {
        SCOPED_TRACE(std::string("row ") + row().name + ", life cycle: " + cycleName(cycle));
        back("before");
        lifeCycle(cycle, first, second, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LifeCycle, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The packagers' reference, docs/description.md, against the program: its
// example product is packed as the page gives it, with the licence and the
// modification file the page shows, its licence shown on the console as
// the page shows it, installed unattended and uninstalled with the command
// it registers (once as the README runs it); the answers it writes install it again on a machine
// without the list that it adds to; and every name the description reader
// looks up is listed on the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "tests/e2e/referencepage.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

namespace {

namespace fs = std::filesystem;

// What a user sees of the machine: its files and folders (the platform's
// locks and events and the registry's own files aside), the registry and
// the system environment.
std::string machine(const std::string& root) {
    std::vector<std::string> entries;
    if (fs::exists(root)) {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            std::string path = it->path().string().substr(root.size() + 1);
            if (path == "locks" || path == "events" || path == "notes" || path == "registry") {
                it.disable_recursion_pending();
                continue;
            }
            entries.push_back(path);
        }
    }
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries)
        text += e + "\n";
    std::string ctl = "ZELAN_SYSTEM_ROOT='" + root + "' '" + payloadtest::binaryDir() + "/tools/zelanctl'";
    return text + payloadtest::run(ctl + " reg export").text + payloadtest::run(ctl + " env list").text;
}

std::string withoutLine(std::string text, const std::string& line) {
    size_t at = text.find(line + "\n");
    return at == std::string::npos ? text : text.erase(at, line.size() + 1);
}

// "C:\..." as a path of the system root.
std::string onMachine(const std::string& root, std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return root + "/drive_c" + path.substr(2);
}

}  // namespace

TEST(DescriptionReference, TheExampleInstallsAndItsRegisteredCommandUninstallsIt) {
    const std::string page = referencepage::page();
    std::string xml = referencepage::exampleDescription(page);
    ASSERT_FALSE(xml.empty()) << "docs/description.md holds no example description";
    // The files whose content the page gives, and what the program makes
    // of them.
    const std::map<std::string, std::string> given = {
        {"licence.zmd", referencepage::fencedAfter(page, "The example's `licence.zmd`:")},
        {"tools.mod", referencepage::fencedAfter(page, "The example's `tools.mod`")}};
    const std::string licenceShown = referencepage::fencedAfter(page, "which the console prints as");
    const std::string listBefore = referencepage::fencedAfter(page, "With the list there as");
    const std::string listAfter = referencepage::fencedAfter(page, "the installation makes it");
    for (const std::string& block : {given.at("licence.zmd"), given.at("tools.mod"), licenceShown, listBefore,
                                     listAfter})
        ASSERT_FALSE(block.empty()) << "an example of docs/description.md is missing";
    std::smatch listPath;
    ASSERT_TRUE(std::regex_search(xml, listPath, std::regex("DataType=\"checkfile\">([^<]+)<")));
    testsupport::TempRoot t;
    const std::string root = t.root();
    const std::string tmp = t.file("tmp");
    ASSERT_EQ(0, platform::makeFolder(tmp.c_str()));
    ASSERT_EQ(0, platform::makeFolder(root.c_str()));
    // The uninstall key that Windows always has.
    namespace reg = platform::reg;
    reg::Key key;
    ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine),
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", reg::View::Native, &key));

    // The files the example names, each with a line of its own; its
    // uninstall.exe is a copy of the installer program, as the page says,
    // which the uninstall entry runs below where it was installed.
    const std::string files = t.file("example");
    referencepage::writeExampleFiles(xml, files, given, programrun::program);
    if (HasFatalFailure())
        return;
    payloadtest::writeText(t.file("install.xml"), xml);
    const std::string setup = t.file("example-setup");
    payloadtest::Output packed = payloadtest::run(payloadtest::packTool() + " -in='" + files + "' -xml='" +
                                                  t.file("install.xml") + "' -exe='" + programrun::program +
                                                  "' -out='" + setup + "'");
    ASSERT_EQ(0, packed.status) << packed.text;
    EXPECT_EQ(std::string::npos, packed.text.find("warning")) << packed.text;

    const std::map<std::string, std::string> environment = {
        {"ZELAN_SYSTEM_ROOT", root}, {"TMPDIR", tmp}, {"ZELAN_INSTALLER_DEBUG", ""}};
    // The Zelan tools' list that the example adds its folder to.
    const std::string list = onMachine(root, listPath[1].str());
    fs::create_directories(fs::path(list).parent_path());
    payloadtest::writeText(list, listBefore);
    const std::string before = machine(root);
    const std::string folder = root + "/drive_c/Program Files/Zelan Example";

    // On the console the licence is shown; declined, nothing is installed.
    const std::string answers = "\n\n\n";
    programrun::Outcome console = programrun::run({setup, "-gui=0"}, environment, &answers);
    EXPECT_EQ(0, console.exitCode) << console.out << console.err;
    const std::string enter = "Press Enter to continue...";
    size_t shown = console.out.find(enter);
    ASSERT_NE(std::string::npos, shown) << console.out;
    std::string licence = console.out.substr(shown + enter.size());
    EXPECT_EQ(licenceShown, licence.substr(0, licence.find("I accept the licence"))) << console.out;
    EXPECT_FALSE(fs::exists(folder));

    // Unattended, the licence is not accepted: nothing is installed.
    programrun::Outcome declined = programrun::run({setup, "-auto"}, environment);
    EXPECT_EQ(0, declined.exitCode) << declined.out << declined.err;
    EXPECT_FALSE(fs::exists(folder));

    // Accepted on the command line, without the documentation.
    programrun::Outcome o =
        programrun::run({setup, "-auto", "-VARIABLE_LICENCE_ACCEPTED=1", "-VARIABLE_DOCS=0"}, environment);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    for (const char* file : {"readme.txt", "bin/example.cfg", "uninstall.exe", "install.xml", "install.log",
                             "install.bak"})
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(folder + "/docs"));
    std::string installed;
    ASSERT_EQ(0, platform::readWholeFile((folder + "/install.xml").c_str(), &installed));
    EXPECT_EQ(xml, installed);
    std::string listed;
    ASSERT_EQ(0, platform::readWholeFile(list.c_str(), &listed));
    EXPECT_EQ(listAfter, listed);
    const std::string state = machine(root);
    for (const char* part :
         {"\"InstallDir\"=REG_SZ \"C:\\\\Program Files\\\\Zelan Example\"", "\"DisplayName\"=REG_SZ \"Zelan Example\"",
          "\"DisplayVersion\"=REG_SZ \"1.4.2\"", "Path=%SystemRoot%\\system32;%SystemRoot%;C:\\Program Files\\Zelan Example\\bin\n",
          "drive_c/ProgramData/Zelan Example/Read me.lnk\n"})
        EXPECT_NE(std::string::npos, state.find(part)) << part << "\n" << state;

    // The README's example: the registered command of the example, its
    // program named by its path under the system root.
    std::string readme;
    ASSERT_EQ(0, platform::readWholeFile(ZELAN_SOURCE_DIR "/README.md", &readme));
    const std::string lead = "For the example product of docs/description.md:\n\n    ";
    const size_t example = readme.find(lead);
    ASSERT_NE(std::string::npos, example) << "the README gives no example of a registered uninstall command";
    const std::string readmeCommand =
        readme.substr(example + lead.size(), readme.find('\n', example + lead.size()) - example - lead.size());

    // The uninstall as the entry registers it; or as the README runs it, in
    // a shell.
    auto uninstallAsRegistered = [&](bool asTheReadmeSays = false) {
        std::string ctl = "ZELAN_SYSTEM_ROOT='" + root + "' '" + payloadtest::binaryDir() + "/tools/zelanctl'";
        payloadtest::Output entry = payloadtest::run(
            ctl + " reg get 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelan Example' UninstallString");
        ASSERT_EQ(0, entry.status) << entry.text;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(entry.text, m, std::regex("^REG_SZ \"(.*)\"\n$"))) << entry.text;
        std::string command = std::regex_replace(m[1].str(), std::regex(R"(\\(.))"), "$1");
        std::vector<std::string> words = platform::splitCommandLine(command.c_str());
        ASSERT_EQ(3u, words.size()) << command;
        EXPECT_EQ("C:\\Program Files\\Zelan Example\\uninstall.exe", words[0]);
        EXPECT_TRUE(fs::is_regular_file(onMachine(root, words[0])));
        EXPECT_EQ("-uninstall=C:\\Program Files\\Zelan Example\\install.log", words[1]);
        EXPECT_EQ("-uninstallApp=Zelan Example", words[2]);
        const std::string program = "\"" + words[0] + "\"";
        ASSERT_EQ(0u, command.rfind(program, 0)) << command;
        EXPECT_EQ("\"$ZELAN_SYSTEM_ROOT/drive_c/Program Files/Zelan Example/uninstall.exe\"" +
                      command.substr(program.size()),
                  readmeCommand);
        platform::NamedEvent ended;
        ASSERT_EQ(0, ended.create("OrvoUninstallerEnd"));
        programrun::Outcome first =
            asTheReadmeSays
                ? programrun::run({"/bin/sh", "-c", readmeCommand + " -gui=0 -auto"}, environment)
                : programrun::run({onMachine(root, words[0]), words[1], words[2], "-gui=0", "-auto"}, environment);
        EXPECT_EQ(0, first.exitCode) << first.out << first.err;
        EXPECT_EQ(0, ended.wait(60000));
    };
    // As before, apart from the deferred cleanup log that stays by design
    // (the machine's standard folders were there before the installation).
    auto expectAsBefore = [&](std::string before) {
        std::string after = machine(root);
        for (const char* kept : {"drive_c/Program Files/Common Files/ZelanGroup/zelan_installs_cleanup.log",
                                 "drive_c/Program Files/Common Files/ZelanGroup"}) {
            before = withoutLine(before, kept);
            after = withoutLine(after, kept);
        }
        EXPECT_EQ(before, after);
    };
    uninstallAsRegistered();
    ASSERT_EQ(0, platform::readWholeFile(list.c_str(), &listed));
    EXPECT_EQ(listBefore, listed);
    expectAsBefore(before);

    // The page that writes the answers, as the page names it, wrote those
    // of that run beside the installer; installed at the console, it writes
    // them again and the console gives the option as the page does. The
    // list's path, which this machine has, is no answer for another: it is
    // left out.
    EXPECT_NE(std::string::npos, page.find("The `PostInstall` page writes the answers into `config.xml`"));
    const std::string advice = "-configFile=\"<folder>/config.xml\" {-ignoreErrors=1}";
    EXPECT_NE(std::string::npos, page.find("`" + advice + "`"));
    const std::string config = t.file("config.xml");
    ASSERT_TRUE(fs::is_regular_file(config));
    ASSERT_EQ(0, platform::removeFile(config.c_str()));
    const std::string accepted = "\nyes\n\nno\n";  // the licence shown, accepted, the folder, no documentation
    programrun::Outcome asked = programrun::run({setup, "-gui=0"}, environment, &accepted);
    ASSERT_EQ(0, asked.exitCode) << asked.out << asked.err;
    std::string named = advice;
    named.replace(named.find("<folder>"), 8, t.path());
    EXPECT_NE(std::string::npos, asked.out.find(" " + named)) << asked.out;
    std::string written;
    ASSERT_EQ(0, platform::readWholeFile(config.c_str(), &written));
    for (const char* value : {"<Value Name=\"LICENCE_ACCEPTED\" DataType=\"value\">1</Value>",
                              "<Value Name=\"DOCS\" DataType=\"value\">0</Value>"})
        EXPECT_NE(std::string::npos, written.find(value)) << value << "\n" << written;
    EXPECT_EQ(std::string::npos, written.find("TOOLS_LIST")) << written;
    uninstallAsRegistered(true);
    expectAsBefore(before);

    // On a machine without the list, the same answers install the same,
    // unattended, and the list is not made.
    ASSERT_EQ(0, platform::removeFile(list.c_str()));
    const std::string withoutList = machine(root);
    programrun::Outcome answered = programrun::run({setup, "-configFile=" + config}, environment);
    ASSERT_EQ(0, answered.exitCode) << answered.out << answered.err;
    EXPECT_TRUE(fs::is_regular_file(folder + "/readme.txt"));
    EXPECT_FALSE(fs::exists(folder + "/docs"));
    EXPECT_FALSE(fs::exists(list));
    uninstallAsRegistered();
    expectAsBefore(withoutList);
}

// Each name written in the reader's code as a quoted word (elements,
// attributes and keywords alike) is named on the page, in backquotes.
TEST(DescriptionReference, EveryNameTheReaderLooksUpIsListed) {
    const std::string page = referencepage::page();
    std::set<std::string> listed;
    static const std::regex quoted("`([^`\n]+)`");
    static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
    for (std::sregex_iterator it(page.begin(), page.end(), quoted), end; it != end; ++it) {
        std::string span = (*it)[1].str();
        for (std::sregex_iterator w(span.begin(), span.end(), word); w != end; ++w)
            listed.insert(w->str());
    }

    // The code that reads the description, and words of its messages and
    // records that are not the description's.
    const std::vector<std::string> folders = {"installer/engine", "installer/system", "installer/system/windows"};
    const std::set<std::string> notReaders = {"cabinet.cpp",     "commandlinearguments.cpp", "installationmain.cpp",
                                              "proxysettings.cpp", "actionlog.cpp",          "cleanuplog.cpp",
                                              "variables.cpp"};
    const std::set<std::string> messages = {"Added", "Removed", "Uninstalling", "Uninstallation", "Document",
                                            "Missing"};
    // Words of the Windows layer's undo records and names of its own.
    const std::set<std::string> windowsOwn = {"App", "OrvoUninstallerEnd", "OrvoUninstallerStart"};

    static const std::regex literal("\"([A-Z][A-Za-z0-9]*(?:/[A-Z][A-Za-z0-9]*)*)\"");
    std::map<std::string, std::string> missing;  // name -> file
    int scanned = 0;
    for (const std::string& folder : folders) {
        for (const auto& file : fs::directory_iterator(std::string(ZELAN_SOURCE_DIR) + "/" + folder)) {
            std::string name = file.path().filename().string();
            if (file.path().extension() != ".cpp" || notReaders.count(name))
                continue;
            std::string code;
            ASSERT_EQ(0, platform::readWholeFile(file.path().c_str(), &code));
            ++scanned;
            for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
                std::string text = (*it)[1].str();
                for (size_t at = 0; at <= text.size();) {
                    size_t slash = text.find('/', at);
                    std::string part = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
                    at = slash == std::string::npos ? text.size() + 1 : slash + 1;
                    bool hasLower = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
                    if (hasLower && !listed.count(part) && !messages.count(part) && !windowsOwn.count(part))
                        missing.emplace(part, folder + "/" + name);
                }
            }
        }
    }
    EXPECT_GT(scanned, 20);
    std::string names;
    for (const auto& entry : missing)
        names += "\n  " + entry.first + " (" + entry.second + ")";
    EXPECT_TRUE(missing.empty()) << "not named in docs/description.md:" << names;
}

// What a run tells its user at its end, with products written as the
// description reference shows, run the way users and packagers run them:
// the exit code and the last line say whether the product is installed now;
// what needs the user's attention besides comes as a warning; a quiet run
// that failed says what failed and what became of it; a run's outcome is its
// own, whatever an earlier run's action log says of that run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/kitproduct.h"
#include "tests/support/killpoints.h"
#include "tests/installer/machine.h"

using machine::Machine;

namespace {

const std::string name = "Zelan Outcome";
const std::string folder = "drive_c/Program Files/Zelan Outcome";
const std::string logPlace = "C:\\Program Files\\Zelan Outcome\\install.log";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each line once, as a quiet run ends: its verdict.
const std::string installed = "Automatic installation was successful!\n";
const std::string failed = "The automatic installer has encountered an ERROR!\n";

class RunOutcome : public Machine {
protected:
    // The product of the machine tests in the version given, with texts on
    // its finish pages that tell the control variables' values, its own
    // uninstaller, and the changes given.
    std::string pack(int version, const std::vector<std::pair<std::string, std::string>>& changes = {},
                     const std::string& steps = "") {
        std::string source = root.file("src-" + std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(source.c_str()));
        payloadtest::writeText(source + "/readme.txt", "read me " + std::to_string(version) + "\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (source + "/uninstall.exe").c_str(), false));
        std::string xml = machine::product(name, version, "Outcome", steps, R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)");
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"<Finish Special=\"Finish\"/>\n </Dialogs>",
             "<Finish Special=\"Finish\">\n"
             "   <Text x=\"1\" y=\"1\" Condition=\"'[INSTALL_ERROR]' != '1'\">Zelan Outcome is installed.</Text>\n"
             "   <Text x=\"1\" y=\"2\" Condition=\"'[INSTALL_ERROR]' == '1'\">Zelan Outcome could not be "
             "installed.</Text>\n"
             "   <Text x=\"1\" y=\"3\" Condition=\"'[UNINSTALL_ERROR]' == '1'\">The earlier version was not removed "
             "completely.</Text>\n"
             "  </Finish>\n </Dialogs>"},
            {"<Finish Special=\"Finish\"/></UninstallDialogs>",
             "<Finish Special=\"Finish\">\n"
             "   <Text x=\"1\" y=\"1\" Condition=\"'[UNINSTALL_ERROR]' == '1'\">The uninstall failed.</Text>\n"
             "   <Text x=\"1\" y=\"2\" Condition=\"'[UNINSTALL_ERROR]' != '1'\">Zelan Outcome is uninstalled.</Text>\n"
             "  </Finish></UninstallDialogs>"}};
        for (const auto& change : texts) {
            size_t at = xml.find(change.first);
            EXPECT_NE(std::string::npos, at) << change.first;
            if (at != std::string::npos)
                xml.replace(at, change.first.size(), change.second);
        }
        for (const auto& change : changes) {
            size_t at = xml.find(change.first);
            EXPECT_NE(std::string::npos, at) << change.first;
            if (at != std::string::npos)
                xml.replace(at, change.first.size(), change.second);
        }
        return Machine::pack(source, xml);
    }

    // Version 1 installed, then a file of the user's put into its folder,
    // which version 1 made: its uninstall cannot remove the folder.
    void installWithAUsersFile(const std::string& first) {
        programrun::Outcome o = install(first);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        payloadtest::writeText(at(folder + "/mynotes.txt"), "my notes\n");
    }

    // A value of the product's uninstall entry; "" without one.
    std::string registered(const char* value) { return registeredValue(name, value); }

    // The product installed from setup, and its uninstall killed in its
    // last step once the description went (the own files go as the log
    // lists them: the backup, the description, the log itself).
    void stopUninstallInItsLastStep(const std::string& setup) {
        ASSERT_EQ(0, install(setup).exitCode);
        keep("installed");
        const std::string copy = tmp() + "/stage.log";
        const std::vector<std::string> stage = {setup, "-uninstall=" + copy, "-uninstallApp=" + name, "-child",
                                                "-gui=0", "-auto"};
        const std::string trace = root.file("trace.txt");
        ASSERT_EQ(0, platform::copyFileContent(at(folder + "/install.log").c_str(), copy.c_str(), false));
        ASSERT_EQ(0, programrun::run(stage, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
        const std::vector<std::string> points = killpoints::names(read(trace));
        const size_t point =
            std::find(points.begin(), points.end(), "uninstall: own file") - points.begin() + 2;
        ASSERT_LE(point, points.size()) << read(trace);
        back("installed");

        ASSERT_EQ(0, platform::copyFileContent(at(folder + "/install.log").c_str(), copy.c_str(), false));
        pid_t killed =
            programrun::spawn(stage, environment({{"ZELAN_FAULT_KILL_AT", std::to_string(point)}}), -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        platform::removeFile(copy.c_str());
        ASSERT_EQ("", registered("DisplayVersion"));
    }

    // An unattended installation into the folder given, without a display.
    programrun::Outcome installInto(const std::string& setup, const std::string& place) {
        const std::string config = root.file("into.xml");
        payloadtest::writeText(config, "<?xml version=\"1.0\"?>\n<DefValues>\n  <Value Name=\"INSTALLDIR\" "
                                       "DataType=\"value\">" + place + "</Value>\n</DefValues>\n");
        return programrun::run({setup, "-configFile=" + config}, environment({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
    }

    int packed = 0;
};

}  // namespace

// The earlier version's uninstall keeps its folder, which holds a user's
// file: that is what it should do, in the words of the product's own
// uninstall, and the update goes through. The run says so with its code and
// its last line, quiet or not; the folder kept is the product's still, and
// no error of the finish page's summary. Installed into another folder,
// the update leaves it: a warning names it, in the update's words. With the
// Uninstall page and without it (the main installation uninstalls the
// earlier version then) alike.
TEST_F(RunOutcome, AnUpdateThatKeepsAFolderForTheUsersFileEndsAsInstalled) {
    const std::string kept = "Keep C:\\Program Files\\Zelan Outcome: it is not empty\n";
    const std::string warning = "WARNING: Zelan Outcome is installed, but the uninstall of its earlier installation "
                                "left C:\\Program Files\\Zelan Outcome: it holds what the installation did not put "
                                "there\n";
    keep("fresh");
    for (bool page : {true, false}) {
        SCOPED_TRACE(page ? "with the Uninstall page" : "without it");
        back("fresh");
        std::vector<std::pair<std::string, std::string>> changes = {
            {"<Finish Special=\"Finish\">\n", "<PostInstall/>\n  <Finish Special=\"Finish\">\n"}};
        if (!page)
            changes.push_back({"<Uninstall/>", ""});
        const std::string first = pack(1, changes);
        const std::string second = pack(2, changes);
        for (bool quiet : {true, false})
            for (bool elsewhere : {false, true}) {
                SCOPED_TRACE(std::string(quiet ? "quiet" : "-quiet=0") + (elsewhere ? ", into another folder" : ""));
                // Made by the program each time: a copy of the machine would
                // hold another folder than the one version 1 made.
                back("fresh");
                installWithAUsersFile(first);
                // The PostInstall page's answers of the run before, beside the
                // installers: they would be kept aside, which is said.
                platform::removeFile(root.file("config.xml").c_str());
                std::vector<std::string> options;
                if (!quiet)
                    options.push_back("-quiet=0");
                const std::string into = elsewhere ? folder + " 2" : folder;
                if (elsewhere)
                    options.push_back("-VARIABLE_INSTALLDIR=C:\\Program Files\\Zelan Outcome 2");
                programrun::Outcome o = install(second, options);
                EXPECT_EQ(0, o.exitCode) << o.out << o.err;
                const std::string out = programrun::withoutProgressLines(o.out);
                EXPECT_EQ(elsewhere ? warning : "", o.err);
                if (quiet) {
                    EXPECT_EQ(installed, out);
                } else {
                    EXPECT_TRUE(contains(out, "\n" + kept)) << out;
                    EXPECT_FALSE(contains(out, "FAILED")) << out;
                    EXPECT_TRUE(contains(out, "Zelan Outcome is installed.\n")) << out;
                    EXPECT_FALSE(contains(out, "The earlier version was not removed completely.")) << out;
                    EXPECT_TRUE(contains(out, "\n\n" + installed)) << out;
                    EXPECT_EQ(out.size() - installed.size(), out.rfind(installed)) << out;
                    EXPECT_FALSE(contains(out, "errors summary")) << out;
                    EXPECT_FALSE(contains(out, "The installation failed")) << out;
                }
                EXPECT_EQ("my notes\n", read(at(folder + "/mynotes.txt")));
                EXPECT_EQ("read me 2\n", read(at(into + "/readme.txt")));
                EXPECT_EQ("2.0.0", registered("DisplayVersion"));
            }
    }
}

// An update whose uninstall of the earlier version failed (a damaged line
// in its action log, passed over, which no run again could undo either)
// ends with an action log that says so, in the log's usual form. A run that starts from
// that log starts with its own outcome all the same: the uninstall that
// goes well says so on its finish page, and so does the next update.
TEST_F(RunOutcome, ARunsOutcomeVariablesStartClearedWhateverTheActionLogHolds) {
    const std::string first = pack(1);
    const std::string second = pack(2);
    installWithAUsersFile(first);
    const std::string earlierLog = at(folder + "/install.log");
    payloadtest::writeText(earlierLog, read(earlierLog) + "ENV\tNO SUCH CHANGE\r\n");
    // Its code is the test above's concern.
    install(second);
    const std::string log = read(at(folder + "/install.log"));
    EXPECT_TRUE(contains(log, "\r\nVAR\tUNINSTALL_ERROR\t1\r\n")) << log;
    keep("updated");

    programrun::Outcome removed = secondStage(second, at(folder + "/install.log"), name);
    EXPECT_EQ(0, removed.exitCode) << removed.out << removed.err;
    EXPECT_TRUE(contains(removed.out, "Zelan Outcome is uninstalled.\n")) << removed.out;
    EXPECT_FALSE(contains(removed.out, "The uninstall failed.")) << removed.out;
    EXPECT_EQ("", registered("DisplayVersion"));

    // The same version again: its uninstall of the one installed goes well.
    back("updated");
    programrun::Outcome again = install(second, {"-quiet=0"});
    EXPECT_EQ(0, again.exitCode) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, "Zelan Outcome is installed.\n")) << again.out;
    EXPECT_FALSE(contains(again.out, "The earlier version was not removed completely.")) << again.out;
    EXPECT_FALSE(contains(read(at(folder + "/install.log")), "UNINSTALL_ERROR"));
}

// An unattended installation that fails and is undone says, quietly as it
// runs, what failed and that it was undone; one that is not undone (the
// description has no revert page) says how to undo it, which works.
TEST_F(RunOutcome, AQuietFailureSaysWhatFailedAndWhatBecameOfTheInstallation) {
    const std::string steps = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    const std::string errors = "Installation errors summary:\n"
                               "FAILED : Modifying C:\\nowhere\\tools.txt\n"
                               "Error during: Modifying files\n";
    machine::Snapshot before = snapshot();
    {
        SCOPED_TRACE("reverted");
        programrun::Outcome o = install(pack(1, {}, steps));
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_EQ(failed, programrun::withoutProgressLines(o.out));
        EXPECT_EQ(errors + "The installation was undone.\n", o.err);
        EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
    }
    {
        SCOPED_TRACE("not reverted");
        const std::string setup = pack(1, {{"<RevertInstallation Condition=\"'[INSTALL_ERROR]' == '1'\"/>", ""}}, steps);
        programrun::Outcome o = install(setup);
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_EQ(failed, programrun::withoutProgressLines(o.out));
        EXPECT_EQ(errors + "The installation was not undone. To undo its changes, run the installer with -uninstall=\"" +
                      logPlace + "\" -uninstallApp=\"" + name + "\" -auto\n",
                  o.err);
        EXPECT_EQ(0, uninstall(setup, logPlace, name));
        EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
    }
}

// A failed installation whose undo finds something else in a folder that the
// installation made (written there while the run went) keeps the folder,
// rightly, and says so: a warning names the folder and why it stays, and the
// last line says that the installation was undone, as it was. A folder that
// the undo of a failed update gives back to the earlier version is that
// version's again, and needs no word; one that only the update made does.
TEST_F(RunOutcome, AnUndoThatKeepsAFolderNamesIt) {
    const std::string steps = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    // A folder of the product's own, which only the failing version has.
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"<FN Dest=\"[INSTALLDIR]\">readme.txt</FN>",
         "<FN Dest=\"[INSTALLDIR]\">readme.txt</FN><FN Dest=\"[INSTALLDIR]\\docs\">readme.txt</FN>"}};
    const std::string errors = "Installation errors summary:\n"
                               "FAILED : Modifying C:\\nowhere\\tools.txt\n"
                               "Error during: Modifying files\n";
    auto keptWarning = [](const std::string& kept) {
        return "WARNING: The installation of Zelan Outcome is undone, but C:\\Program Files\\Zelan Outcome" + kept +
               " is kept: it holds what the installation did not put there\n";
    };
    const std::string first = pack(1), failing = pack(2, docs, steps);
    keep("fresh");
    const struct {
        const char* what;
        bool update;
        std::string written;  // in the product's folder as the undo starts
        bool quiet;
        std::string warning;
    } cases[] = {
        {"a first installation", false, "/docs/run.log", true, keptWarning("\\docs")},
        {"a first installation, not quiet", false, "/run.log", false, keptWarning("")},
        {"an update, in the folder that only it made", true, "/docs/run.log", true, keptWarning("\\docs")},
        {"an update, in the earlier version's folder", true, "/run.log", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        if (c.update) {
            ASSERT_EQ(0, install(first).exitCode);
        }
        const std::string outFile = root.file("out.txt"), errFile = root.file("err.txt");
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> command = {failing, "-auto"};
        if (!c.quiet)
            command.push_back("-quiet=0");
        const pid_t run = programrun::spawn(command, environment({{"ZELAN_FAULT_STOP_AT", "revert"}}), in, out, err);
        for (int fd : {in, out, err})
            close(fd);
        int status = 0;
        // The program stops itself as its undo starts.
        ASSERT_EQ(run, waitpid(run, &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before its undo: " << status << read(outFile) << read(errFile);
        payloadtest::writeText(at(folder + c.written), "written while the run went\n");
        kill(run, SIGCONT);
        ASSERT_TRUE(programrun::waitFor(run, 60, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string said = read(errFile), shown = programrun::withoutProgressLines(read(outFile));
        if (c.quiet) {
            EXPECT_EQ(failed, shown);
            EXPECT_EQ(c.warning + errors + "The installation was undone.\n", said);
        } else {
            EXPECT_EQ(c.warning, said);
            EXPECT_TRUE(contains(shown, "\nKeep C:\\Program Files\\Zelan Outcome: it is not empty\n")) << shown;
            EXPECT_EQ(shown.size() - failed.size(), shown.rfind(failed)) << shown;
        }
        EXPECT_EQ("written while the run went\n", read(at(folder + c.written)));
        EXPECT_EQ(c.update ? "1.0.0" : "", registered("DisplayVersion"));
    }
}

// The uninstall entry runs the program that UninstallCmd names. A product
// whose uninstaller was to be copied into a folder that nothing makes is
// installed all the same, and the run says at its end that the entry names
// a program that is not there; copied where it goes, nothing is said.
TEST_F(RunOutcome, AnUninstallEntryWhoseProgramIsMissingIsWarnedOfAtTheEnd) {
    const struct {
        const char* place;
        bool missing;
    } cases[] = {{"[INSTALLDIR]\\Uninstall\\setup.exe", true}, {"[INSTALLDIR]\\setup.exe", false}};
    keep("empty");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        back("empty");
        const std::string setup =
            pack(1, {{"[INSTALLDIR]\\uninstall.exe</UninstallCmd>", std::string(c.place) + "</UninstallCmd>"},
                     {"</Registry></AdditionalInstall>",
                      std::string("</Registry>\n  <CopyFile Dest=\"") + c.place +
                          "\">[INSTALLER_DIR][INSTALLER_FILE_NAME]</CopyFile></AdditionalInstall>"}});
        programrun::Outcome o = install(setup);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(installed, programrun::withoutProgressLines(o.out));
        const std::string program = c.missing ? "C:\\Program Files\\Zelan Outcome\\Uninstall\\setup.exe"
                                              : "C:\\Program Files\\Zelan Outcome\\setup.exe";
        EXPECT_TRUE(contains(registered("UninstallString"), "\"" + program + "\" -uninstall="))
            << registered("UninstallString");
        EXPECT_EQ(c.missing ? "WARNING: Zelan Outcome is installed, but cannot be uninstalled from its uninstall "
                              "entry: the program it runs (UninstallCmd) does not exist: " +
                                  program + "\n"
                            : "",
                  o.err);
    }
}

namespace {

// The undo command a run printed, taken apart into the program's arguments
// after the program itself: the text after "run the installer with " up to
// the end of its line, quoted values unquoted.
std::vector<std::string> printedUndoArguments(const std::string& text) {
    const std::string lead = "run the installer with ";
    size_t at = text.find(lead);
    if (at == std::string::npos)
        return {};
    at += lead.size();
    const std::string line = text.substr(at, text.find('\n', at) - at);
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        arguments.push_back(current);
    return arguments;
}

}  // namespace

// A quiet run told to ignore its errors is not undone and says how to undo
// it: the command works as printed where the run ran, without a display,
// and leaves nothing of the installation behind. Its log in its place, and
// kept in the temporary folder when the place cannot take it (a folder
// stands at its name): the undo removes that one with the rest.
TEST_F(RunOutcome, TheUndoCommandAFailedRunPrintsWorksAsPrinted) {
    const std::string steps = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    // A program the installation runs puts a folder with a file at the
    // log's name.
    const std::string blocker = at("drive_c/Logs/install.log");
    payloadtest::writeText(root.file("block.sh"), "mkdir -p '" + blocker + "' && echo in > '" + blocker + "/in'\n");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> changes;
    } cases[] = {
        {"log in its place", {}},
        {"log kept",
         {{"[INSTALLDIR]\\install.log</InstallLogFile>", "C:\\Logs\\install.log</InstallLogFile>"},
          {"<RegisterApplication Condition=\"'[INSTALL_ERROR]' != '1'\"/>", ""},
          {"</Registry></AdditionalInstall>", "</Registry><RunProgram Wait=\"1\" Arguments=\"" + root.file("block.sh") +
                                                  "\">/bin/sh</RunProgram></AdditionalInstall>"}}},
        // Errors ignored, the registration page still runs: it must not
        // register a log that is not there.
        {"log kept, registration page run",
         {{"[INSTALLDIR]\\install.log</InstallLogFile>", "C:\\Logs\\install.log</InstallLogFile>"},
          {"</Registry></AdditionalInstall>", "</Registry><RunProgram Wait=\"1\" Arguments=\"" + root.file("block.sh") +
                                                  "\">/bin/sh</RunProgram></AdditionalInstall>"}}},
    };
    keep("empty");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("empty");
        machine::Snapshot before = snapshot();
        const std::string setup = pack(1, c.changes, steps);
        programrun::Outcome o = install(setup, {"-ignoreErrors=1"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        std::vector<std::string> printed = printedUndoArguments(o.err + o.out);
        ASSERT_FALSE(printed.empty()) << o.out << o.err;
        const bool kept = !c.changes.empty();
        if (kept) {
            ASSERT_EQ("-uninstall=" + tmp() + "/", printed[0].substr(0, tmp().size() + 12)) << o.err;
            // Once the folder in the way is gone.
            ASSERT_EQ(0, platform::removeFile((blocker + "/in").c_str()));
            ASSERT_EQ(0, platform::removeFolder(blocker.c_str()));
            // The entry would name a log that is not there.
            EXPECT_EQ("", registered("DisplayVersion")) << o.out << o.err;
        }
        programrun::Outcome undone = uninstallCommand(setup, printed, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        EXPECT_EQ(0, undone.exitCode) << undone.out << undone.err;
        EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        EXPECT_EQ(std::vector<std::string>{}, names);
    }
}

// Pasted into a POSIX shell as printed, the undo command undoes the
// installation: with an installation folder whose name the shell would
// expand or end a quote in ($HOME, commands in backticks and in $( ), both
// quotes, a backslash before a dollar sign), and with a password given on
// the command line that is a word of the product's name, which the command
// names whole; the password itself shows nowhere. Where the password went
// into the action log's path, one with "." or ".." parts, other separators
// or repeated ones, the command shows that path resolved with "********" in
// the password's place (at every debug level, the debug log clean too);
// that one is not pasted: the uninstall finds no log by a path that needs
// the password.
TEST_F(RunOutcome, TheUndoCommandWorksPastedIntoAShell) {
    const std::string steps = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    const char* const password = "Zsecret42";
    const char* const masked = "-uninstall=\"C:\\Logs\\********\\install.log\" ";
    const struct {
        const char* folder;
        const char* password;  // "" for none
        const char* log;       // InstallLogFile; "" for the product's own
        const char* debug;     // "" for the default
        const char* printed;   // the start of the command, when given
    } cases[] = {
        {"C:\\Zelan $HOME", "", "", "", nullptr},
        {"C:\\Zelan `echo x` $(echo y)", "", "", "", nullptr},
        {"C:\\Zelan \"quoted\" it's!", "", "", "", nullptr},
        {"C:\\$HOME\\Zelan", "", "", "", nullptr},
        {"C:\\Program Files\\Zelan Outcome", "Outcome", "", "", nullptr},
        {"C:\\Program Files\\Zelan Outcome", password, "C:\\Logs\\.\\[KEY]\\install.log", "-debug=0", masked},
        {"C:\\Program Files\\Zelan Outcome", password, "C:\\Logs\\x\\..\\[KEY]\\install.log", "-debug=3", masked},
        {"C:\\Program Files\\Zelan Outcome", password, "C:/Logs//[KEY]/./install.log", "-debug=3", masked},
        {"C:\\Program Files\\Zelan Outcome", password, "c:\\logs\\[KEY]\\..\\[KEY]\\\\install.log", "-debug=0",
         "-uninstall=\"c:\\logs\\********\\install.log\" "},
    };
    keep("empty");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.log + " " + c.debug);
        back("empty");
        machine::Snapshot before = snapshot();
        std::vector<std::pair<std::string, std::string>> changes = {
            {"</Registry></AdditionalInstall>",
             "</Registry><RunProgram Log=\"key [KEY]\" Wait=\"1\">/bin/true</RunProgram></AdditionalInstall>"}};
        if (*c.log)
            changes.emplace_back("[INSTALLDIR]\\install.log</InstallLogFile>", std::string(c.log) + "</InstallLogFile>");
        const std::string setup = pack(1, changes, steps);
        std::vector<std::string> options = {"-ignoreErrors=1", std::string("-VARIABLE_INSTALLDIR=") + c.folder};
        if (*c.debug)
            options.push_back(c.debug);
        if (*c.password)
            options.push_back(std::string("-VARIABLE_KEY=") + c.password);
        programrun::Outcome o = install(setup, options);
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        if (*c.password) {
            EXPECT_FALSE(contains(o.out + o.err, std::string("key ") + c.password)) << o.out << o.err;
        }
        const std::string lead = "run the installer with ";
        const std::string text = o.out + o.err;
        const size_t at = text.find(lead);
        ASSERT_NE(std::string::npos, at) << o.out << o.err;
        const std::string line = text.substr(at + lead.size(), text.find('\n', at) - at - lead.size());
        EXPECT_TRUE(contains(line, "Zelan Outcome")) << line;
        if (c.printed) {
            EXPECT_EQ(0u, line.find(c.printed)) << line;
            std::vector<std::string> names;
            platform::listFolder(tmp().c_str(), &names);
            std::string debugLog;
            for (const std::string& name : names)
                if (name.compare(0, 15, "installer_debug") == 0)
                    debugLog += machine::joined(programrun::debugLogLines(tmp() + "/" + name));
            EXPECT_EQ(std::string(c.debug) != "-debug=0", !debugLog.empty());
            EXPECT_FALSE(contains(text + debugLog, c.password)) << text << debugLog;
            continue;
        }
        programrun::Outcome undone =
            uninstallCommand("/bin/sh", {"-c", "exec '" + setup + "' " + line}, {{"DISPLAY", ""}, {"HOME", "/nonexistent"}});
        EXPECT_EQ(0, undone.exitCode) << line << "\n" << undone.out << undone.err;
        EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot())))) << line;
    }
}

// Errors ignored, a run that stops before its action log is in place (its
// folder cannot be made) writes no uninstall entry: it would name a log
// that is not there, of a product with no files.
TEST_F(RunOutcome, ARunStoppedBeforeItsLogIsPlacedRegistersNothing) {
    payloadtest::writeText(at("drive_c/Blocked"), "in the way\n");
    machine::Snapshot before = snapshot();
    const std::string setup =
        pack(1, {{"[INSTALLDIR]\\install.log</InstallLogFile>", "C:\\Blocked\\install.log</InstallLogFile>"}});
    programrun::Outcome o = install(setup, {"-ignoreErrors=1"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.err.find("cannot be made")) << o.err;
    EXPECT_EQ("", registered("DisplayVersion")) << o.out << o.err;
    EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
}

// The registered uninstall removes everything of the product and keeps the
// folder that holds a user's file, which is right: it ends as done, with a
// warning that names the folder. A product file that could not be removed
// (a folder stands in its place) keeps the uninstall a failure, and keeps
// what it needs to be run again: its action log, backup and description,
// the program its registration runs and that registration. Run again once
// the place is free, it ends as done.
TEST_F(RunOutcome, AnUninstallThatKeepsAFolderForTheUsersFileEndsAsDone) {
    const std::string uninstalled = "Automatic uninstallation was successful!\n";
    const std::string uninstallFailed = "The automatic uninstaller has encountered an ERROR!\n";
    const std::string kept = "WARNING: Zelan Outcome is uninstalled, but C:\\Program Files\\Zelan Outcome is kept: it "
                             "holds what the installation did not put there\n";
    const struct {
        const char* what;
        const char* blocked;  // a product file whose place holds a folder with a file
        bool done;
    } cases[] = {{"the user's file", nullptr, true}, {"and a product file that stays", "readme.txt", false}};
    const std::string setup = pack(1);
    installWithAUsersFile(setup);
    keep("installed");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("installed");
        const std::string place = c.blocked ? at(folder + "/" + c.blocked) : "";
        if (c.blocked) {
            ASSERT_EQ(0, platform::removeFile(place.c_str()));
            ASSERT_EQ(0, platform::makeFolder(place.c_str()));
            payloadtest::writeText(place + "/inside.txt", "inside\n");
        }
        programrun::Outcome o = uninstallRun(at(folder + "/uninstall.exe"), logPlace, name);
        const std::string out = programrun::withoutProgressLines(o.out);
        EXPECT_EQ("my notes\n", read(at(folder + "/mynotes.txt")));
        if (c.done) {
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ(uninstalled, out);
            EXPECT_EQ(kept, o.err);
            EXPECT_EQ("", registered("DisplayVersion"));
            std::vector<std::string> names;
            platform::listFolder(at(folder).c_str(), &names);
            EXPECT_EQ(std::vector<std::string>{"mynotes.txt"}, names);
            continue;
        }
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Uninstallation errors summary:\n"
                  "FAILED to delete C:\\Program Files\\Zelan Outcome\\readme.txt\n"
                  "kept the backup file C:\\Program Files\\Zelan Outcome\\install.bak and the action log "
                  "C:\\Program Files\\Zelan Outcome\\install.log: files of the product could not be removed; the "
                  "uninstall can be run again to remove them\n" +
                      uninstallFailed,
                  out);
        EXPECT_EQ("", o.err);
        EXPECT_EQ("1.0.0", registered("DisplayVersion"));
        for (const char* file : {"install.log", "install.bak", "install.xml", "uninstall.exe"})
            EXPECT_TRUE(platform::fileInfo(at(folder + "/" + file).c_str()).exists) << file;

        // The place freed, the registered uninstall runs again to its end.
        ASSERT_EQ(0, testsupport::removeTree(place));
        o = uninstallRun(at(folder + "/uninstall.exe"), logPlace, name);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(uninstalled, programrun::withoutProgressLines(o.out));
        EXPECT_EQ(kept, o.err);
        EXPECT_EQ("", registered("DisplayVersion"));
        std::vector<std::string> names;
        platform::listFolder(at(folder).c_str(), &names);
        EXPECT_EQ(std::vector<std::string>{"mynotes.txt"}, names);
    }
}

// The administrator moved the product's folder and put a link of their
// own in its place: where it leads is their choice, as for the system
// root. The registered uninstall, run through the link, removes the
// product where the folder lies now (the files its wildcards name among
// them), and keeps the link and the folder it leads to, which are the
// administrator's; so does an update's uninstall of the earlier version,
// and the update goes on through the link. Another user's link there is
// followed by nothing of the uninstall: it stops before it changes
// anything, and says why.
TEST_F(RunOutcome, AProductFolderMovedBehindTheAdministratorsLinkIsUninstalledThroughIt) {
    const std::string withWildcard =
        pack(1, {{"</UninstallWildcards>", "<File Dest=\"[INSTALLDIR]\">*.tmp</File></UninstallWildcards>"}});
    const std::string first = pack(1);
    const std::string update = pack(2);
    const machine::Snapshot before = snapshot();
    keep("fresh");
    const std::string moved = at("drive_c/Program Files/Moved");
    const std::vector<std::string> arguments = {"-uninstall=" + logPlace, "-uninstallApp=" + name, "-gui=0", "-auto"};
    const struct {
        const char* what;
        const std::string& setup;
        bool administrators;
        bool updated;
    } cases[] = {{"the administrator's link", withWildcard, true, false},
                 {"the administrator's link, updated through", first, true, true},
                 {"another user's link", withWildcard, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        ASSERT_EQ(0, install(c.setup).exitCode);
        if (&c.setup == &withWildcard)
            payloadtest::writeText(at(folder + "/run.tmp"), "made by the product\n");
        ASSERT_EQ(0, platform::renamePath(at(folder).c_str(), moved.c_str()));
        ASSERT_EQ(0, symlink(moved.c_str(), at(folder).c_str()));
        if (!c.administrators) {
            ASSERT_EQ(0, lchown(at(folder).c_str(), 1000, 1000));
        }
        const machine::Snapshot linked = snapshot();
        if (c.administrators) {
            if (c.updated) {
                programrun::Outcome o = install(update);
                EXPECT_EQ(0, o.exitCode) << o.out << o.err;
                EXPECT_EQ("read me 2\n", read(moved + "/readme.txt"));
                EXPECT_TRUE(platform::fileInfo(at(folder).c_str(), true).isLink);
            }
            programrun::Outcome o = uninstallCommand(at(folder + "/uninstall.exe"), arguments);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("Automatic uninstallation was successful!\n", programrun::withoutProgressLines(o.out));
            EXPECT_EQ("+ drive_c/Program Files/Moved/\n+ drive_c/Program Files/Zelan Outcome\n",
                      machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
            continue;
        }
        std::vector<std::string> command = {at(folder + "/uninstall.exe")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        programrun::Outcome o = programrun::run(command, environment());
        // 254: the uninstall could not start.
        EXPECT_EQ(-2, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out + o.err, "The action log " + logPlace +
                                                " is refused: A part of the path is a symbolic link of another user: "
                                                "C:\\Program Files\\Zelan Outcome"))
            << o.out << o.err;
        EXPECT_EQ("", machine::joined(machine::differences(linked, snapshot())));
    }
}

// A description deleted by mistake: the registered uninstall and a new
// installation are both refused, and say how to put it back from the
// product's installer; put back so, the uninstall goes through.
TEST_F(RunOutcome, ARefusalForADeletedDescriptionSaysHowToPutItBack) {
    const std::string setup = pack(1);
    machine::Snapshot before = snapshot();
    ASSERT_EQ(0, install(setup).exitCode);
    const std::string description = at(folder + "/install.xml");
    ASSERT_EQ(0, platform::removeFile(description.c_str()));
    const std::string hint = " To put it back, extract it from the product's installer (paydump -bin=<installer> "
                             "-extract=<folder>) and copy <folder>/install.xml to C:\\Program Files\\Zelan "
                             "Outcome\\install.xml.";
    programrun::Outcome refused = uninstallRun(setup, logPlace, name);
    EXPECT_NE(0, refused.exitCode);
    EXPECT_TRUE(contains(refused.out + refused.err, "can be neither uninstalled nor installed again." + hint))
        << refused.out << refused.err;
    programrun::Outcome again = install(setup);
    EXPECT_NE(0, again.exitCode);
    EXPECT_TRUE(contains(again.out + again.err, "can be neither uninstalled nor installed again." + hint))
        << again.out << again.err;

    const std::string extracted = root.file("extracted");
    payloadtest::Output dumped =
        payloadtest::run(payloadtest::dumpTool() + " -bin='" + setup + "' -extract='" + extracted + "'");
    ASSERT_EQ(0, dumped.status) << dumped.text;
    ASSERT_EQ(0, platform::copyFileContent((extracted + "/install.xml").c_str(), description.c_str(), false));
    EXPECT_EQ(0, uninstall(setup, logPlace, name));
    EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
}

// An uninstall killed in its last step, its description gone,
// leaves its registration gone and its action log listing what is left. A new installation is refused, and the
// refusal gives the command that finishes the uninstall; run as printed, it
// does, and the installation then goes through.
TEST_F(RunOutcome, ARefusalForAStoppedUninstallGivesTheCommandThatFinishesIt) {
    const std::string setup = pack(1);
    stopUninstallInItsLastStep(setup);
    if (HasFatalFailure())
        return;

    programrun::Outcome refused = install(setup, {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(-1, refused.exitCode);
    EXPECT_TRUE(contains(refused.out + refused.err, "The action log at " + logPlace + " is not known to be " + name +
                                                        "'s")) << refused.out << refused.err;
    std::vector<std::string> printed = printedUndoArguments(refused.out + refused.err);
    ASSERT_EQ((std::vector<std::string>{"-uninstall=" + logPlace, "-uninstallApp=" + name, "-auto"}), printed)
        << refused.out << refused.err;
    programrun::Outcome finished = uninstallCommand(setup, printed, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(0, finished.exitCode) << finished.out << finished.err;
    EXPECT_FALSE(platform::fileInfo(at(folder + "/install.log").c_str()).exists);
    programrun::Outcome again = install(setup);
    EXPECT_EQ(0, again.exitCode) << again.out << again.err;
    EXPECT_EQ("1.0.0", registered("DisplayVersion"));
}

// A failed update's revert brings the earlier version back, each of its
// files said once: its description, which the last step of its uninstall
// removed, among them.
TEST_F(RunOutcome, AFailedUpdatesRevertRestoresEachFileOnce) {
    const std::string steps = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    const std::string first = pack(1);
    ASSERT_EQ(0, install(first).exitCode);
    programrun::Outcome o = install(pack(2, {}, steps), {"-quiet=0"});
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    for (const char* file : {"install.xml", "readme.txt"}) {
        const std::string line = "Restore C:\\Program Files\\Zelan Outcome\\" + std::string(file) + "\n";
        size_t count = 0;
        for (size_t at = o.out.find(line); at != std::string::npos; at = o.out.find(line, at + 1))
            ++count;
        EXPECT_EQ(1u, count) << file << "\n" << o.out;
    }
    EXPECT_EQ("read me 1\n", read(at(folder + "/readme.txt")));
    EXPECT_EQ("1.0.0", registered("DisplayVersion"));
}

// A failed update's revert that cannot bring a file of the earlier version
// back (a program the update ran put a folder in its place) names it, with
// why, in the summary of the run's errors, once, quiet or not: not only
// that the installation could not be undone in full.
TEST_F(RunOutcome, AFailedUpdatesRevertNamesAFileItCannotBringBack) {
    const std::string old = at(folder + "/old/readme.txt");
    payloadtest::writeText(root.file("block.sh"), "mkdir -p '" + old + "'\n");
    const std::string steps = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    const std::string first =
        pack(1, {{"<FN Dest=\"[INSTALLDIR]\">readme.txt</FN>",
                  "<FN Dest=\"[INSTALLDIR]\">readme.txt</FN><FN Dest=\"[INSTALLDIR]\\old\">readme.txt</FN>"}});
    const std::string update =
        pack(2,
             {{"</Registry></AdditionalInstall>", "</Registry><RunProgram Wait=\"1\" Arguments=\"" +
                                                      root.file("block.sh") + "\">/bin/sh</RunProgram></AdditionalInstall>"}},
             steps);
    const std::string failed =
        "FAILED to restore C:\\Program Files\\Zelan Outcome\\old\\readme.txt: a folder is in its place\n";
    ASSERT_EQ(0, install(first).exitCode);
    keep("installed");
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "-quiet=0");
        back("installed");
        programrun::Outcome o = install(update, quiet ? std::vector<std::string>{} : std::vector<std::string>{"-quiet=0"});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        const std::string said = o.out + o.err;
        const size_t summary = said.find("Installation errors summary:\n");
        ASSERT_NE(std::string::npos, summary) << said;
        EXPECT_EQ(1u, programrun::occurrences(said.substr(summary), failed)) << said;
        EXPECT_EQ(quiet ? 0u : 1u, programrun::occurrences(said.substr(0, summary), failed)) << said;
        if (quiet) {
            EXPECT_TRUE(contains(o.err, "\nThe installation could not be undone in full.\n")) << o.err;
        }
        EXPECT_EQ("read me 1\n", read(at(folder + "/readme.txt")));
    }
}

// What an uninstall stopped in its last step left (its log and the folder
// that holds it), in a folder the administrator moved since: nothing of it
// is left to uninstall, which a new installation there and the uninstall
// of that log say, with the way out; taken, the installation goes through.
// A product of files only whose description was deleted, its folder moved
// the same way, is still refused as one whose description is gone: the
// folder that held it is gone too, and is to be moved back; moved back,
// the description is to be put back from the installer; put back, the
// uninstall goes through.
TEST_F(RunOutcome, AStoppedUninstallsRemainderInAMovedFolderIsRefusedAsNothingLeft) {
    const std::string moved = "C:\\Program Files\\Moved";
    const std::string movedLog = moved + "\\install.log";
    const std::string description = "C:\\Program Files\\Zelan Outcome\\install.xml";
    const std::string gone = "ERROR: The uninstall description " + description +
                             " cannot be read: No such file or directory. ";
    const std::string nothingLeft = "is what an uninstall of Zelan Outcome stopped in its last step left, moved "
                                    "since with its folder: none of the files it lists (the description and itself "
                                    "last) is there, so nothing is left to uninstall.";
    const struct {
        const char* what;
        bool remainder;
        std::string refusedInstall;
        std::string refusedUninstall;
    } cases[] = {
        {"the remainder of a stopped uninstall", true,
         "The action log at " + movedLog + " " + nothingLeft + " To install Zelan Outcome there, delete " + movedLog +
             ".",
         gone + "The action log " + nothingLeft +
             " To install Zelan Outcome in that folder again, delete the action log there."},
        {"a product of files only whose description was deleted", false,
         "The action log at " + movedLog + " is not known to be Zelan Outcome's (the description it names: " +
             description + " cannot be read: No such file or directory): Zelan Outcome is not installed over it.",
         gone + "The uninstall reads the description that the product installed where its UninstallXmlFile says; "
                "without it Zelan Outcome can be neither uninstalled nor installed again. The folder that held it, "
                "C:\\Program Files\\Zelan Outcome, is not there either: if it was moved, move it back there; then "
                "Zelan Outcome can be uninstalled and installed again."},
    };
    keep("fresh");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        const std::string setup =
            pack(1, {{"<AdditionalInstall><Registry>", "<AdditionalInstall><!--"}, {"</Registry>", "-->"}});
        if (c.remainder) {
            stopUninstallInItsLastStep(setup);
            if (HasFatalFailure())
                return;
        } else {
            ASSERT_EQ(0, install(setup).exitCode);
            ASSERT_EQ(0, platform::removeFile(at(folder + "/install.xml").c_str()));
            // Its registration gone too, as the remainder's is.
            namespace reg = platform::reg;
            ASSERT_EQ(0, reg::deleteKey(reg::rootKey(reg::Hive::LocalMachine),
                                        ("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name).c_str(),
                                        reg::View::Native));
        }
        ASSERT_EQ(0, platform::renamePath(at(folder).c_str(), at("drive_c/Program Files/Moved").c_str()));
        machine::Snapshot left = snapshot();

        programrun::Outcome refused = installInto(setup, moved);
        EXPECT_EQ(-1, refused.exitCode);
        EXPECT_TRUE(contains(refused.out + refused.err, c.refusedInstall)) << refused.out << refused.err;
        EXPECT_EQ(c.remainder, contains(refused.out + refused.err, "nothing is left")) << refused.out << refused.err;
        programrun::Outcome uninstalled = uninstallRun(setup, movedLog, name);
        EXPECT_NE(0, uninstalled.exitCode);
        EXPECT_TRUE(contains(uninstalled.out + uninstalled.err, c.refusedUninstall))
            << uninstalled.out << uninstalled.err;
        EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(left, snapshot()))));

        if (c.remainder) {
            // The way out, as told.
            ASSERT_EQ(0, platform::removeFile(at("drive_c/Program Files/Moved/install.log").c_str()));
            programrun::Outcome again = installInto(setup, moved);
            EXPECT_EQ(0, again.exitCode) << again.out << again.err;
            EXPECT_EQ("1.0.0", registered("DisplayVersion"));
            EXPECT_EQ("read me 1\n", read(at("drive_c/Program Files/Moved/readme.txt")));
        } else {
            // The ways out, as told, one after the other.
            ASSERT_EQ(0, platform::renamePath(at("drive_c/Program Files/Moved").c_str(), at(folder).c_str()));
            programrun::Outcome refused = uninstallRun(setup, logPlace, name);
            EXPECT_NE(0, refused.exitCode);
            EXPECT_TRUE(contains(refused.out + refused.err, "To put it back, extract it from the product's installer"))
                << refused.out << refused.err;
            const std::string extracted = root.file("extracted");
            payloadtest::Output dumped =
                payloadtest::run(payloadtest::dumpTool() + " -bin='" + setup + "' -extract='" + extracted + "'");
            ASSERT_EQ(0, dumped.status) << dumped.text;
            ASSERT_EQ(0, platform::copyFileContent((extracted + "/install.xml").c_str(),
                                                   at(folder + "/install.xml").c_str(), false));
            programrun::Outcome o = uninstallRun(setup, logPlace, name);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_FALSE(platform::fileInfo(at(folder).c_str(), true).exists);
        }
    }
}

// The administrator moved the product's folder, its description in it. The
// uninstall of the action log found there is refused, and says to move the
// folder back (a description copied to the old place would be read from a
// folder that holds nothing else of the product); moved back, the
// registered uninstall goes through.
TEST_F(RunOutcome, AnUninstallOfAMovedFolderSaysToMoveItBack) {
    const std::string setup = pack(1);
    const machine::Snapshot before = snapshot();
    ASSERT_EQ(0, install(setup).exitCode);
    const std::string moved = at("drive_c/Program Files/Moved");
    ASSERT_EQ(0, platform::renamePath(at(folder).c_str(), moved.c_str()));
    const machine::Snapshot left = snapshot();

    programrun::Outcome refused = uninstallRun(setup, "C:\\Program Files\\Moved\\install.log", name);
    EXPECT_NE(0, refused.exitCode);
    EXPECT_TRUE(contains(refused.out + refused.err,
                         "without it Zelan Outcome can be neither uninstalled nor installed again. The folder that "
                         "held it, C:\\Program Files\\Zelan Outcome, is not there either: if it was moved, move it "
                         "back there; then Zelan Outcome can be uninstalled and installed again."))
        << refused.out << refused.err;
    EXPECT_EQ("", machine::joined(machine::differences(left, snapshot())));

    ASSERT_EQ(0, platform::renamePath(moved.c_str(), at(folder).c_str()));
    programrun::Outcome o = uninstallRun(at(folder + "/uninstall.exe"), logPlace, name);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(before, snapshot()))));
}

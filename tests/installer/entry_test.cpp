// The installation entry run as a user runs it: products packed by both
// writers start, pass their integrity check, load their description and
// hand the walk to the user interface; damaged products and descriptions
// stop with their messages; defaults come from the registry, the
// environment, a configuration file and the options; the uninstaller runs
// in two processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "tests/installer/programrun.h"
#include "tests/support/inorder.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temproot.h"

using programrun::Outcome;
using programrun::withoutProgressLines;
using testsupport::inOrder;
using testsupport::TempRoot;

namespace {

const char* const errorCaption = "[Zelan Group Installer Error]\n";

// How a console run of these dialogs ends: the walk passes the welcome page
// and ends on the finish page (uninstalling, after undoing a log that
// records nothing).
const int walkExitCode = 0;
const char* const walkEndLine = "(Un)Installation finished (res=0)";
const std::string automaticWalkEnd = "Automatic installation was successful!\n";
const std::string uninstallWalkEnd = "Automatic uninstallation was successful!\n";

std::string product(const std::string& defValues, const std::string& dialogs) {
    return "<ZelanGroupInstallation>"
           "<Desc><ProductDesc><Fullname>Demo</Fullname><MajorVersion>1</MajorVersion></ProductDesc></Desc>"
           "<InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
           "<InstallationsCount>COUNT</InstallationsCount></InstallerControlVariables>"
           "<Installation><Uninstall><InstallLogFile>C:\\Demo\\install.log</InstallLogFile></Uninstall>"
           "</Installation>" +
           defValues + dialogs + "</ZelanGroupInstallation>";
}

const std::string dialogs = "<Dialogs><Welcome><Text x=\"1\" y=\"1\">Install to [INSTALLDIR]?</Text></Welcome>"
                            "<Finish Special=\"Finish\"/></Dialogs>"
                            "<UninstallDialogs><CopyProgress/><Finish Special=\"Finish\"/></UninstallDialogs>";
const std::string defaults = "<DefValues><Value Name=\"INSTALLDIR\" DataType=\"expandvar\">C:\\Demo</Value></DefValues>";

int64_t fileSize(const std::string& path) { return platform::fileInfo(path.c_str()).size; }

class InstallerEntry : public ::testing::Test {
protected:
    // The product's files and description in the test's folder.
    void writeProduct(const std::string& xml) {
        platform::removeTree(root.file("files").c_str());
        ASSERT_EQ(0, platform::makeFolder(root.file("files").c_str()));
        payloadtest::writeText(root.file("files/readme.txt"), "read me\n");
        payloadtest::writeText(root.file("install.xml"), xml);
    }
    std::string packWithZpack(const std::string& xml, const std::string& options = "") {
        writeProduct(xml);
        std::string out = root.file("zpacked");
        EXPECT_EQ(0, payloadtest::run(payloadtest::packTool() + " -in='" + root.file("files") + "' -xml='" +
                                      root.file("install.xml") + "' -exe='" + programrun::program + "' -out='" + out +
                                      "' " + options)
                         .status);
        return out;
    }
    // The description goes in with the files, so that the Python writer
    // takes a malformed one as it is.
    std::string packWithPython(const std::string& xml, const std::string& options = "") {
        writeProduct(xml);
        payloadtest::writeText(root.file("files/install.xml"), xml);
        std::string out = root.file("pypacked");
        EXPECT_EQ(0, payloadtest::run(payloadtest::pythonTool() + " pack '" + out + "' '" + programrun::program +
                                      "' '" + root.file("files") + "' " + options)
                         .status);
        return out;
    }
    Outcome start(const std::string& program, std::vector<std::string> arguments,
                  std::map<std::string, std::string> changes = {}) {
        platform::removeFile(root.file("installer_debug.log").c_str());
        arguments.insert(arguments.begin(), program);
        changes.emplace("TMPDIR", root.path());
        changes.emplace("ZELAN_INSTALLER_DEBUG", "");
        return programrun::run(arguments, changes);
    }
    std::vector<std::string> log() { return programrun::debugLogLines(root.file("installer_debug.log")); }
    // The line after a failure whose reason only the debug log tells, in a
    // run without one.
    std::string debugLogHint() const {
        return "To learn why, run the installer again with -debug=1: the debug log then goes to " +
               root.file("installer_debug.log") + "\n";
    }

    TempRoot root;
};

}  // namespace

TEST_F(InstallerEntry, PackedProductsStartCheckLoadAndHandTheWalkOver) {
    std::string xml = product(defaults, dialogs);
    struct Case {
        const char* what;
        std::string program;
    };
    std::vector<Case> cases = {
        {"zpack", packWithZpack(xml)},
        {"zpack, not solid", packWithZpack(xml, "-nonsolid")},
        {"payload.py", packWithPython(xml)},
        {"payload.py, whole-file checksum", packWithPython(xml, "--old-checksum")},
    };
    for (const Case& c : cases) {
        Outcome o = start(c.program, {"-gui=0", "-auto", "-debug"});
        EXPECT_EQ(walkExitCode, o.exitCode) << c.what << "\n" << o.out << o.err;
        EXPECT_EQ("Installer debug log file:\n\t" + root.file("installer_debug.log") + "\n" + automaticWalkEnd, withoutProgressLines(o.out))
            << c.what;
        EXPECT_EQ("", o.err) << c.what;
        // The payload starts where the unpacked program ended.
        EXPECT_TRUE(inOrder(log(), {"Initializing installation with file: " + c.program + " and offset: " +
                                        std::to_string(fileSize(programrun::program)),
                                    "Checksum successfully verified.", "Running installer UI",
                                    "Decompressing installation file", "Parsing installation file",
                                    "Getting UI dialogs", "Initializing default values", "Starting installation UI",
                                    "Ending installation UI", walkEndLine}))
            << c.what;
    }
}

TEST_F(InstallerEntry, ABarePayloadLoadsWithBinAndItsOffset) {
    writeProduct(product(defaults, dialogs));
    std::string bare = root.file("payload.bin");
    ASSERT_EQ(0, payloadtest::run(payloadtest::packTool() + " -in='" + root.file("files") + "' -xml='" +
                                  root.file("install.xml") + "' -bin='" + bare + "'")
                     .status);
    payloadtest::Bytes payload = payloadtest::readFile(bare);
    std::string shifted(1000, 'j');
    shifted.append(payload.begin(), payload.end());
    std::string inside = root.file("shifted.bin");
    payloadtest::writeText(inside, shifted);

    struct Case {
        std::string file;
        int offset;
    } cases[] = {{bare, 0}, {inside, 1000}};
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-bin=" + c.file, "-gui=0", "-auto", "-debug"};
        if (c.offset)
            arguments.push_back("-binaryOffset=" + std::to_string(c.offset));
        Outcome o = start(programrun::program, arguments);
        EXPECT_EQ(walkExitCode, o.exitCode) << c.file << "\n" << o.out;
        std::vector<std::string> lines = log();
        EXPECT_TRUE(inOrder(lines, {"Initializing installation with binary file: " + c.file + " and offset: " +
                                        std::to_string(c.offset),
                                    "Running installer UI", "Starting installation UI", "Ending installation UI"}));
        // A payload named on the command line carries no integrity record.
        for (const std::string& line : lines)
            EXPECT_EQ(std::string::npos, line.find("Checksum")) << line;
    }

    // At a wrong offset no payload header is found.
    Outcome o = start(programrun::program, {"-bin=" + inside, "-binaryOffset=999", "-gui=0", "-auto"});
    EXPECT_EQ(-5, o.exitCode);
    EXPECT_EQ(std::string(errorCaption) + "Installation initialization failed.\n" + debugLogHint(), withoutProgressLines(o.out));
}

TEST_F(InstallerEntry, OneFlippedByteStopsThePackedProduct) {
    std::string packed = packWithZpack(product(defaults, dialogs));
    payloadtest::Bytes good = payloadtest::readFile(packed);
    int64_t programSize = fileSize(programrun::program);
    // In the program's data (a help text: a byte of code run before the
    // check could crash the program before it could check anything), in the
    // payload's cabinet, and in the integrity record.
    const std::string help = "prints this help and exit.";
    auto text = std::search(good.begin(), good.end(), help.begin(), help.end());
    ASSERT_NE(good.end(), text);
    int64_t inProgram = text - good.begin();
    ASSERT_LT(inProgram, programSize);
    for (int64_t at : {inProgram, programSize + 100, static_cast<int64_t>(good.size()) - 3}) {
        payloadtest::Bytes bad = good;
        bad[static_cast<size_t>(at)] ^= 0x20;
        std::string damaged = root.file("damaged");
        payloadtest::writeFile(damaged, bad);
        ASSERT_EQ(0, chmod(damaged.c_str(), 0755));
        Outcome o = start(damaged, {"-gui=0", "-auto", "-debug"});
        EXPECT_EQ(-1, o.exitCode) << at;
        EXPECT_EQ("Installer debug log file:\n\t" + root.file("installer_debug.log") + "\n" + errorCaption +
                      "The checksum of the installation does not match. This could indicate a broken download.\n",
                  withoutProgressLines(o.out))
            << at;
        for (const std::string& line : log())
            EXPECT_EQ(std::string::npos, line.find("Running installer UI")) << at << ": nothing is unpacked";
    }

    // The unpacked program names no payload.
    Outcome o = start(programrun::program, {"-gui=0", "-auto"});
    EXPECT_EQ(-3, o.exitCode);
    EXPECT_EQ(std::string(errorCaption) +
                  "The installer is missing the installer binary and has none specified on the command line.\n",
              o.out);
}

// A payload that does not fit in the memory the program may use stops the
// start with its code and the reason, which the user can act on.
TEST_F(InstallerEntry, APayloadTooLargeForTheMemoryNamesTheReason) {
    if (testsupport::sanitized)
        GTEST_SKIP() << "a sanitizer's run needs more address space than the limit leaves";
    writeProduct(product(defaults, dialogs));
    ASSERT_EQ(0, payloadtest::run("truncate -s 192M '" + root.file("files/large.bin") + "'").status);
    std::string packed = root.file("large");
    ASSERT_EQ(0, payloadtest::run(payloadtest::packTool() + " -in='" + root.file("files") + "' -xml='" +
                                  root.file("install.xml") + "' -exe='" + programrun::program + "' -out='" + packed +
                                  "'")
                     .status);
    Outcome o = start("/bin/sh", {"-c", "ulimit -v 120000 && exec \"$0\" -gui=0 -auto", packed});
    EXPECT_EQ(-26, o.exitCode) << o.out << o.err;
    EXPECT_EQ(0u, o.out.find(std::string(errorCaption) +
                             "Installation initialization failed.\n"
                             "There is not enough memory to unpack the installation's files ("))
        << o.out;
}

// Each stops with its reason on the line the user sees, as in the debug log.
TEST_F(InstallerEntry, BadDescriptionsStopWithTheirMessages) {
    struct Case {
        const char* what;
        std::string xml;
        std::string line;
        std::string reason;
    } cases[] = {
        {"without DefValues", product("", dialogs),
         "ERROR: Parsing XML Default values (This may indicate wrong configuration file format)",
         "The description holds no default values (<DefValues>): nothing was installed."},
        {"without Dialogs", product(defaults, ""), "ERROR: Getting dialogs info. Aborting!",
         "The dialogs of the description cannot be read: Could NOT find <Dialogs> tag!: nothing was installed."},
        {"malformed", product(defaults, dialogs + "<Unclosed>"), "", ""},
    };
    const std::string mismatch = "Closing tag (</ZelanGroupInstallation>) at byte " +
                                 std::to_string(cases[2].xml.size() - 1) +
                                 " doesn't match last opening tag (<Unclosed>)";
    cases[2].line = "ERROR: Parsing installation file (" + mismatch + "). Exiting!";
    cases[2].reason = "The installation description does not parse (" + mismatch + "): nothing was installed.";
    for (const Case& c : cases) {
        std::string packed = packWithPython(c.xml);
        Outcome o = start(packed, {"-gui=0", "-auto", "-debug"});
        EXPECT_EQ(-1, o.exitCode) << c.what;
        EXPECT_EQ("Installer debug log file:\n\t" + root.file("installer_debug.log") + "\n" + errorCaption + c.reason +
                      "\n",
                  withoutProgressLines(o.out))
            << c.what;
        EXPECT_TRUE(inOrder(log(), {c.line, "ERROR: [installationMain] " + c.reason,
                                    "(Un)Installation finished (res=-1)"}))
            << c.what;
    }
}

// The debug log of level 2 lists the variables the walk starts with.
TEST_F(InstallerEntry, DefaultsComeFromRegistryEnvironmentConfigurationFileAndOptions) {
    int badLine = 0;
    ASSERT_EQ(0, platform::reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Demo]\n"
                                           "\"Path\"=REG_SZ \"C:\\\\Program Files\\\\Demo\"\n"
                                           "\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Demo\\2.1]\n"
                                           "\"Data\"=REG_SZ \"C:\\\\Data 2.1\"\n"
                                           "\n",
                                           &badLine))
        << badLine;
    std::string config = root.file("config.xml");
    payloadtest::writeText(config, "<DefValues><Value Name=\"FROMCONFIG\" DataType=\"value\">config</Value>"
                                   "<Value Name=\"OVERRIDDEN\" DataType=\"value\">config</Value></DefValues>");
    std::string defValues =
        "<DefValues>"
        "<Value Name=\"REG\" DataType=\"registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" RegKey=\"Software\\Demo\">Path</Value>"
        "<Value Name=\"REGSTAR\" DataType=\"registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" RegKey=\"Software\\Demo\\*\">"
        "Data</Value>"
        "<Value Name=\"ENV\" DataType=\"envvar\">ZELAN_ENTRY_TEST</Value>"
        "<Value Name=\"EXPAND\" DataType=\"expandvar\">[REG]\\[$ZELAN_ENTRY_TEST]</Value>"
        "<Value Name=\"VALUE\" DataType=\"value\">$$ZELAN_ENTRY_TEST-v</Value>"
        "<Value Name=\"ARG\" DataType=\"cmdlinearg\" ArgName=\"flavour\">plain</Value>"
        "<Value Name=\"FILE\" DataType=\"checkfile\" Default=\"none\">$$ZELAN_ENTRY_FOLDER/missing</Value>"
        "<Value Name=\"APP\" DataType=\"install_app\">Demo</Value>"
        "<Value Name=\"PROC\" DataType=\"checkproc\">/no/such/program</Value>"
        "<Value Name=\"OVERRIDDEN\" DataType=\"value\">description</Value>"
        "<Value Name=\"SECRET\" DataType=\"value\">description</Value>"
        "<Value Name=\"DERIVED\" DataType=\"value\" Recalculate=\"1\">$SECRET-derived</Value>"
        "</DefValues>";
    std::string packed = packWithZpack(product(defValues, dialogs));
    Outcome o = start(packed,
                      {"-gui=0", "-configFile=" + config, "-debug=2", "-flavour=sweet", "-VARIABLE_SECRET=hunter2",
                       "-VARIABLE_OVERRIDDEN=option"},
                      {{"ZELAN_ENTRY_TEST", "env value"}, {"ZELAN_ENTRY_FOLDER", root.path()}});
    EXPECT_EQ(walkExitCode, o.exitCode) << o.out;
    std::vector<std::string> logs;
    platform::listFolder(root.path().c_str(), &logs);
    std::string name;
    for (const std::string& n : logs)
        if (n.compare(0, 16, "installer_debug_") == 0)
            name = n;
    ASSERT_FALSE(name.empty());
    std::vector<std::string> lines = programrun::debugLogLines(root.file(name));
    EXPECT_TRUE(inOrder(lines, {
                                   "Installation variables used (14):",
                                   "  [COUNT] = \"0\" ()",
                                   "  [ENV] = \"env value\" (ZELAN_ENTRY_TEST)",
                                   "  [EXPAND] = \"C:\\Program Files\\Demo\\env value\" ([REG]\\[$ZELAN_ENTRY_TEST])",
                                   "  [VALUE] = \"env value-v\"",
                                   "  [ARG] = \"sweet\" (plain)",
                                   "  [FILE] = \"none\"",
                                   "  [APP] = \"0\" (Demo)",
                                   "  [PROC] = \"0\"",
                                   "  [OVERRIDDEN] = \"********\" (config)",
                                   "  [SECRET] = \"********\" (description)",
                                   // Made from a secret: masked as well.
                                   "  [DERIVED] = \"********\" (description-derived)",
                                   "  [REG] = \"C:\\Program Files\\Demo\"",
                                   "  [REGSTAR] = \"C:\\Data 2.1\"",
                                   "  [FROMCONFIG] = \"config\"",
                                   "Starting installation UI",
                               }));
    // The options are named in the log; their values are not.
    EXPECT_TRUE(inOrder(lines, {"  [ARG 04] -VARIABLE_SECRET=********", "  [ARG 05] -VARIABLE_OVERRIDDEN=********"}));
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("hunter2")) << line;
}

namespace {

// The files the first uninstall stage leaves in the temporary folder.
std::vector<std::string> stageCopies(const std::string& folder) {
    std::vector<std::string> names, copies;
    platform::listFolder(folder.c_str(), &names);
    for (const std::string& n : names)
        if (n.compare(0, 11, "orvouninst_") == 0)
            copies.push_back(n);
    return copies;
}

// Waits until the folder holds no copies of the first stage.
bool copiesGone(const std::string& folder) {
    for (int i = 0; i < 3000 && !stageCopies(folder).empty(); ++i)
        usleep(10000);
    return stageCopies(folder).empty();
}

}  // namespace

// The first stage returns once it has started the second; the second tells
// a waiting installer when it starts and ends, runs from a copy of the
// program in the temporary folder and removes that copy when it ends.
TEST_F(InstallerEntry, TheUninstallerRunsInTwoProcesses) {
    ASSERT_EQ(0, platform::makeFolder(root.file("installed").c_str()));
    std::string description = root.file("installed/install.xml");
    payloadtest::writeText(description, product(defaults, dialogs));
    std::string actionLog = root.file("installed/install.log");
    payloadtest::writeText(actionLog, description + "\r\n" + root.file("installed/install.bak") +
                                          "\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Demo\r\n");
    platform::NamedEvent started, ended;
    ASSERT_EQ(0, started.create("OrvoUninstallerStart"));
    ASSERT_EQ(0, ended.create("OrvoUninstallerEnd"));
    std::map<std::string, std::string> environment = {{"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}};
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Files, not pipes: the second stage inherits the first one's streams.
    int out = open(root.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto firstStage = [&](const std::string& log, const std::string& application) {
        pid_t first = programrun::spawn({programrun::program, "-uninstall=" + log, "-uninstallApp=" + application,
                                         "-gui=0", "-auto", "-debug"},
                                        environment, in, out, out);
        int status = 0;
        EXPECT_TRUE(programrun::waitFor(first, 60, &status));
        return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -100;
    };

    EXPECT_EQ(0, firstStage(actionLog, "Demo"));
    EXPECT_EQ(0, started.wait(60000));
    EXPECT_EQ(0, ended.wait(60000));
    EXPECT_TRUE(copiesGone(root.path()));
    // The second stage's log: what it was given, and the walk it ran.
    std::vector<std::string> lines = log();
    std::vector<std::string> arguments;
    for (const std::string& line : lines)
        if (line.compare(0, 8, "  [ARG 0") == 0)
            arguments.push_back(line.substr(11));
    ASSERT_EQ(7u, arguments.size());
    EXPECT_EQ(0u, arguments[0].find("-uninstall=" + root.path() + "/orvouninst_")) << arguments[0];
    EXPECT_EQ(".log", arguments[0].substr(arguments[0].size() - 4));
    // Unattended, as the first stage was.
    EXPECT_EQ((std::vector<std::string>{"-uninstallApp=Demo", "-child", "-gui=0", "-auto", "-quiet=1", "-debug=1"}),
              std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    EXPECT_TRUE(inOrder(lines, {"Running uninstallation UI.", "Reading installation file name from action log",
                                "Reading previous installation variables", "Reading installation file",
                                "Getting UI dialogs", "Starting installation UI", "Ending installation UI",
                                walkEndLine}));
    // Nothing fails before the walk.
    for (const std::string& line : lines) {
        if (line == "Starting installation UI")
            break;
        EXPECT_EQ(std::string::npos, line.find("ERROR")) << line;
    }

    // A program that the PreUninstall actions run, reading a pipe, holds the
    // second stage until the test writes to the pipe: meanwhile its copies
    // can be seen.
    std::string pipe = root.file("installed/hold");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    std::string held = root.file("installed/held.xml");
    payloadtest::writeText(held, product(defaults, "<PreUninstall><RunProgram Wait=\"1\" Arguments='-c \"cat " + pipe +
                                                       "\"'>/bin/sh</RunProgram></PreUninstall>"
                                                       "<UninstallDialogs><PreUninstall/><CopyProgress/>"
                                                       "<Finish Special=\"Finish\"/></UninstallDialogs>"));
    std::string pipeLog = root.file("installed/held.log");
    payloadtest::writeText(pipeLog, held + "\r\n");
    EXPECT_EQ(0, firstStage(pipeLog, "Demo"));
    EXPECT_EQ(0, started.wait(60000));
    std::vector<std::string> copies = stageCopies(root.path());
    ASSERT_EQ(2u, copies.size());
    // Their names end in random letters: tell them apart by their ends.
    if (copies[0].size() > 4 && copies[0].compare(copies[0].size() - 4, 4, ".log") == 0)
        std::swap(copies[0], copies[1]);
    std::string program = root.file(copies[0]);
    std::string logCopy = root.file(copies[1]);
    ASSERT_EQ(".dll", program.substr(program.size() - 4));
    ASSERT_EQ(".log", logCopy.substr(logCopy.size() - 4));
    struct stat st;
    ASSERT_EQ(0, lstat(program.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777u);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(payloadtest::readFile(pipeLog), payloadtest::readFile(logCopy));
    // The processes that run the copy. While the second stage starts the
    // held program, that child runs the copy too until its exec: count once
    // the program reads the pipe, however long the second stage takes to get
    // there; the second stage ending first fails the test. Holding the pipe
    // open keeps the program waiting while the processes are counted.
    auto runningCopy = [&](std::vector<pid_t>* found) {
        std::vector<platform::RunningProcess> processes;
        found->clear();
        if (platform::listProcesses(&processes) != 0)
            return false;
        for (const platform::RunningProcess& p : processes)
            if (p.executable == program)
                found->push_back(static_cast<pid_t>(p.id));
        return true;
    };
    std::vector<pid_t> running;
    int writer = -1;
    while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        ASSERT_TRUE(runningCopy(&running));
        ASSERT_FALSE(running.empty()) << "the second stage ended before it read the pipe";
        usleep(10000);
    }
    ASSERT_TRUE(runningCopy(&running));
    ASSERT_EQ(1u, running.size());
    char cwd[4096] = {};
    ssize_t n = readlink(("/proc/" + std::to_string(running[0]) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    EXPECT_EQ(root.path(), std::string(cwd, n > 0 ? static_cast<size_t>(n) : 0)) << "its working folder";
    close(writer);
    EXPECT_EQ(0, ended.wait(60000));
    EXPECT_TRUE(copiesGone(root.path()));
    EXPECT_TRUE(inOrder(log(), {"Running Files for installation tag: <PreUninstall>", walkEndLine}));

    // A quote could end a value early, a line break forge log lines: the
    // first stage refuses before it copies anything, and tells a waiting
    // installer that it ended.
    for (const char* name : {"De\"mo", "De\nmo"}) {
        EXPECT_EQ(-5, firstStage(actionLog, name)) << name;
        EXPECT_EQ(platform::errTimedOut, started.wait(0));
        EXPECT_EQ(0, ended.wait(0));
        EXPECT_TRUE(stageCopies(root.path()).empty());
    }
    // Each run names its debug log, and each second stage, unattended as its
    // first, its outcome; the refused first stage reports its error.
    std::string printed;
    ASSERT_EQ(0, platform::readWholeFile(root.file("out.txt").c_str(), &printed));
    std::string named = "Installer debug log file:\n\t" + root.file("installer_debug.log") + "\n";
    EXPECT_EQ(named + named + uninstallWalkEnd + named + named + uninstallWalkEnd + named + errorCaption +
                  "Unable to create uninstall process! (the application name holds a double quote)\n" + named +
                  errorCaption + "Unable to create uninstall process! (the application name holds a control character)\n",
              printed);
    close(in);
    close(out);
}

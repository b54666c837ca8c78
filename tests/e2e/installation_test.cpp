// The sample product installed unattended by the real program into a fresh
// system root: what it writes, what it records, what a second run does
// with the first one's installation, and how a failing installation ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "tests/e2e/sampleproduct.h"
#include "tests/support/sanitizers.h"

using e2e::SampleProduct;
using payloadtest::run;

namespace {

const std::string folder = "drive_c/Zelan Sample";

// Everything below the system root, files with their times, but the
// product's folder and the machine's common files folder with the deferred
// cleanup log, which every installation updates, and the program's own
// locks and notes, which are no state of the machine.
std::string outsideTheProduct(const SampleProduct& p) {
    return run("cd '" + p.root.root() + "' && find . \\( -path './" + folder +
               "' -o -path './drive_c/Program Files' -o -path ./locks -o -path ./notes \\) -prune -o "
               "-type f -printf '%p %s %m %T@\\n' -o -printf '%p %y %m\\n' | sort")
        .text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(SampleInstallation, AutoInstallsEveryFileRecordsItAndARerunUninstallsItFirst) {
    SampleProduct p;
    programrun::Outcome o = p.run({"-auto"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out));
    // The extras' file set is for those who ask: not even its folders.
    e2e::expectInstalledFiles(p, folder, false);

    std::vector<std::string> expected = {
        "C:\\Zelan Sample\\install.xml",
        "C:\\Zelan Sample\\install.bak",
        "NUMVARS\t5",
        "VAR\tINSTALLDIR\tC:\\Zelan Sample",
        "VAR\tEXTRAS\t0",
        "VAR\tMODE\t0",
        "VAR\tUSERNAME\t",
        "VAR\tINSTALL_ERROR\t0",
        // File by file, each set's files in reverse document order.
        "DIR\t1\tC:\\Zelan Sample\\",
        "FILE\tCREATE\tC:\\Zelan Sample\\install.xml",
        "DIR\t1\tC:\\Zelan Sample\\bin\\",
        "FILE\tCREATE\tC:\\Zelan Sample\\bin\\tool",
        "DIR\t1\tC:\\Zelan Sample\\docs\\",
        "FILE\tOVER\tC:\\Zelan Sample\\docs\\guide.txt",
        "FILE\tCREATE\tC:\\Zelan Sample\\readme.txt",
    };
    EXPECT_EQ(expected, p.actionLog(folder));
    EXPECT_TRUE(isBackupFile(p.installed(folder + "/install.bak").c_str()));
    // No temporary log or backup is left behind.
    EXPECT_EQ("", run("find '" + p.root.path() + "' -maxdepth 1 -name '*.TMP'").text);

    // Again: the run finds the installation it made, by its action log,
    // and uninstalls it before its files go in, although the description
    // names no ShouldUninstall role; each file is then written anew and
    // recorded as the first run recorded it. Files the user changed
    // meanwhile are the product's, and go with it as its own uninstall
    // takes them.
    payloadtest::writeText(p.installed(folder + "/docs/guide.txt"), "changed by the user\n");
    payloadtest::writeText(p.installed(folder + "/readme.txt"), "also changed\n");
    o = p.run({"-auto", "-quiet=0"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "\nUninstalling\nDelete C:\\Zelan Sample\\bin\\tool\n"
                                "Delete C:\\Zelan Sample\\docs\\guide.txt\nDelete C:\\Zelan Sample\\readme.txt\n"))
        << o.out;
    EXPECT_TRUE(contains(o.out, "\nThe uninstall was successful.\nCreate C:\\Zelan Sample\\install.xml\n"
                                "Create C:\\Zelan Sample\\bin\\tool\nCreate C:\\Zelan Sample\\docs\\guide.txt\n"
                                "Create C:\\Zelan Sample\\readme.txt\n"))
        << o.out;
    EXPECT_FALSE(contains(o.out, "Overwrite")) << o.out;
    EXPECT_FALSE(contains(o.out, "Back up")) << o.out;
    e2e::expectInstalledFiles(p, folder, false);
    EXPECT_EQ(expected, p.actionLog(folder));
    payloadtest::Bytes backup = payloadtest::readFile(p.installed(folder + "/install.bak"));
    EXPECT_FALSE(contains(std::string(backup.begin(), backup.end()), "changed"));
}

TEST(SampleInstallation, EachFailureIsReportedAndEndsTheRunWithAnError) {
    struct Case {
        const char* name;
        std::string fileSet;
        std::string prepare;  // a shell command run in the product's folder
        std::string error;    // the entry of the error list, with its reason
    } cases[] = {
        {"a file missing from the cabinet",
         R"(  <FileSet Name="Broken"><FN Dest="[INSTALLDIR]" Alias="nowhere">nowhere.txt</FN></FileSet>
)",
         "", "ERROR: File missing from the compressed cabinet! (alias: nowhere)"},
        {"a destination that cannot be created",
         R"(  <FileSet Name="Blocked"><FN Dest="[INSTALLDIR]\blocked\sub">readme.txt</FN></FileSet>
)",
         "printf x > blocked", "FAILED to Create C:\\Zelan Sample\\blocked\\sub\\readme.txt: Not a directory"},
        {"an existing file that cannot be replaced", "", "mkdir -p readme.txt/inner && printf x > readme.txt/inner/keep",
         "FAILED to Overwrite C:\\Zelan Sample\\readme.txt: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleProduct p(c.fileSet);
        std::string product = p.installed(folder);
        payloadtest::Output made =
            run("'" + payloadtest::binaryDir() + "/tools/zelanctl' env list >/dev/null && mkdir -p '" + product +
                "' && cd '" + product + "' && " + (c.prepare.empty() ? ":" : c.prepare));
        ASSERT_EQ(0, made.status) << made.text;
        std::string outside = outsideTheProduct(p);

        programrun::Outcome o = p.run({"-auto", "-quiet=0", "-debug"});
        // Failed, as in the window.
        EXPECT_EQ(1, o.exitCode) << o.out;
        // The error where it happened, in the list after the files, and in
        // the finish page's summary; the page sees InstallError set.
        EXPECT_TRUE(contains(o.out, "\nThere were errors during the installation.\n"
                                    "Encountered errors during installation:\n" + c.error + "\n"))
            << o.out;
        EXPECT_TRUE(contains(o.out, "\nZelan Sample could not be installed.\nInstallation errors summary:\n" +
                                        c.error + "\n"))
            << o.out;
        EXPECT_FALSE(contains(o.out, "Zelan Sample is installed.")) << o.out;
        EXPECT_TRUE(contains(o.out, "\nThe automatic installer has encountered an ERROR!\n")) << o.out;
        std::vector<std::string> log = programrun::debugLogLines(p.root.file("installer_debug.log"));
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "WARNING: An error ocurred during installation"));
        if (c.error.compare(0, 6, "ERROR:") == 0) {
            EXPECT_NE(log.end(), std::find(log.begin(), log.end(), c.error));
        }
        // The rest of the product is installed and recorded all the same.
        EXPECT_EQ(0, run("cmp '" + p.description + "' '" + product + "/install.xml'").status);
        EXPECT_EQ(0, run("cmp '" + p.source + "/bin/tool' '" + product + "/bin/tool'").status);
        std::vector<std::string> records = p.actionLog(folder);
        EXPECT_NE(records.end(), std::find(records.begin(), records.end(), "FILE\tCREATE\tC:\\Zelan Sample\\bin\\tool"));
        EXPECT_EQ(outside, outsideTheProduct(p));
        EXPECT_EQ("", run("find '" + product + "' -name '.*'").text) << "no temporary file beside the product";
    }
}

// A file of 2 GiB and more travels in a solid payload: it is packed,
// unpacked and installed whole, its last bytes past the 2 GiB mark
// included. (Such a file used to be left out of the installation.)
TEST(SampleInstallation, AFileOf2GiBOrMoreIsInstalledWhole) {
    if (testsupport::sanitized)
        GTEST_SKIP() << "the 2 GiB installation runs in the normal build only; the sanitizer build checks offsets "
                        "beyond 2 GiB in process (IntegrityRecord.PayloadBeyondTwoGibibytes)";
    testsupport::TempRoot temp;
    std::string product = temp.file("product");
    std::string huge = product + "/files/huge.bin";
    ASSERT_EQ(0, run("cp -r '" + e2e::productFolder + "' '" + product + "' && printf head > '" + huge +
                     "' && truncate -s 2G '" + huge + "' && printf tail >> '" + huge + "'")
                     .status);
    SampleProduct p("  <FileSet Name=\"Huge\"><FN Dest=\"[INSTALLDIR]\">huge.bin</FN></FileSet>\n", product);
    programrun::Outcome o = p.run({"-auto"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    std::string installed = p.installed(folder + "/huge.bin");
    EXPECT_EQ((int64_t(2) << 30) + 4, platform::fileInfo(installed.c_str()).size);
    EXPECT_EQ(0, run("cmp '" + huge + "' '" + installed + "'").status);
}

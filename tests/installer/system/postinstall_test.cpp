// The post-install page: its actions, the action log's variables brought up
// to date, and config.xml after a console installation, which a later run
// reads back as its configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/system/filehelpers.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/system/stepstest.h"

using namespace settingstest;
using stepstest::StepRun;
using Texts = std::vector<std::string>;

namespace {

// The value of ODD as it reads after the description's entities are resolved; it must pass
// unchanged through the log and through config.xml.
const char* const odd = "a <b> & \"c\" 'd' \xC3\xA9";

// NOT_IN_CONFIG is kept out of config.xml and NOT_IN_LOG out of the action log. SECRET is the
// value of a Password field, and the PostInstall action removes stale.txt and sets REMOVED.
std::string description() {
    return std::string(R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Post</Fullname></ProductDesc></Desc>
 <Installation><Uninstall><InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile></Uninstall></Installation>
 <InstallerExcludeVariables><V ExcludeFrom="config">NOT_IN_CONFIG</V><V ExcludeFrom="log">NOT_IN_LOG</V>
 </InstallerExcludeVariables>
 <DefValues>
  <Value Name="INSTALLDIR" DataType="value">C:\Post</Value>
  <Value Name="ODD" DataType="value">a &lt;b&gt; &amp; "c" 'd' )") +
           "\xC3\xA9" + R"(</Value>
  <Value Name="SECRET" DataType="value">hunter2</Value>
  <Value Name="NOT_IN_CONFIG" DataType="value">n</Value>
  <Value Name="NOT_IN_LOG" DataType="value">m</Value>
 </DefValues>
 <PostInstall><RemoveFile ResultVariable="REMOVED">C:\Post\stale.txt</RemoveFile></PostInstall>
 <Dialogs><Welcome><Field Type="Password" Label="Word" x="1" y="1">SECRET</Field></Welcome>
  <PostInstall/><Finish Special="Finish"/></Dialogs>
</ZelanGroupInstallation>)";
}

// A console run of the description whose installation left its action log.
struct PostRun : StepRun {
    // Prepares an action log with one old variable and one FILE record, the file the action
    // removes, and a setup folder where config.xml is written.
    PostRun() {
        EXPECT_TRUE(e.loadRecords(description()));
        e.readExcludeVariables();
        EXPECT_EQ(0, platform::makeFolder(drive("Post").c_str()));
        settingstest::write(drive("Post/stale.txt"), "old");
        settingstest::write(drive("Post/install.log"), "C:\\Post\\install.xml\r\nC:\\Post\\install.bak\r\n"
                                                       "NUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Old\r\n"
                                                       "FILE\tCREATE\tC:\\Post\\a.txt\r\n");
        setup = t.file("setup");
        EXPECT_EQ(0, platform::makeFolder(setup.c_str()));
        e.setInstallerDirectory(setup.c_str());
    }
    // Maps a path on C: to its folder under platform::driveFolder('c').
    static std::string drive(const std::string& rest) { return platform::driveFolder('c') + "/" + rest; }
    std::string config() const { return setup + "/config.xml"; }

    std::string setup;
};

}  // namespace

TEST(PostInstall, RunsItsActionsUpdatesTheLogAndWritesTheAnswersOnce) {
    PostRun r;
    EXPECT_EQ(0, r.e.runPostInstall(&r.ui));

    // REMOVED holds 0 once stale.txt is gone. The log then counts four variables: INSTALLDIR with
    // its new value, ODD written raw, NOT_IN_CONFIG and REMOVED. Its two header lines and the FILE
    // record are kept.
    EXPECT_EQ("<missing>", content(PostRun::drive("Post/stale.txt")));
    // The variables as they are now; passwords and what the description
    // keeps out of the log are missing, the records stay.
    EXPECT_EQ(std::string("C:\\Post\\install.xml\r\nC:\\Post\\install.bak\r\nNUMVARS\t4\r\n"
                          "VAR\tINSTALLDIR\tC:\\Post\r\nVAR\tODD\t") +
                  odd + "\r\nVAR\tNOT_IN_CONFIG\tn\r\nVAR\tREMOVED\t0\r\n"
                        "FILE\tCREATE\tC:\\Post\\a.txt\r\n",
              content(PostRun::drive("Post/install.log")))
        << r.e.log.all;

    // config.xml keeps NOT_IN_LOG and REMOVED but leaves out the password's name and value, and
    // NOT_IN_CONFIG.
    std::string written = content(r.config());
    for (const char* kept : {"Name=\"INSTALLDIR\"", "Name=\"NOT_IN_LOG\"", "Name=\"REMOVED\"", "DataType=\"value\""})
        EXPECT_NE(std::string::npos, written.find(kept)) << kept << "\n" << written;
    for (const char* left : {"SECRET", "hunter2", "NOT_IN_CONFIG"})
        EXPECT_EQ(std::string::npos, written.find(left)) << left << "\n" << written;
    // The file is readable and writable by its owner alone.
    struct stat st;
    ASSERT_EQ(0, stat(r.config().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // Three UI lines are shown, and only the last is flushed.
    EXPECT_EQ((Texts{"Successfully created configuration file:\n\t\"" + r.config() + "\"",
                     "You can use the file to automatically install the same product on different machine with the "
                     "same settings, by running the installer with the following arguments:",
                     " -configFile=\"" + r.config() + "\" {-ignoreErrors=1}"}),
              r.ui.texts());
    EXPECT_EQ((std::vector<bool>{false, false, true}), std::vector<bool>(r.ui.flushFlags.end() - 3, r.ui.flushFlags.end()));

    // A second PostInstall page in the same run does nothing.
    settingstest::write(PostRun::drive("Post/stale.txt"), "again");
    // With stale.txt back and config.xml gone, a second call must leave both as they are and show
    // nothing.
    ASSERT_EQ(0, platform::removeFile(r.config().c_str()));
    r.ui.lines.clear();
    EXPECT_EQ(0, r.e.runPostInstall(&r.ui));
    EXPECT_EQ("again", content(PostRun::drive("Post/stale.txt")));
    EXPECT_EQ("<missing>", content(r.config()));
    EXPECT_TRUE(r.ui.lines.empty());
}

// The file written is the configuration file of the next run: every value
// comes back as it was.
TEST(PostInstall, TheAnswersReadBackTheSame) {
    // A changed INSTALLDIR, and values holding markup characters, line breaks and tabs, must come
    // back exactly as written.
    PostRun r;
    r.e.setVariable("INSTALLDIR", "C:\\Elsewhere\\Post");
    r.e.setVariable("LINES", "one\r\ntwo\tthree");
    ASSERT_EQ(0, r.e.writeConfigFile(r.config().c_str()));

    TestEngine next;
    next.setConfigFile(r.config().c_str());
    // The next run loads the same description before its configuration file, so any value the file
    // lacks keeps the description's default.
    ASSERT_TRUE(next.loadRecords(description()));
    ASSERT_EQ(0, next.loadConfigFile(nullptr)) << next.log.all;
    EXPECT_EQ("C:\\Elsewhere\\Post", next.value("INSTALLDIR"));
    EXPECT_EQ(odd, next.value("ODD"));
    EXPECT_EQ("m", next.value("NOT_IN_LOG"));
    EXPECT_EQ("one\r\ntwo\tthree", next.value("LINES"));
    // Left out of the file: the description's own defaults.
    EXPECT_EQ("hunter2", next.value("SECRET"));
}

TEST(PostInstall, GraphicalRunsAndRunsWithAConfigurationFileWriteNoAnswers) {
    // In a graphical run, and in a run given a configuration file, the action still runs and the
    // log still gets REMOVED, but no config.xml is written and nothing is shown.
    for (int graphical : {1, 0}) {
        SCOPED_TRACE(graphical);
        PostRun r;
        if (graphical)
            r.e.graphical = 1;
        else
            r.e.setConfigFile(r.t.file("given.xml").c_str());
        EXPECT_EQ(0, r.e.runPostInstall(&r.ui));
        EXPECT_EQ("<missing>", content(PostRun::drive("Post/stale.txt")));
        EXPECT_NE(std::string::npos, content(PostRun::drive("Post/install.log")).find("VAR\tREMOVED\t0\r\n"));
        EXPECT_EQ("<missing>", content(r.config()));
        EXPECT_TRUE(r.ui.texts().empty());
    }
}

TEST(PostInstall, FailuresAreReportedAndTheRunGoesOn) {
    PostRun r;
    // The log lost its variables: they cannot be rewritten; and the
    // installer's folder is gone.
    settingstest::write(PostRun::drive("Post/install.log"), "x\r\nFILE\tCREATE\tC:\\a\r\n");
    r.e.setInstallerDirectory(r.t.file("gone").c_str());
    // Both failures still leave runPostInstall returning 0. The log without NUMVARS is left as it
    // was and an error is logged, and the config.xml that cannot be written is reported in one
    // flushed UI line.
    EXPECT_EQ(0, r.e.runPostInstall(&r.ui));
    EXPECT_TRUE(r.e.log.has("ERROR: No variables in action file")) << r.e.log.all;
    EXPECT_EQ("x\r\nFILE\tCREATE\tC:\\a\r\n", content(PostRun::drive("Post/install.log")));
    EXPECT_EQ(Texts{"The installer could not create configuration file!"}, r.ui.texts());
    EXPECT_TRUE(r.ui.flushFlags.back());
}

TEST(WriteConfigFile, ReplacesWhatIsAtThePathAndFailsClearly) {
    PostRun r;
    // A null path fails with -1.
    EXPECT_EQ(-1, r.e.writeConfigFile(nullptr));
    // A link there is replaced, never written through.
    std::string target = r.t.file("target.txt");
    settingstest::write(target, "keep");
    ASSERT_EQ(0, symlink(target.c_str(), r.config().c_str()));
    // The link at config.xml is replaced by a new file, so the target keeps its text and the new
    // file begins with <DefValues>.
    EXPECT_EQ(0, r.e.writeConfigFile(r.config().c_str()));
    EXPECT_EQ("keep", content(target));
    EXPECT_EQ(0u, content(r.config()).find("<DefValues>"));

    // A missing parent folder and a path that is itself a folder both give -1.
    EXPECT_EQ(-1, r.e.writeConfigFile(r.t.file("gone/config.xml").c_str()));
    EXPECT_EQ(-1, r.e.writeConfigFile(r.setup.c_str())) << "a folder";
}

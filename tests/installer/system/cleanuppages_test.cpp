// The pages of the deferred cleanup log: the list of what still applies, and
// the removal that keeps in the log only what stayed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "installer/system/cleanuplog.h"
#include "installer/system/filehelpers.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/systemroot.h"
#include "tests/installer/system/stepstest.h"
#include "tests/support/scopedenv.h"

using namespace settingstest;
using stepstest::StepRun;
using Texts = std::vector<std::string>;

namespace {

// Host path of the simulated log, for file reads and chmod, which take native paths.
std::string nativeLogPath() { return platform::nativePath(cleanupLogPath().c_str()); }

// makeDirectories makes the folders before the path's last separator, so the log's own folder
// exists before the raw text is written.
void writeCleanupLog(const std::string& text) {
    ASSERT_EQ(0, makeDirectories(cleanupLogPath().c_str(), nullptr));
    write(nativeLogPath(), text);
}

// Host path of rest inside the C: drive's folder, with rest in host form using forward slashes.
std::string drive(const std::string& rest) { return platform::driveFolder('c') + "/" + rest; }

// Makes C:\rest holding "x": its folders first through the C: path, then the file through the host
// path.
void makeFile(const std::string& rest) {
    ASSERT_EQ(0, makeDirectories(("C:\\" + rest).c_str(), nullptr));
    write(drive(rest), "x");
}

bool exists(const std::string& rest) { return platform::fileInfo(drive(rest).c_str(), true).exists; }

}  // namespace

TEST(InstallationCleanup, RemovesEverythingAndThenTheLogItself) {
    StepRun r;
    makeFile("A/sub/a.txt");
    setVariable("ZELAN_CLEANUP_VAR", "1");
    // Lists a file that exists, one that does not, two folders (the parent first) and a variable
    // that is set.
    writeCleanupLog("FILE\tC:\\A\\sub\\a.txt\nFILE\tC:\\A\\gone.txt\nDIR\tC:\\A\nDIR\tC:\\A\\sub\\\nENV\tZELAN_CLEANUP_VAR\n");

    EXPECT_EQ(0, r.e.runInstallationCleanup(&r.ui));
    // Files come in sorted order, and the missing one is reported, not failed; each of the three
    // groups ends in a "(null)" line.
    EXPECT_EQ((Texts{"Missing C:\\A\\gone.txt", "Delete C:\\A\\sub\\a.txt", "(null)",
                     // Deepest first: the log's order backwards.
                     "Removed directory C:\\A\\sub\\", "Removed directory C:\\A", "(null)",
                     "Removed ZELAN_CLEANUP_VAR", "(null)"}),
              r.ui.lines);
    // Five entries, the missing file included, each move the bar by 100 / 5 = 20.
    EXPECT_EQ((std::vector<int>{20, 40, 60, 80, 100}), r.ui.progress);
    EXPECT_FALSE(exists("A"));
    EXPECT_EQ("absent", variable("ZELAN_CLEANUP_VAR"));
    // Once every entry is gone, the log file is deleted too.
    EXPECT_EQ("<missing>", content(nativeLogPath()));
    EXPECT_EQ(Texts{}, r.errors());
    EXPECT_GE(r.ui.eventRuns, 5);
}

TEST(InstallationCleanup, WhatCannotGoStaysInTheLog) {
    StepRun r;
    makeFile("Full/kept.txt");
    makeFile("Keep/keep.txt");
    makeFile("Folder/inside.txt");
    // A file of the host, off the machine's drives.
    const std::string host = r.t.file("host.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(host.c_str(), "the host's", 10));
    // These are entries the run cannot remove: a folder listed as a file, a host file off the
    // drives, a path with '..' parts, a relative path, a folder that still holds a file, and a
    // variable name with a TAB.
    writeCleanupLog("FILE\tC:\\Folder\nFILE\t" + host + "\n"
                    // Recorded paths that may name another place are left alone.
                    "FILE\tC:\\Keep\\..\\Keep\\keep.txt\nFILE\trelative.txt\n"
                    "DIR\tC:\\Full\nENV\tZELAN\tTABBED\na note by a person\n");

    EXPECT_EQ(0, r.e.runInstallationCleanup(&r.ui));
    // The note comes first as an unknown action. The files follow in sorted order, with the host
    // path before the C: ones, and relative.txt is reported missing. The TAB in the variable's
    // name shows as \t here.
    EXPECT_EQ((Texts{"Unknown action a note by a person", "FAILED to delete " + host, "FAILED to delete C:\\Folder",
                     "FAILED to delete C:\\Keep\\..\\Keep\\keep.txt", "Missing relative.txt", "(null)",
                     "FAILED to remove C:\\Full", "(null)", "FAILED to remove ZELAN\\tTABBED", "(null)"}),
              r.ui.lines);
    EXPECT_TRUE(exists("Full/kept.txt"));
    EXPECT_TRUE(exists("Keep/keep.txt"));
    EXPECT_TRUE(exists("Folder/inside.txt"));
    EXPECT_TRUE(platform::fileInfo(host.c_str()).exists);
    // Only what failed is written back, in the log's group order, and relative.txt is dropped; the
    // note stays last.
    EXPECT_EQ("FILE\t" + host + "\nFILE\tC:\\Folder\nFILE\tC:\\Keep\\..\\Keep\\keep.txt\nDIR\tC:\\Full\nENV\tZELAN\tTABBED\n"
              "a note by a person\n",
              content(nativeLogPath()));
    // The error list repeats the failures with the variable's real TAB. The note and the
    // left-alone relative path add no error here.
    EXPECT_EQ((Texts{"FAILED to delete " + host, "FAILED to delete C:\\Folder", "FAILED to delete C:\\Keep\\..\\Keep\\keep.txt",
                     "FAILED to remove C:\\Full", "FAILED to remove ZELAN\tTABBED"}),
              r.errors());
    // The relative path is logged together with the reason unfitRecordedPath gives for it.
    EXPECT_TRUE(r.e.log.has("ERROR: The cleanup entry relative.txt is left alone: " +
                            std::string(unfitRecordedPath("relative.txt"))))
        << r.e.log.all;
    // The rewritten log is again readable and writable by its owner only.
    struct stat st;
    ASSERT_EQ(0, stat(nativeLogPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST(InstallationCleanup, ALogOfNotesOnlyStaysAsItWas) {
    StepRun r;
    const std::string notes = "remove the old licence server\nand its data\n";
    writeCleanupLog(notes);
    EXPECT_EQ(0, r.e.runInstallationCleanup(&r.ui));
    // The notes are reported sorted, with the files' group, and each of the three groups still
    // ends in a "(null)" line though no entry was removed.
    EXPECT_EQ((Texts{"Unknown action and its data", "Unknown action remove the old licence server", "(null)",
                     "(null)", "(null)"}),
              r.ui.lines);
    // Nothing was removable, so the log stays exactly as written and no progress step is reported.
    EXPECT_EQ(notes, content(nativeLogPath()));
    EXPECT_TRUE(r.ui.progress.empty());
}

TEST(InstallationCleanup, WithoutALogNothingHappens) {
    StepRun r;
    // Without a log the run still returns 0 and shows nothing.
    EXPECT_EQ(0, r.e.runInstallationCleanup(&r.ui));
    EXPECT_TRUE(r.ui.lines.empty());
    EXPECT_EQ(Texts{}, r.errors());
}

// As the administrator, a list that others may write could name anything
// on the system.
TEST(InstallationCleanup, ALogOthersMayWriteIsNotUsedByTheAdministrator) {
    // The rule applies only to an administrator's run, so other runs skip the test.
    if (!platform::isAdministrator())
        GTEST_SKIP() << "needs the administrator";
    StepRun r;
    makeFile("A/a.txt");
    writeCleanupLog("FILE\tC:\\A\\a.txt\n");
    // 0666 lets every user write the log.
    ASSERT_EQ(0, chmod(nativeLogPath().c_str(), 0666));
    // The run still returns 0 but acts on nothing in the log: the file stays, the log is unchanged
    // and one error is recorded.
    EXPECT_EQ(0, r.e.runInstallationCleanup(&r.ui));
    EXPECT_TRUE(exists("A/a.txt"));
    EXPECT_EQ("FILE\tC:\\A\\a.txt\n", content(nativeLogPath()));
    EXPECT_EQ(1u, r.errors().size());
}

TEST(CleanupDetails, ShowsOnlyWhatStillApplies) {
    StepRun r;
    testsupport::ScopedEnv set("ZELAN_DETAILS_SET", "1");
    testsupport::ScopedEnv unset("ZELAN_DETAILS_UNSET", nullptr);
    makeFile("A/here.txt");
    makeFile("B/x");
    // C:\A\gone.txt, C:\Gone and the unset variable no longer apply. C:\B is a folder listed as a
    // file, and it still shows because it exists.
    const std::string listed = "FILE\tC:\\A\\gone.txt\nFILE\tC:\\A\\here.txt\nFILE\tC:\\B\nDIR\tC:\\Gone\n"
                               "ENV\tZELAN_DETAILS_SET\nENV\tZELAN_DETAILS_UNSET\nsomething by hand\n";
    writeCleanupLog(listed);
    r.e.showCleanupDetails(&r.ui);
    // A type with nothing left gets no heading, so no folder section appears; each section ends in
    // an empty line.
    EXPECT_EQ((Texts{"Files:", "C:\\A\\here.txt", "C:\\B", "", "Environment variables:", "ZELAN_DETAILS_SET", "",
                     "Unknown items (manual cleanup required):", "something by hand", ""}),
              r.ui.lines);
    // Headings and the closing empty lines ask for a flush; the entries between them do not.
    EXPECT_EQ((std::vector<bool>{true, false, false, true, true, false, true, true, false, true}), r.ui.flushFlags);
    // Listing changes nothing.
    EXPECT_TRUE(exists("A/here.txt"));
    EXPECT_EQ(listed, content(nativeLogPath()));
}

TEST(CleanupDetails, AMissingLogIsReportedAndNoInterfaceShowsNothing) {
    StepRun r;
    r.e.showCleanupDetails(&r.ui);
    // A missing log gives one flushed error line and nothing else.
    EXPECT_EQ(Texts{"ERROR: Could not read cleanup log"}, r.ui.lines);
    EXPECT_EQ(std::vector<bool>{true}, r.ui.flushFlags);
    writeCleanupLog("something by hand\n");
    // With no interface, showing the details returns 0.
    EXPECT_EQ(0, r.e.showCleanupDetails(nullptr));
}

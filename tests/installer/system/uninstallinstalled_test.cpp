// Uninstalling an installed application from inside the installer, and the
// revert of a failed installation, where their paths or temporary files are
// not as usual.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "installer/system/errors.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/system/stepstest.h"

using namespace settingstest;

namespace {

const char* const description = R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Kept</Fullname></ProductDesc></Desc>
 <Installation><Uninstall><InstallLogFile>C:\Kept\install.log</InstallLogFile></Uninstall></Installation>
 <DefValues><Value Name="INSTALLDIR" DataType="value">C:\Kept</Value></DefValues>
 <Dialogs><Finish Special="Finish"/></Dialogs>
</ZelanGroupInstallation>)";

std::string drive(const std::string& rest) { return platform::driveFolder('c') + "/" + rest; }

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name(name) {
        if (const char* old = getenv(name))
            before = old, had = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { had ? setenv(name, before.c_str(), 1) : unsetenv(name); }

private:
    const char* name;
    std::string before;
    bool had = false;
};

struct UninstallingEngine : TestEngine {
    using Installer::revertInstallation;
    using Installer::uninstallInstalledApplication;
    using Installer::backupReplacedFiles;
    using Installer::filesPerBatch;
    // As the main installation leaves it once it has put its log in place.
    void logPlaced() { outcome.logPlaced(true); }
};

// A fresh system root with C:\ present.
struct Machine {
    Machine() { EXPECT_EQ(0, platform::makeFolder(platform::driveFolder('c').c_str())); }
    testsupport::TempRoot t;
    UninstallingEngine e;
    testsupport::RecordingUI ui;
};

}  // namespace

// An action log at a path longer than the engine's path buffers is still
// the one uninstalled: a path cut short would name another file. Its
// description puts it there, and itself where the log's first line says.
TEST(UninstallInstalled, AnActionLogAtALongPathIsTheOneUsed) {
    Machine r;
    ASSERT_EQ(0, platform::makeFolder(drive("Kept").c_str()));
    std::string folder = r.t.path();
    while (folder.size() < 1700) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    }
    std::string log = folder + "/install.log";
    std::string described = description;
    const std::string place = "<InstallLogFile>C:\\Kept\\install.log</InstallLogFile>";
    ASSERT_NE(std::string::npos, described.find(place));
    described.replace(described.find(place), place.size(),
                      "<InstallLogFile>" + log + "</InstallLogFile>"
                      "<UninstallXmlFile>C:\\Kept\\install.xml</UninstallXmlFile>");
    write(drive("Kept/install.xml"), described);
    write(log, "C:\\Kept\\install.xml\r\n\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kept\r\n");

    UninstallingEngine fresh;
    int result = -2;
    try {
        result = r.e.uninstallInstalledApplication(fresh, &r.ui, "Kept", log.c_str(), false);
    } catch (const InstallerError& error) {
        ADD_FAILURE() << error.getMessage();
    }
    EXPECT_EQ(0, result) << r.e.log.all;
}

// Without a temporary file for the log's copy nothing is replayed, and the
// installation's own log stays where it is.
TEST(RevertInstallation, WithoutATemporaryFileTheLogStays) {
    Machine r;
    ASSERT_TRUE(r.e.loadRecords(description));
    ASSERT_EQ(0, platform::makeFolder(drive("Kept").c_str()));
    std::string log = drive("Kept/install.log");
    write(log, "C:\\Kept\\install.xml\r\n\r\nNUMVARS\t0\r\n");
    ScopedEnv tmp("TMPDIR", r.t.file("gone"));
    r.e.logPlaced();
    EXPECT_EQ(1, r.e.revertInstallation(&r.ui));
    EXPECT_TRUE(r.e.log.has("ERROR: Unable to copy the installation log file for temporary use (C:\\Kept\\install.log)!")) << r.e.log.all;
    EXPECT_EQ("C:\\Kept\\install.xml\r\n\r\nNUMVARS\t0\r\n", content(log));
}

// A log at the installation's place that this run did not put there (the
// run stopped before it changed anything) belongs to an installation it
// did not make: the revert leaves it, and what it lists, alone.
TEST(RevertInstallation, ALogThisRunDidNotPlaceIsLeftAlone) {
    Machine r;
    ASSERT_TRUE(r.e.loadRecords(description));
    ASSERT_EQ(0, platform::makeFolder(drive("Kept").c_str()));
    write(drive("Kept/install.xml"), description);
    write(drive("Kept/file.txt"), "installed before\n");
    std::string log = drive("Kept/install.log");
    const std::string text = "C:\\Kept\\install.xml\r\n\r\nNUMVARS\t0\r\nFILE\tCREATE\tC:\\Kept\\file.txt\r\n";
    write(log, text);
    EXPECT_EQ(1, r.e.revertInstallation(&r.ui));
    EXPECT_EQ(text, content(log));
    EXPECT_EQ("installed before\n", content(drive("Kept/file.txt")));
}

namespace uninstallinstalled_test {

std::string wholeFile(const std::string& path) {
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &content)) << path;
    return content;
}

// The archive that adding each file by its path makes, as the backup of an
// earlier installation once made it.
std::string archiveByPaths(const std::string& archive, const std::vector<std::string>& paths) {
    BackupFile backup;
    EXPECT_EQ(0, backup.create(archive.c_str()));
    for (const std::string& path : paths) {
        OrvoUtils::ErrorRef error;
        backup.addFile(error, path.c_str(), int(path.size()) + 1, 0, false);
        EXPECT_FALSE(error.isError()) << path;
    }
    EXPECT_EQ(0, backup.close());
    return wholeFile(archive);
}

}  // namespace uninstallinstalled_test

// The backup of an earlier installation's files, taken in batches by the
// workers, folder by folder: the archive is the one that adding each file
// by its path makes, record for record, whatever the files' sizes (read
// whole, or as they are copied), a batch or several, a folder reached
// through a link of the administrator's, a backup file among them (passed
// over, copied aside); a file that is gone is nothing to back up (a killed
// uninstall of it removed it, say), nor is one whose place a folder took or
// whose folder a file took, and none is said anywhere; a link there that
// leads nowhere is named; the rest is kept.
TEST(UninstallInstalled, TheEarlierFilesBackupIsTheArchiveTheirPathsGive) {
    using namespace uninstallinstalled_test;
    struct Case {
        const char* what;
        size_t perBatch;
        bool missing;  // the log names a file that is gone
    } cases[] = {
        {"one batch", 4096, false},
        {"batches of two files", 2, false},
        {"a file gone", 3, true},
    };
    std::string big(300001, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Kept\\a.txt", "first file"},
        {"Kept\\empty.txt", ""},
        {"Kept\\docs\\big.bin", big},
        {"Kept\\docs\\b.txt", "second"},
        {"Kept\\linked\\c.txt", "through the administrator's link"},
        {"Kept\\old.bak", std::string(backupFileHeader, backupHeaderSize) + "\x01" + std::string(2, '\0')},
        {"Kept\\docs\\deep\\d.txt", "deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine r;
        for (const char* folder : {"Kept", "Kept/docs", "Kept/docs/deep", "Real"})
            ASSERT_EQ(0, platform::makeFolder(drive(folder).c_str()));
        ASSERT_EQ(0, symlink(drive("Real").c_str(), drive("Kept/linked").c_str()));
        std::string log = "C:\\Kept\\install.xml\r\n\r\n";
        std::vector<std::string> kept;
        for (const auto& file : files) {
            std::string native = file.first;
            for (char& ch : native)
                ch = ch == '\\' ? '/' : ch;
            write(drive(native), file.second);
            log += "FILE\tCREATE\tC:\\" + file.first + "\r\n";
            // A backup file is never archived in another.
            if (file.first != "Kept\\old.bak")
                kept.push_back("C:\\" + file.first);
        }
        if (c.missing) {
            log += "FILE\tCREATE\tC:\\Kept\\gone.txt\r\nFILE\tCREATE\tC:\\Kept\\nowhere.txt\r\n"
                   "FILE\tCREATE\tC:\\Kept\\docs\\deep\r\nFILE\tCREATE\tC:\\Kept\\a.txt\\under.txt\r\n";
            ASSERT_EQ(0, symlink(drive("Kept/gone.txt").c_str(), drive("Kept/nowhere.txt").c_str()));
        }
        const std::string logPath = r.t.file("log");
        write(logPath, log);

        UninstallingEngine e;
        e.filesPerBatch = c.perBatch;
        const std::string archive = r.t.file("files.bak");
        EXPECT_TRUE(e.backupReplacedFiles(&r.ui, archive.c_str(), r.t.file("folders").c_str(), logPath.c_str()));
        EXPECT_EQ(archiveByPaths(r.t.file("reference.bak"), kept), wholeFile(archive));
        std::vector<std::string> expected;
        for (const auto& file : files)
            expected.push_back("Back up C:\\" + file.first);
        if (c.missing)
            expected.push_back("FAILED to back up C:\\Kept\\nowhere.txt: File does not exist");
        expected.push_back("(null)");
        EXPECT_EQ(expected, r.ui.lines);
        // The backup file's copy aside goes with the run.
        e.finishRun();
    }
}

// What the backup of an earlier installation refuses, it still refuses:
// a link at a file's name, and a folder on the way that another user's
// link takes the place of; the backup then stops there, as before.
TEST(UninstallInstalled, TheEarlierFilesBackupRefusesTheLinksItRefused) {
    using namespace uninstallinstalled_test;
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs the administrator";
    struct Case {
        const char* what;
        const char* link;    // below C:\Kept
        const char* target;  // below C:
        uid_t owner;
        const char* named;   // the file the log names, below C:\Kept
        const char* failure;
    } cases[] = {
        {"a link at a file's name", "l.txt", "Admin/secret.txt", 0, "l.txt",
         "FAILED to back up C:\\Kept\\l.txt: [BackupFile::addFile] Cannot keep C:\\Kept\\l.txt: it is a link, not a "
         "file"},
        {"another user's link in a folder's place", "conf", "Admin", 65534, "conf\\secret.txt",
         "FAILED to back up C:\\Kept\\conf\\secret.txt: [BackupFile::addFile] Error opening file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine r;
        for (const char* folder : {"Kept", "Admin"})
            ASSERT_EQ(0, platform::makeFolder(drive(folder).c_str()));
        write(drive("Admin/secret.txt"), "the administrator's secret");
        write(drive("Kept/a.txt"), "first");
        write(drive("Kept/z.txt"), "after");
        const std::string link = drive(std::string("Kept/") + c.link);
        ASSERT_EQ(0, symlink(drive(c.target).c_str(), link.c_str()));
        ASSERT_EQ(0, lchown(link.c_str(), c.owner, c.owner));
        const std::string logPath = r.t.file("log");
        write(logPath, std::string("C:\\Kept\\install.xml\r\n\r\nFILE\tCREATE\tC:\\Kept\\a.txt\r\nFILE\tCREATE\tC:\\Kept\\") +
                           c.named + "\r\nFILE\tCREATE\tC:\\Kept\\z.txt\r\n");

        UninstallingEngine e;
        const std::string archive = r.t.file("files.bak");
        EXPECT_FALSE(e.backupReplacedFiles(&r.ui, archive.c_str(), r.t.file("folders").c_str(), logPath.c_str()));
        ASSERT_EQ(4u, r.ui.lines.size());
        EXPECT_EQ("Back up C:\\Kept\\a.txt", r.ui.lines[0]);
        // The reason of a refused link may follow.
        EXPECT_EQ(0u, r.ui.lines[1].find(c.failure)) << r.ui.lines[1];
        EXPECT_EQ("Error in backup: stopping proccess", r.ui.lines[2]);
        // Nothing of the secret in the backup.
        EXPECT_EQ(std::string::npos, wholeFile(archive).find("administrator's secret"));
    }
}

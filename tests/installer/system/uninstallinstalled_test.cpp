// Uninstalling an installed application from inside the installer, and the
// revert of a failed installation, where their paths or temporary files are
// not as usual.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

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
    // As the main installation leaves it once it has put its log in place.
    void logPlaced() { installationLogPlaced = true; }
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

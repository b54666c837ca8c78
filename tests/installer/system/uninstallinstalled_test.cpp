// Uninstalling an installed application from inside the installer, and the
// revert of a failed installation, where their paths or temporary files are
// not as usual.
#include <gtest/gtest.h>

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

struct UninstallingEngine : TestEngine {
    using Installer::revertInstallation;
    using Installer::uninstallInstalledApplication;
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
// the one uninstalled: a path cut short would name another file.
TEST(UninstallInstalled, AnActionLogAtALongPathIsTheOneUsed) {
    Machine r;
    ASSERT_EQ(0, platform::makeFolder(drive("Kept").c_str()));
    write(drive("Kept/install.xml"), description);
    std::string folder = r.t.path();
    while (folder.size() < 1700) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    }
    std::string log = folder + "/install.log";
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

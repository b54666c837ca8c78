// What every installation step shares: a change whose record cannot be
// written is taken back, so that nothing is left that an uninstall would
// not undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "tests/installer/system/stepstest.h"

using namespace settingstest;
using stepstest::StepRun;
namespace fw = platform::firewall;

// Writes to /dev/full fail for lack of space, so every record the steps write to the action log
// fails after the change itself is made.
TEST(InstallSteps, ChangesThatCannotBeRecordedAreTakenBack) {
    if (!platform::fileInfo("/dev/full").exists)
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    StepRun r;
    std::string drive = platform::driveFolder('c');
    ASSERT_EQ(0, platform::makeFolder((drive + "/App").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((drive + "/App/app.ini").c_str(), "[Main]\r\nx=1\r\n", 13));
    // The snapshot taken next holds a folder with an existing ini, a Path value and an empty
    // firewall state, all things the steps would change.
    setVariable("Path", "C:\\Windows");
    ASSERT_EQ(0, fw::writeState(fw::State()));
    auto before = rootState(r.t);

    ASSERT_EQ(0, r.log.openForAppend("/dev/full"));
    ASSERT_TRUE(r.e.loadDescription(
        "<ZelanGroupInstallation><Installation>"
        "<Environment><Append VarName='Path'>C:\\App</Append><Replace VarName='ZELAN_HOME'>C:\\App</Replace>"
        "</Environment>"
        "<IniFiles><Add FileName='C:\\App\\app.ini' Section='Main' Key='x'>2</Add>"
        "<Add FileName='C:\\App\\new.ini' Section='Main' Key='y'>3</Add></IniFiles>"
        "<Shortcuts><Add Type='File' Dest='C:\\Menu\\Zelan' Target='C:\\App\\app.exe'>App.lnk</Add></Shortcuts>"
        "<Shortcuts><Add Type='File' Dest='C:\\App' Target='C:\\App\\app.exe'>App.lnk</Add></Shortcuts>"
        "<Firewall><Port Port='8080'>Web</Port><Application Target='C:\\App\\app.exe'>App</Application></Firewall>"
        "</Installation></ZelanGroupInstallation>"));
    // The first three steps return 1 and the firewall step returns -1. In each case what was
    // changed is undone, so the state matches the snapshot and no environment change is left to
    // clean up.
    EXPECT_EQ(1, r.e.runEnvironmentStep(&r.log, &r.ui));
    EXPECT_EQ(1, r.e.runIniFilesStep(&r.log, &r.ui));
    EXPECT_EQ(1, r.e.runShortcutsStep(&r.log, &r.ui));
    EXPECT_EQ(-1, r.e.runFirewallStep(&r.log, &r.ui));
    expectSameState(before, rootState(r.t));
    EXPECT_TRUE(r.e.getCleanupList().list(CleanupLog::TypeEnv).Count() == 0);

    std::vector<std::string> errors = r.errors();
    // The seven errors come in step order: two for the variables, one for app.ini and one for each
    // shortcut element, ending with the firewall application's.
    ASSERT_EQ(7u, errors.size());
    EXPECT_EQ(0u, errors[6].find("FAILED to record the firewall exception for C:\\App\\app.exe ")) << errors[6];
    EXPECT_EQ("FAILED to record the change of Path in the action log, so it is taken back: "
              "The action log cannot be written: " + platform::errorMessage(platform::errNoSpace),
              errors[0]);
    // After the first failed write, the log reports that earlier failure instead of the disk's
    // error.
    EXPECT_EQ("FAILED to record the change of ZELAN_HOME in the action log, so it is taken back: "
              "The action log could not be written before",
              errors[1]);
    // A failure ends its element: new.ini is never made.
    EXPECT_EQ(0u, errors[2].find("FAILED to record the change of [Main]/x in C:\\App\\app.ini ")) << errors[2];
    // Each Shortcuts element fails on its own: the folder of the first and the shortcut of the
    // second.
    EXPECT_EQ(0u, errors[3].find("FAILED to record the folder C:\\Menu\\Zelan\\ ")) << errors[3];
    EXPECT_EQ(0u, errors[4].find("FAILED to record the shortcut C:\\App\\App.lnk ")) << errors[4];
    // Each error also reaches the engine's log, prefixed with ERROR.
    EXPECT_TRUE(r.e.log.has("ERROR: " + errors[0]));
}

// The Shortcuts and Firewall steps run from a description: the records they
// write, and their undo giving the system root back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "tests/installer/system/stepstest.h"

using namespace settingstest;
using stepstest::StepRun;
using Lines = std::vector<std::string>;
namespace fw = platform::firewall;

namespace {

const char* const product =
    "<Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>";
// UninstallCmd becomes the Uninstall shortcut's quoted target, and InstallLogFile becomes its
// -uninstall argument.
const char* const uninstall =
    "<Uninstall><InstallLogFile>C:\\App\\install.log</InstallLogFile>"
    "<UninstallCmd>C:\\App\\uninstall.exe</UninstallCmd></Uninstall>";

std::string description(const std::string& installation) {
    return std::string("<ZelanGroupInstallation>") + product + "<Installation>" + uninstall + installation +
           "</Installation></ZelanGroupInstallation>";
}

}  // namespace

TEST(ShortcutsStep, RecordsFoldersAndShortcutsAndTheirUndoGivesTheRootBack) {
    StepRun r;
    std::string drive = platform::driveFolder('c');
    ASSERT_EQ(0, platform::makeFolder((drive + "/App").c_str()));
    // A file where a folder of the shortcuts would have to be.
    ASSERT_EQ(0, platform::writeFileAtomic((drive + "/App/blocked").c_str(), "x", 1));
    // This is taken before the step, so after the undo every file, folder and registry value must
    // be as it is here; C:\Menu does not exist yet.
    auto before = rootState(r.t);

    r.e.setVariable("APPDIR", "C:\\App");
    r.e.setVariable("MENU", "C:\\Menu");
    // Tag names match in any case (add makes Site.url), but Type values do not (url is skipped). A
    // failing entry or one with a false Condition does not stop its element. The folder that
    // cannot be made under blocked does stop it, so PassedOver.lnk is never made while the third
    // element still runs.
    ASSERT_TRUE(r.e.loadDescription(description(
        "<Shortcuts>"
        "<Add Type='File' Dest='[MENU]/Zelan//Tools' Target='[APPDIR]/app.exe' Arguments='-x  [APPDIR]//a'"
        " StartPath=' [APPDIR] ' IconPath='[APPDIR]\\app.ico' Description='Runs it'"
        " Details='Other;elevateuser'>App.lnk</Add>"
        "<add Type='URL' Dest='[MENU]\\Zelan' Target='www.example.org/a//b'>Site.url</add>"
        "<Add Type='url' Dest='[MENU]' Target='x'>Skipped.url</Add>"
        "<Add Type='Uninstall' Dest='[MENU]\\Zelan'>Uninstall.lnk</Add>"
        "<Add Type='Symlink' Dest='[MENU]' Target='x'>Link</Add>"
        "<Add Type='File' Dest='[MENU]' Target='x'>Bad\tName.lnk</Add>"
        "<Add Type='File' Dest='[MENU]' Target='x' Condition='0'>Never.lnk</Add>"
        "</Shortcuts>"
        "<Shortcuts>"
        "<Add Type='File' Dest='[APPDIR]\\blocked\\sub' Target='x'>A.lnk</Add>"
        "<Add Type='File' Dest='[MENU]' Target='x'>PassedOver.lnk</Add>"
        "</Shortcuts>"
        "<Shortcuts><Add Type='File' Dest='[MENU]' Target='[APPDIR]\\app.exe'>Last.lnk</Add></Shortcuts>")));

    // The step returns 1 even though some entries fail.
    EXPECT_EQ(1, r.e.runShortcutsStep(&r.log, &r.ui));
    ASSERT_EQ(0, r.log.close());
    Lines records = r.records();
    // One DIR record, before the first shortcut, counts the three levels made for
    // C:\Menu\Zelan\Tools. Later shortcuts go into folders that then exist and add none. Slashes
    // in Dest, doubled or not, become single backslashes.
    EXPECT_EQ((Lines{"DIR\t3\tC:\\Menu\\Zelan\\Tools\\", "SHORTCUT\tCREATE\tC:\\Menu\\Zelan\\Tools\\App.lnk",
                     "SHORTCUT\tCREATE\tC:\\Menu\\Zelan\\Site.url", "SHORTCUT\tCREATE\tC:\\Menu\\Zelan\\Uninstall.lnk",
                     "SHORTCUT\tCREATE\tC:\\Menu\\Last.lnk"}),
              records);
    std::string menu = drive + "/Menu";
    // Only variables are replaced in Arguments, so the double blank and the // stay. StartPath
    // loses its blanks, and elevateuser in Details gives RunAsUser=1.
    EXPECT_EQ("[ShellLink]\nTarget=C:\\App\\app.exe\nArguments=-x  C:\\App//a\nWorkingDirectory=C:\\App\n"
              "Description=Runs it\nIconLocation=C:\\App\\app.ico\nIconIndex=0\nRunAsUser=1\n",
              content(menu + "/Zelan/Tools/App.lnk"));
    EXPECT_EQ("[InternetShortcut]\r\nURL=http://www.example.org/a//b\r\n", content(menu + "/Zelan/Site.url"));
    EXPECT_EQ("[ShellLink]\nTarget=\"C:\\App\\uninstall.exe\"\n"
              "Arguments=-uninstall=\"C:\\App\\install.log\" -uninstallApp=\"Zelan Demo\"\n"
              "Description=Zelan Group installer shortcut\nRunAsUser=1\n",
              content(menu + "/Zelan/Uninstall.lnk"));
    // Lines for Arguments, StartPath and IconPath appear only when the entry gives them.
    EXPECT_EQ("[ShellLink]\nTarget=C:\\App\\app.exe\nDescription=Zelan Group installer shortcut\n",
              content(menu + "/Last.lnk"));
    for (const char* gone : {"/Skipped.url", "/Link", "/Never.lnk", "/PassedOver.lnk"})
        EXPECT_EQ("<missing>", content(menu + gone)) << gone;
    EXPECT_TRUE(r.e.log.has("ERROR: Creating shortcut: \"C:\\Menu\\Link\" to \"x\" and args\"\""));
    // The folder that blocked keeps from being made is logged, not a shortcut error.
    EXPECT_TRUE(r.e.log.has("ERROR: Creating the folder of shortcuts \"C:\\App\\blocked\\sub\\\""));
    EXPECT_TRUE(r.e.log.has("WARNING: Skipping <Add> of <Shortcuts>: Type is not File, URL, Uninstall or Symlink"));
    // The Windows layer reports the shortcuts it refuses, a symbolic link
    // with why; a TAB in the name is shown, never printed.
    EXPECT_EQ((Lines{"FAILED to create  shortcut C:\\Menu\\Link: a Symlink shortcut is not supported",
                     "FAILED to create  shortcut C:\\Menu\\Bad\\tName.lnk"}),
              r.errors());
    // There are as many flushes as Shortcuts elements.
    EXPECT_EQ(3, r.ui.flushes);

    // The undo removes the four shortcuts, then Tools, Zelan and Menu.
    EXPECT_TRUE(stepstest::undoRecords(r.e, records));
    expectSameState(before, rootState(r.t));
}

TEST(FirewallStep, RecordsOnlyWhatItOpenedAndTheUndoGivesTheStoreBack) {
    StepRun r;
    fw::State state;
    // These rules exist before the snapshot: an exception for old.exe and TCP on port 443.
    state.applications.push_back({"C:\\Other\\old.exe", "Old", true});
    state.ports.push_back({443, fw::ProtocolTcp, "Secure TCP", true});
    ASSERT_EQ(0, fw::writeState(state));
    auto before = rootState(r.t);

    r.e.setVariable("APPDIR", "C:\\App");
    // Only the first element counts, also with a false Condition.
    ASSERT_TRUE(r.e.loadDescription(description(
        "<Firewall Condition='0'>"
        "<Port Port='8080' Protocol='TCP'>Web</Port>"
        "<Port Port='53'>DNS</Port>"
        "<Port Port='443' Protocol='TCP;UDP'>Secure</Port>"
        "<Port Port='9000' Protocol='tcp'>Lower</Port>"
        "<Application Target='[APPDIR]/bin//app.exe'>App</Application>"
        "<Application Target='C:\\Other\\old.exe'>Old</Application>"
        "<port Port='1'>tag in lower case</port>"
        "<Port Port='x1'>Bad</Port>"
        "<Port Port='7' Condition='0'>No</Port>"
        "<Port Port='8'/>"
        "</Firewall>"
        "<Firewall><Port Port='1234'>Second</Port></Firewall>")));

    // The step returns -1 because two ports failed, though the rest were added.
    EXPECT_EQ(-1, r.e.runFirewallStep(&r.log, &r.ui));
    ASSERT_EQ(0, r.log.close());
    Lines records = r.records();
    // Only what was not there is recorded: for 443 just UDP, and no APP record for old.exe, which
    // the UI still reports as added.
    EXPECT_EQ((Lines{"FIREWALL\tPORT\t8080\tTCP\tWeb", "FIREWALL\tPORT\t53\tTCP;UDP\tDNS",
                     "FIREWALL\tPORT\t443\tUDP\tSecure", "FIREWALL\tAPP\tC:\\App\\bin\\app.exe"}),
              records);
    EXPECT_EQ((Lines{"Firewall: Added port 8080", "Firewall: Added port 53", "Firewall: Added port 443",
                     "Firewall: FAILED to add port 9000", "Firewall: Added exception for application: C:\\App\\bin\\app.exe",
                     "Firewall: Added exception for application: C:\\Other\\old.exe", "Firewall: FAILED to add port x1"}),
              r.ui.texts());
    EXPECT_EQ((Lines{"Firewall: FAILED to add port 9000", "Firewall: FAILED to add port x1"}), r.errors());
    EXPECT_TRUE(r.e.log.has("WARNING: (Firewall): Unrecognized attribute token for protocol specification"));
    EXPECT_TRUE(r.e.log.has("ERROR: Adding firewall port: 9000 (Lower)"));
    fw::State now;
    ASSERT_EQ(0, fw::readState(&now));
    // The five are the old 443 TCP plus 8080 TCP, 53 TCP and UDP, and 443 UDP.
    EXPECT_EQ(5u, now.ports.size()) << fw::formatState(now);

    EXPECT_TRUE(stepstest::undoRecords(r.e, records));
    expectSameState(before, rootState(r.t));
}

TEST(FirewallStep, StoppedServiceIsReportedButIsNoFailure) {
    StepRun r;
    fw::State state;
    state.running = false;
    ASSERT_EQ(0, fw::writeState(state));
    auto before = rootState(r.t);
    ASSERT_TRUE(r.e.loadDescription(description(
        "<Firewall><Port Port='8080'>Web</Port><Application Target='C:\\a.exe'>A</Application></Firewall>")));
    // The step returns 0 though nothing is added: the stopped service is reported once per child
    // element, and nothing is recorded.
    EXPECT_EQ(0, r.e.runFirewallStep(&r.log, &r.ui));
    ASSERT_EQ(0, r.log.close());
    EXPECT_TRUE(r.records().empty());
    const std::string off = "Firewall: Service is NOT switched on and no exceptions can be added!";
    EXPECT_EQ((Lines{off, off}), r.ui.texts());
    EXPECT_EQ((Lines{off, off}), r.errors());
    expectSameState(before, rootState(r.t));

    // Without a firewall element there is nothing to do.
    StepRun none;
    ASSERT_TRUE(none.e.loadDescription(description("")));
    EXPECT_EQ(0, none.e.runFirewallStep(&none.log, &none.ui));
    EXPECT_TRUE(none.ui.lines.empty());
}

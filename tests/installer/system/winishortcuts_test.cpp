// Shortcut files created and removed through their undo entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "installer/system/actionlog.h"
#include "platform/files.h"
#include "tests/installer/engine/testengine.h"
#include "tests/installer/system/settingstest.h"

using namespace settingstest;
using testsupport::RecordingUI;
using testsupport::TempRoot;

TEST(WiniShortcuts, CreatedShortcutsAreRemovedByTheirEntries) {
    struct Case {
        int type;
        const char* name;
        const char* target;
        const char* arguments;
        int elevate;
        const char* text;
    };
    const Case cases[] = {
        {2, "App.lnk", "C:\\App\\app.exe", "-go", 1,
         "[ShellLink]\nTarget=C:\\App\\app.exe\nArguments=-go\nWorkingDirectory=C:\\App\nDescription=Runs it\n"
         "IconLocation=C:\\App\\app.ico\nIconIndex=0\nRunAsUser=1\n"},
        {2, "Plain.lnk", "C:\\App\\app.exe", nullptr, 2,
         "[ShellLink]\nTarget=C:\\App\\app.exe\nWorkingDirectory=C:\\App\nDescription=Runs it\n"
         "IconLocation=C:\\App\\app.ico\nIconIndex=0\n"},
        {3, "Site.url", "www.example.org", nullptr, 0, "[InternetShortcut]\r\nURL=http://www.example.org\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot t;
        std::string path = t.file(c.name);
        Engine e;
        RecordingUI ui;
        char undo[4096] = "";
        EXPECT_EQ(1, e.createShortcut(c.type, path.c_str(), c.target, "Runs it", c.arguments, "C:\\App",
                                      "C:\\App\\app.ico", undo, sizeof undo, c.elevate, &ui));
        EXPECT_EQ(c.text, content(path));
        EXPECT_EQ("CREATE\t" + path, undo);
        // The line has two spaces between "Create" and "shortcut". Every line below keeps them.
        EXPECT_EQ("Create  shortcut " + path, ui.takeLine());
        EXPECT_EQ(1, ui.eventRuns);
        EXPECT_EQ(1, e.removeShortcut(undo, &ui));
        EXPECT_EQ("<missing>", content(path));
        EXPECT_EQ("Remove  shortcut " + path, ui.takeLine());
        // Removed already: the undo fails and says why.
        EXPECT_EQ(0, e.removeShortcut(undo, &ui));
        EXPECT_EQ("FAILED to remove  shortcut " + path + ": No such file or directory", ui.takeLine());
    }
}

TEST(WiniShortcuts, RefusedShortcutsLeaveNoFileAndNoEntry) {
    TempRoot t;
    Engine e;
    struct Case {
        const char* why;
        int type;
        std::string path;
        const char* description;
        int undoSize;
        const char* reason;  // after the line that names the shortcut
    };
    // Type 1 is refused with a reason and leaves the undo buffer untouched. Every other refusal
    // empties the buffer, reports no reason, and writes no file. An 8-byte buffer cannot hold the
    // entry.
    const Case cases[] = {
        {"symbolic links are not supported", 1, t.file("a.lnk"), "d", 4096, ": a Symlink shortcut is not supported"},
        {"no path", 2, "", "d", 4096, ""},
        {"a line break in a text", 2, t.file("b.lnk"), "two\nlines", 4096, ""},
        {"a folder in the way", 2, t.path(), "d", 4096, ""},
        {"a folder that is missing", 2, t.file("no/such/c.lnk"), "d", 4096, ""},
        {"a TAB in the path", 2, t.file("d\t.lnk"), "d", 4096, ""},
        {"an entry that does not fit", 2, t.file("e.lnk"), "d", 8, ""},
        {"an uninstall shortcut of a product without an uninstall command", 4, t.file("f.lnk"), "d", 4096, ""},
        {"an unknown type", 7, t.file("g.lnk"), "d", 4096, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingUI ui;
        char undo[4096] = "untouched";
        EXPECT_EQ(0, e.createShortcut(c.type, c.path.c_str(), "C:\\a.exe", c.description, nullptr, nullptr, nullptr,
                                      undo, c.undoSize, 0, &ui));
        EXPECT_TRUE(c.type == 1 ? std::string(undo) == "untouched" : undo[0] == '\0') << undo;
        // visibleText shows the TAB in the path in a form that can be displayed.
        EXPECT_EQ("FAILED to create  shortcut " + visibleText(c.path) + c.reason, ui.takeLine());
    }
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(t.path().c_str(), &names));
    // Only the test root's own "root" entry may remain.
    for (const std::string& name : names)
        EXPECT_EQ("root", name) << "no shortcut file is left";
    // A null path returns 0, even with no undo buffer and no UI.
    EXPECT_EQ(0, e.createShortcut(2, nullptr, "x", "d", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr));
}

TEST(WiniShortcuts, RemovalTakesOnlyWhatTheEntryNames) {
    TempRoot t;
    std::string victim = t.file("victim.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    std::string lnk = t.file("App.lnk");
    ASSERT_EQ(0, symlink(victim.c_str(), lnk.c_str()));
    Engine e;
    RecordingUI ui;
    // The CREATE entry names a symlink. The link itself is removed, and the file it points to
    // keeps its content.
    EXPECT_EQ(1, e.removeShortcut(("CREATE\t" + lnk).c_str(), &ui));
    EXPECT_EQ("keep", content(victim)) << "a link is removed, never followed";
    EXPECT_FALSE(platform::fileInfo(lnk.c_str(), true).exists);
    ui.lines.clear();
    // Unlike ini undo, these entries, which name no shortcut, return 1 and report nothing.
    for (const char* entry : {"NONE", "create\tx", ""}) {
        EXPECT_EQ(1, e.removeShortcut(entry, &ui)) << entry;
    }
    EXPECT_TRUE(ui.lines.empty());
    // A folder named in the entry returns 0 and is left in place.
    EXPECT_EQ(0, e.removeShortcut(("CREATE\t" + t.path()).c_str(), &ui)) << "a folder is no shortcut";
    EXPECT_TRUE(platform::fileInfo(t.path().c_str()).isFolder);
}

TEST(WiniShortcuts, UninstallShortcutRunsTheProductsUninstallCommandElevated) {
    TempRoot t;
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(
        "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>"
        "<Installation><Uninstall><InstallLogFile>C:\\Demo\\install.log</InstallLogFile>"
        "<UninstallCmd>C:\\Demo\\uninstall.exe</UninstallCmd></Uninstall></Installation></ZelanGroupInstallation>"));
    std::string path = t.file("Uninstall Demo.lnk");
    char undo[4096] = "";
    // The target and start folder given are not used: the link always runs
    // the registered uninstall command.
    EXPECT_EQ(1, e.createShortcut(4, path.c_str(), "C:\\other.exe", "Removes it", nullptr, "C:\\Elsewhere", nullptr,
                                  undo, sizeof undo, 0, nullptr));
    EXPECT_EQ("[ShellLink]\nTarget=\"C:\\Demo\\uninstall.exe\"\n"
              "Arguments=-uninstall=\"C:\\Demo\\install.log\" -uninstallApp=\"Zelan Demo\"\n"
              "Description=Removes it\nRunAsUser=1\n",
              content(path));
    EXPECT_EQ("CREATE\t" + path, undo);

    // Without an uninstall command there is nothing to link to.
    TestEngine bare;
    ASSERT_TRUE(bare.loadDescription("<ZelanGroupInstallation/>"));
    // A description without an uninstall command makes createUninstallShortcut return false, write
    // no file, and log an error.
    EXPECT_FALSE(bare.createUninstallShortcut(t.file("none.lnk").c_str(), "d"));
    EXPECT_EQ("<missing>", content(t.file("none.lnk")));
    EXPECT_TRUE(bare.log.has("ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)"));
}

// Failed settings changes and undos go to the engine's error list with the
// line the user interface shows; successes and removals do not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "installer/system/fixedstringlist.h"
#include "platform/files.h"
#include "tests/installer/system/settingstest.h"

using namespace settingstest;
using testsupport::RecordingUI;
using testsupport::TempRoot;

namespace {

std::string entryText(const FixedStringList& list, int i) {
    char text[FixedStringList::EntrySize];
    int length = sizeof text;
    return list.get(i, text, &length) ? text : "<none>";
}

}  // namespace

TEST(SettingsErrorList, FailuresAreListedWithTheirLineOnlyWhenShown) {
    TempRoot t;
    std::string nul = t.file("nul.ini");
    // The length runs past the embedded NUL byte, so the bytes after it reach the file too.
    ASSERT_EQ(0, platform::writeFileAtomic(nul.c_str(), "[S]\nk=\0\n", 9));
    std::string gone = t.file("gone.ini");
    std::string link = t.file("no/such/App.lnk");
    // One undo buffer serves every case. Each call overwrites it, and its contents are not checked
    // here.
    char undo[4096];
    struct Case {
        const char* what;
        std::function<int(Engine&, InstallerUI*)> call;
        int ok;
        std::string line;
        bool listed;
    };
    // ok is the expected return, line is the text shown, and listed says whether that text also
    // lands in the error list. Note the undo of NOPE returns 1 while still showing "Not found in
    // NOPE", and the removal with an empty name fails without being listed.
    const Case cases[] = {
        {"a value that cannot be recorded",
         [&](Engine& e, InstallerUI* ui) { return e.updateEnvironmentVariable("V", "a\nb", 1, undo, 4096, ui, 0); }, 0,
         "FAILED to replace V", true},
        {"a change that succeeds",
         [&](Engine& e, InstallerUI* ui) { return e.updateEnvironmentVariable("W", "x", 1, undo, 4096, ui, 0); }, 1,
         "Create W", false},
        {"a removal that fails",
         [&](Engine& e, InstallerUI* ui) { return e.updateEnvironmentVariable("", "x", 4, undo, 4096, ui, 0); }, 0,
         "FAILED to remove ", false},
        {"an undo of a variable that is gone (nothing to erase)",
         [&](Engine& e, InstallerUI* ui) { return e.undoEnvironmentChange("ADD\tNOPE\t;x", ui); }, 1,
         "Not found in NOPE", false},
        {"an ini file that cannot be read",
         [&](Engine& e, InstallerUI* ui) {
             return e.updateIniFile(nul.c_str(), "S", "k", "v", 1, undo, 4096, ui, 0, nullptr);
         },
         0, "FAILED to create [S]/k in " + nul, true},
        {"an ini undo of a file that is gone",
         [&](Engine& e, InstallerUI* ui) { return e.undoIniChange(("REPLACE\t" + gone + "\tS\tk\tv").c_str(), ui); },
         0, "FAILED to restore [S]/k in " + gone, true},
        {"a shortcut whose folder is missing",
         [&](Engine& e, InstallerUI* ui) {
             return e.createShortcut(2, link.c_str(), "C:\\a.exe", "d", nullptr, nullptr, nullptr, undo, 4096, 0, ui);
         },
         0, "FAILED to create  shortcut " + link, true},
        {"a shortcut that is gone",
         [&](Engine& e, InstallerUI* ui) { return e.removeShortcut(("CREATE\t" + link).c_str(), ui); }, 0,
         "FAILED to remove  shortcut " + link + ": No such file or directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine shown;
        RecordingUI ui;
        EXPECT_EQ(c.ok, c.call(shown, &ui));
        EXPECT_EQ(c.line, ui.takeLine());
        // A fresh engine's list is empty, so the count shows whether this single call added an
        // entry.
        ASSERT_EQ(c.listed ? 1 : 0, shown.getErrorList()->count());
        if (c.listed) {
            // The listed entry is the same text the interface showed.
            EXPECT_EQ(c.line, entryText(*shown.getErrorList(), 0));
        }
        // Without a user interface nothing is shown, and nothing listed.
        Engine quiet;
        EXPECT_EQ(c.ok, c.call(quiet, nullptr));
        EXPECT_EQ(0, quiet.getErrorList()->count());
    }
}

// An error list handed over with setErrorList receives the entry, and it is still readable after
// the engine that wrote it is destroyed at the end of the inner block.
TEST(SettingsErrorList, AListSetFromOutsideIsUsedAndNotOwned) {
    TempRoot t;
    FixedStringList shared;
    {
        Engine e;
        e.setErrorList(&shared);
        RecordingUI ui;
        char undo[4096];
        EXPECT_EQ(0, e.updateEnvironmentVariable("V", "a\nb", 1, undo, 4096, &ui, 0));
    }
    ASSERT_EQ(1, shared.count());
    EXPECT_EQ("FAILED to replace V", entryText(shared, 0));
}

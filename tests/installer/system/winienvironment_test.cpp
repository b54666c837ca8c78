// System environment changes and their undo, against a test root's registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/settingchange.h"
#include "tests/installer/system/settingstest.h"

using namespace settingstest;
using testsupport::RecordingUI;
using testsupport::TempRoot;

namespace {

// Short names for the two registry text types, so the case tables below stay readable; EXPAND is
// the one whose `%NAME%` references expand.
const uint32_t SZ = reg::TypeString;
const uint32_t EXPAND = reg::TypeExpandString;

}  // namespace

// Kind 1 replaces the value, kind 2 appends it after a ';' and kind 3 puts it in front with a ';'.
// Each change must write an undo entry whose undo brings the registry export back byte for byte.
// Each successful change and each undo raises ui.eventRuns by one.
TEST(WiniEnvironment, EachChangeWritesItsEntryAndItsUndoRestoresTheRegistry) {
    struct Case {
        int kind;
        bool exists;
        const char* before;
        uint32_t type;
        const char* value;
        const char* after;  // type and data
        const char* entry;
        const char* line;
    };
    // The ADD entry holds the separator together with the added part, so the undo knows where it
    // stood. Appending to "a;b;" needs no new ';', so its entry is the bare "C:\v". A value padded
    // as ";;C:\v;" is trimmed, giving "a;C:\v". A missing variable gets a CREATE entry whatever
    // the kind.
    const Case cases[] = {
        // Replace keeps an expandable variable expandable, so that its
        // references still work after the undo.
        {1, true, "%SystemRoot%\\x", EXPAND, "C:\\new", "REG_EXPAND_SZ C:\\new", "REPLACED\tV\t{written}\t%SystemRoot%\\x", "Replace V"},
        {1, true, "", SZ, "C:\\new", "REG_SZ C:\\new", "REPLACED\tV\t{written}\t", "Replace V"},
        {1, false, "", SZ, "C:\\new", "REG_SZ C:\\new", "CREATE\tV", "Create V"},
        {2, true, "a;b", EXPAND, "C:\\v", "REG_EXPAND_SZ a;b;C:\\v", "ADD\tV\t;C:\\v", "Add to V"},
        {2, true, "a;b;", SZ, "C:\\v", "REG_SZ a;b;C:\\v", "ADD\tV\tC:\\v", "Add to V"},
        {2, true, "a;;b", SZ, "C:\\v", "REG_SZ a;;b;C:\\v", "ADD\tV\t;C:\\v", "Add to V"},
        {2, true, "", SZ, "C:\\v", "REG_SZ C:\\v", "ADD\tV\tC:\\v", "Add to V"},
        {2, true, "a", SZ, ";;C:\\v;", "REG_SZ a;C:\\v", "ADD\tV\t;C:\\v", "Add to V"},
        {2, false, "", SZ, "C:\\v", "REG_SZ C:\\v", "CREATE\tV", "Add to V"},
        {3, true, "a;b", EXPAND, "C:\\v", "REG_EXPAND_SZ C:\\v;a;b", "ADD\tV\tC:\\v;", "Add to V"},
        {3, true, ";a", SZ, "C:\\v", "REG_SZ C:\\v;;a", "ADD\tV\tC:\\v;", "Add to V"},
        {3, false, "", SZ, "C:\\v", "REG_SZ C:\\v", "CREATE\tV", "Add to V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.before + " + " + c.value);
        TempRoot t;
        if (c.exists)
            setVariable("V", c.before, c.type);
        std::string before = registryExport();
        Engine e;
        RecordingUI ui;
        Undo undo;
        // The last argument is the IsPath flag; 0 here. A result of 1 means success.
        EXPECT_EQ(1, e.updateEnvironmentVariable("V", c.value, c.kind, undo.text, sizeof undo.text, &ui, 0));
        EXPECT_EQ(c.after, variable("V"));
        EXPECT_EQ(withDigest(c.entry, c.value), undo.text);
        EXPECT_EQ(c.line, ui.takeLine());
        EXPECT_EQ(1, ui.eventRuns);

        EXPECT_EQ(1, e.undoEnvironmentChange(undo.text, &ui));
        EXPECT_EQ(before, registryExport());
        EXPECT_EQ(2, ui.eventRuns);
        // The first letter of the entry picks the undo's line: R gives Restore, C gives Remove,
        // and ADD gives Erase from.
        std::string undoLine = c.entry[0] == 'R' ? "Restore V" : c.entry[0] == 'C' ? "Remove V" : "Erase from V";
        EXPECT_EQ(undoLine, ui.takeLine());
    }
}

// An ADD undo takes out one whole element where it stands now. An entry with a leading ';' takes
// the last match, as in "C:\foo;C:\foobar;C:\foo" becoming "C:\foo;C:\foobar". An entry with a
// trailing ';' takes the first match.
TEST(WiniEnvironment, UndoRemovesTheAddedElementOnlyWhereverItStandsNow) {
    struct Case {
        const char* now;
        const char* entry;
        const char* after;
    };
    const Case cases[] = {
        // An appended part is the last whole element of that text, never a
        // piece of a longer folder name.
        {"C:\\foo;C:\\foobar;C:\\foo", "ADD\tV\t;C:\\foo", "C:\\foo;C:\\foobar"},
        {"C:\\foobar;C:\\foo;C:\\other", "ADD\tV\t;C:\\foo", "C:\\foobar;C:\\other"},
        {"C:\\foo;C:\\foo;x", "ADD\tV\tC:\\foo;", "C:\\foo;x"},
        {"x;C:\\foo;C:\\foo", "ADD\tV\tC:\\foo;", "x;C:\\foo"},
        // An entry holding the bare value (the older form) takes the whole
        // element and leaves its separator.
        {"C:\\foobar;C:\\foo", "ADD\tV\tC:\\foo", "C:\\foobar;"},
        // Gone already: nothing to erase, and that is no failure.
        {"C:\\foobar", "ADD\tV\t;C:\\foo", "C:\\foobar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        TempRoot t;
        setVariable("V", c.now, EXPAND);
        Engine e;
        // A null UI is accepted, and an element already gone still counts as success.
        EXPECT_EQ(1, e.undoEnvironmentChange(c.entry, nullptr));
        // The undo keeps the variable's expandable type.
        EXPECT_EQ(std::string("REG_EXPAND_SZ ") + c.after, variable("V"));
    }
}

TEST(WiniEnvironment, LongPathKeepsEveryByteThroughChangeAndUndo) {
    std::string path;
    // Elements are 30 bytes for one-digit numbers and 31 for two. Ninety-eight of them give 300 +
    // 88*31 = 3028 bytes, and pop_back drops the last ';' for 3027.
    for (int i = 0; path.size() < 3000; ++i)
        path += "C:\\Program Files\\Vendor " + std::to_string(i) + "\\bin;";
    path.pop_back();
    ASSERT_GE(path.size(), 3000u);
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        TempRoot t;
        setVariable("Path", path, EXPAND);
        std::string before = registryExport();
        Engine e;
        Undo undo;
        ASSERT_EQ(1, e.updateEnvironmentVariable("Path", "C:\\Zelan\\bin", kind, undo.text, sizeof undo.text, nullptr, 1));
        std::string now = variable("Path");
        // Only a replace records the old text in its entry. Append and prepend keep it inside the
        // new value instead.
        if (kind == 1)
            EXPECT_EQ("REPLACED\tPath\t" + textDigest("C:\\Zelan\\bin") + "\t" + path, undo.text);
        else
            EXPECT_NE(std::string::npos, now.find(path)) << "the old text must survive whole";
        ASSERT_EQ(1, e.undoEnvironmentChange(undo.text, nullptr));
        EXPECT_EQ(before, registryExport());
    }
}

// A folder already on the Path must be recognised however it is spelled. Both adding kinds then
// record "NONE", leave the value untouched and show no line. The check must also leave no file
// behind in the folder.
TEST(WiniEnvironment, PathAlreadyListedChangesNothingAndLeavesNoProbeFile) {
    TempRoot t;
    std::string folder = t.file("app");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    std::string alias = t.file("alias");
    ASSERT_EQ(0, symlink(folder.c_str(), alias.c_str()));
    Engine e;
    // Spelled in quotes, with other separators, through a link: the same folder.
    const char* listed[] = {"\"FOLDER\"", "FOLDER/", "ALIAS", "x;\"FOLDER\\\";y"};
    for (const char* form : listed) {
        std::string text = form;
        // FOLDER and ALIAS are swapped for the real folder and for the link to it. The last form
        // thus becomes x;"<folder>\";y.
        for (std::string name : {"FOLDER", "ALIAS"}) {
            size_t at = text.find(name);
            if (at != std::string::npos)
                text.replace(at, name.size(), name == "FOLDER" ? folder : alias);
        }
        SCOPED_TRACE(text);
        setVariable("Path", text, EXPAND);
        for (int kind : {2, 3}) {
            RecordingUI ui;
            Undo undo;
            // The value is passed in quotes, with IsPath set.
            EXPECT_EQ(1, e.updateEnvironmentVariable("Path", ("\"" + folder + "\"").c_str(), kind, undo.text,
                                                      sizeof undo.text, &ui, 1));
            EXPECT_STREQ("NONE", undo.text);
            EXPECT_EQ("REG_EXPAND_SZ " + text, variable("Path"));
            EXPECT_TRUE(ui.lines.empty());
        }
    }
    // An empty folder listing shows that deciding "same folder" left no file in it.
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(folder.c_str(), &names));
    EXPECT_TRUE(names.empty()) << names.size() << " files left in the folder";

    // Without the IsPath flag, or for another folder, the value is added.
    setVariable("Path", folder, SZ);
    Undo undo;
    // With IsPath 0 the texts are only compared as given, so the same folder is appended a second
    // time.
    EXPECT_EQ(1, e.updateEnvironmentVariable("Path", folder.c_str(), 2, undo.text, sizeof undo.text, nullptr, 0));
    EXPECT_EQ("REG_SZ " + folder + ";" + folder, variable("Path"));
    setVariable("Path", folder + "x", SZ);
    // folder + "x" only shares a prefix with the folder, so it is a different folder and is
    // appended.
    EXPECT_EQ(1, e.updateEnvironmentVariable("Path", folder.c_str(), 2, undo.text, sizeof undo.text, nullptr, 1));
    EXPECT_EQ("REG_SZ " + folder + "x;" + folder, variable("Path"));
}

// Each refusal must return 0, keep the registry export unchanged, show exactly one line starting
// "FAILED to " and write its reason to the log. The CRLF case carries what would read as a second
// entry line. The 12-byte buffer is too small for the entry.
TEST(WiniEnvironment, WhatCannotBeReadOrRecordedFailsAndChangesNothing) {
    struct Case {
        const char* why;
        const char* name;
        const char* value;
        int kind;
        int undoSize;
    };
    const Case cases[] = {
        {"a dword named like the variable", "Number", "x", 2, 4096},
        {"a text holding NUL", "Nul", "x", 1, 4096},
        {"a previous value holding a line break", "Lines", "x", 1, 4096},
        {"a name holding a TAB", "A\tB", "x", 1, 4096},
        {"an empty name", "", "x", 2, 4096},
        {"a value holding a line break", "Plain", "x\r\nENV\tCREATE\tPath", 1, 4096},
        {"a null value", "Plain", nullptr, 2, 4096},
        {"an entry that does not fit", "Plain", "x", 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempRoot t;
        reg::Key key = environmentKey();
        // Each TempRoot starts with an empty registry, so every case sets up the same awkward
        // variables again.
        ASSERT_EQ(0, reg::setDword(key, "Number", 7));
        setVariable("Nul", std::string("a\0b", 3));
        setVariable("Lines", "a\nb");
        setVariable("Plain", "plain text");
        std::string before = registryExport();
        Engine e;
        RecordingUI ui;
        Undo undo;
        EXPECT_EQ(0, e.updateEnvironmentVariable(c.name, c.value, c.kind, undo.text, c.undoSize, &ui, 0));
        EXPECT_EQ(before, registryExport());
        ASSERT_EQ(1u, ui.lines.size());
        EXPECT_EQ(0u, ui.lines[0].find("FAILED to ")) << ui.lines[0];
        EXPECT_FALSE(e.log.all.empty()) << "the reason goes to the log";
    }
    // A null name is refused before anything else.
    TempRoot t;
    Engine e;
    // Here the UI and the undo buffer are null too, so the refusal must come without touching
    // either.
    EXPECT_EQ(0, e.updateEnvironmentVariable(nullptr, "x", 1, nullptr, 0, nullptr, 0));
}

// The same Engine runs every case, so valuesLeftChanged gathers across all of them.
TEST(WiniEnvironment, UndoOfWhatCannotBeUndoneFailsWithItsLine) {
    TempRoot t;
    reg::Key key = environmentKey();
    ASSERT_EQ(0, reg::setDword(key, "Number", 7));
    Engine e;
    struct Case {
        const char* entry;
        int result;
        const char* line;  // null: no line
    };
    // NONE, a lowercase keyword and an empty entry each return 0 with no line.
    const Case cases[] = {
        // Nothing to take out: said so, and no failure.
        {"ADD\tMissing\t;C:\\x", 1, "Not found in Missing"},
        // A value the user made no text is the user's: nothing of the
        // product's is in it, and one written over stays, named at the end.
        {"ADD\tNumber\t;C:\\x", 1, "Not found in Number"},
        {"REPLACE\tNumber\tx", 1, nullptr},
        {"CREATE\tNever there", 1, "Remove Never there"},
        {"NONE", 0, nullptr},
        {"replace\tV\tx", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        RecordingUI ui;
        EXPECT_EQ(c.result, e.undoEnvironmentChange(c.entry, &ui));
        if (c.line)
            EXPECT_EQ(c.line, ui.takeLine());
        else
            EXPECT_TRUE(ui.lines.empty());
    }
    // Only the REPLACE over the dword is named, once.
    EXPECT_EQ(std::vector<std::string>{"the environment variable Number"}, e.valuesLeftChanged);
    // "REG_DWORD " is 10 characters and the value byte is the 11th, so the dword 7 must still be
    // there.
    EXPECT_EQ("REG_DWORD \x07", variable("Number").substr(0, 11));
}

// Kind 4 removes the variable and needs no value.
TEST(WiniEnvironment, RemoveAndOtherKinds) {
    TempRoot t;
    setVariable("Gone", "x");
    Engine e;
    RecordingUI ui;
    Undo undo;
    EXPECT_EQ(1, e.updateEnvironmentVariable("Gone", nullptr, 4, undo.text, sizeof undo.text, &ui, 0));
    EXPECT_EQ("absent", variable("Gone"));
    EXPECT_EQ("Removed Gone", ui.takeLine());
    // The buffer keeps its earlier text: a removal writes no undo entry.
    EXPECT_STREQ("untouched", undo.text) << "a removal has no undo entry";
    // Removing a variable that is already absent still succeeds and shows the same line.
    EXPECT_EQ(1, e.updateEnvironmentVariable("Gone", nullptr, 4, nullptr, 0, &ui, 0));
    EXPECT_EQ("Removed Gone", ui.takeLine());
    // Neither removal raises eventRuns.
    EXPECT_EQ(0, ui.eventRuns);

    // An unknown kind records "NONE", creates nothing and shows no line.
    EXPECT_EQ(1, e.updateEnvironmentVariable("Other", "x", 9, undo.text, sizeof undo.text, &ui, 0));
    EXPECT_STREQ("NONE", undo.text);
    EXPECT_EQ("absent", variable("Other"));
    EXPECT_TRUE(ui.lines.empty());
}

TEST(WiniEnvironment, BroadcastLeavesOneLinePerCall) {
    TempRoot t;
    Engine e;
    // Each call must add exactly one line to the setting-change log.
    EXPECT_EQ(1, e.broadcastEnvironmentChange());
    EXPECT_EQ(1, e.broadcastEnvironmentChange());
    std::string log;
    ASSERT_EQ(0, platform::readSettingChanges(&log));
    EXPECT_EQ("WM_SETTINGCHANGE Environment\nWM_SETTINGCHANGE Environment\n", log);
}

// Six processes add five distinct values each, all at once. Any lost update would leave fewer than
// the 31 elements: 30 values plus "start".
TEST(WiniEnvironment, ProcessesAppendingAtOnceLoseNothing) {
    TempRoot t;
    setVariable("Path", "start", EXPAND);
    const int processes = 6, each = 5;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Engine e;
            int ok = 0;
            for (int i = 0; i < each; ++i) {
                std::string value = "C:\\p" + std::to_string(p) + "\\" + std::to_string(i);
                // i % 2 alternates kinds 2, 3, 2, 3, 2, so appends and prepends race each other.
                ok += e.updateEnvironmentVariable("Path", value.c_str(), 2 + (i % 2), nullptr, 0, nullptr, 0);
            }
            // _exit leaves the child without running the parent's exit handlers or flushing the
            // stdio buffers it copied.
            _exit(ok == each ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string text = variable("Path").substr(std::string("REG_EXPAND_SZ ").size());
    std::set<std::string> elements;
    size_t from = 0;
    // The loop also collects empty elements, such as one after a trailing ';'. Such a stray
    // element would change the count and fail the check.
    while (from <= text.size()) {
        size_t end = text.find(';', from);
        elements.insert(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    EXPECT_EQ(size_t(processes * each + 1), elements.size()) << text;
}

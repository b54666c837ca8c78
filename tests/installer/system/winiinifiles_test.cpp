// Ini values set and undone line for line, on small files and on ini files
// of real software.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/system/actionlog.h"
#include "installer/system/valuesbefore.h"
#include "installer/system/windows/systemsettings.h"
#include "platform/files.h"
#include "tests/installer/system/settingstest.h"
#include "utils/inifile.h"

using namespace settingstest;
using testsupport::RecordingUI;
using testsupport::TempRoot;

TEST(WiniIniFiles, EachChangeWritesItsEntryAndItsUndoRestoresTheFile) {
    // The base file has CRLF endings, a leading comment, an empty value and a blank line before
    // [Other]. The cases then show where each kind of change lands.
    const std::string base = "; settings\r\n[Main]\r\nkey=old\r\nempty=\r\nlast=1\r\n\r\n[Other]\r\nx=1\r\n";
    struct Case {
        const char* why;
        bool exists;
        const char* section;
        const char* key;
        const char* beforeKey;
        const char* after;      // the file after the change
        const char* keyword;    // the entry's, with " VALUE" for the value field
        const char* line;
    };
    // Before the space, keyword is the entry type; after it comes the last field. For "replace",
    // "REPLACED old" becomes REPLACED, TAB, file, TAB, Main, TAB, key, TAB, digest of new, TAB,
    // old. For an empty old value, the entry ends in a TAB.
    const Case cases[] = {
        {"replace", true, "Main", "key", "", "; settings\r\n[Main]\r\nkey=new\r\nempty=\r\nlast=1\r\n\r\n[Other]\r\nx=1\r\n",
         "REPLACED old", "Replace [Main]/key in FILE"},
        {"replace an empty value", true, "Main", "empty", "",
         "; settings\r\n[Main]\r\nkey=old\r\nempty=new\r\nlast=1\r\n\r\n[Other]\r\nx=1\r\n", "REPLACED ",
         "Replace [Main]/empty in FILE"},
        {"section in other case", true, "MAIN", "key", "",
         "; settings\r\n[Main]\r\nkey=new\r\nempty=\r\nlast=1\r\n\r\n[Other]\r\nx=1\r\n", "REPLACED old",
         "Replace [MAIN]/key in FILE"},
        {"a key that is there keeps its line", true, "Main", "last", "key",
         "; settings\r\n[Main]\r\nkey=old\r\nempty=\r\nlast=new\r\n\r\n[Other]\r\nx=1\r\n", "REPLACED 1",
         "Replace [Main]/last in FILE"},
        {"create", true, "Main", "added", "",
         "; settings\r\n[Main]\r\nkey=old\r\nempty=\r\nlast=1\r\nadded=new\r\n\r\n[Other]\r\nx=1\r\n", "CREATE new",
         "Create [Main]/added in FILE"},
        {"create before a key", true, "Main", "added", "empty",
         "; settings\r\n[Main]\r\nkey=old\r\nadded=new\r\nempty=\r\nlast=1\r\n\r\n[Other]\r\nx=1\r\n", "CREATE new",
         "Create [Main]/added in FILE"},
        {"create a section", true, "New", "added", "",
         "; settings\r\n[Main]\r\nkey=old\r\nempty=\r\nlast=1\r\n\r\n[Other]\r\nx=1\r\n[New]\r\nadded=new\r\n",
         "CREATESECTION new", "Create [New]/added in FILE"},
        {"create the file", false, "New", "added", "", "[New]\nadded=new\n", "CREATEFILE new",
         "Create [New]/added in FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempRoot t;
        std::string file = t.file("app.ini");
        // When exists is false, the file is absent and its content reads as "<missing>". The undo
        // must then delete the file rather than empty it.
        if (c.exists)
            write(file, base);
        std::string before = content(file);
        Engine e;
        RecordingUI ui;
        Undo undo;
        // Kind 1 is the only kind that changes anything, as the test further down shows. The last
        // argument names the key a newly created key is put above. An existing key stays on its
        // own line whatever is named there.
        EXPECT_EQ(1, e.updateIniFile(file.c_str(), c.section, c.key, "new", 1, undo.text, sizeof undo.text, &ui, 0,
                                     c.beforeKey));
        EXPECT_EQ(c.after, content(file));
        std::string keyword = c.keyword;
        size_t blank = keyword.find(' ');
        // REPLACED holds what was written before what stood there.
        std::string entry = keyword.substr(0, blank) + "\t" + file + "\t" + c.section + "\t" + c.key + "\t" +
                            (keyword[0] == 'R' ? textDigest("new") + "\t" : "") + keyword.substr(blank + 1);
        // The section is recorded as passed: "MAIN" stays "MAIN" in the entry and the line, while
        // the file keeps [Main].
        EXPECT_EQ(entry, undo.text);
        std::string line = c.line;
        line.replace(line.find("FILE"), 4, file);
        EXPECT_EQ(line, ui.takeLine());
        // The UI's event hook ran once for the one change.
        EXPECT_EQ(1, ui.eventRuns);

        EXPECT_EQ(1, e.undoIniChange(undo.text, &ui));
        // Undo restores the exact bytes, CRLF endings and the blank line included. In the "create
        // the file" case this means the file is gone again.
        EXPECT_EQ(before, content(file));
        // Only the verb is swapped: "Replace [Main]/key in FILE" becomes "Restore …", and "Create
        // …" becomes "Remove …".
        line.replace(0, line.find(' '), keyword[0] == 'R' ? "Restore" : "Remove");
        EXPECT_EQ(line, ui.takeLine());
    }
}

TEST(WiniIniFiles, IniFilesOfRealSoftwareKeepEveryOtherLine) {
    const char* files[] = {
        "/usr/lib/python3.11/test/cfgparser.1", "/usr/lib/python3.11/test/cfgparser.2",
        "/usr/lib/python3.11/test/cfgparser.3", "/usr/share/samba/smb.conf",
        "/usr/lib/php/8.2/php.ini-development",
    };
    int tried = 0;
    for (const char* source : files) {
        std::string original;
        // Sources that cannot be read are skipped, and the test is skipped only if none was
        // usable.
        if (platform::readWholeFile(source, &original) != 0)
            continue;
        SCOPED_TRACE(source);
        TempRoot t;
        std::string file = t.file("copy.ini");
        write(file, original);
        std::vector<std::string> sectionNames;
        {
            std::vector<char> buffer(1 << 16);
            // With a null section, readIniString fills the buffer with section names as
            // NUL-terminated strings placed back to back. The loop steps by each name's length
            // plus one until n bytes are used.
            int n = OrvoUtils::readIniString(file.c_str(), nullptr, nullptr, nullptr, buffer.data(), int(buffer.size()));
            for (int at = 0; at < n; at += int(std::strlen(buffer.data() + at)) + 1)
                sectionNames.push_back(buffer.data() + at);
        }
        ASSERT_FALSE(sectionNames.empty());
        Engine e;
        for (const std::string& section : sectionNames) {
            OrvoUtils::IniSection s;
            ASSERT_EQ(1, OrvoUtils::readIniSection(file.c_str(), section.c_str(), &s));
            // Each section gets one key that is new, plus the first existing key whose name and
            // value are recordable and whose name does not start with a space.
            std::vector<std::string> keys = {"zelan_added_key"};
            for (const auto& k : s.keys)
                if (!k.first.empty() && recordable(k.first) && recordable(k.second) && k.first[0] != ' ') {
                    keys.push_back(k.first);
                    break;
                }
            for (const std::string& key : keys) {
                SCOPED_TRACE("[" + section + "] " + key);
                Undo undo;
                ASSERT_EQ(1, e.updateIniFile(file.c_str(), section.c_str(), key.c_str(), "C:\\Zelan", 1, undo.text,
                                             sizeof undo.text, nullptr, 0, nullptr));
                ++tried;
                // One line replaced or one added, every other line as it was.
                std::vector<std::string> was = lines(original), now = lines(content(file));
                size_t same = 0;
                while (same < was.size() && same < now.size() && was[same] == now[same])
                    ++same;
                size_t tailWas = was.size(), tailNow = now.size();
                while (tailWas > same && tailNow > same && was[tailWas - 1] == now[tailNow - 1])
                    --tailWas, --tailNow;
                EXPECT_EQ(key == "zelan_added_key" ? 0u : 1u, tailWas - same);
                EXPECT_EQ(1u, tailNow - same);
                // Undo must restore the original bytes before the next key, so every change starts
                // from the same file.
                ASSERT_EQ(1, e.undoIniChange(undo.text, nullptr));
                ASSERT_EQ(original, content(file));
            }
        }
        Undo undo;
        // A section absent from the file yields an entry that begins with CREATESECTION.
        ASSERT_EQ(1, e.updateIniFile(file.c_str(), "Zelan Section", "k", "v", 1, undo.text, sizeof undo.text, nullptr,
                                     0, nullptr));
        EXPECT_EQ(0u, std::string(undo.text).find("CREATESECTION\t"));
        ASSERT_EQ(1, e.undoIniChange(undo.text, nullptr));
        EXPECT_EQ(original, content(file));
    }
    if (tried == 0)
        GTEST_SKIP() << "none of the ini files of the Debian packages libpython3.11-testsuite, samba-common and "
                        "php8.2-common is installed";
}

TEST(WiniIniFiles, WhatCannotBeReadOrRecordedFailsAndChangesNothing) {
    TempRoot t;
    std::string file = t.file("app.ini");
    // The TAB in odd's value makes its old value unrecordable, which the "previous value holding a
    // TAB" case relies on.
    write(file, "[Main]\nkey=old\nodd=a\tb\n");
    std::string nul = t.file("nul.ini");
    // Only the first 10 bytes are written, ending with the NUL. The explicit length is needed
    // because a strlen-based write would stop before the NUL.
    ASSERT_EQ(0, platform::writeFileAtomic(nul.c_str(), "[Main]\nk=\0\n", 10));
    struct Case {
        const char* why;
        std::string file;
        const char* section;
        const char* key;
        const char* value;
        int undoSize;
        const char* linePrefix;
    };
    // Only the key whose value holds a TAB and the undo buffer too small for its entry report
    // "replace". Every other refusal reports "create".
    const Case cases[] = {
        {"a folder for a file", t.path(), "Main", "key", "v", 4096, "FAILED to create "},
        {"a file holding NUL", nul, "Main", "key", "v", 4096, "FAILED to create "},
        {"a value holding a line break", file, "Main", "key", "v\n[Evil]\nx=1", 4096, "FAILED to create "},
        {"a key holding a TAB", file, "Main", "k\tey", "v", 4096, "FAILED to create "},
        {"the nameless section", file, "", "key", "v", 4096, "FAILED to create "},
        {"a previous value holding a TAB", file, "Main", "odd", "v", 4096, "FAILED to replace "},
        {"an entry that does not fit", file, "Main", "key", "v", 20, "FAILED to replace "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string before = content(file), beforeNul = content(nul);
        Engine e;
        RecordingUI ui;
        Undo undo;
        // Every case must return 0 with nothing written. Both files are checked each time, since
        // either could have been the target.
        EXPECT_EQ(0, e.updateIniFile(c.file.c_str(), c.section, c.key, c.value, 1, undo.text, c.undoSize, &ui, 0, ""));
        EXPECT_EQ(before, content(file));
        EXPECT_EQ(beforeNul, content(nul));
        // A TAB in a name is shown, never printed.
        EXPECT_EQ(std::string(c.linePrefix) + "[" + c.section + "]/" + visibleText(c.key) + " in " + c.file,
                  ui.takeLine());
        // Each refusal also leaves a log message.
        EXPECT_FALSE(e.log.all.empty());
    }
    Engine e;
    // A null key is refused. A null undo buffer and a null UI are accepted.
    EXPECT_EQ(0, e.updateIniFile(file.c_str(), "Main", nullptr, "v", 1, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(1, e.updateIniFile(file.c_str(), "Main", "key", "v", 2, nullptr, 0, nullptr, 0, nullptr))
        << "only kind 1 does anything";
    EXPECT_EQ("[Main]\nkey=old\nodd=a\tb\n", content(file));
}

TEST(WiniIniFiles, FolderAlreadyListedInTheSectionChangesNothing) {
    TempRoot t;
    std::string folder = t.file("plugins");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    ASSERT_EQ(0, symlink(folder.c_str(), t.file("alias").c_str()));
    std::string file = t.file("app.ini");
    // The folder is listed once in quotes, and once through a symlink with surrounding spaces and
    // a trailing slash. The section is requested as "paths" against [Paths].
    for (std::string listed : {"\"" + folder + "\"", " " + t.file("alias") + "/ "}) {
        std::string text = "[Paths]\nother=/nowhere\npath1=" + listed + "\n";
        write(file, text);
        Engine e;
        RecordingUI ui;
        Undo undo;
        // With the argument after the UI set to 1, a value naming a folder already listed in the
        // section is not added. The entry is then NONE and no UI line is shown.
        EXPECT_EQ(1, e.updateIniFile(file.c_str(), "paths", "path2", folder.c_str(), 1, undo.text, sizeof undo.text,
                                     &ui, 1, nullptr));
        EXPECT_STREQ("NONE", undo.text);
        EXPECT_EQ(text, content(file));
        EXPECT_TRUE(ui.lines.empty());
    }
    std::vector<std::string> names;
    // The folder stays empty, so the check did not create anything inside it.
    ASSERT_EQ(0, platform::listFolder(folder.c_str(), &names));
    EXPECT_TRUE(names.empty());
}

TEST(WiniIniFiles, UndoOfWhatIsGoneOrUnknown) {
    TempRoot t;
    std::string gone = t.file("gone.ini");
    Engine e;
    RecordingUI ui;
    // A file that is gone is not made again, whatever the entry.
    EXPECT_EQ(0, e.undoIniChange(("REPLACE\t" + gone + "\tMain\tkey\told").c_str(), &ui));
    EXPECT_EQ("FAILED to restore [Main]/key in " + gone, ui.takeLine());
    // Undoing a creation in a file that no longer exists succeeds, because there is nothing left
    // to remove.
    EXPECT_EQ(1, e.undoIniChange(("CREATEFILE\t" + gone + "\tMain\tkey\tnew").c_str(), &ui));
    EXPECT_EQ("Remove [Main]/key in " + gone, ui.takeLine());
    EXPECT_EQ("<missing>", content(gone));
    // The section stays when something else was put into it meanwhile.
    std::string file = t.file("app.ini");
    write(file, "[Main]\nkey=new\nlater=1\n");
    // Only the key goes. [Main] stays because later=1 is still in it, even though the entry says
    // the file was created.
    EXPECT_EQ(1, e.undoIniChange(("CREATEFILE\t" + file + "\tMain\tkey\tnew").c_str(), &ui));
    EXPECT_EQ("[Main]\nlater=1\n", content(file));
    write(file, "[Main]\n; note\nkey=new\n");
    // The comment line also keeps the section header.
    EXPECT_EQ(1, e.undoIniChange(("CREATESECTION\t" + file + "\tMain\tkey\tnew").c_str(), &ui));
    EXPECT_EQ("[Main]\n; note\n", content(file));
    // A previous value that was empty, its TAB dropped on the way.
    write(file, "[Main]\nkey=new\n");
    // An entry with one field fewer restores the key with an empty value.
    EXPECT_EQ(1, e.undoIniChange(("REPLACE\t" + file + "\tMain\tkey").c_str(), &ui));
    EXPECT_EQ("[Main]\nkey=\n", content(file));
    ui.lines.clear();
    // NONE, an unknown lower-case type, an empty entry and a REPLACE without its fields all return
    // 0.
    for (const char* entry : {"NONE", "create\tx\ty\tz", "", "REPLACE\tonly-a-file"}) {
        EXPECT_EQ(0, e.undoIniChange(entry, &ui)) << entry;
    }
    EXPECT_EQ(1u, ui.lines.size()) << "only the malformed REPLACE reports";
}

// A file the user saved since as no text the editor rewrites (UTF-16: NUL
// bytes) is the user's: each undo leaves it as it is and succeeds, a value
// written over named at the end, one added said to be kept. A file that
// cannot be read at all is a failure that says why.
TEST(WiniIniFiles, UndoInAFileTheUserMadeUnreadableLeavesIt) {
    TempRoot t;
    const std::string file = t.file("app.ini");
    // The file is the two-byte prefix followed by each character with a NUL after it.
    std::string saved = "\xFF\xFE";
    for (char c : std::string("[Main]\nkey=new\n")) {
        saved += c;
        saved += '\0';
    }
    const std::string where = "[Main]/key in " + file;
    struct Case {
        std::string entry;
        const char* line;  // null: none, the value named at the end
    };
    // The two replace kinds show no line; each is recorded in valuesLeftChanged instead. The three
    // create kinds show a "Keep" line. Every case returns 1 and leaves the bytes as saved.
    const Case cases[] = {
        {"REPLACED\t" + file + "\tMain\tkey\t" + textDigest("new") + "\told", nullptr},
        {"REPLACE\t" + file + "\tMain\tkey\told", nullptr},
        {"CREATE\t" + file + "\tMain\tkey\tnew", "Keep "},
        {"CREATESECTION\t" + file + "\tMain\tkey\tnew", "Keep "},
        {"CREATEFILE\t" + file + "\tMain\tkey\tnew", "Keep "},
    };
    Engine e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        write(file, saved);
        RecordingUI ui;
        EXPECT_EQ(1, e.undoIniChange(c.entry.c_str(), &ui));
        if (c.line) {
            EXPECT_EQ(c.line + where + ": its file is no text that the ini editor can change", ui.takeLine());
        }
        EXPECT_TRUE(ui.lines.empty());
        EXPECT_EQ(saved, content(file));
    }
    // The engine is shared across cases, so the list holds one item per replace case, both with
    // the same text.
    EXPECT_EQ(std::vector<std::string>(2, "the ini value " + where), e.valuesLeftChanged);

    ASSERT_EQ(0, platform::removeFile(file.c_str()));
    // A folder at the path makes the read fail. That undo returns 0, and the line carries the
    // platform's message for errIsFolder.
    ASSERT_EQ(0, platform::makeFolder(file.c_str()));
    RecordingUI ui;
    EXPECT_EQ(0, e.undoIniChange(("REPLACED\t" + file + "\tMain\tkey\t" + textDigest("new") + "\told").c_str(), &ui));
    EXPECT_EQ("FAILED to restore " + where + ": the file cannot be read: " +
                  platform::errorMessage(platform::errIsFolder),
              ui.takeLine());
}

TEST(WiniIniFiles, WriteIniValueKindsAndBoundedRead) {
    TempRoot t;
    std::string file = t.file("app.ini");
    write(file, "[Main]\na=1\nb=2\n");
    Engine e;
    // Kind 1 put c at the end of the section, kind 2 put d directly above b, and kind 3 removed a.
    // Tracing a,b → a,b,c → a,d,b,c → d,b,c gives the text below.
    EXPECT_EQ(1, e.writeIniValue(file.c_str(), "Main", "c", "3", 1, "a"));
    EXPECT_EQ(1, e.writeIniValue(file.c_str(), "Main", "d", "4", 2, "b"));
    EXPECT_EQ(1, e.writeIniValue(file.c_str(), "Main", "a", nullptr, 3, nullptr));
    EXPECT_EQ("[Main]\nd=4\nb=2\nc=3\n", content(file));
    // Removing a whole section, kind 1 with a null value, and kind 4 are all refused with 0, and
    // the file stays as it was.
    EXPECT_EQ(0, e.writeIniValue(file.c_str(), "Main", nullptr, nullptr, 3, nullptr)) << "would remove the section";
    EXPECT_EQ(0, e.writeIniValue(file.c_str(), "Main", "b", nullptr, 1, nullptr)) << "would remove the key";
    EXPECT_EQ(0, e.writeIniValue(file.c_str(), "Main", "b", "x", 4, nullptr));
    EXPECT_EQ("[Main]\nd=4\nb=2\nc=3\n", content(file));

    char buffer[4];
    // The section name is matched regardless of case, and the buffer holds three characters plus
    // the terminator.
    EXPECT_TRUE(readIniValue(file.c_str(), "MAIN", "d", buffer, sizeof buffer));
    EXPECT_STREQ("4", buffer);
    write(file, "[Main]\nlong=1234\nempty=\n");
    // "1234" needs five bytes, so the read fails and empties the buffer rather than cutting the
    // value. An empty value and a missing key also read as false.
    EXPECT_FALSE(readIniValue(file.c_str(), "Main", "long", buffer, sizeof buffer)) << "never a cut value";
    EXPECT_STREQ("", buffer);
    EXPECT_FALSE(readIniValue(file.c_str(), "Main", "empty", buffer, sizeof buffer));
    EXPECT_FALSE(readIniValue(file.c_str(), "Main", "missing", buffer, sizeof buffer));
}

TEST(WiniIniFiles, ProcessesSettingValuesAtOnceLoseNothing) {
    TempRoot t;
    std::string file = t.file("shared.ini");
    write(file, "[Main]\nfirst=1\n");
    // Six processes each add five distinct keys at the same time. If fewer than 31 keys remain,
    // one process's write replaced another's.
    const int processes = 6, each = 5;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Engine e;
            int ok = 0;
            for (int i = 0; i < each; ++i) {
                std::string key = "k" + std::to_string(p) + "_" + std::to_string(i);
                ok += e.updateIniFile(file.c_str(), "Main", key.c_str(), "v", 1, nullptr, 0, nullptr, 0, nullptr);
            }
            // _exit ends the child without running the test framework's exit handlers or flushing
            // stdio buffers copied from the parent.
            _exit(ok == each ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    OrvoUtils::IniSection s;
    ASSERT_EQ(1, OrvoUtils::readIniSection(file.c_str(), "Main", &s));
    EXPECT_EQ(size_t(processes * each + 1), s.keys.size());
}

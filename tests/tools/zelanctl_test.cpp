// The state tool, run as a user runs it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/command.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;

namespace {

using testsupport::shellQuote;

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs zelanctl with the arguments; standard error goes to the test's log.
ToolRun zelanctl(const std::vector<std::string>& args) {
    std::string command = shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl");
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    testsupport::CommandOutput o = testsupport::runCommand(command, false);
    return ToolRun{o.status, o.text};
}

}  // namespace

// Names are matched without regard to case: the value is written as HKEY_LOCAL_MACHINE\Software\T
// "Ver" and read back as hkey_local_machine\software\t "VER". get prints the type and then the
// data, and a DWORD is shown as eight hex digits, so 0xff prints as 0x000000ff.
TEST(Zelanctl, ValueReadsBackUnderAnyCaseWithItsType) {
    TempRoot t;
    EXPECT_EQ(0, zelanctl({"reg", "set", "HKEY_LOCAL_MACHINE\\Software\\T", "Ver", "REG_DWORD", "0xff"}).exitCode);
    ToolRun got = zelanctl({"reg", "get", "hkey_local_machine\\software\\t", "VER"});
    EXPECT_EQ(0, got.exitCode);
    EXPECT_EQ("REG_DWORD 0x000000ff\n", got.out);

    // set holds everything after the key on the command line (value name, type, data...). name is
    // the spelling get asks for, and printed is the exact line get must return.
    struct Case {
        std::initializer_list<std::string> set;
        const char* name;
        const char* printed;
    };
    const Case cases[] = {
        {{"Text", "REG_SZ", "C:\\Program Files\\it's"}, "text", "REG_SZ \"C:\\\\Program Files\\\\it's\"\n"},
        {{"", "REG_SZ", "default"}, "", "REG_SZ \"default\"\n"},
        {{"Exp", "REG_EXPAND_SZ", "%SystemRoot%"}, "exp", "REG_EXPAND_SZ \"%SystemRoot%\"\n"},
        {{"Multi", "REG_MULTI_SZ", "a", "b c"}, "multi", "REG_MULTI_SZ \"a\" \"b c\"\n"},
        {{"Q", "REG_QWORD", "4294967296"}, "q", "REG_QWORD 0x0000000100000000\n"},
        {{"Bin", "REG_BINARY", "00ff10"}, "bin", "REG_BINARY hex:00,ff,10\n"},
    };
    for (const Case& c : cases) {
        // Every case writes into one key through the HKCU alias and reads it back through
        // HKEY_CURRENT_USER with a lower-case path. The hive alias and the case of the path must
        // therefore both resolve to the same key. REG_SZ output doubles backslashes, and the empty
        // name reads the default value. REG_QWORD 4294967296 (2^32) prints as sixteen hex digits,
        // 0x0000000100000000.
        std::vector<std::string> args = {"reg", "set", "HKCU\\Software\\Kinds"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        EXPECT_EQ(0, zelanctl(args).exitCode) << c.printed;
        ToolRun get = zelanctl({"reg", "get", "HKEY_CURRENT_USER\\software\\kinds", c.name});
        EXPECT_EQ(c.printed, get.out);
    }

    // Exit code 1 means the value or key was not found. Exit code 2 means the command line itself
    // is rejected. 0x100000000 is 2^32, one more than the largest DWORD 0xffffffff, so set refuses
    // it. An unknown hive or subcommand is refused the same way.
    EXPECT_EQ(1, zelanctl({"reg", "get", "HKLM\\Software\\T", "missing"}).exitCode);
    EXPECT_EQ(1, zelanctl({"reg", "get", "HKLM\\Software\\Nope", "Ver"}).exitCode);
    EXPECT_EQ(2, zelanctl({"reg", "set", "HKLM\\Software\\T", "Ver", "REG_DWORD", "0x100000000"}).exitCode);
    EXPECT_EQ(2, zelanctl({"reg", "set", "HKEY_NOWHERE\\T", "Ver", "REG_DWORD", "1"}).exitCode);
    EXPECT_EQ(2, zelanctl({"reg", "frobnicate"}).exitCode);
    // The delete names the value in lower case ("ver") and still removes "Ver", so the get that
    // follows exits 1.
    EXPECT_EQ(0, zelanctl({"reg", "delete", "HKLM\\Software\\T", "ver"}).exitCode);
    EXPECT_EQ(1, zelanctl({"reg", "get", "HKLM\\Software\\T", "Ver"}).exitCode);
}

// Creating P1 also creates its parent V. Deleting V while P1 exists must exit 1. The byte-for-byte
// export comparison shows that nothing was partly removed. Once P1 is gone, V deletes, and
// deleting it a second time exits 1 because the key is missing.
TEST(Zelanctl, KeyWithSubKeysIsNotDeleted) {
    TempRoot t;
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKLM\\Software\\V\\P1", "Ver", "REG_DWORD", "0xff"}).exitCode);
    std::string before = zelanctl({"reg", "export"}).out;
    EXPECT_EQ(1, zelanctl({"reg", "delete", "HKLM\\Software\\V"}).exitCode);
    EXPECT_EQ(before, zelanctl({"reg", "export"}).out);
    EXPECT_EQ(0, zelanctl({"reg", "delete", "HKLM\\Software\\V\\P1"}).exitCode);
    EXPECT_EQ(0, zelanctl({"reg", "delete", "HKLM\\Software\\V"}).exitCode);
    EXPECT_EQ(1, zelanctl({"reg", "delete", "HKLM\\Software\\V"}).exitCode);
}

// The round trip checks that export writes enough to rebuild the store exactly. The keys and
// values include a quote in a key name, a tab and a newline inside REG_MULTI_SZ strings, a 32-bit
// view value and a default value.
TEST(Zelanctl, ExportWipeImportExportIsIdentical) {
    TempRoot t;
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKLM\\Software\\Zelan Group\\App", "Path", "REG_SZ", "C:\\Program Files\\App"}).exitCode);
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKCU\\Software\\Q\"uote", "Lines", "REG_MULTI_SZ", "one\ttwo", "thr\nee"}).exitCode);
    // With -32, HKLM\Software\Old is stored under HKLM\Software\WOW6432Node\Old, as the full
    // export shows below. A later -32 get reads it back, and the decimal 32 prints as 0x00000020.
    ASSERT_EQ(0, zelanctl({"reg", "-32", "set", "HKLM\\Software\\Old", "Bits", "REG_DWORD", "32"}).exitCode);
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKCR\\.zel", "", "REG_SZ", "Zelan.File"}).exitCode);
    // Exporting a subtree writes a [key] header and a blank line for each key. That includes the
    // parent created only because App was set, which has no values of its own.
    ASSERT_EQ(0, zelanctl({"reg", "export", "HKLM\\Software\\Zelan Group", t.file("group.txt")}).exitCode);
    std::string group;
    ASSERT_EQ(0, platform::readWholeFile(t.file("group.txt").c_str(), &group));
    EXPECT_EQ("[HKEY_LOCAL_MACHINE\\Software\\Zelan Group]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan Group\\App]\n\"Path\"=REG_SZ \"C:\\\\Program Files\\\\App\"\n\n",
              group);
    ToolRun all = zelanctl({"reg", "export"});
    ASSERT_EQ(0, all.exitCode);
    EXPECT_NE(std::string::npos, all.out.find("[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Old]\n\"Bits\"=REG_DWORD 0x00000020\n"));
    EXPECT_EQ("REG_DWORD 0x00000020\n", zelanctl({"reg", "-32", "get", "HKLM\\Software\\Old", "bits"}).out);

    std::string saved = t.file("all.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(saved.c_str(), all.out.data(), all.out.size()));
    // The store lives in the registry folder under the temp root. After that folder is removed, an
    // export of HKCU prints nothing.
    std::string wipe = "rm -rf " + shellQuote(t.root() + "/registry");
    ASSERT_EQ(0, system(wipe.c_str()));
    EXPECT_EQ("", zelanctl({"reg", "export", "HKCU"}).out);

    // Importing the saved full export must recreate the exact same full export, seeded keys
    // included.
    ASSERT_EQ(0, zelanctl({"reg", "import", saved}).exitCode);
    EXPECT_EQ(all.out, zelanctl({"reg", "export"}).out);

    std::string broken = t.file("broken.txt");
    // The key line parses, but "zz" is not valid DWORD data. The import exits 1, and the unchanged
    // export shows that none of the file was applied, not even its new key.
    std::string text = "[HKCU\\Software\\New]\n\"x\"=REG_DWORD zz\n";
    ASSERT_EQ(0, platform::writeFileAtomic(broken.c_str(), text.data(), text.size()));
    EXPECT_EQ(1, zelanctl({"reg", "import", broken}).exitCode);
    EXPECT_EQ(all.out, zelanctl({"reg", "export"}).out);
}

// Each writer is a separate background tool process setting its own value V$i to $i, and `wait`
// joins them all. Only separate values are written, so any missing line means a write lost another
// writer's update.
TEST(Zelanctl, ConcurrentWritersLoseNothing) {
    TempRoot t;
    const int writers = testsupport::repetitions(100, 16);
    std::string tool = shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl");
    std::string script = "for i in $(seq 1 " + std::to_string(writers) + "); do " + tool +
                         " reg set 'HKLM\\Software\\Race' \"V$i\" REG_DWORD \"$i\" & done; wait";
    ASSERT_EQ(0, system(("sh -c " + shellQuote(script)).c_str()));
    ToolRun exported = zelanctl({"reg", "export", "HKLM\\Software\\Race"});
    ASSERT_EQ(0, exported.exitCode);
    size_t lines = 0;
    for (char c : exported.out)
        lines += c == '\n';
    // With 16 writers the export has 18 newlines: the [key] header, one line for each value and
    // the closing blank line.
    EXPECT_EQ(size_t(writers) + 2u, lines) << "header, a line for each value, blank line";
    for (int i = 1; i <= writers; ++i) {
        char line[64];
        // %08x matches the tool's eight-digit DWORD form, so writer 5 is looked for as
        // "V5"=REG_DWORD 0x00000005.
        snprintf(line, sizeof line, "\"V%d\"=REG_DWORD 0x%08x\n", i, i);
        EXPECT_NE(std::string::npos, exported.out.find(line)) << line;
    }
}

TEST(Zelanctl, EnvironmentListShowsTheSeededFolders) {
    TempRoot t;
    ToolRun list = zelanctl({"env", "list"});
    EXPECT_EQ(0, list.exitCode);
    // env list shows the seeded values as stored, so windir keeps %SystemRoot% unexpanded.
    for (const char* line : {"ProgramFiles=C:\\Program Files\n", "SystemDrive=C:\n", "windir=%SystemRoot%\n",
                             "ProgramData=C:\\ProgramData\n", "CommonProgramFiles=C:\\Program Files\\Common Files\n"})
        EXPECT_NE(std::string::npos, list.out.find(line)) << line;
    // A value set under the Session Manager\Environment key appears in the next env list, so the
    // list is read from the store on each run.
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                           "ZELAN_HOME", "REG_SZ", "C:\\Zelan"}).exitCode);
    EXPECT_NE(std::string::npos, zelanctl({"env", "list"}).out.find("ZELAN_HOME=C:\\Zelan\n"));
}

TEST(Zelanctl, FirewallListAndServiceSwitch) {
    TempRoot t;
    ToolRun list = zelanctl({"firewall", "list"});
    EXPECT_EQ(0, list.exitCode);
    // A fresh root lists exactly these two lines. The service switch is kept for the next run, and
    // "paused" is not an accepted state, so it exits 2.
    EXPECT_EQ("service=running\nenabled=1\n", list.out);
    EXPECT_EQ(0, zelanctl({"firewall", "service", "stopped"}).exitCode);
    EXPECT_EQ("service=stopped\nenabled=1\n", zelanctl({"firewall", "list"}).out);
    EXPECT_EQ(2, zelanctl({"firewall", "service", "paused"}).exitCode);
    // The PORT line carries "x" where the tool expects other data. list and a service switch then
    // both exit 1 instead of working around the damaged file.
    std::string damaged = "service=running\nPORT\tx\n";
    ASSERT_EQ(0, platform::writeFileAtomic((t.root() + "/firewall.txt").c_str(), damaged.data(), damaged.size()));
    EXPECT_EQ(1, zelanctl({"firewall", "list"}).exitCode);
    EXPECT_EQ(1, zelanctl({"firewall", "service", "running"}).exitCode);
}

namespace {

// Runs zelanctl and collects standard output and standard error apart.
struct FullRun {
    int exitCode = -1;
    std::string out, err;
};

// The command is quoted the same way as in zelanctl(). Standard error is redirected into
// stderr.txt under the temp root. Each call overwrites that file through `2>`, so err holds only
// this run's messages.
FullRun zelanctlWithErrors(const TempRoot& t, const std::vector<std::string>& args) {
    std::string command = shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl");
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    std::string errFile = t.file("stderr.txt");
    testsupport::CommandOutput o = testsupport::runCommand(command + " 2>" + shellQuote(errFile), false);
    FullRun run{o.status, o.text, ""};
    platform::readWholeFile(errFile.c_str(), &run.err);
    return run;
}

}  // namespace

// The help names the machine it works on and how each type's data is
// written.
TEST(Zelanctl, TheHelpNamesTheRootAndTheDataOfEachType) {
    TempRoot t;
    // Besides the type names, the help must mention the ZELAN_SYSTEM_ROOT variable and the
    // hex:00,ff,10 form. The table below then runs each documented form.
    ToolRun help = zelanctl({"-help"});
    ASSERT_EQ(0, help.exitCode);
    for (const char* part : {"ZELAN_SYSTEM_ROOT", "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD",
                             "REG_BINARY", "hex:00,ff,10"})
        EXPECT_NE(std::string::npos, help.out.find(part)) << part << "\n" << help.out;
    // The forms it gives work as it says.
    const struct {
        std::vector<std::string> set;
        const char* printed;
    } forms[] = {
        {{"REG_BINARY", "00ff10"}, "REG_BINARY hex:00,ff,10\n"},
        {{"REG_BINARY", "hex:00,ff,10"}, "REG_BINARY hex:00,ff,10\n"},
        {{"REG_BINARY"}, "REG_BINARY hex:\n"},
        {{"REG_MULTI_SZ", "one", "two"}, "REG_MULTI_SZ \"one\" \"two\"\n"},
        {{"REG_MULTI_SZ"}, "REG_MULTI_SZ\n"},
    };
    for (const auto& f : forms) {
        std::vector<std::string> args = {"reg", "set", "HKCU\\Software\\Forms", "V"};
        args.insert(args.end(), f.set.begin(), f.set.end());
        ASSERT_EQ(0, zelanctl(args).exitCode) << f.printed;
        EXPECT_EQ(f.printed, zelanctl({"reg", "get", "HKCU\\Software\\Forms", "V"}).out);
    }
}

// Usage mistakes exit 2 and content errors in an import file exit 1. In both cases stderr must
// contain the given message, and import messages lead with the line number in the file. Options
// such as -32 are accepted only between "reg" and the subcommand. Placed later, the tool rejects
// them with a hint, while -64 is not an option at all.
TEST(Zelanctl, UsageErrorsNameTheRealProblem) {
    TempRoot t;
    std::string bad = t.file("bad.txt");
    struct Case {
        std::vector<std::string> args;
        const char* importText;  // written to bad.txt first when not null
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{"-help"}, nullptr, 0, ""},
        {{"reg", "-help"}, nullptr, 0, ""},
        {{"reg", "set", "HKCU\\S", "V", "REG_STRING", "x"}, nullptr, 2, "unknown registry type REG_STRING"},
        {{"reg", "set", "HKCU\\S", "V"}, nullptr, 2, "set needs a key, a name and a type"},
        {{"-x", "reg"}, nullptr, 2, "unknown option -x"},
        {{"reg", "-64", "get", "HKCU\\S", "V"}, nullptr, 2, "unknown option -64"},
        {{"reg", "get", "-32", "HKCU\\S", "V"}, nullptr, 2, "unknown option -32 (options come before the command)"},
        {{"reg", "import", bad}, "\"x\"=REG_SZ \"y\"\n", 1, "line 1: a value before the first [key] line"},
        {{"reg", "import", bad}, "[HKCU\\A]\n\"x\"=REG_DWORD nope\n", 1, "line 2: data that does not fit REG_DWORD: nope"},
        {{"reg", "import", bad}, "[HKCU\\A]\n\"x\"=REG_TEXT \"y\"\n", 1, "line 2: unknown type REG_TEXT"},
        {{"reg", "import", bad}, "[HKCU\\A]\nx=REG_SZ \"y\"\n", 1, "line 2: the value name is neither @ nor a quoted text"},
        {{"reg", "import", bad}, "[HKCU\\A]\n\"x\"REG_SZ \"y\"\n", 1, "line 2: no '=' after the value name"},
        {{"reg", "import", bad}, "[HKEY_NOWHERE\\A]\n", 1, "line 1: no known hive"},
        {{"reg", "import", bad}, "[HKCU\\A\n", 1, "line 1: a key line without its closing ]"},
    };
    for (const Case& c : cases) {
        // bad.txt is rewritten before each import case. Cases with no import text leave it
        // untouched.
        if (c.importText) {
            ASSERT_EQ(0, platform::writeFileAtomic(bad.c_str(), c.importText, std::strlen(c.importText)));
        }
        FullRun run = zelanctlWithErrors(t, c.args);
        // The last argument identifies the case in a failure message, and the captured stderr is
        // shown with it.
        EXPECT_EQ(c.exitCode, run.exitCode) << c.args.back() << run.err;
        if (c.exitCode == 0) {
            // A position of 0 means the usage text starts the output. Both "-help" and "reg -help"
            // print it to stdout, with nothing on stderr.
            EXPECT_EQ(0u, run.out.find("usage: zelanctl reg [-32] set KEY NAME TYPE [DATA...]\n")) << run.out;
            EXPECT_EQ("", run.err);
        } else {
            EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
        }
    }
}

// A lone export argument that is a file path, not a key, writes the whole store to that file. The
// file must equal the stdout export and include the seeded SYSTEM\CurrentControlSet keys.
TEST(Zelanctl, ExportOfEverythingToAFile) {
    TempRoot t;
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKCU\\Software\\F", "V", "REG_DWORD", "1"}).exitCode);
    std::string file = t.file("everything.txt");
    ASSERT_EQ(0, zelanctl({"reg", "export", file}).exitCode);
    std::string written;
    ASSERT_EQ(0, platform::readWholeFile(file.c_str(), &written));
    EXPECT_EQ(zelanctl({"reg", "export"}).out, written);
    EXPECT_NE(std::string::npos, written.find("[HKEY_CURRENT_USER\\Software\\F]\n\"V\"=REG_DWORD 0x00000001\n"));
    EXPECT_NE(std::string::npos, written.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet"));
}

TEST(Zelanctl, DamageIsNamedAndNoPartialExportFileIsWritten) {
    TempRoot t;
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKCU\\Software\\D", "Good", "REG_DWORD", "1"}).exitCode);
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKCU\\Software\\D", "Bad", "REG_DWORD", "1"}).exitCode);
    // Each value sits in its own file at registry/HIVE/lower-cased key path/.values/lower-cased
    // name. Writing the 12 bytes "\"Bad\"=REG_DW" leaves a line cut off in the middle of its type.
    std::string damaged = t.root() + "/registry/HKEY_CURRENT_USER/software/d/.values/bad";
    ASSERT_EQ(0, platform::writeFileAtomic(damaged.c_str(), "\"Bad\"=REG_DW", 12));
    FullRun get = zelanctlWithErrors(t, {"reg", "get", "HKCU\\Software\\D", "bad"});
    EXPECT_EQ(1, get.exitCode);
    EXPECT_NE(std::string::npos, get.err.find(damaged)) << get.err;
    // An export to stdout still prints every value it can read but exits 1 and names the damaged
    // file. An export to a file exits 1 without creating the file at all.
    FullRun shown = zelanctlWithErrors(t, {"reg", "export", "HKCU\\Software\\D"});
    EXPECT_EQ(1, shown.exitCode);
    EXPECT_NE(std::string::npos, shown.out.find("\"Good\"=REG_DWORD 0x00000001\n")) << "what can be read is shown";
    EXPECT_NE(std::string::npos, shown.err.find(damaged)) << shown.err;
    std::string file = t.file("out.txt");
    EXPECT_EQ(1, zelanctl({"reg", "export", "HKCU", file}).exitCode);
    EXPECT_FALSE(platform::fileInfo(file.c_str()).exists);
}

// Where a key's folder belongs, a link, a file or a pipe is damage to every
// command: no backup is written without the key, no key is deleted with it.
TEST(Zelanctl, AKeyEntryThatIsNoFolderIsDamageEverywhere) {
    TempRoot t;
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKCU\\Software\\Group\\Other", "V", "REG_DWORD", "1"}).exitCode);
    std::string group = t.root() + "/registry/HKEY_CURRENT_USER/software/group";
    std::string entry = group + "/broken";
    std::string outside = t.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    struct Case {
        const char* what;
        std::function<int()> make;
    };
    // Each case makes the entry "broken" inside the group's folder and expects 0 from the call, as
    // symlink and mkfifo return on success. The link points to a real folder outside the store.
    const Case cases[] = {
        {"a link to a folder", [&] { return symlink(outside.c_str(), entry.c_str()); }},
        {"a file", [&] { return platform::writeFileAtomic(entry.c_str(), "x", 1); }},
        {"a pipe", [&] { return mkfifo(entry.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, c.make());
        // get on the key through that entry fails. A backup export fails, names the entry and
        // leaves no file. A full export fails yet still prints the sibling Other.
        EXPECT_EQ(1, zelanctl({"reg", "get", "HKCU\\Software\\Group\\Broken", "V"}).exitCode);
        std::string file = t.file("backup.txt");
        FullRun backup = zelanctlWithErrors(t, {"reg", "export", "HKCU\\Software\\Group", file});
        EXPECT_EQ(1, backup.exitCode);
        EXPECT_NE(std::string::npos, backup.err.find(entry)) << backup.err;
        EXPECT_FALSE(platform::fileInfo(file.c_str()).exists);
        FullRun all = zelanctlWithErrors(t, {"reg", "export"});
        EXPECT_EQ(1, all.exitCode);
        EXPECT_NE(std::string::npos, all.out.find("[HKEY_CURRENT_USER\\Software\\Group\\Other]\n")) << all.out;
        // Other can still be removed. After that, deleting Group must fail, name the entry and
        // leave it in place, so a delete never reaches through the link or removes the file or
        // pipe.
        ASSERT_EQ(0, zelanctl({"reg", "delete", "HKCU\\Software\\Group\\Other"}).exitCode);
        FullRun removal = zelanctlWithErrors(t, {"reg", "delete", "HKCU\\Software\\Group"});
        EXPECT_EQ(1, removal.exitCode);
        EXPECT_NE(std::string::npos, removal.err.find(entry)) << removal.err;
        EXPECT_TRUE(platform::fileInfo(entry.c_str(), true).exists);
        // Removing the entry and setting Other again gives each case the same starting tree.
        ASSERT_EQ(0, platform::removeFile(entry.c_str()));
        ASSERT_EQ(0, zelanctl({"reg", "set", "HKCU\\Software\\Group\\Other", "V", "REG_DWORD", "1"}).exitCode);
    }
}

// A value set into a key that does not exist yet comes with its key: killed
// at any step, the tool leaves the key with its value or no key at all.
TEST(Zelanctl, SetIntoAMissingKeyLandsWithItsValueOrNotAtAll) {
    TempRoot t;
    // Software is seeded before the snapshot, so the later set must create only New and Deeper. A
    // copy of the whole root restores that state before each kill.
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKLM\\Software\\Seeded", "V", "REG_DWORD", "1"}).exitCode);
    std::string pristine = t.file("pristine");
    ASSERT_EQ(0, system(("cp -a " + shellQuote(t.root()) + " " + shellQuote(pristine)).c_str()));
    std::string tool = shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl");
    std::string set = " reg set 'HKLM\\Software\\New\\Deeper' Ver REG_SZ 1.0";
    std::string trace = t.file("trace.txt");
    // The store's own steps are the points.
    tool = "ZELAN_FAULT_PLATFORM=1 " + tool;
    // A full run with ZELAN_FAULT_TRACE records one line for each step point the store passes. The
    // line count gives the number of points to kill at, and the run's export is the complete
    // result.
    ASSERT_EQ(0, testsupport::runCommand("ZELAN_FAULT_TRACE=" + shellQuote(trace) + " " + tool + set, true).status);
    std::string whole = zelanctl({"reg", "export", "HKLM\\Software\\New"}).out;
    ASSERT_NE(std::string::npos, whole.find("[HKEY_LOCAL_MACHINE\\Software\\New\\Deeper]\n\"Ver\"=REG_SZ \"1.0\"\n"));
    std::string points;
    ASSERT_EQ(0, platform::readWholeFile(trace.c_str(), &points));
    size_t count = 0;
    for (char c : points)
        count += c == '\n';
    ASSERT_GE(count, 1u);
    // For point k the root is restored and the set is killed at that step, so its exit status is
    // not checked. The export must then either fail empty (New does not exist) or equal the
    // complete result, never a key without Ver.
    for (size_t k = 1; k <= count; ++k) {
        SCOPED_TRACE("killed at point " + std::to_string(k));
        ASSERT_EQ(0, system(("rm -rf " + shellQuote(t.root()) + " && cp -a " + shellQuote(pristine) + " " +
                             shellQuote(t.root())).c_str()));
        testsupport::runCommand("ZELAN_FAULT_KILL_AT=" + std::to_string(k) + " " + tool + set, true);
        ToolRun now = zelanctl({"reg", "export", "HKLM\\Software\\New"});
        EXPECT_TRUE((now.exitCode == 1 && now.out.empty()) || now.out == whole) << now.out;
    }
}

TEST(Zelanctl, WritersLoseNothingWhileTheOldLockFileIsDeleted) {
    TempRoot t;
    std::string tool = shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl");
    std::string lock = shellQuote(t.root() + "/registry/.lock");
    ASSERT_EQ(0, zelanctl({"reg", "set", "HKLM\\Software\\Race", "Start", "REG_DWORD", "0"}).exitCode);
    const int rounds = testsupport::repetitions(25, 4);
    // A background loop deletes registry/.lock without pause. Meanwhile 16 subshells each run
    // `rounds` sets of distinct values and print "lost" for any set that fails. `wait $writers`
    // waits only for the writers, because the deleting loop never ends; it is then killed.
    std::string script = "(while :; do rm -f " + lock + "; done) & vandal=$!; writers=; " +
                         "for w in $(seq 1 16); do (for i in $(seq 1 " + std::to_string(rounds) + "); do " + tool +
                         " reg set 'HKLM\\Software\\Race' \"V$w-$i\" REG_DWORD \"$i\" || echo lost; done) & "
                         "writers=\"$writers $!\"; done; wait $writers; kill $vandal";
    testsupport::CommandOutput o = testsupport::runCommand("sh -c " + shellQuote(script), true);
    EXPECT_EQ(std::string::npos, o.text.find("lost")) << o.text;
    std::string exported = zelanctl({"reg", "export", "HKLM\\Software\\Race"}).out;
    size_t values = 0;
    // Each search restarts one character past the last match, so every "=REG_DWORD" is counted
    // once. The expected total is Start plus 16 × rounds; with 25 rounds that is 401.
    for (size_t at = exported.find("=REG_DWORD"); at != std::string::npos; at = exported.find("=REG_DWORD", at + 1))
        ++values;
    EXPECT_EQ(1u + 16u * size_t(rounds), values);
}

TEST(Zelanctl, WithoutTheVariableItNamesTheRootItUses) {
    TempRoot t;
    // The administrator's default root is the machine's own: the tool runs
    // as nobody, whose default lies below the folder given.
    std::string state = t.file("state");
    // The state folder is mode 777 so that uid 65534 can create zelan-system in it, and the temp
    // folder becomes 755 so that user can reach it. setpriv is used only when the test runs as
    // root.
    ASSERT_EQ(0, testsupport::runCommand("mkdir -m 777 " + shellQuote(state) + " && chmod 755 " + shellQuote(t.path()),
                                         true)
                     .status);
    std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string errFile = t.file("stderr.txt");
    // The unset variable and the empty variable must both fall back to
    // XDG_STATE_HOME/zelan-system. env list still works there, and stderr holds exactly one line
    // naming the root used.
    for (const char* setting : {"-u ZELAN_SYSTEM_ROOT", "ZELAN_SYSTEM_ROOT="}) {
        SCOPED_TRACE(setting);
        testsupport::CommandOutput o = testsupport::runCommand(
            "env " + std::string(setting) + " XDG_STATE_HOME=" + shellQuote(state) + " " + as +
                shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl") + " env list 2>" + shellQuote(errFile),
            false);
        EXPECT_EQ(0, o.status);
        EXPECT_NE(std::string::npos, o.text.find("SystemRoot=C:\\Windows\n")) << o.text;
        std::string err;
        platform::readWholeFile(errFile.c_str(), &err);
        EXPECT_EQ("zelanctl: ZELAN_SYSTEM_ROOT is not set: using the system root " + state + "/zelan-system\n", err);
    }
    // The fallback root is created as a folder by the runs above.
    EXPECT_TRUE(platform::fileInfo((state + "/zelan-system").c_str()).isFolder);
    // Named, the root is not mentioned.
    FullRun named = zelanctlWithErrors(t, {"env", "list"});
    EXPECT_EQ(0, named.exitCode);
    EXPECT_EQ("", named.err);
}

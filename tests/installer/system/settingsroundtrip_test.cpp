// Every settings change of an installation, then the undo of each recorded
// entry in log order: the system root is as it was, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/systemroot.h"
#include "tests/installer/system/settingstest.h"

using namespace settingstest;
using testsupport::TempRoot;
namespace fw = platform::firewall;

// Builds a system root with a long expandable Path, JAVA_HOME, drive folders, a php.ini and a
// firewall state, and snapshots it with rootState. It then makes environment, ini, shortcut and
// firewall changes through one Engine. As each change is made, its undo entry becomes a closure in
// undos, in the order of the action log; entries reading NONE add nothing. Every closure must
// return 1, and the root must then equal the snapshot. The second test gives random mixes of entry
// pieces to every undo routine and checks that each returns one of its usual results.
TEST(SettingsRoundTrip, UndoingEveryRecordedChangeGivesTheSameRoot) {
    TempRoot t;
    std::string longPath;
    // Entries are added until Path is at least 3000 characters long. Each entry holds
    // %SystemRoot%, and the value is stored with the expandable type.
    for (int i = 0; longPath.size() < 3000; ++i)
        longPath += "%SystemRoot%\\Tools " + std::to_string(i) + ";";
    setVariable("Path", longPath, reg::TypeExpandString);
    setVariable("JAVA_HOME", "C:\\Java");
    // The machine's drive came with its registry.
    std::string drive = platform::driveFolder('c');
    ASSERT_TRUE(platform::fileInfo(drive.c_str()).isFolder);
    ASSERT_EQ(0, platform::makeFolder((drive + "/App").c_str()));
    ASSERT_EQ(0, platform::makeFolder((drive + "/App/bin").c_str()));
    ASSERT_EQ(0, platform::makeFolder((drive + "/Menu").c_str()));
    // content gives <missing> for an absent file. In that case a short CRLF ini with a PHP and a
    // Date section is written instead.
    std::string php = content("/usr/lib/php/8.2/php.ini-development");
    if (php == "<missing>")
        php = "[PHP]\r\nengine = On\r\nmemory_limit = 128M\r\n\r\n[Date]\r\n;date.timezone =\r\n";
    ASSERT_EQ(0, platform::writeFileAtomic((drive + "/App/php.ini").c_str(), php.data(), php.size()));
    fw::State firewall;
    firewall.applications.push_back({"C:\\Other\\old.exe", "Old", true});
    firewall.ports.push_back({443, fw::ProtocolTcp, "Secure", true});
    ASSERT_EQ(0, fw::writeState(firewall));
    std::map<std::string, std::string> before = rootState(t);

    Engine e;
    std::vector<std::function<int()>> undos;  // the action log, in order
    // Turns an undo entry into a closure that calls the matching undo routine with no user
    // interface. The text is captured by value because undo is overwritten by the next change.
    auto record = [&](const char* kind, const char* entry) {
        std::string text = entry;
        if (text == "NONE")
            return;
        if (std::strcmp(kind, "ENV") == 0)
            undos.push_back([&e, text] { return e.undoEnvironmentChange(text.c_str(), nullptr); });
        else if (std::strcmp(kind, "INI") == 0)
            undos.push_back([&e, text] { return e.undoIniChange(text.c_str(), nullptr); });
        else
            undos.push_back([&e, text] { return e.removeShortcut(text.c_str(), nullptr); });
    };
    char undo[4096];
    struct EnvChange {
        const char* name;
        const char* value;
        int kind;
        int isPath;
    };
    // kind and isPath go straight to updateEnvironmentVariable. The last Path value differs from
    // the first only in case, slash direction and a trailing slash.
    const EnvChange env[] = {
        {"Path", "C:\\App\\bin", 2, 1}, {"Path", "C:\\App\\first", 3, 0}, {"JAVA_HOME", "C:\\App\\jre", 1, 0},
        {"ZELAN_HOME", "C:\\App", 1, 0}, {"ZELAN_PLUGINS", "C:\\App\\plugins", 2, 0},
        {"Path", "c:/App/bin/", 2, 1},  // listed already: nothing to record
    };
    for (const EnvChange& c : env) {
        ASSERT_EQ(1, e.updateEnvironmentVariable(c.name, c.value, c.kind, undo, sizeof undo, nullptr, c.isPath))
            << c.name;
        record("ENV", undo);
    }
    struct IniChange {
        const char* file;
        const char* section;
        const char* key;
        const char* value;
        const char* before;
    };
    // before names the key the new one is placed ahead of. Key names such as "engine " keep their
    // trailing space.
    const IniChange ini[] = {
        {"C:\\App\\php.ini", "PHP", "engine ", "Off", nullptr},
        {"C:\\App\\php.ini", "PHP", "extension_dir", "C:\\App\\ext", "engine "},
        {"C:\\App\\php.ini", "Zelan", "home", "C:\\App", nullptr},
        {"C:\\App\\new.ini", "Main", "home", "C:\\App", nullptr},
    };
    for (const IniChange& c : ini) {
        ASSERT_EQ(1, e.updateIniFile(c.file, c.section, c.key, c.value, 1, undo, sizeof undo, nullptr, 0, c.before))
            << c.section << " " << c.key;
        record("INI", undo);
    }
    ASSERT_EQ(1, e.createShortcut(2, "C:\\Menu\\App.lnk", "C:\\App\\app.exe", "App", "-x", "C:\\App", nullptr, undo,
                                  sizeof undo, 1, nullptr));
    record("SHORTCUT", undo);
    ASSERT_EQ(1, e.createShortcut(3, "C:\\Menu\\Site.url", "www.example.org", nullptr, nullptr, nullptr, nullptr, undo,
                                  sizeof undo, 0, nullptr));
    record("SHORTCUT", undo);

    // old.exe is already in the firewall state written above, so added may stay 0. Only a program
    // reported as added gets a removal closure.
    for (const char* program : {"C:\\App\\app.exe", "C:\\Other\\old.exe"}) {
        int added = 0;
        ASSERT_EQ(0, e.addFirewallApplication(program, "App", &added));
        std::string path = program;
        if (added)
            undos.push_back([&e, path] { return e.removeFirewallApplication(path.c_str()) == 0; });
    }
    // opened uses the values decoded below (1 TCP, 2 UDP, 3 both). The 443 rule asks for 3, while
    // the starting state already opens 443 over TCP.
    FirewallPortRule ports[2];
    ports[0].port = 443;
    ports[0].protocol = 3;
    std::strcpy(ports[0].name, "Secure");
    ports[1].port = 8080;
    ports[1].protocol = 1;
    std::strcpy(ports[1].name, "Web");
    for (const FirewallPortRule& r : ports) {
        int opened = 0;
        ASSERT_EQ(0, e.addFirewallPort(r, &opened));
        // The undo entry is the port, the protocols and the name, separated by tabs. An opened
        // value of 0 records nothing.
        std::string protocols = opened == 3 ? "TCP;UDP" : opened == 1 ? "TCP" : opened == 2 ? "UDP" : "";
        if (!protocols.empty()) {
            std::string entry = std::to_string(r.port) + "\t" + protocols + "\t" + r.name;
            undos.push_back([&e, entry] { return e.removeFirewallPort(entry.c_str()) == 0; });
        }
    }
    // The root must differ before undoing, or the final comparison would prove nothing.
    EXPECT_EQ(14u, undos.size());
    EXPECT_NE(before, rootState(t));

    // The firewall closures compare their result with 0, so every closure reports success as 1.
    for (size_t i = 0; i < undos.size(); ++i)
        EXPECT_EQ(1, undos[i]()) << "undo " << i;
    expectSameState(before, rootState(t));
}

// Random entries of keywords, tabs, separators, real names and paths go to all four undo routines.
// Each must return one of its usual values and must not crash.
TEST(SettingsRoundTrip, DamagedUndoEntriesNeverCrash) {
    TempRoot t;
    std::string file = t.file("f.ini");
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), "[Main]\nk=1\n", 11));
    setVariable("V", "a;b");
    // Pieces of entries; every path among them, relative ones too, lies in
    // the test's folder.
    std::string home = platform::currentFolder();
    // The working folder is changed to the test folder and is set back to home after the rounds.
    ASSERT_EQ(0, platform::changeFolder(t.path().c_str()));
    const std::string pieces[] = {"REPLACE", "CREATE", "ADD", "CREATESECTION", "CREATEFILE", "NONE", "\t", "\t\t",
                                  ";", "V", file, t.file("s.lnk"), "Main", "k", "1", "8080", "TCP", "UDP", "TCP;UDP",
                                  ""};
    const size_t count = sizeof pieces / sizeof pieces[0];
    uint32_t seed = 12345;
    // A linear congruential step with a fixed seed, so every run builds the same 400 entries. The
    // low 8 bits, which repeat with short periods, are shifted away.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    Engine e;
    testsupport::RecordingUI ui;
    for (int round = 0; round < 400; ++round) {
        std::string entry;
        // Each entry joins 0 to 6 pieces, so the empty entry is tried too.
        for (uint32_t n = next() % 7; n > 0; --n)
            entry += pieces[next() % count];
        int env = e.undoEnvironmentChange(entry.c_str(), &ui);
        int ini = e.undoIniChange(entry.c_str(), &ui);
        int link = e.removeShortcut(entry.c_str(), &ui);
        int port = e.removeFirewallPort(entry.c_str());
        EXPECT_TRUE(env == 0 || env == 1) << entry;
        EXPECT_TRUE(ini == 0 || ini == 1) << entry;
        EXPECT_TRUE(link == 0 || link == 1) << entry;
        // removeFirewallPort is expected to return 0, 2 or 3, while the other three routines
        // return 0 or 1.
        EXPECT_TRUE(port == 0 || port == 2 || port == 3) << entry;
    }
    EXPECT_EQ(0, platform::changeFolder(home.c_str()));
}

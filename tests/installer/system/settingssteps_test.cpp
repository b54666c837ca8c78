// The Environment and IniFiles steps run from a description: the records
// they write, and their undo giving the system root back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/settingchange.h"
#include "tests/installer/system/stepstest.h"
#include "utils/inifile.h"

using namespace settingstest;
using stepstest::StepRun;
using Lines = std::vector<std::string>;

namespace {

// Runs the Environment and IniFiles steps from a loaded description, using a StepRun's engine, log
// and recording interface. The tests then check the records written to the log, the resulting
// variables or files, the cleanup entries, the interface lines and flushes, the broadcasts and the
// listed errors. installation wraps elements in an Installation section. broadcasts counts
// Environment in the platform's setting-change log. cleanupEntries copies one cleanup type as
// strings. Where records are checked, replaying them with undoRecords must give back the rootState
// taken before the run.
std::string installation(const std::string& body) {
    return "<ZelanGroupInstallation><Installation>" + body + "</Installation></ZelanGroupInstallation>";
}

// Counts every occurrence of Environment, searching again from one past each match. A log without
// the word gives 0.
int broadcasts() {
    std::string log;
    platform::readSettingChanges(&log);
    int n = 0;
    for (size_t at = log.find("Environment"); at != std::string::npos; at = log.find("Environment", at + 1))
        ++n;
    return n;
}

// Copies one type's cleanup list into strings, so whole lists can be compared with EXPECT_EQ.
Lines cleanupEntries(Installer& e, int type) {
    Lines out;
    const PArray<OrvoUtils::CharString>& list = e.getCleanupList().list(type);
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i].c_str());
    return out;
}

}  // namespace

TEST(EnvironmentStep, RecordsEachChangeAndItsUndoGivesTheRootBack) {
    StepRun r;
    std::string longPath;
    for (int i = 0; longPath.size() < 3000; ++i)
        longPath += "%SystemRoot%\\Tools " + std::to_string(i) + ";";
    // Path already ends with C:\Tools, so the third child, which appends C:/Tools/, changes
    // nothing and records ENV NONE.
    longPath += "C:\\Tools";
    setVariable("Path", longPath, reg::TypeExpandString);
    setVariable("JAVA_HOME", "C:\\Java");
    ASSERT_EQ(0, platform::makeFolder((platform::driveFolder('c') + "/Tools").c_str()));
    auto before = rootState(r.t);

    r.e.setVariable("APPDIR", "C:\\App");
    // insert is matched regardless of case, and [APPDIR]\\first is recorded with a single
    // backslash. The Environment nested in Group runs. The element with Condition='0' and the
    // child with Condition='0' are skipped.
    ASSERT_TRUE(r.e.loadDescription(installation(
        "<Environment>"
        "<Append VarName='Path' IsPath='1'>[APPDIR]\\bin</Append>"
        "<insert VarName='Path'>[APPDIR]\\\\first</insert>"
        "<Append VarName='Path' IsPath='0'>C:/Tools/</Append>"
        "<Replace VarName='JAVA_HOME' Log='Uninstall;Cleanup'>[APPDIR]\\jre</Replace>"
        "<Replace VarName='ZELAN_HOME' Log='uninstall;cleanup'>[APPDIR]</Replace>"
        "<Replace VarName='NEVER' Condition='0'>x</Replace>"
        "<Replace Log='Uninstall'>no name</Replace>"
        "<Set VarName='NEVER'>x</Set>"
        "</Environment>"
        "<Group><Environment Condition='1'><Replace VarName='NESTED'>n</Replace></Environment></Group>"
        "<Environment Condition='0'><Replace VarName='NEVER'>x</Replace></Environment>")));

    // The step returns 0 even though two children are skipped with warnings.
    EXPECT_EQ(0, r.e.runEnvironmentStep(&r.log, &r.ui));
    ASSERT_EQ(0, r.log.close());
    Lines records = r.records();
    // An Append records the ';' before the added part, and an insert records it after. REPLACED
    // holds a digest of the new value, then the old value. CREATE marks a variable that did not
    // exist.
    EXPECT_EQ((Lines{"ENV\tADD\tPath\t;C:\\App\\bin", "ENV\tADD\tPath\tC:\\App\\first;", "ENV\tNONE",
                     "ENV\tREPLACED\tJAVA_HOME\t" + textDigest("C:\\App\\jre") + "\tC:\\Java", "ENV\tCREATE\tZELAN_HOME", "ENV\tCREATE\tNESTED"}),
              records);
    // The inserted entry comes first, then the original value, then the appended bin folder. The
    // expandable type is kept.
    EXPECT_EQ("REG_EXPAND_SZ C:\\App\\first;" + longPath + ";C:\\App\\bin", variable("Path"));
    EXPECT_EQ("absent", variable("NEVER"));
    // Only the variable the installation made may go with a later cleanup.
    EXPECT_EQ(Lines{"ZELAN_HOME"}, cleanupEntries(r.e, CleanupLog::TypeEnv));
    // One line per change that ran. The insert is also shown as "Add to Path", and the NONE append
    // shows nothing.
    EXPECT_EQ((Lines{"Add to Path", "Add to Path", "Replace JAVA_HOME", "Create ZELAN_HOME", "Create NESTED"}),
              r.ui.texts());
    EXPECT_EQ(2, r.ui.flushes) << "one flush per element that ran";
    // Two elements ran but there is only one broadcast.
    EXPECT_EQ(1, broadcasts());
    EXPECT_TRUE(r.e.log.has("WARNING: Skipping <Replace> of <Environment>: no VarName"));
    EXPECT_TRUE(r.e.log.has("WARNING: Skipping <Set> of <Environment>: not Replace, Append, Insert or Remove"));
    EXPECT_TRUE(r.errors().empty());

    EXPECT_TRUE(stepstest::undoRecords(r.e, records));
    expectSameState(before, rootState(r.t));
}

TEST(EnvironmentStep, LogWordsRemovalsAndFailures) {
    struct Case {
        const char* why;
        const char* children;
        int result;
        Lines records;
        Lines cleanup;
        const char* v;  // the variable V afterwards
        int broadcasts;
    };
    // Each case starts from V = old in a fresh StepRun, and v is V read back with its type. In the
    // last case the second Replace changes V, yet broadcasts stays at 0.
    const Case cases[] = {
        {"a removal writes no record, and what existed is no cleanup entry",
         "<Remove VarName='V' Log='Uninstall;Cleanup'>x</Remove>", 0, {}, {}, "absent", 1},
        {"Log without a known word records nothing", "<Replace VarName='NEW' Log='Later'>x</Replace>", 0, {}, {},
         "REG_SZ old", 1},
        {"None wins over the words after it", "<Replace VarName='NEW' Log='None;Cleanup'>x</Replace>", 0, {}, {},
         "REG_SZ old", 1},
        {"Cleanup alone lists a variable made, without a record", "<Append VarName='NEW' Log='Cleanup'>x</Append>", 0,
         {}, {"NEW"}, "REG_SZ old", 1},
        {"every child skipped: no broadcast", "<Replace VarName='V'/><Remove VarName='V' Condition='0'>x</Remove>", 0,
         {}, {}, "REG_SZ old", 0},
        {"a value that cannot be recorded fails, the next child still runs",
         "<Replace VarName='V'>two\nlines</Replace><Replace VarName='V'>new</Replace>", 1,
         {"ENV\tREPLACED\tV\t" + textDigest("new") + "\told"}, {}, "REG_SZ new", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        StepRun r;
        setVariable("V", "old");
        ASSERT_TRUE(r.e.loadDescription(installation(std::string("<Environment>") + c.children + "</Environment>")));
        EXPECT_EQ(c.result, r.e.runEnvironmentStep(&r.log, &r.ui));
        ASSERT_EQ(0, r.log.close());
        EXPECT_EQ(c.records, r.records());
        EXPECT_EQ(c.cleanup, cleanupEntries(r.e, CleanupLog::TypeEnv));
        EXPECT_EQ(c.v, variable("V"));
        EXPECT_EQ(c.broadcasts, broadcasts());
        // The error line quotes the value with its raw newline.
        if (c.result) {
            EXPECT_TRUE(r.e.log.all.find("ERROR: Updating ENV: V=\"two\nlines\"") != std::string::npos);
        }
    }
}

TEST(IniFilesStep, RecordsEachChangeAndItsUndoGivesTheFilesBack) {
    StepRun r;
    std::string app = platform::driveFolder('c') + "/App";
    ASSERT_EQ(0, platform::makeFolder(app.c_str()));
    ASSERT_EQ(0, platform::makeFolder((app + "/conf").c_str()));
    ASSERT_EQ(0, platform::makeFolder((app + "/plugins").c_str()));
    std::string php = content("/usr/lib/php/8.2/php.ini-development");
    if (php == "<missing>")
        php = "[PHP]\r\nengine = On\r\nmemory_limit = 128M\r\n\r\n[Date]\r\n;date.timezone =\r\n";
    write(app + "/php.ini", php);
    // A file the ini editor refuses to read.
    write(app + "/broken.ini", std::string("[S]\nk=\0\n", 8));
    auto before = rootState(r.t);

    r.e.setVariable("APPDIR", "C:\\App");
    // Key names keep trailing spaces ('memory_limit '), and the conf path has a doubled backslash
    // in one child but not the other. In the second element, the child with IgnoreErrors='0' fails
    // and the next child still runs.
    ASSERT_TRUE(r.e.loadDescription(installation(
        "<IniFiles>"
        "<Add FileName='[APPDIR]\\php.ini' Section='PHP' Key='memory_limit '>256M</Add>"
        "<add FileName='[APPDIR]\\php.ini' Section='PHP' Key='zelan.home' BeforeKey='memory_limit '>[APPDIR]</add>"
        "<Add FileName='[APPDIR]\\\\conf\\new.ini' Section='Main' Key='home'>[APPDIR]</Add>"
        "<Add FileName='[APPDIR]\\php.ini' Section='Zelan' Key='plugins' IsPath=''>[APPDIR]\\plugins</Add>"
        "<Add FileName='[APPDIR]\\php.ini' Section='Zelan' Key='again' IsPath=''>C:/App/plugins/</Add>"
        "<Add FileName='[APPDIR]\\php.ini' Section='zelan' Key='more'>x</Add>"
        "<Add FileName='[APPDIR]\\conf\\new.ini' Section='Other' Key='k'>v</Add>"
        "<Add FileName='[APPDIR]\\php.ini' Section='PHP' Key='never' Condition='0'>x</Add>"
        "<Add FileName='[APPDIR]\\php.ini' Key='nosection'>x</Add>"
        "</IniFiles>"
        "<IniFiles>"
        "<Add FileName='[APPDIR]\\broken.ini' Section='S' Key='k' IgnoreErrors='0'>v</Add>"
        "<Add FileName='[APPDIR]\\broken.ini' Section='S' Key='k'>v</Add>"
        "<Add FileName='[APPDIR]\\php.ini' Section='PHP' Key='passed.over'>x</Add>"
        "</IniFiles>"
        "<IniFiles><Add FileName='[APPDIR]\\php.ini' Section='PHP' Key='after'>y</Add></IniFiles>")));

    // A child failed, so the result is 1. The third element still runs and adds the key after.
    EXPECT_EQ(1, r.e.runIniFilesStep(&r.log, &r.ui));
    ASSERT_EQ(0, r.log.close());
    Lines records = r.records();
    // The old value is recorded as the text after '=', leading space included: " 128M".
    std::string previous = php.find("memory_limit = 128M") != std::string::npos ? " 128M" : "?";
    EXPECT_EQ((Lines{"INI\tREPLACED\tC:\\App\\php.ini\tPHP\tmemory_limit \t" + textDigest("256M") + "\t" + previous,
                     "INI\tCREATE\tC:\\App\\php.ini\tPHP\tzelan.home\tC:\\App",
                     "INI\tCREATEFILE\tC:\\App\\conf\\new.ini\tMain\thome\tC:\\App",
                     "INI\tCREATESECTION\tC:\\App\\php.ini\tZelan\tplugins\tC:\\App\\plugins", "INI\tNONE",
                     // Keys in a section or file made before share its keyword, so
                     // that the last of their undos removes it.
                     "INI\tCREATESECTION\tC:\\App\\php.ini\tzelan\tmore\tx",
                     "INI\tCREATEFILE\tC:\\App\\conf\\new.ini\tOther\tk\tv",
                     "INI\tCREATE\tC:\\App\\php.ini\tPHP\tafter\ty"}),
              records);
    // new.ini is made from nothing with plain LF lines. Other lands in the file created by the
    // earlier child.
    EXPECT_EQ("[Main]\nhome=C:\\App\n[Other]\nk=v\n", content(app + "/conf/new.ini"));
    EXPECT_EQ(std::string("[S]\nk=\0\n", 8), content(app + "/broken.ini"));
    // Each broken.ini child fails and is logged once, whether IgnoreErrors is '0' or absent.
    EXPECT_EQ(2, r.e.log.count("ERROR: Updating INI: \"C:\\App\\broken.ini\""));
    EXPECT_TRUE(r.e.log.has("WARNING: Skipping <Add> of <IniFiles>: FileName, Section or Key missing"));
    EXPECT_EQ(std::string::npos, content(app + "/php.ini").find("passed.over"))
        << "a failure without IgnoreErrors passes over the rest of its element";
    EXPECT_EQ(2, int(r.errors().size())) << "both failures are listed";
    // One flush per IniFiles element, three in all.
    EXPECT_EQ(3, r.ui.flushes);

    EXPECT_TRUE(stepstest::undoRecords(r.e, records));
    expectSameState(before, rootState(r.t));
}

// Copies each installed ini file to the machine's drive. The test replaces a key, adds one before
// it and adds a new section of two keys. Every other line must survive in order, and the undo must
// restore the exact bytes.
TEST(IniFilesStep, IniFilesOfRealSoftwareKeepEveryOtherLine) {
    const char* sources[] = {
        "/usr/lib/python3.11/test/cfgparser.1", "/usr/lib/python3.11/test/cfgparser.2",
        "/usr/lib/python3.11/test/cfgparser.3", "/usr/share/samba/smb.conf",
        "/usr/lib/php/8.2/php.ini-development",
    };
    // Turns the five XML special characters into entities, so section and key names fit inside
    // single-quoted attributes.
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '\'' ? "&apos;"
                 : c == '"' ? "&quot;" : std::string(1, c);
        return out;
    };
    int tried = 0;
    for (const char* source : sources) {
        std::string original = content(source);
        if (original == "<missing>")
            continue;
        SCOPED_TRACE(source);
        StepRun r;
        // On the machine's drive: the step writes nowhere else.
        std::string file = platform::driveFolder('c') + "/copy.ini";
        write(file, original);
        // The first key of the first section that has one the description can name.
        std::string section, key;
        char names[1 << 16];
        // With null section and key, names receives the section names, each ending in a NUL, and n
        // is the length used. The loop steps over each name and its NUL.
        int n = OrvoUtils::readIniString(file.c_str(), nullptr, nullptr, nullptr, names, int(sizeof names));
        for (int at = 0; at < n && key.empty(); at += int(std::strlen(names + at)) + 1) {
            OrvoUtils::IniSection s;
            ASSERT_EQ(1, OrvoUtils::readIniSection(file.c_str(), names + at, &s));
            // A key is usable when it is not empty, does not start with a space, and has no tab or
            // line break in its name or value. The first such key ends both loops through the
            // key.empty() test.
            for (const auto& k : s.keys)
                if (!k.first.empty() && k.first.find_first_of("\t\r\n") == std::string::npos && k.first[0] != ' ' &&
                    k.second.find_first_of("\t\r\n") == std::string::npos) {
                    section = names + at;
                    key = k.first;
                    break;
                }
        }
        ASSERT_FALSE(key.empty());
        auto before = rootState(r.t);
        std::string add = "<Add FileName='C:\\copy.ini' Section='";
        ASSERT_TRUE(r.e.loadDescription(installation(
            "<IniFiles>" + add + escaped(section) + "' Key='" + escaped(key) + "'>C:\\Zelan</Add>" + add +
            escaped(section) + "' Key='zelan_added' BeforeKey='" + escaped(key) + "'>1</Add>" + add +
            "Zelan Section' Key='a'>1</Add>" + add + "Zelan Section' Key='b'>2</Add></IniFiles>")));
        // No user interface is passed.
        EXPECT_EQ(0, r.e.runIniFilesStep(&r.log, nullptr));
        ASSERT_EQ(0, r.log.close());
        ++tried;
        // Every line but the one replaced is still there, in its order.
        Lines was = lines(original), now = lines(content(file));
        size_t found = 0, missing = 0;
        for (const std::string& line : was) {
            size_t at = found;
            while (at < now.size() && now[at] != line)
                ++at;
            if (at == now.size()) {
                ++missing;
            } else {
                found = at + 1;
            }
        }
        EXPECT_EQ(1u, missing);
        EXPECT_LE(now.size(), was.size() + 5) << "a key replaced, one added, a section of two keys";
        // The records of this run undo all four changes, and the file must then equal the original
        // byte for byte.
        EXPECT_TRUE(stepstest::undoRecords(r.e, r.records()));
        EXPECT_TRUE(original == content(file));
        expectSameState(before, rootState(r.t));
    }
    if (tried == 0)
        GTEST_SKIP() << "none of the ini files of the Debian packages libpython3.11-testsuite, samba-common and "
                        "php8.2-common is installed";
}

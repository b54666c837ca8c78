/*
 * Checks three things: expansion of %NAME% references from process variables, merging of the
 * default system variables and registry values into the process, and creation of the Common Files
 * folder under the temporary root's drive_c. ScopedEnv saves each variable before a test changes
 * it and puts it back afterwards, so each test leaves the process environment as it found it.
 */
#include "platform/systemenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

// Sets process variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // getEnv's result records whether the variable existed, and old keeps its value; a null value
    // is the form the destructor uses for a variable to be removed.
    void set(const char* name, const char* value) {
        std::string old;
        saved.push_back({name, platform::getEnv(name, &old), old});
        platform::setEnv(name, value);
    }
    // Restores in reverse order, so a name set twice ends with its first saved value, the one it
    // had before the test.
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            platform::setEnv(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved;
};

}  // namespace

TEST(SystemEnvironment, ExpandsReferences) {
    ScopedEnv env;
    env.set("ZELAN_T_A", "alpha");
    env.set("Zelan_T_Mixed", "mixed");
    env.set("ZELAN_T_EMPTY", nullptr);
    struct Case {
        const char* text;
        const char* expanded;
    };
    // Names match in any case; an unset reference keeps its percent signs, and scanning resumes at
    // its closing percent, so "%ZELAN_T_UNSET%ZELAN_T_A%" yields "%ZELAN_T_UNSET" followed by
    // "alpha"; a lone or doubled percent stays as it is.
    const Case cases[] = {
        {"%ZELAN_T_A%\\x", "alpha\\x"},
        {"%zelan_t_a%", "alpha"},
        {"%ZELAN_T_MIXED%", "mixed"},
        {"a%ZELAN_T_UNSET%b", "a%ZELAN_T_UNSET%b"},
        {"%ZELAN_T_UNSET%ZELAN_T_A%", "%ZELAN_T_UNSETalpha"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%ZELAN_T_A%%ZELAN_T_A%", "alphaalpha"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expanded, platform::expandEnvironmentStrings(c.text)) << c.text;
    // Null text expands to an empty string.
    EXPECT_EQ("", platform::expandEnvironmentStrings(nullptr));
}

TEST(SystemEnvironment, MergeAddsOnlyMissingVariables) {
    TempRoot t;
    ScopedEnv env;
    size_t count = 0;
    const platform::EnvironmentSeed* seeds = platform::defaultSystemEnvironment(&count);
    // Every default seed is unset first so that the merge has to add it.
    for (size_t i = 0; i < count; ++i)
        env.set(seeds[i].name, nullptr);
    env.set("PROGRAMFILES", "/opt/mine");  // another case: the process's own value wins
    reg::Key key;
    ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey, reg::View::Native, &key));
    // An expand-string value is expanded as it is merged, which turns %SystemDrive% into C: at
    // 267.
    ASSERT_EQ(0, reg::setString(key, "ZELAN_T_ADDED", "%SystemDrive%\\added", reg::TypeExpandString));
    env.set("ZELAN_T_ADDED", nullptr);

    int added = 0;
    ASSERT_EQ(0, platform::mergeSystemEnvironment(&added));
    ASSERT_TRUE(platform::getEnv("PATH", nullptr));
    // From count seeds, ProgramFiles (found as PROGRAMFILES) and Path (PATH is present) are
    // skipped, and ZELAN_T_ADDED is added from the registry: count - 2 + 1.
    EXPECT_EQ(static_cast<int>(count) - 1, added) << "every seed but ProgramFiles and Path (PATH is set), plus ZELAN_T_ADDED";
    std::string value;
    // The seed's own spelling is not added because PROGRAMFILES already matches it regardless of
    // case.
    EXPECT_FALSE(platform::getEnv("ProgramFiles", &value));
    ASSERT_TRUE(platform::getEnv("PROGRAMFILES", &value));
    EXPECT_EQ("/opt/mine", value);
    ASSERT_TRUE(platform::getEnv("windir", &value));
    EXPECT_EQ("C:\\Windows", value);
    ASSERT_TRUE(platform::getEnv("ZELAN_T_ADDED", &value));
    EXPECT_EQ("C:\\added", value);
    ASSERT_TRUE(platform::getEnv("ProgramFiles(x86)", &value));
    EXPECT_EQ("C:\\Program Files (x86)", value);

    // A second merge must find nothing left to add.
    ASSERT_EQ(0, platform::mergeSystemEnvironment(&added));
    EXPECT_EQ(0, added) << "a second merge finds everything there";
}

TEST(SystemEnvironment, CommonProgramFilesFolderIsMadeOnDriveC) {
    testsupport::TempRoot temp;
    std::string folder;
    // The folder is reported in Windows form but created under the temporary root's drive_c; a
    // second call must succeed once the folder exists.
    ASSERT_EQ(0, platform::commonProgramFilesFolder(&folder));
    EXPECT_EQ("C:\\Program Files\\Common Files", folder);
    EXPECT_TRUE(platform::fileInfo((temp.root() + "/drive_c/Program Files/Common Files").c_str()).isFolder);
    ASSERT_EQ(0, platform::commonProgramFilesFolder(&folder));

    testsupport::TempRoot broken;
    ASSERT_EQ(0, platform::makeFolder(broken.root().c_str()));
    // A plain file named drive_c blocks the creation, so the call must fail.
    ASSERT_EQ(0, platform::writeFileAtomic((broken.root() + "/drive_c").c_str(), "", 0));
    EXPECT_NE(0, platform::commonProgramFilesFolder(&folder));
}

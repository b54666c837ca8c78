// Every test program runs with a temporary folder of its own, made inside
// the one it was given and removed when it ends, so that a run of the suite
// leaves the temporary folder as it found it. Whatever the tests or the
// programs they start leave there is a fault: it is named as a failure, not
// hidden by the removal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Set to the private folder for the processes the program starts: a test
// program started by a test (a death test's child) uses its parent's.
const char* const marker = "ZELAN_TESTS_PRIVATE_TEMP";

class PrivateTemp : public ::testing::Environment {
public:
    void SetUp() override {
        const char* given = getenv("TMPDIR");
        const char* parent = getenv(marker);
        if (given && parent && std::string(given) == parent)
            return;
        hadGiven = given != nullptr;
        if (hadGiven)
            oldGiven = given;
        std::string outer = given && *given ? given : "/tmp";
        std::string pattern = outer + "/zelan-tests-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            ADD_FAILURE() << "no private temporary folder could be made in " << outer;
            return;
        }
        folder = pattern;
        // Open as the given one is (everyone's, with the sticky bit, for
        // /tmp): tests run programs as another user there.
        struct stat st;
        if (stat(outer.c_str(), &st) == 0)
            chmod(folder.c_str(), st.st_mode & 07777);
        setenv("TMPDIR", folder.c_str(), 1);
        setenv(marker, folder.c_str(), 1);
    }

    void TearDown() override {
        if (folder.empty())
            return;
        if (hadGiven)
            setenv("TMPDIR", oldGiven.c_str(), 1);
        else
            unsetenv("TMPDIR");
        unsetenv(marker);
        namespace fs = std::filesystem;
        std::vector<std::string> left;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            left.push_back(it->path().string().substr(folder.size() + 1));
        std::sort(left.begin(), left.end());
        std::string names;
        for (const std::string& name : left)
            names += "\n  " + name;
        EXPECT_TRUE(left.empty()) << "left in the temporary folder " << folder << ":" << names;
        fs::remove_all(folder, error);
        EXPECT_FALSE(error) << "could not remove " << folder << ": " << error.message();
        folder.clear();
    }

private:
    std::string folder;
    std::string oldGiven;
    bool hadGiven = false;
};

::testing::Environment* const privateTemp = ::testing::AddGlobalTestEnvironment(new PrivateTemp);

}  // namespace

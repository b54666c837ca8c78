// Files of the second reader and writer of the cache format (quvfile.py):
// its fixtures (quvfixtures.py), written once per test program, and file
// helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/command.h"

namespace quvtest {

inline std::string quvfileScript() { return std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/quvfile.py"; }
inline std::string quvfixturesScript() {
    return std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/quvfixtures.py";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The demo frame (tools/demo/demoframe.py, with the second writer): an
// 8 x 8 x 8 density grid and one group of eight particles. False when it
// could not be written.
inline bool writeDemoFrame(const std::string& path) {
    return testsupport::runCommand("python3 " +
                                       testsupport::shellQuote(std::string(ZELAN_SOURCE_DIR) +
                                                               "/tools/demo/demoframe.py") +
                                       " " + testsupport::shellQuote(path),
                                   true)
               .status == 0;
}

// Where the record section of a file with a trailer ends: the chunk-area
// offset of its trailer (64 bits after version 3, else 32); -1 for a file
// too short to hold one, or an offset outside the file.
inline int64_t recordsEnd(const std::string& content) {
    const int64_t size = static_cast<int64_t>(content.size());
    if (size < 20)
        return -1;
    int32_t version;
    std::memcpy(&version, content.data() + size - 12, 4);
    int64_t at;
    if (version > 3) {
        std::memcpy(&at, content.data() + size - 20, 8);
    } else {
        int32_t at32;
        std::memcpy(&at32, content.data() + size - 16, 4);
        at = at32;
    }
    return at >= 0 && at < size ? at : -1;
}

// The second writer's fixtures, written once per test program into a folder
// of their own: NAME.quv and NAME.dump, the frame it meant.
class FixtureFiles {
public:
    static FixtureFiles& get() {
        // Removed when the tests end, before the program's temporary folder
        // is checked for what they left.
        static FixtureFiles* files = [] {
            FixtureFiles* made = new FixtureFiles;
            ::testing::AddGlobalTestEnvironment(new Owner(made));
            return made;
        }();
        return *files;
    }
    std::string path(const std::string& name, const char* extension = ".quv") const {
        return folder + "/" + name + extension;
    }
    const std::vector<std::string>& names() const { return all; }
    const std::string& error() const { return failure; }

private:
    class Owner : public ::testing::Environment {
    public:
        explicit Owner(FixtureFiles* files) : files(files) {}
        void TearDown() override {
            delete files;
            files = nullptr;
        }

    private:
        FixtureFiles* files;
    };

    FixtureFiles() {
        std::string pattern = platform::tempFolder() + "/quv-fixtures-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            failure = "no folder";
            return;
        }
        folder = pattern;
        testsupport::CommandOutput out = testsupport::runCommand(
            "python3 " + testsupport::shellQuote(quvfixturesScript()) + " " + testsupport::shellQuote(folder),
            true);
        if (out.status != 0)
            failure = out.text;
        std::istringstream lines(out.text);
        std::string name, kind;
        while (lines >> name >> kind)
            all.push_back(name);
    }
    ~FixtureFiles() {
        if (!folder.empty())
            platform::removeTree(folder.c_str());
    }

    std::string folder;
    std::vector<std::string> all;
    std::string failure;
};

}  // namespace quvtest

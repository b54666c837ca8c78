// Files of the second reader and writer of the cache format (quvfile.py):
// its fixtures (quvfixtures.py), written once per test program, and file
// helpers.
#pragma once

#include <stdlib.h>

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

// The second writer's fixtures, written once per test program into a folder
// of their own: NAME.quv and NAME.dump, the frame it meant.
class FixtureFiles {
public:
    static FixtureFiles& get() {
        static FixtureFiles files;
        return files;
    }
    std::string path(const std::string& name, const char* extension = ".quv") const {
        return folder + "/" + name + extension;
    }
    const std::vector<std::string>& names() const { return all; }
    const std::string& error() const { return failure; }

private:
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

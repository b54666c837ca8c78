// Points the library log at a file of a temporary folder for one test and
// reads back what was logged.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "cacheloader/foundation/dvnlog.h"
#include "tests/support/temproot.h"

namespace testsupport {

class LogCapture {
public:
    LogCapture() : file(folder.file("library.log")) { DVNUtils::setDvnLogPath(file.c_str()); }
    ~LogCapture() { DVNUtils::setDvnLogPath(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    const std::string& path() const { return file; }

private:
    TempRoot folder;
    std::string file;
};

}  // namespace testsupport

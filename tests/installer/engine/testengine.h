// The Windows engine with its state open to tests and its log kept.
#pragma once

#include <string>

#include "installer/system/windows/wini.h"
#include "platform/files.h"
#include "tests/support/logcapture.h"

class TestEngine : public Wini {
public:
    TestEngine() : Wini(0, 0, 0) { setLog(&log, 0); }

    using Installer::graphical;
    using Installer::packagePath;
    using Installer::readingDefaults;

    // The record of a table variable; fails the test when there is none.
    const VariableRecord& record(const char* name) {
        int i = findUserVariable(name);
        EXPECT_GE(i, 0) << name;
        static VariableRecord none{};
        return i >= 0 ? getVariableTable()[i] : none;
    }
    // Reads the description from xml, written to a file in folder.
    void describe(const std::string& folder, const std::string& xml) {
        std::string path = folder + "/described.xml";
        ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), xml.data(), xml.size()));
        ASSERT_EQ(0, description.ParseFile(path.c_str()));
    }
    std::string value(const char* name) {
        char buffer[4096];
        return getVariable(name, buffer, sizeof buffer) == -1 ? "<undefined>" : buffer;
    }

    testsupport::LogCapture log;
};

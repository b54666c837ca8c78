// The Windows engine with its state open to tests and its log kept.
#pragma once

#include "installer/system/windows/wini.h"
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
    std::string value(const char* name) {
        char buffer[4096];
        return getVariable(name, buffer, sizeof buffer) == -1 ? "<undefined>" : buffer;
    }

    testsupport::LogCapture log;
};

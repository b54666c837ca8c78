// The Windows engine with its state open to tests and its log kept.
#pragma once

#include <string>

#include "foundation/pstream.h"
#include "installer/system/windows/wini.h"
#include "tests/support/logcapture.h"

class TestEngine : public Wini {
public:
    TestEngine() : Wini(0, 0, 0) { setLog(&log, 0); }

    using Installer::graphical;
    using Installer::packagePath;
    using Installer::readingDefaults;
    using Installer::colourTheme;
    using Installer::description;
    using Installer::earlierInstallationsHandled;
    using Installer::externalLegacyFound;
    using Installer::legacyApplicationsFound;
    using Installer::legacyLogsFound;
    using Installer::previousInstallationState;
    using Installer::previousLogs;
    using Installer::outcome;

    // The engine's own run step, beside the parse below.
    using Installer::loadDescription;

    // Parses xml as the installation description; fails the test when it
    // is not well formed.
    bool loadDescription(const std::string& xml) {
        PBufStream stream;
        OrvoUtils::ErrorRef error;
        stream.SetBuffer(error, const_cast<char*>(xml.data()), static_cast<int64_t>(xml.size()));
        description.ParseStreamStrict(error, &stream, PXML::AllChecks);
        EXPECT_FALSE(error.isError()) << OrvoUtils::errorText(error).c_str();
        return !error.isError();
    }

    // Parses xml and reads its records and defaults as the run step does,
    // with the first dialog current; false when the dialogs do not load.
    bool loadRecords(const std::string& xml) {
        if (!loadDescription(xml))
            return false;
        readProductDesc();
        if (readDialogs(0) != 0)
            return false;
        readControlVariables();
        readDefValues(description);
        currentDialog = 0;
        return true;
    }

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

// Shared by the tests of the engine's settings operations: the engine, its
// log and user interface, and the system environment under a test root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "installer/system/windows/wini.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/systemenv.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingui.h"
#include "tests/support/temproot.h"

namespace settingstest {

namespace reg = platform::reg;

class Engine : public Wini {
public:
    Engine() : Wini(0, 0, 0) { setLog(&log, 0); }
    testsupport::LogCapture log;
};

inline reg::Key environmentKey() {
    reg::Key key;
    EXPECT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey,
                                reg::View::Native, &key));
    return key;
}

inline void setVariable(const std::string& name, const std::string& data, uint32_t type = reg::TypeString) {
    EXPECT_EQ(0, reg::setValue(environmentKey(), name.c_str(), type, data.data(), data.size()));
}

// "absent", or the type's name, a blank and the data.
inline std::string variable(const std::string& name) {
    reg::Value value;
    int rc = reg::getValue(environmentKey(), name.c_str(), &value);
    if (rc == platform::errNotFound)
        return "absent";
    EXPECT_EQ(0, rc);
    return reg::typeName(value.type) + " " + value.data;
}

// The whole registry in its export form.
inline std::string registryExport() {
    std::string all;
    for (reg::Hive h : {reg::Hive::LocalMachine, reg::Hive::CurrentUser, reg::Hive::ClassesRoot, reg::Hive::Users}) {
        std::string part;
        EXPECT_EQ(0, reg::exportKeys(reg::rootKey(h), &part));
        all += part;
    }
    return all;
}

// A file's bytes, or "<missing>".
inline std::string content(const std::string& path) {
    std::string text;
    int rc = platform::readWholeFile(path.c_str(), &text);
    return rc == platform::errNotFound ? "<missing>" : text;
}

// An undo buffer of the size the installation steps use.
struct Undo {
    char text[4096] = "untouched";
};

}  // namespace settingstest

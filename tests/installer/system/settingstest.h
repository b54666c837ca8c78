// Shared by the tests of the engine's settings operations: the engine, its
// log and user interface, and the system environment under a test root.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "installer/system/valuesbefore.h"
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

// An entry's text with "{written}" standing for the digest of what the
// change wrote, which a REPLACED entry holds.
inline std::string withDigest(std::string entry, const std::string& written) {
    const size_t at = entry.find("{written}");
    if (at != std::string::npos)
        entry.replace(at, 9, textDigest(written));
    return entry;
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

inline void write(const std::string& path, const std::string& text) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), text.data(), text.size()));
}

// The text's lines without their LF.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

// An undo buffer of the size the installation steps use.
struct Undo {
    char text[4096] = "untouched";
};

// Every file under folder by relative path, with its content; folders as
// empty entries ending with "/". The broadcast log, the lock files and
// the notes are no state.
inline void snapshot(const std::string& folder, const std::string& relative, std::map<std::string, std::string>* files) {
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(folder.c_str(), &names));
    for (const std::string& name : names) {
        std::string path = folder + "/" + name, rel = relative + "/" + name;
        if (rel == "/events" || rel == "/locks" || rel == "/notes")
            continue;
        platform::FileInfo info = platform::fileInfo(path.c_str(), true);
        if (info.isFolder) {
            (*files)[rel + "/"] = "";
            snapshot(path, rel, files);
        } else {
            std::string text;
            ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &text)) << path;
            (*files)[rel] = text;
        }
    }
}

// The system root's files and the registry's export.
inline std::map<std::string, std::string> rootState(const testsupport::TempRoot& t) {
    std::map<std::string, std::string> files;
    // First, as reading a registry seeds it on first use.
    files["<registry export>"] = registryExport();
    snapshot(t.root(), "", &files);
    return files;
}

// Fails the test for each entry that is gone, differs or is new.
inline void expectSameState(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after) {
    for (const auto& entry : before) {
        auto found = after.find(entry.first);
        if (found == after.end())
            ADD_FAILURE() << entry.first << " is gone";
        else
            EXPECT_TRUE(found->second == entry.second) << entry.first << " differs";
    }
    for (const auto& entry : after)
        EXPECT_TRUE(before.count(entry.first)) << entry.first << " is new";
}

}  // namespace settingstest

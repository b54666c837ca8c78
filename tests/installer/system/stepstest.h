// Shared by the tests of the installation steps: an engine with a
// description, the action log the steps write, and an undo of that log's
// records through the engine's undo operations.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "platform/systemroot.h"
#include "tests/installer/engine/testengine.h"
#include "tests/installer/system/settingstest.h"

namespace stepstest {

// One installation's steps under a fresh system root, with C:\ present.
struct StepRun {
    StepRun() {
        logPath = t.file("install.log");
        EXPECT_EQ(0, platform::makeFolder(platform::driveFolder('c').c_str()));
        EXPECT_EQ(0, log.create(logPath.c_str()));
    }

    // The records written so far, one per line, without their CR LF; fails
    // the test for a line that does not end with CR LF.
    std::vector<std::string> records() {
        std::string text = settingstest::content(logPath);
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find("\r\n", at);
            EXPECT_NE(std::string::npos, end) << "a line without CR LF: " << text.substr(at);
            if (end == std::string::npos)
                break;
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (int i = 0; i < e.getErrorList()->count(); ++i) {
            char text[FixedStringList::EntrySize];
            int length = sizeof text;
            e.getErrorList()->get(i, text, &length);
            out.push_back(text);
        }
        return out;
    }

    testsupport::TempRoot t;
    TestEngine e;
    testsupport::RecordingUI ui;
    ActionLog log;
    std::string logPath;
};

// Undoes the records as an uninstall does: each in log order, then the
// folders the DIR records name, newest first. True when every undo succeeded.
inline bool undoRecords(Installer& e, const std::vector<std::string>& lines) {
    bool all = true;
    std::vector<ActionLogRecord> folders;
    for (const std::string& line : lines) {
        ActionLogRecord r;
        EXPECT_TRUE(parseActionLogRecord(line.c_str(), &r)) << line;
        bool ok = false;
        if (r.keyword == actionlog::Env) {
            ok = r.rest == "NONE" || e.undoEnvironmentChange(r.rest.c_str(), nullptr);
        } else if (r.keyword == actionlog::Ini) {
            ok = r.rest == "NONE" || e.undoIniChange(r.rest.c_str(), nullptr);
        } else if (r.keyword == actionlog::Shortcut) {
            ok = e.removeShortcut(r.rest.c_str(), nullptr);
        } else if (r.keyword == actionlog::Firewall && r.fields.size() == 2 && r.fields[0] == actionlog::App) {
            ok = e.removeFirewallApplication(r.fields[1].c_str()) == 0;
        } else if (r.keyword == actionlog::Firewall && r.fields.size() == 4 && r.fields[0] == actionlog::Port) {
            ok = e.removeFirewallPort((r.fields[1] + "\t" + r.fields[2] + "\t" + r.fields[3]).c_str()) == 0;
        } else if (r.keyword == actionlog::Dir && r.fields.size() == 2) {
            folders.insert(folders.begin(), r);
            ok = true;
        }
        EXPECT_TRUE(ok) << "undo of " << line;
        all = all && ok;
    }
    for (const ActionLogRecord& r : folders) {
        // The deepest levels, which the step created.
        std::string folder = r.fields[1];
        for (int level = std::stoi(r.fields[0]); level > 0; --level) {
            while (!folder.empty() && folder.back() == '\\')
                folder.pop_back();
            bool ok = removeFolderUtf8(folder.c_str()) == 0;
            EXPECT_TRUE(ok) << "removing " << folder;
            all = all && ok;
            folder = folder.substr(0, folder.find_last_of('\\') + 1);
        }
    }
    return all;
}

}  // namespace stepstest

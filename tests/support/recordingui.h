// A user interface for tests of engine operations: keeps the detail lines
// it is given and counts the event processing; everything else does nothing.
#pragma once

#include <string>
#include <vector>

#include "installer/ui/installerui.h"

namespace testsupport {

class RecordingUI : public InstallerUI {
public:
    int startUI() override { return 0; }
    int endUI() override { return 0; }
    int showDialog(int) override { return 0; }
    int showSubDialog(int, int) override { return 0; }
    int updateNavigation(int, int) override { return 0; }
    int refreshDialog(int, int, int, bool) override { return 0; }
    int reloadFieldValues(int, int) override { return 0; }
    int updateElementsVisibility() override { return 0; }
    void showElements(int, int, bool) override {}
    int closeDialog(int) override { return 0; }
    int closeSubDialog(int, int) override { return 0; }
    int storeDialogValues(int) override { return 0; }
    int storeSubDialogValues(int, int) override { return 0; }
    int clearTaskList() override { return 0; }
    int destroySubDialog() override { return 0; }
    int keepSubDialogElement(const char*) override { return 0; }
    int confirmCancel() override { return 0; }
    int enableButtons(bool) override { return 0; }
    void yieldIfDue() override {}
    int setOverallProgress(int) override { return 0; }
    int setCurrentProgress(int) override { return 0; }
    int setStatusText(const char*) override { return 0; }
    int processEvents() override {
        ++eventRuns;
        return 0;
    }
    int addLogText(const char* text, bool flush) override {
        lines.push_back(text ? text : "(null)");
        flushes += flush ? 1 : 0;
        return 0;
    }
    void clearLog() override {}
    int messageBox(const char*, int) override { return 0; }
    int isGui() override { return 0; }
    int getIgnoreErrors() override { return 0; }
    int setTaskState(const char*, const char*, int) override { return 0; }
    void setWindowState(int) override {}

    // The one line given since the last call (fails the test otherwise).
    std::string takeLine() {
        if (lines.size() != 1) {
            std::string all;
            for (const std::string& l : lines)
                all += "[" + l + "]";
            std::string count = std::to_string(lines.size());
            lines.clear();
            return "<" + count + " lines: " + all + ">";
        }
        std::string line = lines[0];
        lines.clear();
        return line;
    }

    std::vector<std::string> lines;
    int eventRuns = 0;
    int flushes = 0;
};

}  // namespace testsupport

// A user interface for tests of engine operations: keeps the detail lines it
// is given with their flush requests, the status texts and progress values,
// and counts the event processing; everything else does nothing.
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
    int setOverallProgress(int percent) override {
        progress.push_back(percent);
        return 0;
    }
    int setCurrentProgress(int) override { return 0; }
    int setStatusText(const char* text) override {
        status.push_back(text ? text : "(null)");
        return 0;
    }
    int processEvents() override {
        ++eventRuns;
        return 0;
    }
    int addLogText(const char* text, bool flush) override {
        lines.push_back(text ? text : "(null)");
        flushFlags.push_back(flush);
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
        std::string line;
        if (lines.size() != 1) {
            std::string all;
            for (const std::string& l : lines)
                all += "[" + l + "]";
            line = "<" + std::to_string(lines.size()) + " lines: " + all + ">";
        } else {
            line = lines[0];
        }
        lines.clear();
        flushFlags.clear();
        return line;
    }
    // The detail lines that carry a text, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l != "(null)")
                out.push_back(l);
        return out;
    }

    std::vector<std::string> lines;  // a null text as "(null)"
    std::vector<bool> flushFlags;    // one per line
    std::vector<std::string> status;
    std::vector<int> progress;
    int eventRuns = 0;
    int flushes = 0;
};

}  // namespace testsupport

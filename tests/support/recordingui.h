// A user interface for tests of engine steps: it keeps the detail lines,
// status texts and progress values the code under test reports.
#pragma once

#include <string>
#include <vector>

#include "installer/ui/installerui.h"

namespace testsupport {

class RecordingUI : public InstallerUI {
public:
    struct Line {
        std::string text;  // "<flush>" for a flush without a text
        bool flush;
    };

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
        status.push_back(text ? text : "");
        return 0;
    }
    int processEvents() override {
        ++events;
        return 0;
    }
    int addLogText(const char* text, bool flush) override {
        lines.push_back({text ? text : "<flush>", flush});
        return 0;
    }
    void clearLog() override {}
    int messageBox(const char*, int) override { return 1; }
    int isGui() override { return 0; }
    int getIgnoreErrors() override { return 0; }
    int setTaskState(const char*, const char*, int) override { return 0; }
    void setWindowState(int) override {}

    // The detail lines with a text, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Line& l : lines)
            if (l.text != "<flush>")
                out.push_back(l.text);
        return out;
    }

    std::vector<Line> lines;
    std::vector<std::string> status;
    std::vector<int> progress;
    int events = 0;
};

}  // namespace testsupport

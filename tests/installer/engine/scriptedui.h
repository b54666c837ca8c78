// A user interface that writes every call the engine makes into a trace and
// answers the cancel question from a script, a log console that writes into
// the same trace, and a driver that walks an engine by a script of button
// presses, the way the front ends do.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/ui/installerui.h"

namespace testsupport {

// The engine's log lines, each as "log: <line>".
class TraceConsole : public PConsole {
public:
    explicit TraceConsole(std::string* trace) : trace(trace) { prefixFlags = 0; }
    void Write(const char* text, int length) override {
        for (int i = 0; i < length; ++i) {
            char c = text[i];
            if (c == '\r')
                continue;
            if (lineStart)
                *trace += "log: ";
            *trace += c;
            lineStart = c == '\n';
        }
    }

private:
    std::string* trace;
    bool lineStart = true;
};

// An engine whose log lines go into the trace.
template <class Engine>
class Traced : public Engine {
public:
    explicit Traced(std::string* trace) : console(trace) { this->setLog(&console, 1); }
    TraceConsole console;
};

class ScriptedUI : public InstallerUI {
public:
    ScriptedUI(std::string* trace, Installer* engine) : trace(trace), engine(engine) {}

    int startUI() override { return note("startUI"); }
    int endUI() override { return note("endUI"); }
    int showDialog(int dialog) override { return note("showDialog", dialog); }
    int showSubDialog(int dialog, int sub) override { return note("showSubDialog", dialog, sub); }
    int updateNavigation(int dialog, int sub) override {
        return note("updateNavigation", dialog, sub, "result", engine->getPageResult());
    }
    int refreshDialog(int dialog, int sub, int mask, bool focus) override {
        note("refreshDialog", dialog, sub, "mask", mask, focus ? "focus" : "");
        // As the graphical front end: the page's Dynamic triggers run again.
        engine->evaluateTriggers(this, 2, dialog, sub);
        return 0;
    }
    int reloadFieldValues(int dialog, int sub) override { return note("reloadFieldValues", dialog, sub); }
    int updateElementsVisibility() override { return note("updateElementsVisibility"); }
    void showElements(int dialog, int sub, bool show) override { note("showElements", dialog, sub, show ? "show" : "hide"); }
    int closeDialog(int dialog) override { return note("closeDialog", dialog); }
    int closeSubDialog(int dialog, int sub) override { return note("closeSubDialog", dialog, sub); }
    int storeDialogValues(int dialog) override { return note("storeDialogValues", dialog); }
    int storeSubDialogValues(int dialog, int sub) override { return note("storeSubDialogValues", dialog, sub); }
    int clearTaskList() override { return note("clearTaskList"); }
    int destroySubDialog() override { return note("destroySubDialog"); }
    int keepSubDialogElement(const char* name) override { return note("keepSubDialogElement", text(name)); }
    int confirmCancel() override {
        int answer = 0;
        if (!cancelAnswers.empty()) {
            answer = cancelAnswers.front();
            cancelAnswers.pop_front();
        }
        note("confirmCancel", "page result", engine->getPageResult(), answer ? "-> yes" : "-> no");
        return answer;
    }
    int enableButtons(bool enable) override { return note("enableButtons", enable ? "on" : "off"); }
    void yieldIfDue() override {}
    int setOverallProgress(int percent) override { return note("setOverallProgress", percent); }
    int setCurrentProgress(int percent) override { return note("setCurrentProgress", percent); }
    int setStatusText(const char* status) override { return note("setStatusText", text(status)); }
    int processEvents() override { return 0; }
    int addLogText(const char* line, bool flush) override { return note("addLogText", text(line), flush ? "flush" : ""); }
    void clearLog() override { note("clearLog"); }
    int messageBox(const char* message, int type) override { return note("messageBox", text(message), type); }
    int isGui() override { return gui; }
    int getIgnoreErrors() override { return 0; }
    int setTaskState(const char* name, const char* label, int state) override {
        return note("setTaskState", text(name), text(label), state);
    }
    void setWindowState(int state) override { note("setWindowState", state); }
    const char* getName() override { return "ScriptedUI"; }

    std::deque<int> cancelAnswers;  // 1 agrees to cancel
    int gui = 0;

private:
    static std::string text(const char* t) { return t ? "\"" + std::string(t) + "\"" : "(null)"; }
    static std::string word(const std::string& s) { return s; }
    static std::string word(const char* s) { return s; }
    static std::string word(int n) { return std::to_string(n); }

    template <class... Args>
    int note(const char* call, Args... args) {
        std::string line = std::string("ui: ") + call;
        for (const std::string& w : {word(args)...})
            if (!w.empty())
                line += " " + w;
        *trace += line + "\n";
        return 0;
    }
    int note(const char* call) {
        *trace += std::string("ui: ") + call + "\n";
        return 0;
    }

    std::string* trace;
    Installer* engine;
};

// Runs the words of script against engine, each a button press or a front
// end's request, noting each word and the walk's state after it:
//   start        shows the current dialog, as a front end starts the walk
//   next, back   the Next and Back buttons; next:N and back:N shift by N
//   cancel:yes   the Cancel button, the user agreeing (cancel:no declining)
//   signal:yes   a cancel request from another thread, taken when the
//                front end next asks whether the walk was cancelled
//   eval         a button that evaluates the page's Button triggers
//   tasks        the front end recomputes the task list
//   show:N, sub:N:M   a front end switching pages by number
// The words after the walk has ended are not run.
inline void runWalkScript(Installer& engine, ScriptedUI& ui, std::string& trace, const std::string& script) {
    std::istringstream words(script);
    std::string w;
    while (words >> w) {
        if (engine.isFinished() || engine.isCancelled())
            break;
        trace += "> " + w + "\n";
        int result = 0;
        std::string name = w.substr(0, w.find(':'));
        std::string argument = w.find(':') == std::string::npos ? "" : w.substr(w.find(':') + 1);
        int number = argument.empty() ? 1 : std::atoi(argument.c_str());
        if (name == "start") {
            result = engine.showDialog(engine.getCurrentDialog(), &ui);
        } else if (name == "next") {
            result = engine.shiftNext(&ui, number, 0);
        } else if (name == "back") {
            result = engine.shiftBack(&ui, number);
        } else if (name == "cancel") {
            ui.cancelAnswers.push_back(argument == "yes");
            engine.runButtonAction(&ui, "Cancel");
        } else if (name == "signal") {
            ui.cancelAnswers.push_back(argument == "yes");
            engine.postCancelRequest(&ui);
            engine.isCancelled();
        } else if (name == "eval") {
            engine.runButtonAction(&ui, "EvalTriggers");
        } else if (name == "tasks") {
            result = engine.updateTaskList(&ui);
        } else if (name == "show") {
            result = engine.showDialog(number, &ui);
        } else if (name == "sub") {
            int dialog = std::atoi(argument.c_str());
            int sub = std::atoi(argument.substr(argument.find(':') + 1).c_str());
            result = engine.showSubDialog(dialog, sub, &ui);
        } else {
            ADD_FAILURE() << "unknown script word " << w;
        }
        char state[160];
        std::snprintf(state, sizeof state, "= (%d, %d) result %d page %d finished %d cancelled %d errors %d\n",
                      engine.getCurrentDialog(), engine.getCurrentSubDialog(), result, engine.getPageResult(),
                      engine.isFinished(), engine.isCancelled(), engine.hasErrors());
        trace += state;
    }
}

}  // namespace testsupport

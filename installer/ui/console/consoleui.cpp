#include "installer/ui/console/consoleui.h"

#include <string>

#include "utils/cprint.h"

ConsoleUI::ConsoleUI(int uninstallMode, int ignoreErrorsOption, int quietLevel)
    : GenericUI(uninstallMode, ignoreErrorsOption), quiet(quietLevel) {}

// The dialog walk, its pages, progress line, questions and cancel
// confirmation come with the console front end.
int ConsoleUI::startUI() { return 0; }
int ConsoleUI::endUI() { return 0; }
int ConsoleUI::showDialog(int) { return 0; }
int ConsoleUI::showSubDialog(int, int) { return 0; }
int ConsoleUI::confirmCancel() { return 0; }
int ConsoleUI::setOverallProgress(int) { return 0; }
int ConsoleUI::setCurrentProgress(int) { return 0; }
int ConsoleUI::setStatusText(const char*) { return 0; }
int ConsoleUI::addLogText(const char*, bool) { return 0; }
int ConsoleUI::messageBox(const char*, int) { return 0; }
int ConsoleUI::beginProgress() { return 0; }
int ConsoleUI::endProgress() { return 0; }

int ConsoleUI::run(RunCallback callback, void* data) { return runResult(callback(data)); }

void ConsoleUI::showError(const char* message, const char* title) {
    if (!message || !*message)
        return;
    if (!title || !*title)
        title = defaultErrorTitle;
    std::string text = "\033[0;31m";
    text += "[";
    text += title;
    text += "]";
    text += "\033[0m";
    text += "\n";
    text += message;
    text += "\n";
    // Printed as it is: a % in the message is no format directive.
    orvoutils_cprint(1, text.c_str());
}

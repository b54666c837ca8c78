#include "installer/ui/gui/wxgui.h"

#include <string>

#include "platform/system.h"

WxGUI::WxGUI(int uninstallMode) : GenericUI(uninstallMode, 0) {}

// The main window, its pages and the toolkit's main loop come with the
// graphical front end; until then the window operations change nothing and
// the run callback is called directly.
int WxGUI::startUI() { return 0; }
int WxGUI::showDialog(int) { return 0; }
int WxGUI::showSubDialog(int, int) { return 0; }
int WxGUI::updateNavigation(int, int) { return 0; }
int WxGUI::refreshDialog(int, int, int, bool) { return 0; }
int WxGUI::reloadFieldValues(int, int) { return 0; }
int WxGUI::updateElementsVisibility() { return 0; }
void WxGUI::showElements(int, int, bool) {}
int WxGUI::closeDialog(int) { return 0; }
int WxGUI::closeSubDialog(int, int) { return 0; }
int WxGUI::storeDialogValues(int) { return 0; }
int WxGUI::storeSubDialogValues(int, int) { return 0; }
int WxGUI::clearTaskList() { return 0; }
int WxGUI::destroySubDialog() { return 0; }
int WxGUI::keepSubDialogElement(const char*) { return 0; }
int WxGUI::confirmCancel() { return 0; }
int WxGUI::enableButtons(bool) { return 0; }
void WxGUI::yieldIfDue() {}
int WxGUI::setOverallProgress(int) { return 0; }
int WxGUI::setCurrentProgress(int) { return 0; }
int WxGUI::setStatusText(const char*) { return 0; }
int WxGUI::processEvents() { return 0; }
int WxGUI::addLogText(const char*, bool) { return 0; }
void WxGUI::clearLog() {}
int WxGUI::messageBox(const char*, int) { return 0; }
int WxGUI::setTaskState(const char*, const char*, int) { return 0; }
void WxGUI::setWindowState(int) {}
void WxGUI::showHelp() {}

int WxGUI::run(RunCallback callback, void* data) { return runResult(callback(data)); }

// Until the window exists, errors go to standard error.
void WxGUI::showError(const char* message, const char* title) {
    if (!message || !*message)
        return;
    if (!title || !*title)
        title = defaultErrorTitle;
    std::string text = std::string(title) + ":\n" + message + "\n";
    platform::writeStream(platform::Stream::Err, text.data(), text.size());
}

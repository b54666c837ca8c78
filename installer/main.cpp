// The installer program: the start-up with its two front ends.
#include "installer/engine/startup.h"
#include "installer/ui/console/consoleui.h"
#include "installer/ui/gui/wxgui.h"

namespace {

GenericUI* newGraphicalUI(int uninstall) { return new WxGUI(uninstall); }

GenericUI* newConsoleUI(int uninstall, int ignoreErrors, int quiet) {
    return new ConsoleUI(uninstall, ignoreErrors, quiet);
}

}  // namespace

int main(int argc, char** argv) {
    setStartupServices({newWini, newGraphicalUI, newConsoleUI});
    setStartupMessageBox(showMessageBoxBeforeWindow);
    return startupMain(argc, argv);
}

// The installer program: the start-up with its two front ends.
#include <cstdio>
#include <new>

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
    try {
        return startupMain(argc, argv);
    } catch (const std::bad_alloc&) {
        // Stopped where it ran out, as a kill would stop it, and left as a
        // kill leaves it.
        std::fputs("ERROR: The installer ran out of memory and stopped. Run it again when more memory is free.\n",
                   stderr);
        return 1;
    }
}

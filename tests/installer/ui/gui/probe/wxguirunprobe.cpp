// Runs the graphical front end's whole toolkit life on a scripted engine:
// run enters the toolkit, the start hook runs the callback, which opens the
// window on a one-page walk; a scripted step ends the walk. The exit code is
// what run returned. Usage: wxguirunprobe next|errors|exitcode|refuse|close
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/app.h>

#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/scriptedengine.h"

// The sanitizer build reads its leak suppressions for the toolkit's
// libraries from the file beside the tests.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" ZELAN_SOURCE_DIR "/tests/lsan-toolkit.supp";
}

namespace {

testsupport::ScriptedEngine engine;
WxGUI* ui = nullptr;
std::string scenario;

void closeWithAnswer() {
    testsupport::BoxAnswers yes(wxID_YES);
    ui->getMainFrame()->Close(false);
}

int callback(void*) {
    std::printf("scale %.4f\n", getUIScale());
    if (scenario == "refuse")
        return 5;
    ui->startUI();
    if (scenario == "exitcode")
        ui->setExitCode(7);
    if (scenario == "errors")
        engine.errors = 3;
    if (scenario == "close")
        wxTheApp->CallAfter([] { closeWithAnswer(); });
    else
        // Return on the page presses its default button, Next.
        wxTheApp->CallAfter([] {
            wxCommandEvent returnKey(wxEVT_MENU, CommandDefault);
            ui->getMainFrame()->ProcessWindowEvent(returnKey);
        });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    scenario = argc > 1 ? argv[1] : "next";
    DialogRecord& page = engine.addDialog(400, 300);
    ButtonRecord& next =
        testsupport::ScriptedEngine::addButton(page, "&Next", ButtonShift | ButtonDefault, 300, 250);
    next.dialogShift = 1;
    WxGUI gui(0);
    ui = &gui;
    gui.setEngine(&engine);
    const int result = gui.run(callback, nullptr);
    std::printf("calls");
    for (const std::string& call : engine.calls)
        if (call.rfind("result", 0) != 0 && call.rfind("read", 0) != 0)
            std::printf(" [%s]", call.c_str());
    std::printf("\ncancelled %d finished %d\n", engine.cancelled, engine.finished);
    return result;
}

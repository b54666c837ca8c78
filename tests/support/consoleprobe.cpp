// A console installation of the sample product over the scripted engine,
// for tests that drive it on a real terminal.
//
//   consoleprobe MODE VARIABLES-FILE
//     walk   asks interactively; the licence has 100 lines to page through
//     auto   answers everything with the defaults (a quiet run)
//     busy   unattended, with a page whose work runs for two seconds
//     wait   unattended, with a page that waits for a machine that never
//            gets ready
//
// The console events (Ctrl-C, hang-up, terminate) reach the engine's cancel
// request as in the installer. The variables are written to the file at
// the end; the exit code is 0 for a walk that succeeded, else 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "installer/ui/console/consoleui.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "tests/support/consoleproduct.h"

using testsupport::ScriptedEngine;

namespace {

std::mutex currentLock;
ScriptedEngine* currentEngine = nullptr;
ConsoleUI* currentUi = nullptr;

bool onConsoleEvent(int) {
    std::lock_guard<std::mutex> guard(currentLock);
    if (!currentEngine)
        return false;
    currentEngine->requestCancel(currentUi);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::openStandardStreams();
    platform::startConsoleEventThread(onConsoleEvent);
    std::string mode = argc > 1 ? argv[1] : "walk";
    const char* variablesFile = argc > 2 ? argv[2] : nullptr;
    bool unattended = mode != "walk";

    ScriptedEngine engine;
    testsupport::buildConsoleProduct(engine, 100);
    ConsoleUI ui(0, 0, unattended ? 1 : 0);
    if (mode == "busy") {
        // Leaving the second page runs the installation.
        engine.onShift = [&](int dialog) {
            if (dialog != 1)
                return;
            engine.setPageResult(1);
            std::printf("Copying files...\n");
            std::fflush(stdout);
            ui.beginProgress();
            for (int step = 1; step <= 20 && !engine.isCancelled(); ++step) {
                platform::sleepMilliseconds(100);
                ui.setCurrentProgress(step * 5);
            }
            ui.endProgress();
            engine.setPageResult(0);
        };
    } else if (mode == "wait") {
        DialogRecord& wait = engine.addPage(DialogAutomated);
        ScriptedEngine::holdPage(wait, {0});
        wait.elements.Add(ScriptedEngine::element(ElementText, "Waiting for Tool to close."));
        engine.addPage();
    }

    {
        std::lock_guard<std::mutex> guard(currentLock);
        currentEngine = &engine;
        currentUi = &ui;
    }
    ui.setEngine(&engine);
    int result = 3;
    if (ui.chooseInputProvider(unattended ? "autoInstall" : "") == 0) {
        result = ui.startUI();
        ui.endUI();
    }
    {
        std::lock_guard<std::mutex> guard(currentLock);
        currentEngine = nullptr;
        currentUi = nullptr;
    }
    if (variablesFile) {
        std::ofstream out(variablesFile);
        for (const auto& v : engine.values)
            out << v.first << "=" << v.second << "\n";
    }
    std::printf("result=%d\n", result);
    return result == 0 ? 0 : 1;
}

// The program start: from the argument list to the front end's run and the
// exit code.
#pragma once

#include "foundation/containers.h"
#include "installer/engine/commandlinearguments.h"

class GenericUI;
class Installer;
class PFileConsole;
namespace OrvoUtils {
class ParamList;
}

// What commonMain hands to the user interface's run and the run callback
// receives; it lives on commonMain's stack for the whole run.
struct StartupContext {
    OrvoUtils::ParamList* parameters;
    CommandLineArguments* arguments;
    PFileConsole* log;
    Installer* engine;
    GenericUI* ui;
    // The first uninstall stage started the second, which now tells whoever
    // waits when the uninstall ends.
    bool handedOver = false;
};

// How the start-up makes its engine and front ends. The program fills in the
// front ends (they live above the engine); tests may replace any of them.
struct StartupServices {
    Installer* (*newEngine)(const CommandLineArguments& arguments);
    GenericUI* (*newGraphicalUI)(int uninstall);
    GenericUI* (*newConsoleUI)(int uninstall, int ignoreErrors, int quiet);
};
// Makes a new Wini.
Installer* newWini(const CommandLineArguments& arguments);
// Replaces the services; newEngine null means newWini.
void setStartupServices(const StartupServices& services);
// In graphical mode the console control handler does not call the engine
// itself: it hands the cancel request to post, which runs the task on the
// toolkit's thread and returns false when it cannot. The graphical front end
// sets it while its toolkit runs (null when it stops).
void setGuiThreadPoster(bool (*post)(void (*task)()));

// The program's entry: UTF-8 arguments, the process exit code.
int startupMain(int argc, char** argv);
int commonMain(OrvoUtils::ParamList& parameters);

// The engine in a counted holder, also stored as the current engine.
PSharedObject<Installer> createEngine(const CommandLineArguments& arguments);
// The run callback: data is the StartupContext.
int runInstallerCallback(void* data);
// 0 when the process runs with administrator rights, else reports and -1.
int isUserAdmin(StartupContext* context);
// Writes the text to standard error; flag bit 0 asks for a message box as
// well, which the box shower set below shows when it can.
void showStartupMessage(const char* text, int flags);
// The program's way to show a message box before any window exists: false
// when it cannot (no display). Null: no boxes.
void setStartupMessageBox(bool (*show)(const char* text, const char* title));
// Console events: Ctrl-C 0, close 2, log-off 5, shut-down 6; true when the
// engine was asked to cancel, false (the event's default action: the program
// ends) when there is nothing to cancel or no toolkit to ask.
bool consoleCtrlHandler(int event);

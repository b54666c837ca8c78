#include "installer/engine/startup.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/charstring.h"
#include "foundation/pconsole.h"
#include "installer/engine/installationmain.h"
#include "installer/engine/installer.h"
#include "installer/engine/runoutcome.h"
#include "installer/system/filehelpers.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/genericui.h"
#include "platform/consoleinput.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/systemroot.h"
#include "utils/cpu.h"
#include "utils/error.h"
#include "utils/paramlist.h"
#include "utils/systeminfo.h"

#ifndef ZELAN_BUILD_REVISION
#define ZELAN_BUILD_REVISION "00000000"
#endif

using OrvoUtils::ErrorRef;

namespace {

StartupServices services = {newWini, nullptr, nullptr};

// The engine and front end of the current run, for the console control
// handler only. The lock keeps the handler from using them while commonMain
// lets them go.
std::mutex currentLock;
Installer* currentEngine = nullptr;
InstallerUI* currentUi = nullptr;
bool currentUiIsGraphical = false;
bool (*guiThreadPoster)(void (*task)()) = nullptr;
bool (*startupMessageBox)(const char* text, const char* title) = nullptr;

void writeErr(const std::string& text) { platform::writeStream(platform::Stream::Err, text.data(), text.size()); }

// One line per link, joined by CR LF; from debug level 2 on each line names
// the link's operation and code.
std::string chainLines(const ErrorRef& chain, int debugLevel) {
    std::string text;
    for (const OrvoUtils::Error* link = chain.first(); link; link = link->cause) {
        if (link != chain.first())
            text += "\r\n";
        if (debugLevel >= 2) {
            char prefix[600];
            std::snprintf(prefix, sizeof prefix, "[%s] (%d): ", link->function ? link->function : "<unknown>",
                          link->code);
            text += prefix;
        }
        text += link->message;
    }
    return text;
}

void setCurrent(Installer* engine, InstallerUI* ui, bool graphical) {
    std::lock_guard<std::mutex> guard(currentLock);
    currentEngine = engine;
    currentUi = ui;
    currentUiIsGraphical = graphical;
}

// Runs on the toolkit's thread, which is also the thread that releases the
// engine and the front end, so they cannot go away during the call.
void cancelOnGuiThread() {
    Installer* engine;
    InstallerUI* ui;
    {
        std::lock_guard<std::mutex> guard(currentLock);
        engine = currentEngine;
        ui = currentUi;
    }
    if (!engine)
        return;
    // The lines tell when the window has taken the request: asked it, had
    // it answered by the question already open, or held it until a box
    // closes.
    PConsole* log = engine->getLog();
    if (log)
        log->Printf("A signal asks to cancel the run");
    engine->requestCancel(ui);
    if (log)
        log->Printf("The signal's cancel request is taken (cancelled=%d)", engine->isCancelled());
}

// The failures whose reason only the debug log tells (none follows them
// in the chain): where to find it, or how to have one written. Empty for
// the others.
std::string debugLogHint(const ErrorRef& chain, const PFileConsole& log) {
    static const char* const generic[] = {"Installation UI run failed.", "Uninstallation UI run failed.",
                                          "Installation initialization failed.",
                                          "Uninstallation initialization failed.",
                                          "Initialization of input provider failed!",
                                          "Initialization of input provider failed."};
    const OrvoUtils::Error* first = chain.first();
    bool vague = false;
    for (const char* text : generic)
        vague = vague || (first && !first->cause && std::strcmp(first->message, text) == 0);
    if (!vague)
        return "";
    if (log.IsOpen() && log.GetFileName())
        return std::string("\r\nThe debug log tells why: ") + log.GetFileName();
    char folder[1560];
    std::string place = OrvoUtils::getTempPath(folder, sizeof folder)
                            ? std::string(folder) + (folder[0] && folder[std::strlen(folder) - 1] == '/' ? "" : "/") +
                                  "installer_debug.log"
                            : std::string("the temporary folder");
    return "\r\nTo learn why, run the installer again with -debug=1: the debug log then goes to " + place;
}

// Closes the debug log however commonMain ends.
struct LogCloser {
    PFileConsole& log;
    ~LogCloser() {
        ErrorRef ignored;
        log.Close(ignored);
    }
};

}  // namespace

Installer* newWini(const CommandLineArguments& arguments) {
    return new Wini(arguments.debug, arguments.gui, arguments.ignoreErrors);
}

void setStartupServices(const StartupServices& replacement) {
    services = replacement;
    if (!services.newEngine)
        services.newEngine = newWini;
}

void setGuiThreadPoster(bool (*post)(void (*task)())) {
    std::lock_guard<std::mutex> guard(currentLock);
    guiThreadPoster = post;
}

bool consoleCtrlHandler(int event) {
    switch (event) {
    case platform::ConsoleInterrupt:
    case platform::ConsoleClose:
    case platform::ConsoleLogOff:
    case platform::ConsoleShutdown:
        break;
    default:
        return false;
    }
    // With nothing that could cancel (no engine yet or any more, or no
    // toolkit running to ask), the event ends the program (startupMain has
    // it end with the code of a cancel): a start-up blocked on a full pipe
    // must stay stoppable. So does one that checks or unpacks its payload,
    // or waits for a file: until the walk begins nothing has been changed.
    std::lock_guard<std::mutex> guard(currentLock);
    if (!currentEngine || !currentEngine->hasWalkStarted())
        return false;
    if (currentUiIsGraphical)
        return guiThreadPoster && guiThreadPoster(cancelOnGuiThread);
    // The user is asked on the walk's own thread, when it next looks; a
    // question waiting for its answer is woken to look at once.
    currentEngine->postCancelRequest(currentUi);
    platform::wakeInputRead();
    return true;
}

void setStartupMessageBox(bool (*show)(const char* text, const char* title)) { startupMessageBox = show; }

void showStartupMessage(const char* text, int flags) {
    // Standard error always: someone at a terminal reads it there. Someone
    // who started the program from a file manager sees only a box.
    writeErr(std::string(text ? text : "") + "\n");
    if ((flags & 1) && startupMessageBox)
        startupMessageBox(text ? text : "", "Zelan Software installer");
}

PSharedObject<Installer> createEngine(const CommandLineArguments& arguments) {
    PSharedObject<Installer> engine(services.newEngine(arguments));
    std::lock_guard<std::mutex> guard(currentLock);
    currentEngine = engine.Get();
    return engine;
}

int isUserAdmin(StartupContext* context) {
    if (platform::isAdministrator())
        return 0;
    context->ui->showError(context->arguments->child
                               ? "Could not start with administrator access.\n Please restart with elevated rights."
                               : "This program requires administrator access.\nPlease restart with elevated rights.",
                           nullptr);
    return -1;
}

int runInstallerCallback(void* data) {
    StartupContext* context = static_cast<StartupContext*>(data);
    CommandLineArguments& arguments = *context->arguments;
    if (isUserAdmin(context) != 0) {
        context->ui->setExitCode(RunOutcome::NoAdministrator);
        return RunOutcome::NoAdministrator;
    }
    context->engine->setLog(context->log, arguments.debug);
    if (arguments.configFileSet)
        context->engine->setConfigFile(arguments.configFile);
    context->engine->setParameters(context->parameters);
    ErrorRef chain;
    if (arguments.logSet)
        uninstallationMain(chain, context);
    else
        installationMain(chain, context);
    int code = OrvoUtils::errorCodeAt(chain, 0);
    if (code < 0) {
        OrvoUtils::CharString text = OrvoUtils::errorText(chain);
        context->log->Printf("ERROR: %s", text.c_str() ? text.c_str() : "");
        context->ui->showError((chainLines(chain, arguments.debug) + debugLogHint(chain, *context->log)).c_str(),
                               nullptr);
    }
    return code;
}

int commonMain(OrvoUtils::ParamList& parameters) {
    if (parameters.findIndex("testRun") >= 0)
        return 0;

    PFileConsole log;
    LogCloser closer{log};
    CommandLineArguments arguments;
    ErrorRef error;
    arguments.initDebug(error, parameters, log);
    log.Printf("Running commonMain()");
    if (error) {
        writeErr(chainLines(error, 0) + "\n");
        return 0;
    }
    log.Printf("Installer build: %s from Feb 13 2018, 16:56:10", ZELAN_BUILD_REVISION);

    arguments.initArguments(error, parameters, log);
    if (error) {
        showStartupMessage(chainLines(error, arguments.debug).c_str(), arguments.gui != 0 ? 1 : 0);
        // The exit status keeps 8 bits: a position that does not fit shows
        // as the last one (never as 0, which is success); the message names it.
        int code = error.first()->code;
        return code > RunOutcome::LastOptionPosition ? RunOutcome::LastOptionPosition : code;
    }

    if (arguments.configFileSet || arguments.automatic) {
        arguments.gui = 0;
        if (arguments.quiet == -1)
            arguments.quiet = 1;
    } else if (arguments.quiet == -1) {
        arguments.quiet = 0;
    }
    if (arguments.gui == -1)
        arguments.gui = 1;

    if (arguments.help > 0) {
        printUsage(arguments.help);
        return 0;
    }

    PSharedObject<Installer> engine = createEngine(arguments);
    POwnedObject<GenericUI> ui(arguments.gui != 0
                                   ? services.newGraphicalUI(arguments.uninstallAppSet)
                                   : services.newConsoleUI(arguments.uninstallAppSet, arguments.ignoreErrors,
                                                           arguments.quiet));
    ui->setEngine(engine.Get());
    setCurrent(engine.Get(), ui.Get(), arguments.gui != 0);

    StartupContext context = {&parameters, &arguments, &log, engine.Get(), ui.Get()};
    int result = ui->run(runInstallerCallback, &context);

    log.Printf("(Un)Installation finished (res=%d)", result);
    engine->finishRun();
    // The second stage runs from a copy of the program that nobody needs
    // once it ends; it is gone before a waiting installer hears of the end.
    if (arguments.child && arguments.logSet)
        removeUninstallerCopy();
    // The first stage's copy of the action log is of no use afterwards, at
    // any debug level.
    if (arguments.child && arguments.logSet)
        removeUninstallerLogCopy(arguments.log);
    // Not at a hand-over: the uninstall goes on in the second stage, and
    // an installer waiting for its end would judge it too soon.
    if (arguments.uninstallAppSet && !context.handedOver)
        signalUninstallerEnd();

    setCurrent(nullptr, nullptr, false);
    ui.Reset();
    engine.Release();
    return result;
}

int startupMain(int argc, char** argv) {
    platform::openStandardStreams();
    // A relative root would name another machine in the second uninstall
    // stage and every program this one starts in another folder.
    std::string unsettled;
    if (platform::settleSystemRoot(&unsettled) != 0) {
        writeErr("ERROR: " + unsettled + "\n");
        return RunOutcome::UnusableRoot;
    }
    // The run's own files and the uninstall's program copy go there: no
    // other user may swap them for theirs.
    if (platform::settleTemporaryFolder(&unsettled) != 0) {
        writeErr("ERROR: " + unsettled + "\n");
        return RunOutcome::UnusableRoot;
    }
    char message[1024];
    if (OrvoUtils::checkRequiredCpu(message, sizeof message) != 0) {
        showStartupMessage(message, argc <= 1 ? 1 : 0);
        return RunOutcome::MissingInstructions;
    }
    platform::startConsoleEventThread(consoleCtrlHandler);
    // An event that cannot be taken as a cancel request still is one: the
    // program ends with the code a cancel ends it with.
    platform::setUnhandledEventExitCode(WalkCancelled);
    platform::failWritesPastFileSizeLimit();
    platform::failWritesToClosedPipes();
    setProgramPath(argc > 0 && argv[0] ? argv[0] : "");

    PArray<OrvoUtils::CharString> arguments(100);
    for (int i = 1; i < argc; ++i)
        arguments.Add(OrvoUtils::CharString(argv[i]));
    OrvoUtils::ParamList parameters;
    if (parameters.parseArguments(arguments) != 0) {
        writeErr("ERROR: Command line couldn't be parsed. Exiting!\n");
        return RunOutcome::UnparsedCommandLine;
    }
    return commonMain(parameters);
}

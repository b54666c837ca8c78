#include "installer/engine/installationmain.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/engine/runoutcome.h"
#include "installer/engine/payloadslot.h"
#include "installer/engine/startup.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "installer/ui/genericui.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/statelock.h"
#include "utils/fileutils.h"
#include "utils/integrity.h"
#include "utils/paramlist.h"
#include "utils/systeminfo.h"

using OrvoUtils::ErrorRef;

namespace {

const char* const startEvent = "OrvoUninstallerStart";
const char* const endEvent = "OrvoUninstallerEnd";
// The copies of the first uninstall stage: this prefix in the temporary
// folder, seven random characters and the suffix.
const char* const copyPrefix = "orvouninst_";
const size_t copyRandomLength = 7;
// The second stage's command line must fit the text the first stage builds
// it in; a longer one is refused, never cut.
const size_t commandLineLimit = 4095;

void setNamedEvent(const char* name) {
    platform::NamedEvent event;
    // Nobody waits when the event does not exist (the uninstaller was
    // started by hand): nothing to do.
    if (event.open(name) == 0)
        event.set();
}

// The second stage's arguments: each value in quotes, as its options are
// written, and never split again.
std::vector<std::string> secondStageArguments(const std::string& program, const std::string& log,
                                              const CommandLineArguments& options,
                                              const OrvoUtils::ParamList* parameters) {
    std::vector<std::string> arguments = {program, "-uninstall=\"" + log + "\"",
                                          std::string("-uninstallApp=\"") + options.uninstallApp + "\"", "-child"};
    if (options.gui == 0)
        arguments.push_back("-gui=0");
    // Unattended: the second stage answers nothing from the console, which
    // is no longer its own once the first stage has ended, and says how it
    // went.
    if (options.automatic || options.configFileSet)
        arguments.push_back("-auto");
    if (options.quiet != 0 || (parameters && parameters->findIndex("quiet") >= 0))
        arguments.push_back("-quiet=" + std::to_string(options.quiet));
    if (options.debug != 0)
        arguments.push_back("-debug=" + std::to_string(options.debug));
    return arguments;
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string line = "\"" + arguments[0] + "\"";
    for (size_t i = 1; i < arguments.size(); ++i)
        line += " " + arguments[i];
    return line;
}

// Why a value cannot be passed on, or "": a quote would end it early, and a
// line break would forge lines of the command line's log record.
std::string refusedValue(const std::string& value, const char* what) {
    if (value.find('"') != std::string::npos)
        return std::string(what) + " holds a double quote";
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20)
            return std::string(what) + " holds a control character";
    return "";
}

// Why the second stage cannot be given these values, or "" when it can; a
// cut command line would lose options.
std::string refusedArguments(const std::vector<std::string>& arguments, const CommandLineArguments& options,
                             const std::string& folder) {
    std::string why = refusedValue(options.uninstallApp, "the application name");
    if (why.empty())
        why = refusedValue(folder, "the temporary folder's path");
    if (why.empty() && joined(arguments).size() > commandLineLimit)
        why = "the command line would be longer than " + std::to_string(commandLineLimit) + " characters";
    return why;
}

ErrorRef& firstStage(ErrorRef& out, StartupContext* context) {
    CommandLineArguments& options = *context->arguments;
    PFileConsole* log = context->log;

    char folder[1560];
    if (getTempPathUtf8(folder, sizeof folder) != 0)
        folder[0] = '\0';
    std::string prefix = std::string(folder) + "/" + copyPrefix;
    // Checked before anything is copied, with names of the copies' length.
    std::string placeholder(copyRandomLength, 'x');
    std::string why = refusedArguments(
        secondStageArguments(prefix + placeholder + ".dll", prefix + placeholder + ".log", options, context->parameters),
        options, folder);
    if (!folder[0])
        why = "the temporary folder cannot be used";
    if (!why.empty()) {
        signalUninstallerEnd();
        return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::NoSecondStage,
                                    "Unable to create uninstall process! (%s)", why.c_str());
    }
    // Whoever started the uninstall hears only of this stage. While an
    // installation or uninstall of the product runs, the second stage would
    // stop at once: this one stops in its place and says so. (Taken and let
    // go at once: a run of the product starting just now finds it busy as
    // it would find the second stage.)
    if (options.uninstallAppSet && options.uninstallApp[0]) {
        platform::StateLock probe(Installer::productLockName(options.uninstallApp).c_str(), false);
        if (probe.error() == platform::errBusy) {
            signalUninstallerEnd();
            return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::ProductBusy, "%s",
                                        Installer::productBusy(options.uninstallApp, true).c_str());
        }
    }

    // A name reserved for a copy that then failed holds nothing: it goes.
    // The log is checked as it is read: the second stage, run as the
    // administrator, does what the copy says.
    OrvoUtils::CharString logCopy;
    int reserved = OrvoUtils::createUniqueFile(logCopy, prefix.c_str(), ".log");
    std::string refused = "no name for the copy could be made";
    if (reserved != 0 || copyTrustedFile(options.log, logCopy.c_str(), &refused) != 0) {
        if (reserved == 0)
            platform::removeFile(logCopy.c_str());
        // A log moved away with its product's folder is read again once
        // the folder is back.
        const std::string gone = platform::fileInfo(options.log, true).exists ? "" : goneFolderOnWay(options.log);
        if (!gone.empty())
            refused += ". The folder that held it, " + gone + ", is not there: if it was moved, move it back there; " +
                       "then " + (options.uninstallApp[0] ? options.uninstallApp : "the product") +
                       " can be uninstalled.";
        signalUninstallerEnd();
        ErrorRef reason;
        OrvoUtils::makeError(reason, "uninstallationMain", RunOutcome::UncopiedActionLog, "The action log %s",
                             refused.c_str());
        return OrvoUtils::wrapError(out, reason, "uninstallationMain", RunOutcome::UncopiedActionLog,
                                    "Unable to copy uninstaller log file (%s -> %s).", options.log,
                                    logCopy.c_str() ? logCopy.c_str() : "");
    }

    // Nothing will ever read the copy of the log once this stage fails.
    char program[1560];
    if (!OrvoUtils::getProcessModulePath(program, sizeof program, 0)) {
        platform::removeFile(logCopy.c_str());
        signalUninstallerEnd();
        return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::NoStageProgramFile,
                                    "Unable to obtain module file name!");
    }

    // The copy runs as the second stage: it is a new file of this user's,
    // that only this user may read, change or run.
    OrvoUtils::CharString programCopy;
    reserved = OrvoUtils::createUniqueFile(programCopy, prefix.c_str(), ".dll");
    if (reserved != 0 || platform::copyPrivateProgram(program, programCopy.c_str()) != 0) {
        if (reserved == 0)
            platform::removeFile(programCopy.c_str());
        platform::removeFile(logCopy.c_str());
        signalUninstallerEnd();
        return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::UncopiedProgram,
                                    "Unable to copy installer executable (%s -> %s).", program,
                                    programCopy.c_str() ? programCopy.c_str() : "");
    }

    std::vector<std::string> arguments =
        secondStageArguments(programCopy.c_str(), logCopy.c_str(), options, context->parameters);
    log->Printf("Calling uninstaller process. Command line: %s", joined(arguments).c_str());
    ErrorRef closed;
    log->Close(closed);

    platform::ProcessOptions start;
    start.folder = folder;
    // Handed over, never waited for: the second stage outlives this one, and
    // whoever takes it over then learns how it ended.
    platform::Process uninstaller;
    int rc = uninstaller.startArguments(arguments, start);
    uninstaller.detach();
    if (rc != 0) {
        // Nothing will ever run the copies.
        platform::removeFile(programCopy.c_str());
        platform::removeFile(logCopy.c_str());
        signalUninstallerEnd();
        return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::NoSecondStage,
                                    "Unable to create uninstall process! (%s)", platform::errorMessage(rc).c_str());
    }
    context->ui->setExitCode(0);
    context->handedOver = true;
    return OrvoUtils::makeError(out, nullptr, 1, "All fine");
}

// The walk's failure, with why it could not leave the page it ended on when
// the engine knows.
ErrorRef& runFailed(ErrorRef& out, const char* operation, int result, const char* message, Installer* engine) {
    if (engine->getHeldReason().empty())
        return OrvoUtils::makeError(out, operation, result, "%s", message);
    ErrorRef reason;
    OrvoUtils::makeError(reason, operation, result, "%s", engine->getHeldReason().c_str());
    return OrvoUtils::wrapError(out, reason, operation, result, "%s", message);
}

ErrorRef& secondStage(ErrorRef& out, StartupContext* context) {
    CommandLineArguments& options = *context->arguments;
    Installer* engine = context->engine;
    signalUninstallerStart();
    int rc = engine->initialize(options.log, 0, payload::ModeUninstall);
    if (rc != 0)
        return OrvoUtils::makeError(out, "uninstallationMain", rc, "Uninstallation initialization failed.");
    if (options.gui == 0 && context->ui->chooseInputProvider(options.automatic ? "autoUninstall" : "uninstall") != 0) {
        context->log->Printf("ERROR: Failed to initialize input provider for the uninstaller.");
        return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::NoInputProvider,
                                    "Initialization of input provider failed.");
    }
    context->log->Printf("Running uninstallation UI.");
    int result = engine->loadDescription(context->ui, context->log, context);
    // Stopped before it undid anything: the message says why.
    if (result != 0 && !engine->getLoadFailure().empty())
        return OrvoUtils::makeError(out, "uninstallationMain", RunOutcome::UninstallRefused, "%s",
                                    engine->getLoadFailure().c_str());
    // A cancel is the user's choice, not a failure: the exit code tells it.
    if (result != 0 && engine->isCancelled()) {
        context->log->Printf("The uninstallation was cancelled.");
        return out;
    }
    if (result != 0)
        return runFailed(out, "uninstallationMain", result, "Uninstallation UI run failed.", engine);
    return out;
}

}  // namespace

ErrorRef& installationMain(ErrorRef& out, StartupContext* context) {
    out.release();
    CommandLineArguments& options = *context->arguments;
    PFileConsole* log = context->log;
    Installer* engine = context->engine;
    int mode = options.backup != 0 ? payload::ModeBackup : 0;
    // Without a path the run would take its answers from nobody, quietly,
    // instead of from the file the user meant to give.
    if (options.configFileSet && !options.configFile[0])
        return OrvoUtils::makeError(out, "installationMain", RunOutcome::NoConfigurationFile,
                                    "The option -configFile names no configuration file: nothing was installed.");

    int rc;
    if (options.binSet) {
        // A payload named on the command line carries no integrity record.
        log->Printf("Initializing installation with binary file: %s and offset: %d", options.bin, options.binaryOffset);
        Payload::LoadWatch watch;
        GenericUI* ui = context->ui;
        watch.progress = [ui](int percent) { ui->showStartupProgress(percent); };
        ui->showStartupProgress(0);
        rc = engine->initialize(options.bin, options.binaryOffset, mode, &watch);
        ui->showStartupProgress(100);
    } else {
        if (isPayloadOffsetMissing())
            return OrvoUtils::makeError(
                out, "installationMain", RunOutcome::NoPayload,
                "The installer is missing the installer binary and has none specified on the command line.");
        int32_t offset = getPayloadOffset();
        char path[1560];
        if (!OrvoUtils::getProcessModulePath(path, sizeof path, 0))
            return OrvoUtils::makeError(out, "installationMain", RunOutcome::NoProgramFile,
                                        "Fatal installer error - obtaining installation file name.");
        log->Printf("Initializing installation with file: %s and offset: %d", path, offset);
        // The integrity check reads the whole program while its payload is
        // unpacked on the other processors; nothing of the payload is used
        // unless the check passes.
        Payload::LoadWatch watch;
        watch.check = [&](std::atomic<int64_t>* bytesRead) {
            return OrvoUtils::verifyInstallerChecksum(path, bytesRead);
        };
        watch.checkBytes = platform::fileInfo(path).size;
        GenericUI* ui = context->ui;
        watch.progress = [ui](int percent) { ui->showStartupProgress(percent); };
        // Shown from the start, however soon the workers report.
        ui->showStartupProgress(0);
        rc = engine->initialize(path, offset, mode, &watch);
        ui->showStartupProgress(100);
        if (rc == Payload::IntegrityFailed)
            return OrvoUtils::makeError(
                out, "installationMain", RunOutcome::ChecksumMismatch,
                "The checksum of the installation does not match. This could indicate a broken download.");
        log->Printf("Checksum successfully verified.");
    }
    if (rc != 0 && !engine->getPayloadFailure().empty()) {
        ErrorRef reason;
        OrvoUtils::makeError(reason, "installationMain", rc, "%s", engine->getPayloadFailure().c_str());
        return OrvoUtils::wrapError(out, reason, "installationMain", rc, "Installation initialization failed.");
    }
    if (rc != 0)
        return OrvoUtils::makeError(out, "installationMain", rc, "Installation initialization failed.");

    // The answer source says once why a file cannot give the answers.
    if (options.gui == 0) {
        const char* provider = options.configFileSet ? options.configFile : options.automatic ? "autoInstall" : "";
        if (context->ui->chooseInputProvider(provider) != 0) {
            log->Printf("ERROR: Failed to initialize input provider for the uninstaller.");
            return OrvoUtils::makeError(out, "installationMain", RunOutcome::NoInputProvider,
                                        "Initialization of input provider failed!");
        }
    }
    // Then the run is refused before anything is asked: the console that
    // the answer source falls back to would ask, and the load would say it
    // again in a message that waits for Enter.
    if (options.configFileSet) {
        const std::string refusal = Installer::configFileRefusal(options.configFile);
        if (!refusal.empty())
            return OrvoUtils::makeError(out, "installationMain", RunOutcome::NoConfigurationFile, "%s",
                                        refusal.c_str());
    }
    log->Printf("Running installer UI");
    int result = engine->loadDescription(context->ui, log, context);
    if (result != 0 && engine->isCancelled()) {
        log->Printf("The installation was cancelled.");
        return out;
    }
    if (result != 0 && !engine->getLoadFailure().empty())
        return OrvoUtils::makeError(out, "installationMain", result, "%s", engine->getLoadFailure().c_str());
    if (result != 0)
        return runFailed(out, "installationMain", result, "Installation UI run failed.", engine);
    return out;
}

ErrorRef& uninstallationMain(ErrorRef& out, StartupContext* context) {
    out.release();
    CommandLineArguments& options = *context->arguments;
    // The help says no application name is needed, and the second stage
    // reads everything it needs from the action log: the run goes on.
    if (!options.uninstallAppSet)
        context->log->Printf("WARNING: Action log and uninstall app name are required, but were not specified.");
    context->log->Printf("Uninstalling. Uninstall file: %s", options.log);
    return options.child ? secondStage(out, context) : firstStage(out, context);
}

void signalUninstallerStart() { setNamedEvent(startEvent); }

void signalUninstallerEnd() { setNamedEvent(endEvent); }

namespace {

// A name that the first stage made: the temporary folder, the copies'
// prefix, random lower-case letters and digits, and the suffix.
bool isStageCopy(const std::string& path, const char* suffix) {
    char folder[1560];
    if (getTempPathUtf8(folder, sizeof folder) != 0)
        return false;
    // The program's own path has the links of the folder's name resolved:
    // the folder is compared as the file system has it.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || !platform::sameFile(path.substr(0, slash).c_str(), folder))
        return false;
    const std::string name = path.substr(slash + 1);
    const std::string prefix = copyPrefix;
    size_t suffixLength = std::strlen(suffix);
    if (name.size() != prefix.size() + copyRandomLength + suffixLength || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffixLength, suffixLength, suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + copyRandomLength; ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
}

}  // namespace

bool removeUninstallerCopy() {
    char program[1560];
    if (!OrvoUtils::getProcessModulePath(program, sizeof program, 0))
        return false;
    // Only the copy the first stage made: a program started with -child from
    // anywhere else is no copy and stays.
    return isStageCopy(program, ".dll") && platform::removeFile(program) == 0;
}

bool removeUninstallerLogCopy(const char* path) {
    // A log given to -child that is no such copy is the installation's own.
    return path && isStageCopy(path, ".log") && platform::removeFile(path) == 0;
}

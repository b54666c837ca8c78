// The run step: the installation description is read into the engine, part
// by part in a fixed order, and the user interface then walks its dialogs.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/commandlinearguments.h"
#include "installer/engine/installer.h"
#include "installer/engine/startup.h"
#include "installer/system/actionlog.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/statelock.h"
#include "platform/system.h"
#include "platform/systemenv.h"
#include "platform/systemroot.h"
#include "utils/md5.h"

namespace {

// The first line of the file without its line end: false when there is
// none, or when it is longer than limit characters or holds a NUL (a cut
// path would name another file).
bool readFirstLine(FILE* file, std::string* line, size_t limit) {
    line->clear();
    if (!file || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    std::clearerr(file);
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line->size() == limit || c == '\0')
            return false;
        line->push_back(static_cast<char>(c));
    }
    return any && !std::ferror(file);
}

// The name of a lock of the system root: the prefix and a digest of the
// text with its ASCII letters folded, so that every spelling of a name
// gives the same lock, and a file name whatever the name holds.
std::string lockName(const char* prefix, const std::string& text) {
    std::string folded;
    for (char c : text)
        folded += platform::foldAscii(c);
    OrvoUtils::MD5 md5;
    md5.update(folded.data(), folded.size());
    uint8_t digest[16];
    md5.final(digest);
    return prefix + OrvoUtils::md5Text(digest);
}

}  // namespace

std::string Installer::productLockName(const std::string& product) { return lockName("installation-", product); }

std::string Installer::productBusy(const std::string& product, bool uninstall) {
    return uninstall ? "Another installation or uninstall of " + product + " is running: it is not uninstalled now."
                     : "Another installation of " + product + " is running.";
}

namespace {

void trimTrailingSpace(std::string* text) {
    while (!text->empty() && (text->back() == ' ' || text->back() == '\t' || text->back() == '\r' ||
                              text->back() == '\n' || text->back() == '\v' || text->back() == '\f'))
        text->pop_back();
}

}  // namespace

int Installer::loadDescription(InstallerUI* ui, PConsole* log, StartupContext* context) {
    (void)context;
    auto line = [log](const char* text) {
        if (log)
            log->Printf("%s", text);
    };
    // A load that stops says why on the line the user sees, not only in the
    // debug log: the run's error is made of loadFailure.
    const char* undone = isUninstallMode() ? ": nothing was uninstalled." : ": nothing was installed.";
    auto stop = [&](const std::string& why) {
        if (loadFailure.empty())
            loadFailure = why + undone;
        return -1;
    };
    if (!ui) {
        line("ERROR: No installer UI handler specified");
        return -1;
    }
    graphical = ui->isGui() ? 1 : 0;
    quietConsole = !graphical && context && context->arguments && context->arguments->quiet != 0;
    // Where there was no window to show, there may be no display for one.
    const CommandLineArguments* arguments = context ? context->arguments : nullptr;
    runMode = graphical ? "" : arguments && (arguments->automatic || arguments->configFileSet) ? " -auto" : " -gui=0";
    int uninstall = isUninstallMode() ? 1 : 0;
    keepsUsersFolders = uninstall != 0;
    // A program of the machine runs with its system environment: the usual
    // folders, such as ProgramFiles, that descriptions refer to. Without it
    // every such folder would be missing; the registry's own account says
    // why (a damaged journal it kept aside, the files it could not open).
    if (int rc = platform::mergeSystemEnvironment()) {
        std::string why = platform::reg::failureReason(rc);
        line(("ERROR: The system environment cannot be read: " + why).c_str());
        return stop("The machine's system environment cannot be read from its registry: " + why);
    }
    // Such a folder is left as it is; a step that needs it says why it fails.
    std::string missing;
    if (platform::makeSystemFolders(&missing) != 0)
        line(("WARNING: A folder that every machine has cannot be made: " + missing).c_str());

    OrvoUtils::ByteBuffer bytes;
    const char* inPlace = nullptr;  // the description's bytes when installing
    std::string text;  // the uninstall description, as read
    int64_t size = 0;
    bool haveBytes = false;
    std::string path;  // the uninstall description's
    if (uninstall) {
        line("Reading installation file name from action log");
        if (!readFirstLine(actionLog, &path, 1559)) {
            line("ERROR: Could not obtain installation file from action log. Exiting!");
            return stop("The action log names no uninstall description on its first line");
        }
        line("Reading previous installation variables");
        if (loadLogVariables() != 0)
            line("ERROR: Failed to read variables from log");
        trimTrailingSpace(&path);
        descriptionSource = path;
        line("Reading installation file");
        // Its pages and actions run as the administrator.
        std::string why;
        haveBytes = readTrustedFile(path.c_str(), &text, &why) == 0;
        const char* app = context && context->arguments ? context->arguments->uninstallApp : "";
        if (!haveBytes && !platform::fileInfo(path.c_str(), true).exists && isUninstallRemainder(actionLog) &&
            takeRemainder(app, nullptr)) {
            // An uninstall stopped in its last step: what it left is only
            // files and folders to remove, for which these pages do.
            line("WARNING: The uninstall description is gone: finishing an uninstall stopped in its last step");
            text = uninstallRemainderDescription(app);
            haveBytes = true;
        }
        size = int64_t(text.size());
        if (!haveBytes) {
            line("ERROR: Failed reading installation file");
            std::string text = unreadableDescriptionText(why, app, path, actionLog);
            if (log)
                log->Printf("%s", text.c_str());
            // Said once, by the run's error, in every front end.
            loadFailure = text;
        }
    } else {
        line("Decompressing installation file");
        // A solid payload's description is parsed where it lies, not copied:
        // for a product of many files it is megabytes long.
        int index = payload.findAlias("install.xml");
        if (const uint8_t* content = payload.contentOf(index)) {
            inPlace = reinterpret_cast<const char*>(content);
            size = payload.item(index).size;
            haveBytes = true;
        } else {
            haveBytes = findPayloadFile("install.xml", &size, &bytes, nullptr) == 0;
            inPlace = reinterpret_cast<const char*>(bytes.data);
        }
        if (!haveBytes)
            line("ERROR: Decompressing installation file");
    }
    if (!haveBytes) {
        line("ERROR: Cannot continue due to error(s). Exiting!");
        return stop("The installation description install.xml cannot be unpacked from the installer's payload");
    }

    line("Parsing installation file");
    {
        OrvoUtils::ErrorRef error;
        description.ParseTextStrict(error, uninstall ? text.data() : inPlace, size, PXML::AllChecks);
        if (error.isError()) {
            OrvoUtils::CharString why = OrvoUtils::errorText(error);
            const char* reason = why.c_str() && *why.c_str() ? why.c_str() : "unknown";
            if (log)
                log->Printf("ERROR: Parsing installation file (%s). Exiting!", reason);
            return stop((uninstall ? "The uninstall description " + path : std::string("The installation description")) +
                        " does not parse (" + reason + ")");
        }
    }
    bytes = OrvoUtils::ByteBuffer();
    text = std::string();

    line("Getting product description");
    if (readProductDesc() != 0) {
        line("ERROR: The installation file holds no product description. Exiting!");
        return stop(std::string(uninstall ? "The uninstall description " + path : "The installation description") +
                    " holds no product description (<ProductDesc> with its <Fullname> and version)");
    }
    char product[512] = "";
    // The uninstall of one product must not undo another's installation:
    // the log it was given (moved, or put in place of this product's) names
    // the description of the product it undoes.
    const char* wanted = uninstall && context && context->arguments && context->arguments->uninstallAppSet
                             ? context->arguments->uninstallApp
                             : "";
    if (*wanted && (getFullname(product, sizeof product) != 0 || !platform::equalsFoldedAscii(product, wanted))) {
        // The log may be this product's own, its description reached
        // through a link: what is named is what was read.
        loadFailure = std::string("This is the uninstall of ") + wanted + ", but the description its action log " +
                      "names, " + path + ", is that of " + (product[0] ? product : "no named product") +
                      ": nothing was uninstalled.";
        if (log)
            log->Printf("ERROR: %s", loadFailure.c_str());
        return -1;
    }
    // One installation or uninstall of a product at a time, from before it
    // looks for earlier ones to the end of its walk (the run's end, for a
    // walk that goes on in the window's event loop): two at once would each
    // take the other's files for the user's, and an uninstall would remove
    // what the installation beside it just installed.
    if (getFullname(product, sizeof product) == 0 && product[0]) {
        productLock.reset(new platform::StateLock(productLockName(product).c_str(), false));
        if (int rc = productLock->error()) {
            loadFailure = rc != platform::errBusy
                              ? std::string("The installation of ") + product +
                                    " cannot be kept from running twice: " + platform::errorMessage(rc)
                              : productBusy(product, uninstall);
            if (log)
                log->Printf("ERROR: %s", loadFailure.c_str());
            return -1;
        }
    }
    line("Getting file sets");
    readFileSets(payload);
    if (graphical) {
        line("Getting GUI colour theme info");
        readColourTheme();
    }
    line("Getting UI dialogs");
    if (readDialogs(uninstall) != 0) {
        line("ERROR: Getting dialogs info. Aborting!");
        return stop(std::string("The dialogs of the description cannot be read: ") + dialogsProblem);
    }
    line("Getting control variables names");
    if (readControlVariables() != 0)
        line("WARNING: There are no control variable names provided in the installation xml!");
    readExcludeVariables();
    if (graphical) {
        line("Initializing GUI colour theme");
        applyColourTheme();
    }

    int installations = countPublisherInstallations();
    if (log)
        log->Printf("ZelanGroup installations found: %d", installations);
    setControlVariable(ControlInstallationsCount, std::to_string(installations).c_str());

    line("Checking for previous and legacy installations for this product");
    detectLegacyApplications(ui, uninstall);
    if (previousInstallationState != PreviousNone || legacyApplicationsFound)
        setControlVariable(ControlShouldUninstall, "1");
    if (previousInstallationState != PreviousNone) {
        line("Initializing previous install's variable values from log");
        try {
            readInstalledAppVariables(nullptr);
        } catch (const GenericError& error) {
            line(error.getMessage());
        }
    }

    line("Initializing default values");
    if (loadConfigFile(ui) != 0) {
        line("ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
        return stop("The description holds no default values (<DefValues>)");
    }
    if (detectPreviousInstallation(uninstall) < 0)
        return stop("The earlier installation of the product cannot be told");
    if (legacyApplicationsFound || legacyLogsFound)
        setControlVariable(ControlLegacyInstallation, "1");
    if (previousInstallationState != PreviousNone) {
        setControlVariable(ControlPreviousInstallation, std::to_string(previousInstallationState).c_str());
        setControlVariable(ControlShouldUninstall, "1");
    }
    detectExternalLegacyApplications();
    // Before anything is undone: the log given (a copy), the description it
    // names and the product's registration must agree. A log moved to
    // another product's place with a description put beside it would
    // otherwise be undone under that product's name and registration.
    // A product that is not registered has only the log it was given: the
    // one a failed installation kept in the temporary folder, say. What an
    // uninstall stopped in its last step left was held against its place
    // and the registration as it was taken.
    if (uninstall && !descriptionIsRemainder) {
        const char* named = *wanted ? wanted : product;
        char registered[1560];
        if (*named && getApplicationActionLog(named, registered, sizeof registered)) {
            std::string disagreement = uninstallDisagreement(nullptr, named, registered);
            if (!disagreement.empty()) {
                loadFailure = std::string("This is the uninstall of ") + named +
                              ", but its action log, the description it names and the registration do not agree: " +
                              disagreement + ". Nothing was uninstalled.";
                if (log)
                    log->Printf("ERROR: %s", loadFailure.c_str());
                return -1;
            }
        }
    }
    // The uninstall holds the place of the log it undoes, as an
    // installation into that folder does.
    std::string why;
    if (uninstall && holdLogPlace(&why) != 0) {
        loadFailure = why;
        if (log)
            log->Printf("ERROR: %s", loadFailure.c_str());
        return -1;
    }

    line("Starting installation UI");
    currentDialog = 0;
    walkStarted.store(true);
    int result = ui->startUI();
    // The window's walk goes on in its own loop, which settles it.
    if (!graphical)
        settleCancel(ui);
    line("Ending installation UI");
    // Without a finish page the walk's end is the run's.
    if (!uninstall && !graphical)
        checkRegisteredUninstaller(ui);
    if (uninstall)
        settleKeptFolders(ui);
    // Said last, before the verdict: a window showed it with the progress.
    if (!graphical) {
        for (const std::string& warning : outcome.endOfRunWarnings()) {
            const std::string shown = hideSecrets(warning) + "\n";
            platform::writeStream(platform::Stream::Err, shown.data(), shown.size());
        }
        sayCancelledFate();
    }
    result = outcome.walkResult(result, uninstall);
    // A quiet run shows nothing on its way: when it failed, what failed and
    // what became of the installation come before its last line.
    if (!uninstall && quietConsole && !outcome.endsCancelled(cancelled.load() != 0) &&
        outcome.endsInError(result, false)) {
        const std::string report = quietFailureReport();
        platform::writeStream(platform::Stream::Err, report.data(), report.size());
    }
    ui->endUI();
    if (!graphical) {
        productLock.reset();
        for (auto& lock : placeLocks)
            lock.reset();
    }
    if (result != 0)
        line("ERROR: There were errors during the installation");
    return result;
}

int Installer::holdLogPlace(std::string* why) {
    char text[1560];
    std::string log;
    if (getInstallLogFile(text, sizeof text) == 0 && text[0])
        log = text;
    else if (isUninstallMode())
        log = remainderLog;
    if (log.empty())
        return 0;
    std::string backup;
    if (isUninstallMode())
        backup = uninstallBackupFileOfLog();
    else if (getInstallBackupFile(text, sizeof text) == 0)
        backup = text;
    // The place is the folder of the log, and that of the backup, whatever
    // their names: every product whose log or backup goes there is held
    // off, as its uninstall removes that folder once it holds nothing
    // else. One spelling of it for every spelling of its path, through a
    // link or not: the folder as it resolves, else its text.
    auto placeOf = [](const std::string& path, std::string* resolved) {
        std::string key;
        for (char c : path) {
            char k = c == '/' ? '\\' : c;
            if (k != '\\' || key.size() < 2 || key.back() != '\\')
                key += k;
        }
        key.erase(key.find_last_of('\\') == std::string::npos ? 0 : key.find_last_of('\\'));
        *resolved = key.empty() ? std::string() : platform::resolvedDrivePath(key.c_str());
        return resolved->empty() ? key : *resolved;
    };
    std::string resolved;
    std::string backupResolved;
    const std::string keys[2] = {placeOf(log, &resolved), backup.empty() ? "" : placeOf(backup, &backupResolved)};
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<platform::StateLock>& held = placeLocks[i];
        // The backup's folder, when it is the log's, is held with it.
        if (keys[i].empty() || (i == 1 && platform::equalsFoldedAscii(keys[1], keys[0]))) {
            held.reset();
            heldPlaces[i].clear();
            continue;
        }
        if (held && platform::equalsFoldedAscii(keys[i], heldPlaces[i]))
            continue;
        std::unique_ptr<platform::StateLock> lock(new platform::StateLock(lockName("place-", keys[i]).c_str(), false));
        if (int rc = lock->error()) {
            const std::string what = i == 0 ? "action log " + log : "backup " + backup;
            *why = rc == platform::errBusy ? "Another installation or uninstall is running where the " + what +
                                                 " goes: nothing is changed there now."
                                           : "The place of the " + what + " cannot be kept for this run: " +
                                                 platform::errorMessage(rc);
            return -1;
        }
        held = std::move(lock);
        heldPlaces[i] = keys[i];
    }
    // The folders of the log and the backup as they are now, locked and
    // about to be checked, are where they go: held from here on.
    if (holdOwnPlace(log, why, resolved) != 0 ||
        (!backup.empty() && holdOwnPlace(backup, why, backupResolved) != 0))
        return -1;
    return 0;
}

// The page executor: the work that belongs to a page's name, run whenever
// the dialog walk switches to it, with the Busy and AutoNext flags of every
// page; and the Uninstall page's removal of earlier installations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/ui/installerui.h"
#include "platform/faultpoints.h"
#include "platform/files.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

using OrvoUtils::CharString;
using OrvoUtils::equalsIgnoreCase;

// Elements are shown at most once per run of the executor; preparing shows
// them and marks the page running, finishing lets the user go on.
class PageSteps {
public:
    PageSteps(Installer& engine, InstallerUI* ui, int dialog, int subDialog)
        : engine(engine), ui(ui), dialog(dialog), subDialog(subDialog) {}

    void showElements() {
        if (shown)
            return;
        shown = true;
        ui->showElements(dialog, subDialog, true);
    }
    void setResult(int result) {
        engine.setPageResult(result);
        ui->updateNavigation(dialog, subDialog);
    }
    void prepare() {
        showElements();
        setResult(1);
    }
    void finish() { setResult(0); }
    bool elementsShown() const { return shown; }

private:
    Installer& engine;
    InstallerUI* ui;
    int dialog;
    int subDialog;
    bool shown = false;
};

void Installer::notePageResult(int result) { outcome.pageDone(result); }

void Installer::noteEarlierUninstall(int result, int listed) {
    outcome.earlierUninstallDone(result);
    if (errorList && errorList->count() > listed) {
        earlierReportsFirst = listed;
        earlierReports = errorList->count() - listed;
    }
}

void Installer::settleEarlierKeptFolders(Installer& fresh, bool failed) {
    std::vector<std::string> kept;
    kept.swap(fresh.keptFolders);
    // Told by fresh already, on the screen and in the debug log; those of
    // the originals it kept beside their files are this run's already.
    for (const std::string& warning : fresh.outcome.endOfRunWarnings())
        if (std::none_of(fresh.keptBeside.begin(), fresh.keptBeside.end(),
                         [&](const KeptOriginal& kept) { return kept.warning == warning; }))
            outcome.warning(warning);
    char product[512] = "";
    fresh.getFullname(product, sizeof product);
    // Named once this installation is in place; an uninstall that failed
    // keeps the earlier installation, whose uninstall they stay.
    for (const auto& entry : fresh.passedOverWildcards) {
        if (!failed)
            passedOverWildcards.push_back(entry);
        else
            outcome.warning(std::string("WARNING: ") + product + " is uninstalled, but " +
                            visibleText("the UninstallWildcards entry " + entry.first + " is passed over: " +
                                        entry.second));
    }
    fresh.passedOverWildcards.clear();
    for (const std::string& folder : kept) {
        if (!failed) {
            earlierKeptFolders.push_back(folder);
        } else if (errorList) {
            const std::string text = "FAILED to remove " + visibleText(folder);
            errorList->add(text.c_str());
        }
    }
}

void Installer::settleEarlierUninstall(InstallerUI* ui) {
    outcome.installed();
    // What the earlier version kept that this installation does not take
    // as its own is left on the machine, and so is what the wildcards that
    // its uninstall passed over name: each is named, with why.
    auto inRecorded = [&](const std::string& folder) {
        for (std::string part = placeKey(folder); !part.empty();) {
            if (recordedFolders.count(part))
                return true;
            const size_t up = lastSeparator(part);
            if (up == std::string::npos || up == 0)
                break;
            part.resize(up);
        }
        return false;
    };
    std::vector<std::string> notTaken;
    for (const std::string& kept : earlierKeptFolders)
        if (!inRecorded(kept))
            notTaken.push_back(kept);
    earlierKeptFolders.clear();
    // In this installation's words: it is installed, and the uninstall of
    // the one it replaced left these (a folder kept because a folder in it
    // was is not named again).
    char product[512] = "";
    getFullname(product, sizeof product);
    const std::string lead =
        std::string("WARNING: ") + product + " is installed, but the uninstall of its earlier installation left ";
    for (const auto& entry : passedOverWildcards)
        addEndOfRunWarning(ui, lead + visibleText("what the UninstallWildcards entry " + entry.first +
                                                  " names: " + entry.second));
    passedOverWildcards.clear();
    warnOfKeptFolders(ui, notTaken, lead, ": ", false);
    if (!outcome.earlierUninstallHasFailed() && outcome.earlierUninstallResult() == 0)
        return;
    std::string left;
    if (errorList && earlierReportsFirst >= 0) {
        for (int i = earlierReportsFirst; i < earlierReportsFirst + earlierReports; ++i) {
            char text[FixedStringList::EntrySize];
            int length = sizeof text;
            if (errorList->get(i, text, &length))
                left += (left.empty() ? "" : "; ") + std::string(text);
        }
        errorList->remove(earlierReportsFirst, earlierReports);
        earlierReportsFirst = -1;
        earlierReports = 0;
    }
    addEndOfRunWarning(ui, std::string("WARNING: ") + product +
                               " is installed, but the uninstall of its earlier installation could not remove "
                               "everything" +
                               (left.empty() ? std::string(".") : ": " + left));
}

void Installer::checkRegisteredUninstaller(InstallerUI* ui) {
    if (!outcome.wasRegistered() || uninstallerChecked || outcome.wasReverted())
        return;
    uninstallerChecked = true;
    // A program that an action was to put there (a copy of the installer)
    // and did not: the entry's command would fail when the user runs it.
    char program[4096] = "";
    if (getUninstallCmd(program, sizeof program) != 0 || !program[0])
        return;
    const platform::FileInfo file = platform::fileInfo(program);
    if (file.exists && !file.isFolder)
        return;
    char product[512] = "";
    getFullname(product, sizeof product);
    addEndOfRunWarning(ui, std::string("WARNING: ") + product +
                               " is installed, but cannot be uninstalled from its uninstall entry: the program it "
                               "runs (UninstallCmd) does not exist: " +
                               program);
}

std::string Installer::quietFailureReport() {
    std::string text;
    if (errorList && errorList->count() > 0) {
        text += "Installation errors summary:\n";
        for (int i = 0; i < errorList->count(); ++i) {
            char entry[FixedStringList::EntrySize];
            int length = sizeof entry;
            if (errorList->get(i, entry, &length))
                text += std::string(entry) + "\n";
        }
    }
    return hideSecrets(text + installationFate());
}

std::string Installer::installationFate() {
    char log[1560] = "";
    getInstallLogFile(log, sizeof log);
    // The outcome line is the program's own words and values masked where
    // they were made: it is not scanned again.
    std::string fate = outcome.fate(undoCommand(log));
    if (!fate.empty() && fate.back() == '\n')
        fate = composedAtOrigin(fate.substr(0, fate.size() - 1)) + "\n";
    return fate;
}

namespace {

// The option as one word of a POSIX shell, pasted as printed: in double
// quotes as the program's other command lines give it where nothing in the
// value is special there (nor to an interactive shell's history), else in
// single quotes, which keep every byte as it is.
std::string shellOption(const char* name, const std::string& value) {
    bool plain = value.find_first_of("$`\"!\n") == std::string::npos;
    for (size_t i = 0; plain && i < value.size(); ++i)
        if (value[i] == '\\' && (i + 1 == value.size() || value[i + 1] == '\\'))
            plain = false;
    if (plain)
        return std::string(name) + "=\"" + value + "\"";
    std::string word = std::string("'") + name + "=";
    for (char c : value)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

std::string Installer::undoCommand(const char* log) {
    std::string command = shellOption("-uninstall", shownValue(log ? log : ""));
    char product[512] = "";
    if (getFullname(product, sizeof product) == 0 && product[0])
        command += " " + shellOption("-uninstallApp", shownValue(product));
    return command + runMode;
}

void Installer::addEndOfRunWarning(InstallerUI* ui, const std::string& text, bool lasting) {
    if (logConsole)
        logConsole->PrintLine(text.c_str());
    outcome.warning(text, lasting);
    if (ui && ui->isGui())
        ui->addLogText(text.c_str(), true);
}

int Installer::executePage(int dialog, int subDialog, InstallerUI* ui, DialogRecord* record) {
    if (!ui || !record)
        return 0;
    PageSteps steps(*this, ui, dialog, subDialog);
    if (logConsole)
        logConsole->Printf("Setting dialog \"%s\" (%d, %d)", record->name, dialog, subDialog);
    setControlVariable(ControlDlgCondition, "0");

    bool busy = (record->flags & DialogBusy) != 0;
    if (busy) {
        steps.setResult(5);
        steps.showElements();
        runTriggers(ui, TriggerOnDlgEval, record->triggers);
    }

    const char* name = record->name;
    int uninstalling = isUninstallMode();
    int result = 0;
    // Pages that show their elements only when there is something to show.
    bool elementsOnDemand = false;
    if (std::strcmp(name, "Uninstall") == 0) {
        steps.prepare();
        const int listed = errorList ? errorList->count() : 0;
        try {
            int failed = uninstallPrevious(ui);
            noteEarlierUninstall(failed, listed);
            if (failed)
                setControlVariable(ControlUninstallError, "1");
        } catch (const GenericError& error) {
            if (logConsole)
                logConsole->Printf("%s", error.getMessage());
            setControlVariable(ControlUninstallError, "1");
            ui->addLogText(error.getMessage(), true);
            if (errorList)
                errorList->add(error.getMessage());
            noteEarlierUninstall(1, listed);
        }
        steps.finish();
    } else if (std::strcmp(name, "CopyProgress") == 0) {
        steps.prepare();
        normalizePathFields();
        notePageResult(uninstalling ? replayActionLog(ui, nullptr) : installFiles(ui));
        steps.finish();
    } else if (std::strcmp(name, "RevertInstallation") == 0) {
        steps.prepare();
        outcome.revertDone(revertInstallation(ui));
        steps.finish();
    } else if (std::strcmp(name, "RevertUninstallation") == 0) {
        steps.prepare();
        outcome.revertDone(revertUninstallation(ui));
        steps.finish();
    } else if (std::strcmp(name, "RegisterApplication") == 0) {
        elementsOnDemand = true;
        int listed = errorList ? errorList->count() : 0;
        // Errors ignored, a run whose log could not be placed comes here
        // too: an entry naming a log that is not there would be refused by
        // its own uninstall and by the undo the run printed.
        const bool logLeftOut = !uninstalling && outcome.logWasLeftOut();
        if (logLeftOut && errorList)
            errorList->add("ERROR: The application was not registered for its uninstall: its action log is not in "
                           "its place");
        int failed = uninstalling || logLeftOut ? 1 : registerApplication() ? 0 : 1;
        notePageResult(failed);
        if (!failed)
            outcome.registered();
        // Shown as the main installation shows its errors; the finish page's
        // summary lists them again.
        if (failed && !uninstalling && errorList) {
            if (errorList->count() == listed)
                errorList->add("ERROR: The application could not be registered for its uninstall");
            for (int i = listed; i < errorList->count(); ++i) {
                char text[1560];
                int length = sizeof text;
                if (errorList->get(i, text, &length))
                    ui->addLogText(text, i + 1 == errorList->count());
            }
        }
    } else if (std::strcmp(name, "UnregisterApplication") == 0) {
        elementsOnDemand = true;
        // Finishing an uninstall stopped in its last step, the registration
        // goes only when it names the log being finished: a failed update
        // stopped there left its earlier version's. Another log's is not
        // this uninstall's. An uninstall that keeps its log for another run
        // keeps the registration that runs it.
        if (uninstalling && (!descriptionIsRemainder || !remainderLog.empty()) && !deferredRemovals.kept) {
            // A registration that is gone already (a run stopped after
            // removing it) is nothing left to undo.
            char product[512];
            std::string why;
            bool named = getFullname(product, sizeof product) == 0;
            bool failed = !named || (!unregisterApplication(product, &why) && isApplicationInstalled(product, 0));
            notePageResult(failed ? 1 : 0);
            const std::string text = "ERROR: The application's registration for its uninstall could not be removed";
            if (failed && errorList)
                errorList->add((why.empty() ? text : text + ": " + visibleText(why)).c_str());
            // A registration that stays needs the program it runs and the
            // log that program undoes: a run again removes it.
            if (failed && named)
                keepUninstallForAnotherRun("the registration could not be removed; the uninstall can be run again "
                                           "to remove it");
            platform::faultPoint("uninstall: registration removed");
        }
    } else if (std::strcmp(name, "CleanupDetails") == 0) {
        showCleanupDetails(ui);
        steps.showElements();
    } else if (std::strcmp(name, "InstallationCleanup") == 0) {
        steps.prepare();
        notePageResult(runInstallationCleanup(ui) != 0 ? 1 : 0);
        steps.finish();
    } else if (std::strcmp(name, "PreUninstall") == 0) {
        steps.showElements();
        prepareUninstall(ui, nullptr);
        notePageResult(0);
    } else if (std::strcmp(name, "PostInstall") == 0) {
        notePageResult(runPostInstall(ui) != 0 ? 1 : 0);
        result = 1;
    } else if (std::strcmp(name, "RunningApps") == 0) {
        elementsOnDemand = true;
        checkRunningApps(ui, record, steps);
    } else if (std::strcmp(name, "ExternalUninstall") == 0) {
        elementsOnDemand = true;
        uninstallExternalApplications(ui, record, steps);
    } else if (std::strcmp(name, "Finish") == 0 || std::strcmp(name, "BadFinish") == 0) {
        steps.showElements();
        if (!uninstalling)
            checkRegisteredUninstaller(ui);
        // The uninstall ended before the page was shown (endUninstallBefore).
        if (errorList && errorList->count() > 0) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "%s errors summary:",
                          uninstalling ? "Uninstallation" : "Installation");
            errorList->reportTo(ui, heading);
        }
    }

    if (!elementsOnDemand)
        steps.showElements();
    if (busy && pageResult == 5)
        steps.setResult(0);
    if (record->flags & DialogAutoNext) {
        const char* condition = record->autoCondition.c_str();
        if (!condition || !*condition || evaluateCondition(condition) != 0)
            result = 1;
    }
    return result;
}

// ---- RunningApps: the page holds the user while a listed program runs.

bool Installer::expandFolderAttribute(int node, const char* pageName, CharString* folder, bool* given) {
    DescriptionReader reader(description, logConsole, pageName);
    const char* raw = reader.attribute(node, "Directory");
    *given = raw && *raw;
    if (!*given)
        return true;
    char expanded[1560];
    // A folder cut short would name another folder, and the program found
    // there is not the one meant.
    if (expandExpression(raw, expanded, sizeof expanded, 0) == 0) {
        if (logConsole)
            logConsole->Printf("ERROR: The Directory of <%s> in dialog %s cannot be expanded: %s", reader.tag(node),
                               pageName, raw);
        return false;
    }
    *folder = CharString(expanded);
    return true;
}

void Installer::checkRunningApps(InstallerUI* ui, DialogRecord* record, PageSteps& steps) {
    RunningAppsCondition* condition = sharedRunningAppsCondition();
    condition->clear();
    DescriptionReader reader(description, logConsole, record->name);
    for (int child : reader.children(record->node)) {
        if (!evaluateCondition(reader.attribute(child, "Condition")))
            continue;
        const char* tag = reader.tag(child);
        bool terminate = equalsIgnoreCase(tag, "TerminateApp");
        bool sequence = equalsIgnoreCase(tag, "TerminateSequence");
        bool test = equalsIgnoreCase(tag, "TestApp");
        if (!terminate && !sequence && !test)
            continue;
        const char* text = reader.text(child);
        if (!text || !*text) {
            if (logConsole)
                logConsole->Printf("WARNING: <%s> names nothing in dialog %s", tag, record->name);
            continue;
        }
        if (sequence) {
            runFiles(ui, text);
            continue;
        }
        CharString folder;
        bool hasFolder = false;
        if (!expandFolderAttribute(child, record->name, &folder, &hasFolder))
            continue;
        if (terminate)
            terminateApp(text, equalsIgnoreCase(reader.attribute(child, "Service"), "true"),
                         hasFolder ? folder.c_str() : nullptr);
        else
            condition->addApplication(text, hasFolder ? folder.c_str() : nullptr);
    }
    if (!condition->evaluate(this, ui)) {
        if (!ui->isGui())
            condition->report(ui, "The installation can not continue, because the processes listed above are running.");
        if (logConsole)
            logConsole->Printf("Running applications found");
        steps.showElements();
        steps.setResult(3);
    }
    record->pageCondition = runningAppsConditionHolder();
}

// ---- ExternalUninstall: other products that must go first are uninstalled
// on the first visit; every visit checks that they are gone.

void Installer::uninstallExternalApplications(InstallerUI* ui, DialogRecord* record, PageSteps& steps) {
    if (!record->pageCondition.Get()) {
        ExternalInstallationCondition* condition = new ExternalInstallationCondition;
        record->pageCondition.Reset(condition);
        DescriptionReader reader(description, logConsole, record->name);
        bool held = false;
        for (int child : reader.children(record->node)) {
            const char* text = reader.text(child);
            if (!equalsIgnoreCase(reader.tag(child), "ExternalLegacyApplication") || !text || !*text ||
                !evaluateCondition(reader.attribute(child, "Condition")))
                continue;
            bool substring = false;
            int flags = externalApplicationFlags(reader.attribute(child, "Details"), &substring);
            PArray<CharString> taken(16);
            if (!substring) {
                if (isApplicationInstalled(text, flags))
                    taken.Add(CharString(text));
            } else {
                findInstalledApplications(&taken, text, reader.attribute(child, "Publisher"), flags);
            }
            for (int i = 0; i < taken.Count(); ++i)
                condition->addApplication(taken[i].c_str(), flags);
            const char* rawArguments = reader.attribute(child, "Arguments");
            CharString arguments("");
            if (rawArguments)
                expandToString(rawArguments, arguments, 0);
            for (int i = 0; i < taken.Count(); ++i) {
                if (!held) {
                    held = true;
                    steps.showElements();
                    steps.setResult(3);
                }
                std::string line = std::string("Uninstalling \"") + taken[i].c_str() + "\" ...";
                ui->addLogText(line.c_str(), true);
                // Why it failed is told on the page, and when the run ends
                // here, on its last line.
                std::string why;
                const int ran = runApplicationUninstaller(taken[i].c_str(), flags, ui,
                                                          rawArguments ? arguments.c_str() : nullptr, &why);
                if (!why.empty()) {
                    line = std::string("The uninstall of \"") + taken[i].c_str() + (ran ? "\": " : "\" failed: ") + why;
                    ui->addLogText(line.c_str(), true);
                    condition->setFailure(taken[i].c_str(), why);
                }
            }
        }
    }
    if (!record->pageCondition->evaluate(this, ui) && !steps.elementsShown()) {
        steps.showElements();
        steps.setResult(3);
    }
}

// ---- Uninstall: earlier and legacy installations of the product.

namespace {

// A whole decimal number other than 0.
bool isNonZeroNumber(const char* text) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value != 0;
}

}  // namespace

int Installer::uninstallPrevious(InstallerUI* ui) {
    earlierInstallationsHandled = 1;
    try {
        // From here on this run works at its log's place.
        std::string why;
        if (holdLogPlace(&why) != 0)
            throw InstallerError("ERROR: %s", why.c_str());
        // The folders of the files held as they stand, before anything is
        // removed from them: the uninstall, and its revert, reach them
        // through those places. Where the installation would be refused for
        // another user's link, the earlier version stays as it is.
        const std::string refusal = holdFilesFolders();
        if (!refusal.empty())
            throw InstallerError("%s", refusal.c_str());
        int result = uninstallEarlierInstallations(ui);
        if (result != 0)
            outcome.earlierUninstallFailed();
        return result;
    } catch (...) {
        outcome.earlierUninstallFailed();
        throw;
    }
}

int Installer::uninstallEarlierInstallations(InstallerUI* ui) {
    // The product's own earlier installation goes whatever ShouldUninstall
    // says: this run's registration and log take the places of its, and
    // what its log holds (the user's originals among it) would be undone
    // by nothing. Only the products it replaces wait to be asked.
    const char* control = getControlVariableName(ControlShouldUninstall);
    char value[variableTextSize];
    const bool asked = *control && getVariable(control, value, sizeof value) != -1 && isNonZeroNumber(value);

    int result = 0;
    if (asked) {
        for (const std::string& name : legacyApplicationNames()) {
            if (isApplicationInstalled(name.c_str(), 0)) {
                result |= uninstallApplication(ui, name.c_str(), nullptr, 0);
                unregisterApplication(name.c_str());
            }
        }
    }
    char product[512];
    // An empty name would name the uninstall key itself.
    if (getFullname(product, sizeof product) != 0 || !product[0])
        throw InstallerError("ERROR: Could not obtain Application name");
    if (isApplicationInstalled(product, 0))
        result |= uninstallApplication(ui, product, nullptr, 1);

    if (previousInstallationState == PreviousLogOnly || legacyApplicationsFound < legacyLogsFound) {
        for (int i = 0; i < previousLogs.Count(); ++i) {
            const char* application = previousLogs[i].first.c_str();
            const char* log = previousLogs[i].second.c_str();
            // The product's own log at its log place comes first.
            const bool own = i == 0 && previousInstallationState == PreviousLogOnly;
            if (!log || !OrvoUtils::fileExists(log) || !(asked || own))
                continue;
            result |= uninstallApplication(ui, application, log, 0);
            if (logConsole)
                logConsole->Printf("WARNING: Uninstalling previous installation using fallback logic : %s (%s)",
                                   application ? application : "", log);
        }
    }
    if (result != 0)
        setControlVariable(ControlUninstallError, "1");
    return result;
}

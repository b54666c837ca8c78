/*
 * Holds the engine's lifetime and plumbing. The constructor starts with empty paths and tables.
 * setLog puts a secret-masking filter on the log console. initialize loads the payload, or in
 * uninstall mode takes the open action log from it, and the payload lookups forward to it.
 * finishRun releases the run's locks, held folders, payload memory, action log and the files left
 * by uninstalls of earlier products. Several registration and uninstall hooks here only return
 * fixed values.
 */
#include "installer/engine/installer.h"

#include <cstring>

#include "foundation/pconsole.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "platform/files.h"
#include "platform/statelock.h"
#include "utils/fileutils.h"
#include "utils/systeminfo.h"
#include "utils/threadmanager.h"

// The error list starts owned (errorListOwned defaults to 1), so the destructor deletes it unless
// setErrorList has handed in an outside list.
Installer::Installer()
    : readingDefaults(0), graphical(0), parameterSet(nullptr), logConsole(nullptr), debugLevel(0),
      errorList(new FixedStringList) {
    packagePath[0] = '\0';
    installerDirectory[0] = '\0';
    conditionText.reserve(2048);
    fileSets.Resize(0);
    files.Resize(0);
}

namespace {

// The log console's filter: the lines of an engine, while it lives, with
// its secrets masked.
struct SecretMask {
    // This slot is shared with the engine, which nulls it in its destructor; from then on
    // operator() passes text through unmasked, so a console that outlives the engine never calls
    // into a dead object.
    std::shared_ptr<Installer*> owner;
    std::string operator()(const std::string& text) const { return *owner ? (*owner)->hideSecrets(text) : text; }
};

}  // namespace

Installer::~Installer() {
    // Cleared first, so nothing logged while the rest is torn down reaches this engine's
    // hideSecrets.
    if (logMaskOwner)
        *logMaskOwner = nullptr;
    OrvoUtils::destroyThreadManager(workers);
    if (errorListOwned)
        delete errorList;
    temporaryFiles.Free();
    uninstalledProductFiles.Free();
    uninstalledLastSteps.clear();
    if (actionLog)
        std::fclose(actionLog);
}

void Installer::setLog(PConsole* console, int level) {
    // Every line of the log, whoever writes it, shows no secret: the log is
    // what a failed run asks the user to send. A console that another
    // engine alive masks already keeps its mask.
    if (console) {
        // target<SecretMask>() is null for an empty filter or one of another kind. The mask goes
        // in only when there is no filter, or when the filter is a SecretMask whose engine is
        // gone. Example: engine A masks a console, and engine B's setLog leaves A's mask in place;
        // once A is destroyed, B's next setLog takes over. A filter of any other kind always
        // stays.
        const SecretMask* current = console->filter.target<SecretMask>();
        if (!console->filter || (current && !*current->owner)) {
            // Made once per engine and reused, so every console this engine masks points at the
            // one slot that the destructor clears.
            if (!logMaskOwner)
                logMaskOwner = std::make_shared<Installer*>(this);
            console->filter = SecretMask{logMaskOwner};
        }
    }
    logConsole = console;
    debugLevel = level;
    payload.setLog(console);
    payload.setDebugLevel(level);
}

void Installer::setParameters(OrvoUtils::ParamList* parameters) { parameterSet = parameters; }

void Installer::setErrorList(FixedStringList* list) {
    // Handing in the current list again returns here, so an owned list is not deleted while it is
    // still the list in use.
    if (list == errorList)
        return;
    if (errorListOwned)
        delete errorList;
    errorList = list;
    errorListOwned = 0;
}

int Installer::uninstallApplication(InstallerUI*, const char* name, const char*, int) {
    if (logConsole)
        logConsole->Printf("ERROR: Uninstalling \"%s\" from within the installer is not available in this build",
                           name ? name : "");
    return -1;
}
std::string Installer::registeredLogProblem(const char*, const char*, FILE*) {
    return "whose it is cannot be told in this build";
}
int Installer::runApplicationUninstaller(const char*, int, InstallerUI*, const char*, std::string*) { return 1; }
int Installer::registerApplication() { return 1; }
int Installer::unregisterApplication(const char*, std::string*) { return 1; }
int Installer::getApplicationActionLog(const char*, char*, int) { return 0; }
int Installer::getApplicationProgram(const char*, char*, int) { return 0; }

int Installer::initialize(const char* path, int64_t offset, int mode) { return initialize(path, offset, mode, nullptr); }

int Installer::initialize(const char* path, int64_t offset, int mode, const Payload::LoadWatch* watch) {
    // In uninstall mode the path names the action log, not the package, so packagePath keeps what
    // it held.
    if (!(mode & payload::ModeUninstall))
        strCopyBounded(packagePath, path ? path : "", sizeof packagePath);
    // A second initialize closes the handle the first one took before loading again.
    if (actionLog) {
        std::fclose(actionLog);
        actionLog = nullptr;
    }
    if (!(mode & payload::ModeUninstall))
        payload.setWorkers(workerPool(), OrvoUtils::getDefaultThreadCount());
    int rc = payload.initialize(path, offset, mode, watch);
    // The handle is taken only after a successful uninstall load. Otherwise it stays null, as the
    // close above left it.
    if (rc == 0 && (mode & payload::ModeUninstall))
        actionLog = payload.takeActionLog();
    return rc;
}

OrvoUtils::ThreadManager* Installer::workerPool() {
    if (!workers)
        workers = OrvoUtils::createThreadManager();
    return workers;
}

int Installer::findAlias(const char* alias) { return payload.findAlias(alias); }

int Installer::extractFile(int index, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest) {
    return payload.extractFile(index, size, out, digest);
}

int Installer::findPayloadFile(const char* alias, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest) {
    return payload.findPayloadFile(alias, size, out, digest);
}

OrvoUtils::ByteBuffer Installer::readPayloadFile(const char* alias, int64_t* size) {
    int64_t got = 0;
    OrvoUtils::ByteBuffer buffer;
    // The result is ignored. A missing alias gives an empty buffer and a size of 0.
    payload.findPayloadFile(alias, &got, &buffer, nullptr);
    if (size)
        *size = got;
    return buffer;
}

int Installer::setPageResult(int result) {
    // A break that came while work ran (or the page was busy) is answered
    // as things were then, before the page lets the user go.
    if ((pageResult == 1 || pageResult == 5) && result != pageResult)
        takeCancelRequest(nullptr);
    pageResult = result;
    return 0;
}

int Installer::setInstallerDirectory(const char* text) {
    if (!text)
        return 1;
    strCopyBounded(installerDirectory, text, sizeof installerDirectory);
    return 0;
}

int Installer::getInstallerDirectory(char* buffer, int size) {
    if (!buffer || size < 1)
        return 1;
    // With no folder stored, the running program's own path is the answer, and a failed lookup
    // gives 1.
    if (!installerDirectory[0])
        return OrvoUtils::getProcessModulePath(buffer, size, 0) ? 0 : 1;
    // A cut folder would name another one.
    if (std::strlen(installerDirectory) >= static_cast<size_t>(size))
        return 1;
    // Reached only when the text and its terminator fit. For example, a 9-character folder needs a
    // size of 10 or more.
    strCopyBounded(buffer, installerDirectory, size);
    return 0;
}

bool Installer::copyFile(const char* source, const char* target, std::string* why) {
    OrvoUtils::ErrorRef error;
    OrvoUtils::copyFile(error, source, target);
    if (error.isError() && why) {
        // The code and the message come from the first link of the error chain only.
        const int code = error.first()->code;
        *why = platform::errorMessage(code);
        // The link refused is named: the one to remove or replace.
        const std::string link = code == platform::errLinkOfOtherUser ? platform::linkOfOtherUserOnWay(source) : "";
        if (!link.empty())
            *why += ": " + link;
    }
    return !error.isError();
}

int Installer::finishRun() {
    // Both place locks and the product lock are released here, and the held folders of the run's
    // own files and of the installed files are dropped with them.
    productLock.reset();
    for (auto& lock : placeLocks)
        lock.reset();
    ownPlaces.clear();
    filePlaces.clear();
    payload.freeMemory();
    if (actionLog) {
        std::fclose(actionLog);
        actionLog = nullptr;
    }
    // For each earlier product, its backup file (second) and folder list (third) are deleted. The
    // product name (first) is not a file, and empty paths are skipped.
    for (int i = 0; i < uninstalledProductFiles.Count(); ++i) {
        for (const OrvoUtils::CharString* path :
             {&uninstalledProductFiles[i].second, &uninstalledProductFiles[i].third})
            if (path->c_str() && *path->c_str())
                removeFileUtf8(path->c_str());
    }
    uninstalledProductFiles.Free();
    uninstalledLastSteps.clear();
    // Only the file of each pair (second) is removed. The first is its name.
    for (int i = 0; i < temporaryFiles.Count(); ++i)
        if (temporaryFiles[i].second.c_str() && *temporaryFiles[i].second.c_str())
            removeFileUtf8(temporaryFiles[i].second.c_str());
    temporaryFiles.Free();
    return 0;
}

/*
 * Construction and teardown of the Windows engine, its log helper, temporary files, help address
 * and stored configuration path. The uninstall entry points hand their work to a second engine
 * built from only this engine's debug level, gui and ignore-errors settings. The second engine is
 * destroyed when the call returns. A thread manager present at destruction has its threads
 * terminated before it is destroyed.
 */
#include "installer/system/windows/wini.h"

#include <cstdarg>
#include <cstring>

#include "foundation/charstring.h"
#include "foundation/pconsole.h"
#include "installer/system/filehelpers.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "utils/fileutils.h"
#include "utils/threadmanager.h"

Wini::Wini(int level, int guiFlag, int ignoreErrorsOption)
    : winiDebugLevel(level), gui(guiFlag), ignoreErrors(ignoreErrorsOption), threadManager(nullptr) {
    // Empty until setConfigFile stores a path, so getConfigFile then gives an empty text.
    configFilePath[0] = '\0';
}

Wini::~Wini() {
    if (threadManager) {
        // The threads are terminated before the manager is destroyed, so that no thread outlives
        // the manager.
        threadManager->terminateThreads(true);
        OrvoUtils::destroyThreadManager(threadManager);
        threadManager = nullptr;
    }
}

void Wini::logLine(const char* format, ...) {
    // Without a console the format is not expanded at all.
    if (!logConsole)
        return;
    char text[4096];
    va_list args;
    va_start(args, format);
    // Text longer than 4095 bytes is cut by vsnprintf rather than overrunning the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logConsole->PrintLine(text);
}

int Wini::makeTempFileName(char* buffer, int size) {
    char folder[textBufferSize];
    if (!buffer || size < 1 || getTempPathUtf8(folder, sizeof folder) != 0)
        return -1;
    // Created here, exclusively and private: a name only reserved could be
    // taken by another process (or a planted link) before it is used.
    OrvoUtils::CharString name;
    // Names take the form folder/orv followed by the unique part and ".TMP".
    std::string prefix = std::string(folder) + "/orv";
    if (OrvoUtils::createUniqueFile(name, prefix.c_str(), ".TMP") != 0)
        return -1;
    // The file already exists, so a name too long for the caller is removed rather than left
    // behind unnamed.
    if (std::strlen(name.c_str()) >= static_cast<size_t>(size)) {
        platform::removeFile(name.c_str());
        return -1;
    }
    strCopyBounded(buffer, name.c_str(), size);
    return 0;
}

int Wini::uninstallApplication(InstallerUI* ui, const char* name, const char* actionLog, int flag) {
    // The second engine starts from its constructor state and is destroyed when the call returns.
    Wini fresh(winiDebugLevel, gui, ignoreErrors);
    return uninstallInstalledApplication(fresh, ui, name, actionLog, flag != 0);
}

std::string Wini::registeredLogProblem(const char* product, const char* path, FILE* log) {
    Wini fresh(winiDebugLevel, gui, ignoreErrors);
    return fresh.logDisagreement(product, path, log);
}

int Wini::showHelp(InstallerUI*) {
    char address[4096];
    if (getInstallHelpURL(address, sizeof address) != 0) {
        logLine("WARNING: No help url is specified in the installation!");
        return 0;
    }
    // Returns 1 only when the document opener reports 0.
    return platform::openDocument(address) == 0 ? 1 : 0;
}

void Wini::setConfigFile(const char* path) {
    if (path)
        strCopyBounded(configFilePath, path, sizeof configFilePath);
}

int Wini::getConfigFile(char* buffer, int size) {
    // Returns 1 even when there is no buffer to copy into.
    if (buffer && size > 0)
        strCopyBounded(buffer, configFilePath, size);
    return 1;
}

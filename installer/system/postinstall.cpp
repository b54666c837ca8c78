// The post-install page: its actions, the final variable values in the
// action log and, after a console installation that asked its questions,
// config.xml with the answers, so that the same installation can run
// unattended elsewhere.
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "foundation/pstream.h"
#include "foundation/pxml.h"
#include "installer/engine/installer.h"
#include "installer/system/errors.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/systeminfo.h"

namespace {

const char* const configFileName = "config.xml";

// The document as bytes; false when it cannot be written out.
bool documentBytes(PXML& document, std::string* bytes) {
    PMemStream stream(64 * 1024);
    if (document.WriteStream(&stream) != 0)
        return false;
    OrvoUtils::ErrorRef error;
    if (stream.Open(error).isError())
        return false;
    bytes->resize(static_cast<size_t>(stream.GetSize()));
    int got = 0;
    bool ok = bytes->empty() ||
              (!stream.Read(error, &(*bytes)[0], static_cast<int>(bytes->size()), &got).isError() &&
               got == static_cast<int>(bytes->size()));
    stream.Close(error);
    return ok;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int Installer::writeConfigFile(const char* path) {
    if (!path)
        return -1;
    PXML document;
    int root = document.SetValue(-1, "DefValues", "", false);
    if (root < 0)
        return 1;
    std::unordered_set<std::string> secrets = passwordDerivedNames();
    for (int i = 0; i < variables.count(); ++i) {
        const VariableRecord& r = variables[i];
        if (!isVariableIncluded(r.name, 2, &secrets))
            continue;
        int node = document.SetValue(root, "Value", r.value, true);
        if (node < 0 || document.SetAttribute(node, "Name", r.name) != 0 ||
            document.SetAttribute(node, "DataType", "value") != 0)
            return 1;
    }
    std::string bytes;
    if (!documentBytes(document, &bytes))
        return 1;
    // The answers may be private: only the owner reads them, and a file or
    // link already at the path is replaced, never written through.
    int rc = platform::writeFileAtomic(path, bytes.data(), bytes.size(), 0600);
    if (rc && logConsole)
        logConsole->Printf("ERROR: Writing the configuration file %s: %s", path, platform::errorMessage(rc).c_str());
    return rc == 0 ? 0 : rc == platform::errNoSpace ? 1 : -1;
}

int Installer::runPostInstall(InstallerUI* ui) {
    if (postInstallDone)
        return 0;
    postInstallDone = 1;
    runFiles(ui, "PostInstall");

    char logPath[1560];
    if (getInstallLogFile(logPath, sizeof logPath) != 0)
        logPath[0] = '\0';
    try {
        rewriteActionLog(logPath);
    } catch (const InstallerError& error) {
        if (logConsole)
            logConsole->Printf("%s", error.getMessage());
    }

    char configFile[1560];
    getConfigFile(configFile, sizeof configFile);
    if (graphical || (ui && ui->isGui()) || configFile[0])
        return 0;
    // The answers of a run that failed are none to repeat on other
    // machines.
    if (outcome.failed()) {
        if (ui)
            ui->addLogText("The installation failed: no configuration file was written.", true);
        return 0;
    }

    // The installer's folder: the one set, else the running program's.
    std::string path;
    char folder[1560];
    if (installerDirectory[0]) {
        path = installerDirectory;
        if (!isSeparator(path.back()))
            path += path.find('\\') != std::string::npos ? '\\' : '/';
    } else if (OrvoUtils::getProcessModulePath(folder, sizeof folder, 0)) {
        path = folder;
        path.erase(path.find_last_of("\\/") + 1);
    }
    path += configFileName;
    // A path cut short would name another file.
    bool usable = path.size() <= 1559 && path.size() > std::strlen(configFileName);
    // A file already there may hold answers that someone wrote or keeps:
    // unless it holds exactly these answers it stays, under the first free
    // name of config.xml.bak, config.xml.bak.1, ..., and the user is told.
    std::string kept;
    int result = -1;
    if (usable && !platform::fileInfo(path.c_str(), true).exists) {
        result = writeConfigFile(path.c_str());
    } else if (usable) {
        std::string fresh, before, after;
        if (platform::createSiblingFile(path.c_str(), 0600, &fresh) == 0) {
            result = writeConfigFile(fresh.c_str());
            bool same = result == 0 && platform::readWholeFile(path.c_str(), &before) == 0 &&
                        platform::readWholeFile(fresh.c_str(), &after) == 0 && before == after;
            for (int n = 0; result == 0 && !same && kept.empty() && n < 100; ++n) {
                std::string name = path + ".bak" + (n ? "." + std::to_string(n) : std::string());
                int rc = name.size() > 1559 ? platform::errInvalid
                                            : platform::renamePathNoReplace(path.c_str(), name.c_str());
                if (rc == 0)
                    kept = name;
                else if (rc != platform::errAlreadyExists)
                    result = -1;
            }
            if (result == 0 && !same && (kept.empty() || platform::renamePath(fresh.c_str(), path.c_str()) != 0))
                result = -1;
            if (result != 0 || same)
                platform::removeFile(fresh.c_str());
            if (result != 0 && logConsole)
                logConsole->Printf("ERROR: The configuration file %s that is there could not be kept", path.c_str());
        }
    }

    // Said even in an unattended run, which prints nothing else: the file
    // the user may look for has moved.
    if (!kept.empty()) {
        std::string note = "The configuration file \"" + path + "\" that was there is kept as \"" + kept + "\"";
        if (logConsole)
            logConsole->PrintLine(note.c_str());
        note = hideSecrets(note) + "\n";
        platform::writeStream(platform::Stream::Err, note.data(), note.size());
    }
    if (!ui)
        return 0;
    if (result != 0) {
        ui->addLogText("The installer could not create configuration file!", true);
        return 0;
    }
    ui->addLogText(("Successfully created configuration file:\n\t\"" + path + "\"").c_str(), false);
    ui->addLogText("You can use the file to automatically install the same product on different machine with the "
                   "same settings, by running the installer with the following arguments:",
                   false);
    ui->addLogText((" -configFile=\"" + path + "\" {-ignoreErrors=1}").c_str(), true);
    return 0;
}

// Finding and stopping running programs. A program is matched by its file
// (the same file, not a file of the same name), so that a program of the
// same name in another folder, or in a folder whose name merely begins the
// same, is never taken for it, and a process whose file cannot be examined
// is never stopped.
#include <string>
#include <vector>

#include "installer/system/windows/runprogram.h"
#include "installer/system/windows/wini.h"
#include "platform/asciifold.h"
#include "platform/processes.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string baseName(const char* path) {
    std::string text = path;
    size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The system keeps only the first 15 bytes of a process's short name.
bool sameShortName(const std::string& shortName, const std::string& name) {
    const size_t kept = 15;
    return !shortName.empty() && platform::equalsFoldedAscii(shortName, name.substr(0, kept));
}

}  // namespace

bool Wini::programFile(const char* executable, const char* folder, std::string* path) {
    if (!executable || !*executable)
        return false;
    if (folder && *folder) {
        *path = folder;
        if (!isSeparator(path->back()))
            *path += '\\';
        *path += executable;
        return true;
    }
    std::string name = executable;
    if (name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':')) {
        *path = name;
        return true;
    }
    logLine("ERROR: Wini::isAppRunning(..) needs the folder of \"%s\" to tell which program it is", executable);
    return false;
}

// The processes running the file, in the order of the system's list (only
// the first with firstOnly); processes of the same name that run another
// file, or whose file cannot be examined, are logged on the way.
bool Wini::findRunning(const char* executable, const char* folder, bool firstOnly,
                       std::vector<platform::RunningProcess>* matches, platform::FileIdentity* file) {
    std::string path;
    std::vector<platform::RunningProcess> processes;
    if (!programFile(executable, folder, &path) || platform::fileIdentity(path.c_str(), file) != 0 ||
        platform::listProcesses(&processes) != 0)
        return false;
    std::string name = baseName(executable);
    for (const platform::RunningProcess& p : processes) {
        if (p.verified && p.file == *file) {
            matches->push_back(p);
            if (firstOnly)
                break;
        } else if (p.verified && platform::equalsFoldedAscii(p.name, name)) {
            logLine("App \"%s\" running in separate dir: \"%s\" - searched: \"%s\"", executable, p.executable.c_str(),
                    path.c_str());
        } else if (!p.verified && sameShortName(p.name, name)) {
            logLine("ERROR: Wini::isAppRunning(..) could not obtain the full file name of the running module: \"%s\"",
                    executable);
        }
    }
    return !matches->empty();
}

int Wini::isAppRunning(const char* executable, const char* folder) {
    std::vector<platform::RunningProcess> matches;
    platform::FileIdentity file;
    return findRunning(executable, folder, true, &matches, &file) ? 1 : 0;
}

int Wini::terminateApp(const char* executable, bool sendStop, const char* folder) {
    std::vector<platform::RunningProcess> matches;
    platform::FileIdentity file;
    findRunning(executable, folder, false, &matches, &file);
    for (const platform::RunningProcess& p : matches) {
        if (sendStop) {
            // A service-type program is asked to stop itself first; it is
            // ended whatever that run reports.
            OrvoUtils::ErrorRef ignored;
            runProgram(ignored, p.executable.c_str(), "-stop", RunAsynchronous, nullptr, nullptr, 100, nullptr,
                       nullptr);
        }
        if (platform::terminateProcess(p.id, file) == 0)
            return 1;
    }
    return 0;
}

/*
 * Builds the simulated machine's system environment: a fixed seed table plus COMPUTERNAME,
 * case-insensitive lookup and %NAME% expansion over the process environment, and merging of the
 * registry's system variables into the process. mergeSystemEnvironment reads the registry key,
 * expands values through expandEnvironmentStrings, which resolves names with
 * findEnvironmentVariable, and sets only names the process lacks. makeSystemFolders instead
 * expands the seeds against each other and creates the drive folders they name.
 * makeMissingSystemFolders runs it at most once per system root in a process.
 */
#include "platform/systemenv.h"

#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/systemroot.h"

namespace platform {

const char* const systemEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

namespace {

// TEMP and TMP, as a description's [$TEMP] and [$TMP], name the machine's
// own temporary folder; the programs here find theirs through TMPDIR. The
// user's variables (the profile, its folders, the name) are those of the
// machine's one user, the administrator.
const EnvironmentSeed seeds[] = {
    {"ALLUSERSPROFILE", reg::TypeString, "C:\\ProgramData"},
    {"APPDATA", reg::TypeExpandString, "%USERPROFILE%\\AppData\\Roaming"},
    {"CommonProgramFiles", reg::TypeString, "C:\\Program Files\\Common Files"},
    {"CommonProgramFiles(x86)", reg::TypeString, "C:\\Program Files (x86)\\Common Files"},
    {"CommonProgramW6432", reg::TypeString, "C:\\Program Files\\Common Files"},
    {"HOMEDRIVE", reg::TypeString, "C:"},
    {"HOMEPATH", reg::TypeString, "\\Users\\Administrator"},
    {"LOCALAPPDATA", reg::TypeExpandString, "%USERPROFILE%\\AppData\\Local"},
    {"Path", reg::TypeExpandString, "%SystemRoot%\\system32;%SystemRoot%"},
    {"ProgramData", reg::TypeString, "C:\\ProgramData"},
    {"ProgramFiles", reg::TypeString, "C:\\Program Files"},
    {"ProgramFiles(x86)", reg::TypeString, "C:\\Program Files (x86)"},
    {"ProgramW6432", reg::TypeString, "C:\\Program Files"},
    {"PUBLIC", reg::TypeString, "C:\\Users\\Public"},
    {"SystemDrive", reg::TypeString, "C:"},
    {"SystemRoot", reg::TypeString, "C:\\Windows"},
    {"TEMP", reg::TypeExpandString, "%SystemRoot%\\Temp"},
    {"TMP", reg::TypeExpandString, "%SystemRoot%\\Temp"},
    {"USERNAME", reg::TypeString, "Administrator"},
    {"USERPROFILE", reg::TypeString, "C:\\Users\\Administrator"},
    {"windir", reg::TypeExpandString, "%SystemRoot%"},
};

}  // namespace

bool isMachineVariable(const std::string& name) { return equalsFoldedAscii(name, "ZELAN_SYSTEM_ROOT"); }

// The exact spelling is tried first through getEnv. Only then are all entries scanned for an
// ASCII-case match, and the first one in environment order wins.
bool findEnvironmentVariable(const std::string& name, std::string* value) {
    if (name.empty() || isMachineVariable(name))
        return false;
    if (getEnv(name.c_str(), value))
        return true;
    for (const std::string& entry : environmentEntries()) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos && equalsFoldedAscii(entry.substr(0, eq), name)) {
            if (value)
                *value = entry.substr(eq + 1);
            return true;
        }
    }
    return false;
}

const EnvironmentSeed* defaultSystemEnvironment(size_t* count) {
    // The machine's name is the host's, known only when the program runs.
    static const std::string computer = computerName();
    // computer is declared first, so it is built before the lambda reads it. Both are function
    // statics, so the COMPUTERNAME pointer and the returned array stay valid, and every call
    // returns the same list.
    static const std::vector<EnvironmentSeed> all = [] {
        std::vector<EnvironmentSeed> list(std::begin(seeds), std::end(seeds));
        list.push_back({"COMPUTERNAME", reg::TypeString, computer.c_str()});
        return list;
    }();
    *count = all.size();
    return all.data();
}

std::string expandEnvironmentStrings(const char* text) {
    std::string out;
    if (!text)
        return out;
    const char* s = text;
    while (*s) {
        if (*s != '%') {
            out += *s++;
            continue;
        }
        const char* close = s + 1;
        while (*close && *close != '%')
            ++close;
        if (!*close) {
            out += s;
            break;
        }
        std::string name(s + 1, static_cast<size_t>(close - s - 1));
        std::string value;
        // For "%%" the name is empty, which findEnvironmentVariable refuses, so both '%' are kept.
        // For "%X%Y%" with X unset, "%X" is kept and the scan retries from "%Y%".
        if (findEnvironmentVariable(name, &value)) {
            out += value;
            s = close + 1;
        } else {
            // Keep the first '%' and look again from the second, which may
            // open a reference of its own.
            out.append(s, static_cast<size_t>(close - s));
            s = close;
        }
    }
    return out;
}

int mergeSystemEnvironment(int* added) {
    if (added)
        *added = 0;
    reg::Key key;
    int rc = reg::openKey(reg::rootKey(reg::Hive::LocalMachine), systemEnvironmentKey, reg::View::Native, &key);
    // A registry without the key has no system variables, which is not an error.
    if (rc == errNotFound)
        return 0;
    if (rc)
        return rc;
    std::vector<reg::Value> values;
    if ((rc = reg::listValues(key, &values)))
        return rc;
    // Plain values first, so that expandable ones can refer to them.
    for (int pass = 0; pass < 2; ++pass) {
        for (const reg::Value& v : values) {
            bool expandable = v.type == reg::TypeExpandString;
            // Only named string and expandable-string values count, each in its own pass.
            if ((v.type != reg::TypeString && !expandable) || expandable != (pass == 1) || v.name.empty())
                continue;
            // Variables the process already has, in any case, are never overwritten.
            if (isMachineVariable(v.name) || findEnvironmentVariable(v.name, nullptr))
                continue;
            // Only the text before the first NUL in the data is used.
            std::string text = v.data.substr(0, v.data.find('\0'));
            if (expandable)
                text = expandEnvironmentStrings(text.c_str());
            // An empty result or a failed setEnv is skipped quietly and not counted.
            if (text.empty() || setEnv(v.name.c_str(), text.c_str()) != 0)
                continue;
            if (added)
                ++*added;
        }
    }
    return 0;
}

int makeSystemFolders(std::string* problem) {
    size_t count = 0;
    const EnvironmentSeed* seed = defaultSystemEnvironment(&count);
    // A seed's value with the seeds it refers to put in.
    auto expanded = [&](std::string text) {
        for (size_t open = text.find('%'); open != std::string::npos; open = text.find('%', open)) {
            size_t close = text.find('%', open + 1);
            if (close == std::string::npos)
                break;
            std::string name = text.substr(open + 1, close - open - 1);
            const EnvironmentSeed* found = nullptr;
            for (size_t i = 0; i < count && !found; ++i)
                if (equalsFoldedAscii(seed[i].name, name))
                    found = &seed[i];
            if (!found) {
                open = close;
                continue;
            }
            text.replace(open, close - open + 1, found->value);
        }
        return text;
    };
    int first = 0;
    for (size_t i = 0; i < count; ++i) {
        // The added ';' ends the last piece too, so Path's "C:\Windows\system32;C:\Windows" yields
        // both folders.
        std::string list = expanded(seed[i].value) + ";";
        for (size_t at = 0, end; (end = list.find(';', at)) != std::string::npos; at = end + 1) {
            std::string folder = list.substr(at, end - at);
            // Each level of a folder on the drive, from the top down; below
            // a level that cannot be made nothing can be.
            for (size_t cut = folder.find('\\', 3); folder.size() > 3 && folder.compare(1, 2, ":\\") == 0;
                 cut = folder.find('\\', cut + 1)) {
                // Only pieces longer than "X:\" are walked, so values such as "C:" or
                // "Administrator" are skipped. For C:\Program Files\Common Files, the first level
                // is C:\Program Files; then cut is npos, which takes the whole path.
                std::string level = folder.substr(0, cut);
                platform::FileInfo there = fileInfo(level.c_str(), true);
                // Anything other than a folder at a level counts as errAlreadyExists. When
                // makeFolder reports an existing entry, it is accepted if that entry is by now a
                // folder.
                int rc = there.isFolder ? 0 : there.exists ? errAlreadyExists : makeFolder(level.c_str());
                if (rc == errAlreadyExists && fileInfo(level.c_str(), true).isFolder)
                    rc = 0;
                if (rc) {
                    // Only the first failure is kept and named. A later failure just ends its own
                    // folder's walk, and the other seeds are still handled.
                    if (!first && problem)
                        *problem = level + ": " + errorMessage(rc);
                    if (!first)
                        first = rc;
                    break;
                }
                if (cut == std::string::npos)
                    break;
            }
        }
    }
    return first;
}

// The root is marked done before its folders are made, so a failed run is not retried. A
// concurrent caller for the same root returns at once, since the lock covers only the set.
void makeMissingSystemFolders() {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(systemRootPath()).second)
            return;
    }
    makeSystemFolders();
}

int commonProgramFilesFolder(std::string* folder) {
    // As the shell's folder query with its create flag: the folder, and the
    // drive's folders above it, are made when they are missing.
    static const char* const levels[] = {"C:\\Program Files", "C:\\Program Files\\Common Files"};
    for (const char* level : levels) {
        // Levels are made top-down, and an existing level passes only as a folder. On failure,
        // *folder is left untouched.
        int rc = makeFolder(level);
        if (rc == errAlreadyExists && fileInfo(level).isFolder)
            rc = 0;
        if (rc)
            return rc;
    }
    *folder = levels[1];
    return 0;
}

}  // namespace platform

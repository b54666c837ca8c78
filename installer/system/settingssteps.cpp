// The Environment and IniFiles steps: system environment variables and ini
// values that the description lists, each change recorded in the action
// log with the entry that undoes it.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/installsteps.h"
#include "platform/asciifold.h"

using namespace installsteps;

namespace {

const int valueSize = 1560;
const int nameSize = 512;
const int removeKind = 4;

// 1 Replace, 2 Append, 3 Insert, 4 Remove; 0 for another tag.
int environmentKind(const char* tag) {
    const char* const words[] = {"Replace", "Append", "Insert", "Remove"};
    for (int i = 0; i < 4; ++i)
        if (tagIs(tag, words[i]))
            return i + 1;
    return 0;
}

bool present(const char* text) { return text && *text; }

// A section or a whole file that the step made.
struct MadeHere {
    std::string file;
    std::string section;  // empty: the whole file
};

// A key that goes into a section or a file the step made before gets the
// keyword of that creation too, so that whichever of their undos comes
// last takes the section or the file away, in any order of the undos.
void shareCreation(std::vector<MadeHere>* made, const std::string& file, const std::string& section, char* undo,
                   size_t undoSize) {
    std::string entry = undo;
    std::string keyword = entry.substr(0, entry.find('\t'));
    if (keyword != "CREATE" && keyword != "CREATESECTION" && keyword != "CREATEFILE")
        return;
    bool fileMade = false, sectionMade = false;
    for (const MadeHere& m : *made) {
        if (m.file != file)
            continue;
        fileMade = fileMade || m.section.empty();
        sectionMade = sectionMade || platform::equalsFoldedAscii(m.section, section);
    }
    std::string shared = fileMade ? "CREATEFILE" : sectionMade && keyword == "CREATE" ? "CREATESECTION" : keyword;
    if (shared != keyword) {
        entry = shared + entry.substr(keyword.size());
        // Too long for the log's line, the plain entry stays: it still
        // removes the key.
        if (entry.size() < undoSize)
            std::memcpy(undo, entry.c_str(), entry.size() + 1);
    }
    if (shared == "CREATEFILE")
        made->push_back({file, std::string()});
    else if (shared == "CREATESECTION")
        made->push_back({file, section});
}

// The value of a created key is not needed to take the key away: one made
// from a password stays out of the action log, shown as the log shows
// secrets (or left empty when that does not fit).
void hideCreatedValue(char* undo, size_t undoSize) {
    std::string entry = undo;
    std::string keyword = entry.substr(0, entry.find('\t'));
    if (keyword != "CREATE" && keyword != "CREATESECTION" && keyword != "CREATEFILE")
        return;
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field)
        at = entry.find('\t', at + 1);
    if (at == std::string::npos)
        return;
    entry.erase(at + 1);
    if (entry.size() + 8 < undoSize)
        entry += "********";
    std::memcpy(undo, entry.c_str(), entry.size() + 1);
}

}  // namespace

int Installer::runEnvironmentStep(ActionLog* log, InstallerUI* ui) {
    DescriptionReader reader(description, logConsole, "");
    int result = 0;
    bool changed = false;
    forEachChild(*this, description, "Environment", ui, [&](int child) {
        const char* tag = reader.tag(child);
        const char* name = reader.attribute(child, "VarName");
        const char* text = reader.text(child);
        int kind = environmentKind(tag);
        if (!kind || !present(name) || !present(text)) {
            logSkipped(logConsole, "Environment", tag,
                       !kind ? "not Replace, Append, Insert or Remove" : !present(name) ? "no VarName" : "no value");
            return true;
        }
        // The whole value: a list of folders is never cut.
        OrvoUtils::CharString expanded;
        bool expandedWhole = expandToString(text, expanded, 0) != 0;
        std::string value = withoutDoubleSeparators(expanded.c_str() ? expanded.c_str() : "");
        char undo[4096] = "";
        int isPath = reader.attribute(child, "IsPath") != nullptr;
        if (!expandedWhole || !updateEnvironmentVariable(name, value.c_str(), kind, undo,
                                                         undoBufferSize(actionlog::Env), ui, isPath)) {
            result = 1;
            if (logConsole)
                logConsole->Printf("ERROR: Updating ENV: %s=\"%s\"", name, value.c_str());
            return true;
        }
        uint8_t flags = parseFileLogFlags(reader.attribute(child, "Log"));
        std::string why;
        if ((flags & FileLogUninstall) && kind != removeKind && !recordChange(log, &why, {actionlog::Env}, undo)) {
            undoEnvironmentChange(undo, ui);
            result = 1;
            reportUnrecorded(logConsole, errorList, std::string("the change of ") + name, why);
            return true;
        }
        // Only a variable that this installation made may be removed by
        // a later cleanup; one that was extended belongs to others too.
        if ((flags & FileLogCleanup) && std::strncmp(undo, "CREATE\t", 7) == 0)
            cleanupList.addEnv(name);
        changed = true;
        return true;
    });
    if (result == 0 && changed && !broadcastEnvironmentChange())
        result = 1;
    return result;
}

int Installer::runIniFilesStep(ActionLog* log, InstallerUI* ui) {
    DescriptionReader reader(description, logConsole, "");
    int result = 0;
    std::vector<MadeHere> made;
    forEachChild(*this, description, "IniFiles", ui, [&](int child) {
        const char* tag = reader.tag(child);
        const char* fileName = reader.attribute(child, "FileName");
        const char* section = reader.attribute(child, "Section");
        const char* key = reader.attribute(child, "Key");
        const char* text = reader.text(child);
        if (!tagIs(tag, "Add") || !present(fileName) || !present(section) || !present(key) || !present(text)) {
            logSkipped(logConsole, "IniFiles", tag,
                       !tagIs(tag, "Add")  ? "not Add"
                       : !present(text)    ? "no value"
                                           : "FileName, Section or Key missing");
            return true;
        }
        // Only the attribute's presence counts, whatever its value.
        bool ignoreErrors = reader.attribute(child, "IgnoreErrors") != nullptr;
        std::string value, file, sectionText, keyText, before;
        bool expanded = expandInto(*this, text, valueSize, &value) &&
                        expandInto(*this, fileName, valueSize, &file) &&
                        expandInto(*this, section, nameSize, &sectionText) &&
                        expandInto(*this, key, nameSize, &keyText) &&
                        expandInto(*this, reader.attribute(child, "BeforeKey"), nameSize, &before);
        value = withoutDoubleSeparators(value);
        file = withoutDoubleSeparators(file);
        char undo[4096] = "";
        int isPath = reader.attribute(child, "IsPath") != nullptr;
        // Only an ini file on the machine's drives, at a path the uninstall
        // takes, is changed: the change could not be undone elsewhere. Its
        // "." and ".." parts go as Windows resolves them.
        const char* unfit = expanded ? unfitMachinePlace(&file) : nullptr;
        if (unfit && logConsole)
            logConsole->Printf("ERROR: The ini file \"%s\" is unfit: %s", file.c_str(), unfit);
        bool ok = expanded && !unfit &&
                  updateIniFile(file.c_str(), sectionText.c_str(), keyText.c_str(), value.c_str(), 1, undo,
                                undoBufferSize(actionlog::Ini), ui, isPath, before.c_str());
        if (!ok) {
            if (logConsole)
                logConsole->Printf("ERROR: Updating INI: \"%s\"", expanded ? file.c_str() : fileName);
            if (!ignoreErrors) {
                result = 1;
                return false;
            }
        }
        if (ok)
            shareCreation(&made, file, sectionText, undo, size_t(undoBufferSize(actionlog::Ini)));
        if (readsSecret(text))
            hideCreatedValue(undo, size_t(undoBufferSize(actionlog::Ini)));
        // The entry is made before the file is written, so an ignored
        // failure has one too.
        std::string why;
        if (undo[0] && !recordChange(log, &why, {actionlog::Ini}, undo)) {
            if (ok) {
                undoIniChange(undo, ui);
                followBackedUpFile(file);
            }
            result = 1;
            reportUnrecorded(logConsole, errorList, "the change of [" + sectionText + "]/" + keyText + " in " + file, why);
            return false;
        }
        if (ok && followBackedUpFile(file) != 0)
            result = 1;
        return true;
    });
    return result;
}

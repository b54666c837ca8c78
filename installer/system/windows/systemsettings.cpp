/*
 * Helpers shared by the settings operations: reading one ini value into a caller's buffer,
 * comparing folders by what they reach on disk, saving link and internet shortcuts, reporting one
 * change to the interface, and building and splitting TAB-separated undo entries. Every helper
 * that fills a caller's buffer copies either the whole text with its terminator or nothing, never
 * a cut text. To split an entry, entryKeyword is called first to set rest, then nextEntryField
 * advances that same pointer one field per call.
 */
#include "installer/system/windows/systemsettings.h"

#include <cstring>

#include "installer/system/actionlog.h"
#include "installer/system/fixedstringlist.h"
#include "installer/ui/installerui.h"
#include "platform/fileidentity.h"
#include "platform/shelllink.h"
#include "utils/inifile.h"

bool readIniValue(const char* file, const char* section, const char* key, char* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    // Emptied before the lookup, so that every later false leaves an empty text rather than stale
    // bytes.
    buffer[0] = '\0';
    OrvoUtils::IniSection lines;
    if (!key || OrvoUtils::readIniSection(file, section, &lines) < 0)
        return false;
    // The first line whose key matches as written wins; a later duplicate of that key is never
    // read.
    for (const auto& line : lines.keys) {
        if (line.first != key)
            continue;
        // The terminator needs a byte: with size 8, a 7-byte value fits, and an 8-byte value gives
        // false.
        if (line.second.size() >= static_cast<size_t>(size))
            return false;
        std::memcpy(buffer, line.second.c_str(), line.second.size() + 1);
        // An empty value is still copied, but it counts as not found.
        return !line.second.empty();
    }
    return false;
}

bool isSameFolder(const char* first, const char* second) {
    bool same = false;
    // same starts false, so a failed comparison can never leave it reading true.
    return first && second && platform::sameFile(first, second, &same) == 0 && same;
}

bool createLinkShortcut(const char* path, const char* target, const char* description, const char* arguments,
                        const char* startFolder, const char* iconPath, int runElevated) {
    if (!path)
        return false;
    platform::ShellLink link;
    link.target = target ? target : "";
    link.description = description ? description : "";
    link.arguments = arguments ? arguments : "";
    link.workingFolder = startFolder ? startFolder : "";
    link.iconPath = iconPath ? iconPath : "";
    // Only bit 0 counts: 3 asks for elevation, 2 does not.
    link.runAsUser = (runElevated & 1) != 0;
    return platform::saveShellLink(path, link) == 0;
}

bool createUrlShortcut(const char* path, const char* address) {
    return path && platform::saveInternetShortcut(path, address) == 0;
}

void reportSettingChange(InstallerUI* ui, const std::string& line, size_t limit, FixedStringList* failedInto) {
    if (!ui)
        return;
    // A name from the action log or the disk is shown, never obeyed.
    std::string shown = visibleText(line).substr(0, limit);
    if (failedInto)
        failedInto->add(shown.c_str());
    ui->addLogText(shown.c_str(), false);
}

bool recordable(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

bool putUndoEntry(char* undo, int undoSize, const std::string& entry) {
    if (!undo)
        return true;
    if (undoSize < 1)
        return false;
    // With undoSize 10, an entry of 10 bytes fails, and the buffer is left empty rather than
    // holding a cut entry.
    if (entry.size() >= static_cast<size_t>(undoSize)) {
        undo[0] = '\0';
        return false;
    }
    std::memcpy(undo, entry.c_str(), entry.size() + 1);
    return true;
}

std::string entryKeyword(const char* entry, const char** rest) {
    const char* tab = std::strchr(entry, '\t');
    std::string keyword = tab ? std::string(entry, tab) : std::string(entry);
    const char* p = tab ? tab : entry + std::strlen(entry);
    // A run of TABs is one separator: "SET\t\tPATH" gives the keyword "SET" and leaves rest at
    // "PATH".
    while (*p == '\t')
        ++p;
    *rest = p;
    return keyword;
}

std::string nextEntryField(const char** rest) {
    const char* p = *rest;
    const char* tab = std::strchr(p, '\t');
    std::string field = tab ? std::string(p, tab) : std::string(p);
    p = tab ? tab : p + std::strlen(p);
    // At the end of the text p stays on the terminator, so further calls return empty fields.
    while (*p == '\t')
        ++p;
    *rest = p;
    return field;
}

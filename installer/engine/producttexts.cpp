// The product texts of the description, and where a payload file goes.
#include <cstring>
#include <string>

#include "installer/engine/installer.h"
#include "installer/system/filehelpers.h"
#include "utils/pathtext.h"

namespace {

// Paths of description elements, each looked up whole by textAt; the version is built from the
// three version elements below, and the uninstall places are expanded before use.
const char* const fullnamePath = "ZelanGroupInstallation/Desc/ProductDesc/Fullname";
const char* const titlePath = "ZelanGroupInstallation/Desc/ProductDesc/Title";
const char* const majorVersionPath = "ZelanGroupInstallation/Desc/ProductDesc/MajorVersion";
const char* const minorVersionPath = "ZelanGroupInstallation/Desc/ProductDesc/MinorVersion";
const char* const minestVersionPath = "ZelanGroupInstallation/Desc/ProductDesc/MinestVersion";
const char* const websitePath = "ZelanGroupInstallation/Desc/ProductDesc/Website";
const char* const supportEmailPath = "ZelanGroupInstallation/Desc/ProductDesc/Supportemail";
const char* const helpUrlPath = "ZelanGroupInstallation/Desc/ProductDesc/InstallHelpURL";
const char* const logFilePath = "ZelanGroupInstallation/Installation/Uninstall/InstallLogFile";
const char* const backupFilePath = "ZelanGroupInstallation/Installation/Uninstall/InstallBackupFile";
const char* const uninstallCmdPath = "ZelanGroupInstallation/Installation/Uninstall/UninstallCmd";
const char* const uninstallXmlPath = "ZelanGroupInstallation/Installation/Uninstall/UninstallXmlFile";

// The text of the node that Find returns for the path, or null when Find finds none; the returned
// text belongs to the document.
const char* textAt(const PXML& document, const char* path) {
    int node = document.Find(path, -1, nullptr);
    return node >= 0 ? document.GetNode(node)->text : nullptr;
}

// Returns -1 for a null buffer, or for a missing element (leaving an empty string when size
// allows); otherwise zero-fills the whole buffer and copies the text bounded by size, returning 0.
int copyText(const PXML& document, const char* path, char* buffer, int size) {
    if (!buffer)
        return -1;
    const char* text = textAt(document, path);
    if (!text) {
        if (size > 0)
            buffer[0] = '\0';
        return -1;
    }
    if (size > 0)
        std::memset(buffer, 0, static_cast<size_t>(size));
    strCopyBounded(buffer, text, size);
    return 0;
}

// Appends text to the buffer's text, cut to the buffer.
void appendText(char* buffer, int size, const char* text) { strAppendBounded(buffer, text, size); }

}  // namespace

int Installer::getFullname(char* buffer, int size) { return copyText(description, fullnamePath, buffer, size); }
int Installer::getMajorVersion(char* buffer, int size) {
    return copyText(description, majorVersionPath, buffer, size);
}
int Installer::getWebsite(char* buffer, int size) { return copyText(description, websitePath, buffer, size); }
int Installer::getSupportEmail(char* buffer, int size) {
    return copyText(description, supportEmailPath, buffer, size);
}
int Installer::getInstallHelpURL(char* buffer, int size) { return copyText(description, helpUrlPath, buffer, size); }

namespace {

// 0 when the description's text expanded into the buffer, 1 when the
// expansion failed (a variable missing, or a result that does not fit).
int expandText(Installer& engine, const PXML& document, const char* path, char* buffer, int size) {
    // A null buffer and a missing element both give -1 without calling expandExpression, so
    // callers see three results: 0, 1 or -1.
    const char* text = buffer ? textAt(document, path) : nullptr;
    if (!text)
        return -1;
    return engine.expandExpression(text, buffer, size, 0) ? 0 : 1;
}

// A place of the installation's own files: expanded, its "." and ".."
// parts resolved as Windows resolves them, so that the log names, the
// registration records and the uninstall finds the place itself.
int expandPlace(Installer& engine, const PXML& document, const char* path, char* buffer, int size) {
    int rc = expandText(engine, document, path, buffer, size);
    // The buffer already holds the expansion; the dot parts are resolved on a copy so that a
    // failed write-back leaves the expansion intact.
    std::string place = rc == 0 ? buffer : "";
    if (rc == 0 && hasDotParts(place)) {
        resolveDotParts(&place);
        // The resolved place is written back only when it fits with its NUL; when it does not, the
        // buffer keeps the unresolved expansion and the result is still 0.
        if (place.size() < static_cast<size_t>(size))
            std::memcpy(buffer, place.c_str(), place.size() + 1);
    }
    return rc;
}

}  // namespace

int Installer::getInstallLogFile(char* buffer, int size) {
    return expandPlace(*this, description, logFilePath, buffer, size);
}
int Installer::getInstallBackupFile(char* buffer, int size) {
    return expandPlace(*this, description, backupFilePath, buffer, size);
}
// The command is only expanded, not resolved as a place, so any "." or ".." parts in it stay as
// written.
int Installer::getUninstallCmd(char* buffer, int size) {
    return expandText(*this, description, uninstallCmdPath, buffer, size);
}
int Installer::getUninstallXmlFile(char* buffer, int size) {
    return expandPlace(*this, description, uninstallXmlPath, buffer, size);
}
// The place is cleared first, so every false result leaves it empty; an expansion returning 0, a
// null result, or a place that resolves to nothing all give false.
bool Installer::describedPlace(const PXML& document, const char* element, std::string* place) {
    place->clear();
    std::string path = std::string("ZelanGroupInstallation/Installation/Uninstall/") + element;
    const char* text = textAt(document, path.c_str());
    OrvoUtils::CharString expanded;
    if (!text || expandToString(text, expanded, 0) == 0 || !expanded.c_str())
        return false;
    *place = expanded.c_str();
    if (hasDotParts(*place))
        resolveDotParts(place);
    return !place->empty();
}

// Joins the major, minor and minest texts with dots, as 3, 1 and 7 give "3.1.7"; a missing part
// returns -1 with the text so far left in the buffer, as "3.1".
int Installer::getVersion(char* buffer, int size) {
    if (!buffer || size < 1)
        return -1;
    buffer[0] = '\0';
    const char* parts[] = {majorVersionPath, minorVersionPath, minestVersionPath};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            appendText(buffer, size, ".");
        const char* text = textAt(description, parts[i]);
        if (!text)
            return -1;
        appendText(buffer, size, text);
    }
    return 0;
}

int Installer::getTitle(char* buffer, int size) {
    if (!buffer || size < 1)
        return -1;
    // A Title element always gives 0: its expansion when that works, else its raw text cut to the
    // buffer.
    if (const char* title = textAt(description, titlePath)) {
        if (!expandExpression(title, buffer, size, 0))
            strCopyBounded(buffer, title, size);
        return 0;
    }
    // Without a title the fullname and version make one, as "Tool" and "3.1.7" give "Tool - ver.
    // 3.1.7"; each part is cut to 200 bytes, and a missing fullname gives "Unknown title" and -1.
    char name[200], version[200];
    if (getFullname(name, sizeof name) != 0) {
        strCopyBounded(buffer, "Unknown title", size);
        return -1;
    }
    strCopyBounded(buffer, name, size);
    if (getVersion(version, sizeof version) == 0) {
        appendText(buffer, size, " - ver. ");
        appendText(buffer, size, version);
    }
    return 0;
}

int Installer::getFileDestination(const char* alias, char* buffer, int size) {
    if (!alias || !buffer || size < 1)
        return -1;
    // The first child in any FileSet whose Alias matches decides the result: a failure there
    // returns -1 without looking at later entries or sets.
    for (int set = description.FindNext("FileSet", -1); set >= 0; set = description.FindNext("FileSet", set)) {
        PList<int> children(16);
        description.GetChildren(set, &children);
        for (int i = 0; i < children.GetCount(); ++i) {
            int node = children.GetData()[i];
            const char* entryAlias = description.GetAttribute(node, "Alias");
            if (!entryAlias || std::strcmp(entryAlias, alias) != 0)
                continue;
            const char* dest = description.GetAttribute(node, "Dest");
            const char* text = description.GetNode(node)->text;
            if (!dest || !text)
                return -1;
            // A Dest that does not expand, or does not fit these 1560 bytes, gives -1.
            char folder[1560];
            if (!expandExpression(dest, folder, sizeof folder, 0))
                return -1;
            // Keeps only the part of the entry's text after its last slash or backslash, as
            // "bin/tool.exe" gives "tool.exe", which then goes under the expanded Dest folder.
            const char* name = text + std::strlen(text);
            while (name > text && name[-1] != '/' && name[-1] != '\\')
                --name;
            std::string path = std::string(folder) + "/" + name;
            OrvoUtils::unifySeparators(&path[0], '\\');
            // The length is taken again up to the first NUL, so that any shortening
            // unifySeparators makes in place carries into the size check and the copy.
            path.resize(std::strlen(path.c_str()));
            // A cut destination would be another file.
            if (path.size() >= static_cast<size_t>(size))
                return -1;
            std::memcpy(buffer, path.c_str(), path.size() + 1);
            return 0;
        }
    }
    return -1;
}

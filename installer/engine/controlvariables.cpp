/*
 * Keeps the names of the installer variables that play fixed roles, sets them as detection finds
 * things, and finds earlier installations by their action logs. readControlVariables fills
 * controlVariables from the description. setControlVariable writes through those names and does
 * nothing for a role that has none. detectLegacyApplications leaves previousInstallationState,
 * which detectPreviousInstallation reads before it looks at this product's log place.
 * detectPreviousInstallation collects pairs of product name and log path in previousLogs. It
 * refuses, with loadFailure and -1, a log there that belongs to another product that this one does
 * not replace.
 */
#include "installer/engine/controlvariables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "installer/system/windows/wini.h"
#include "platform/asciifold.h"
#include "platform/files.h"
#include "utils/fileutils.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

using OrvoUtils::CharString;
using OrvoUtils::equalsIgnoreCase;

namespace {

// Position i must be the tag of role i, matching role constants such as ControlLegacyInstallation.
const char* const roleTags[ControlVariableCount] = {
    "PreviousInstallation", "LegacyInstallation", "ShouldUninstall", "CustomizeSettings",
    "ProgressDetails",      "InstallError",       "UninstallError",  "DlgCondition",
    "ExternalLegacyInstallation", "InstallationsCount",
};

const char* const installLogPath = "/ZelanGroupInstallation/Installation/Uninstall/InstallLogFile";
const char* const legacyInstallLogPath = "/ZelanGroupInstallation/Installation/Uninstall/LegacyInstallLogFile";
const char* const fullnamePath = "/ZelanGroupInstallation/Desc/ProductDesc/Fullname";

}  // namespace

// Both places are searched, each by repeated Find calls that continue from the last node found.
std::vector<int> Installer::findProductDescElements(const char* name) const {
    // The descriptions we write keep ProductDesc under Desc, where the
    // product texts are read; older ones have it at the root.
    std::vector<int> found;
    for (const char* parent : {"/ZelanGroupInstallation/Desc/ProductDesc/", "/ZelanGroupInstallation/ProductDesc/"}) {
        std::string path = std::string(parent) + name;
        for (int node = description.Find(path.c_str(), -1, nullptr); node >= 0;
             node = description.Find(path.c_str(), node, nullptr))
            found.push_back(node);
    }
    // A skipped path component lets both paths find the same elements.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Returns null outside the role range.
const char* controlVariableTag(int role) {
    return role >= 0 && role < ControlVariableCount ? roleTags[role] : nullptr;
}

// All names are cleared first, so without the section every role stays unnamed. Returns 1 when the
// section is missing and 0 otherwise.
int Installer::readControlVariables() {
    for (auto& name : controlVariables)
        name[0] = '\0';
    int root = description.FindNext("InstallerControlVariables", -1);
    if (root < 0)
        return 1;
    DescriptionReader reader(description, logConsole, "InstallerControlVariables");
    for (int role = 0; role < ControlVariableCount; ++role) {
        const char* tag = roleTags[role];
        // Takes the first child with the role's tag.
        int node = description.FindNextChild(root, tag, root);
        if (node >= 0) {
            const char* text = reader.text(node);
            if (text && *text)
                reader.copy(controlVariables[role], text, node, "variable name");
            else if (logConsole)
                logConsole->Printf(
                    "WARNING: Missing tag data for variable specifier in the installation template. (tag %s)", tag);
            continue;
        }
        // A missing tag is warned about only when the description uses what the role reports. For
        // example, with no LegacyApplication element, a missing LegacyInstallation tag passes
        // quietly.
        bool expected = true;
        if (role == ControlLegacyInstallation)
            expected = !findProductDescElements("LegacyApplication").empty();
        else if (role == ControlExternalLegacyInstallation)
            expected = !findProductDescElements("ExternalLegacyApplication").empty();
        else if (role == ControlInstallationsCount)
            expected = description.FindNext("InstallationCleanup", -1) >= 0;
        if (expected && logConsole)
            logConsole->Printf("WARNING: Missing control variable specifier in the installation template. (tag %s)",
                               tag);
    }
    return 0;
}

const char* Installer::getControlVariableName(int role) const {
    // Gives an empty text for an unnamed role and for any index out of range, so callers can test
    // with *name.
    return role >= 0 && role < ControlVariableCount ? controlVariables[role] : "";
}

int Installer::setControlVariable(int role, const char* value) {
    const char* name = getControlVariableName(role);
    // Returns -1 when the role has no variable; otherwise returns setVariable's result.
    if (!*name)
        return -1;
    return setVariable(name, value);
}

int Installer::isApplicationInstalled(const char* name, int flags) {
    (void)name;
    (void)flags;
    return 0;
}

int Installer::findInstalledApplications(PArray<CharString>* found, const char* pattern, const char* publisher,
                                         int flags) {
    (void)found;
    (void)pattern;
    (void)publisher;
    (void)flags;
    return 0;
}

// Each LegacyApplication text is copied through reader.copy into 512 bytes, and empty ones are
// skipped.
std::vector<std::string> Installer::legacyApplicationNames() {
    std::vector<std::string> names;
    DescriptionReader reader(description, logConsole, "ProductDesc");
    for (int node : findProductDescElements("LegacyApplication")) {
        const char* text = reader.text(node);
        if (!text || !*text)
            continue;
        char name[512];
        reader.copy(name, text, node, "application name");
        names.push_back(name);
    }
    return names;
}

// Also takes the AppName attribute of each legacy install-log element. Names may repeat; callers
// compare them with ASCII case ignored.
std::vector<std::string> Installer::replacedProductNames() {
    std::vector<std::string> names = legacyApplicationNames();
    for (int node = description.Find(legacyInstallLogPath, -1, nullptr); node >= 0;
         node = description.Find(legacyInstallLogPath, node, nullptr))
        if (const char* appName = description.GetAttribute(node, "AppName"))
            names.push_back(appName);
    return names;
}

int Installer::detectLegacyApplications(InstallerUI* ui, int uninstall) {
    (void)ui;
    // Returns -1 once earlier installations are handled. In uninstall mode it returns 0 and leaves
    // the state untouched.
    if (earlierInstallationsHandled)
        return -1;
    if (uninstall)
        return 0;
    // The state and the count are reset before each detection, so a repeated call does not
    // accumulate.
    previousInstallationState = PreviousNone;
    legacyApplicationsFound = 0;
    for (const std::string& name : legacyApplicationNames()) {
        if (isApplicationInstalled(name.c_str(), 0)) {
            ++legacyApplicationsFound;
            if (logConsole)
                logConsole->Printf("Found installed legacy app: \"%s\"", name.c_str());
        }
    }
    char product[512];
    // An empty name would name the uninstall key itself.
    if (getFullname(product, sizeof product) != 0 || !product[0])
        return -1;
    // PreviousRegistered makes detectPreviousInstallation skip this product's log place.
    if (isApplicationInstalled(product, 0))
        previousInstallationState = PreviousRegistered;
    if (legacyApplicationsFound > 0)
        setControlVariable(ControlLegacyInstallation, "1");
    if (previousInstallationState == PreviousRegistered)
        setControlVariable(ControlPreviousInstallation, "1");
    // Returns 1 only for a registered earlier installation.
    return previousInstallationState == PreviousRegistered ? 1 : 0;
}

namespace {

// The expanded, normalised path of an action log named by text, when that
// file exists.
// The full name of the product that a description describes.
bool productNameIn(PXML& document, std::string* name) {
    // Reads the Fullname text, and returns false when that element is missing or its text is
    // empty.
    int node = document.Find(fullnamePath, -1, nullptr);
    const char* found = node >= 0 ? document.GetNode(node)->text : nullptr;
    if (!found || !*found)
        return false;
    *name = found;
    return true;
}

bool productNameOf(const std::string& text, std::string* name) {
    PXML document;
    // Parses the text as a separate document; the loaded description is not used.
    return parseDescriptionText(text, &document) && productNameIn(document, name);
}

// Whether the log at path is what an uninstall stopped in its last step
// left, moved since with its folder (isMovedUninstallRemainder).
bool isMovedRemainderAt(const char* path) {
    FILE* log = openTrustedFile(path);
    if (!log)
        return false;
    const bool moved = isMovedUninstallRemainder(log);
    std::fclose(log);
    return moved;
}

// path is emptied first, so it holds nothing on any early false. An expansion failure warns only
// when the text is non-empty. The expanded path is normalised and must name an existing file, not
// a folder.
bool existingLogPath(Installer& engine, const char* text, char (&path)[1560]) {
    path[0] = '\0';
    if (!text)
        return false;
    if (engine.expandExpression(text, path, sizeof path, 0) == 0) {
        if (*text && engine.getLog())
            engine.getLog()->Printf("WARNING: The action log path \"%s\" cannot be expanded", text);
        return false;
    }
    if (!path[0])
        return false;
    OrvoUtils::normalizePath(path);
    return OrvoUtils::fileExists(path) && !OrvoUtils::isDirectory(path);
}

}  // namespace

// The text must equal the install.xml payload entry byte for byte. The sizes are checked before
// memcmp, so it reads only within both buffers.
bool Installer::isOwnDescription(const std::string& text) {
    int index = payload.findAlias("install.xml");
    const uint8_t* content = index >= 0 ? payload.contentOf(index) : nullptr;
    return content && payload.item(index).size == int64_t(text.size()) &&
           std::memcmp(content, text.data(), text.size()) == 0;
}

std::string Installer::actionLogOwner(const char* path, std::string* why) {
    // The description the log's first line names says whose it is.
    // Read as the uninstall reads them: a file it would refuse tells nothing.
    std::string log;
    std::string described;
    std::string refused;
    // Only its first line is needed: a path, far shorter than this.
    const size_t head = 65536;
    // Reading stops at head bytes, and a refusal's reason becomes why.
    if (readTrustedFile(path, &log, &refused, head) != 0) {
        *why = refused;
    } else {
        // The first line ends at the first CR or LF, and trailing blanks are trimmed from it.
        std::string first = log.substr(0, log.find_first_of("\r\n"));
        while (!first.empty() && (first.back() == ' ' || first.back() == '\t'))
            first.pop_back();
        std::string text;
        if (log.compare(0, backupHeaderSize - 1, backupFileHeader) == 0)
            *why = "it is a backup, no action log";
        else if (first.empty())
            *why = "it names no description";
        else if (readTrustedFile(first.c_str(), &text, &refused) != 0)
            *why = "the description it names: " + refused;
        else if (!(isOwnDescription(text) ? productNameIn(description, &described) : productNameOf(text, &described)))
            *why = "the description it names, " + first + ", names no product";
        else
            return described;
    }
    // A product of this maker whose registered uninstall reads this log.
    PArray<CharString> registered(16);
    findInstalledApplications(&registered, nullptr, publisherName, 0);
    std::string owner;
    // Stops at the first registered product whose normalised action log path matches path with
    // ASCII case ignored. When none matches, owner stays empty and why keeps the first step's
    // reason.
    for (int i = 0; i < registered.Count() && owner.empty(); ++i) {
        char logOfIt[1560];
        if (registered[i].c_str() && getApplicationActionLog(registered[i].c_str(), logOfIt, sizeof logOfIt)) {
            OrvoUtils::normalizePath(logOfIt);
            if (platform::equalsFoldedAscii(logOfIt, path))
                owner = registered[i].c_str();
        }
    }
    registered.Free();
    return owner;
}

std::string Installer::remainderHint(const char* path) {
    // Only a log that the uninstall would read tells what it is.
    FILE* log = openTrustedFile(path);
    if (!log)
        return "";
    // The uninstall finishes such a log only where it lists itself.
    bool remainder = false;
    // The file counts as a remainder only when it appears among the files the remainder lists,
    // compared by placeKey. The || skips further placeKey calls once it matches.
    if (isUninstallRemainder(log))
        for (const std::string& file : uninstallRemainderFiles(log))
            remainder = remainder || placeKey(file) == placeKey(path);
    std::fclose(log);
    if (!remainder)
        return "";
    return " It is what an uninstall stopped in its last step left; to finish that uninstall, run the installer "
           "with " +
           undoCommand(path);
}

int Installer::detectPreviousInstallation(int uninstall) {
    // Uninstall mode detects nothing.
    if (uninstall)
        return 0;
    // The logs and counts are reset so that each call starts over.
    previousLogs.Free();
    legacyLogsFound = 0;
    // The products this one replaces: their logs are theirs to uninstall.
    const std::vector<std::string> replaced = replacedProductNames();
    auto isReplaced = [&](const std::string& name) {
        return std::any_of(replaced.begin(), replaced.end(),
                           [&](const std::string& r) { return platform::equalsFoldedAscii(r, name); });
    };
    char path[1560];
    std::string replacedLog;  // a replaced product's log at this product's log place
    std::string replacedOwner;
    // This product's log place is examined only when no registration was found.
    if (previousInstallationState != PreviousRegistered) {
        int node = description.Find(installLogPath, -1, nullptr);
        if (node < 0 || !description.GetNode(node)->text || !*description.GetNode(node)->text) {
            if (logConsole)
                logConsole->Printf("ERROR: Installation does not have specified uninstall log file!");
        } else if (existingLogPath(*this, description.GetNode(node)->text, path)) {
            char product[512];
            getFullname(product, sizeof product);
            // Uninstalling it as this product's earlier installation would
            // remove another product: only a log of this product's is one.
            std::string why;
            std::string owner = actionLogOwner(path, &why);
            // There are three outcomes. A log owned by a replaced product is remembered; a log
            // with an unknown owner, or one owned by another product, fails with -1; a log of this
            // product's gives PreviousLogOnly. For example, if B replaces A, a log owned by A is
            // remembered, while one owned by C stops the installation.
            if (!owner.empty() && !platform::equalsFoldedAscii(owner, product) && isReplaced(owner)) {
                replacedLog = path;
                replacedOwner = owner;
            } else if (!platform::equalsFoldedAscii(owner, product)) {
                loadFailure = owner.empty() ? std::string("The action log at ") + path + " is not known to be " +
                                                  product + "'s (" + why + "): " + product +
                                                  " is not installed over it." + remainderHint(path)
                                            : std::string("The action log at ") + path + " is that of " + owner +
                                                  ": " + product + " is not installed over another product.";
                // What is left of an uninstall in a folder moved since is
                // all there is: the way out is to delete it. Only a log read
                // as the uninstall reads it tells so.
                if (owner.empty() && why.rfind("the description it names: ", 0) == 0 && isMovedRemainderAt(path))
                    loadFailure = std::string("The action log at ") + path + " " + movedRemainderText(product) +
                                  " To install " + product + " there, delete " + path + ".";
                // Another product's backup (or a log of its that tells
                // nothing of itself) is named as what it is.
                const std::string others = owner.empty() ? placeOfAnotherProduct(product, true) : "";
                if (!others.empty())
                    loadFailure = others.substr(others.rfind("ERROR: ", 0) == 0 ? 7 : 0);
                if (logConsole)
                    logConsole->Printf("ERROR: %s", loadFailure.c_str());
                return -1;
            } else {
                previousInstallationState = PreviousLogOnly;
                previousLogs.Add(OrvoUtils::StringPair(product, path));
                if (logConsole)
                    logConsole->Printf(
                        "WARNING: Previous installation log detected with no previous installation in registry (%s)",
                        path);
            }
        }
    }
    // Each legacy log element with an AppName whose log exists is counted and added.
    for (int node = description.Find(legacyInstallLogPath, -1, nullptr); node >= 0;
         node = description.Find(legacyInstallLogPath, node, nullptr)) {
        const char* appName = description.GetAttribute(node, "AppName");
        if (!appName) {
            if (logConsole)
                logConsole->Printf("WARNING: No Application name specified to a legacy application!");
            continue;
        }
        if (existingLogPath(*this, description.GetNode(node)->text, path)) {
            ++legacyLogsFound;
            previousLogs.Add(OrvoUtils::StringPair(appName, path));
            // The remembered replaced log is dropped when a legacy element already added the same
            // place, so it is not listed twice.
            if (!replacedLog.empty() && placeKey(replacedLog) == placeKey(path))
                replacedLog.clear();
        }
    }
    // Found at this product's log place and named by no legacy log element:
    // uninstalled as the legacy logs are, when no registration of its
    // product does it first. Like any earlier installation found there, it
    // is to be uninstalled.
    if (!replacedLog.empty()) {
        ++legacyLogsFound;
        setControlVariable(ControlShouldUninstall, "1");
        previousLogs.Add(OrvoUtils::StringPair(replacedOwner.c_str(), replacedLog.c_str()));
        if (logConsole)
            logConsole->Printf("Found the action log of %s, which this product replaces, at its log place (%s)",
                               replacedOwner.c_str(), replacedLog.c_str());
    }
    // The log count is compared with the count found by detectLegacyApplications, so a difference
    // only warns.
    if (legacyLogsFound > legacyApplicationsFound && logConsole)
        logConsole->Printf("WARNING: Count of legacy installation log files is more than detected from registry (%d > %d)",
                           legacyLogsFound, legacyApplicationsFound);
    // Returns 1 only for a log of this product's found without a registration.
    return previousInstallationState == PreviousLogOnly ? 1 : 0;
}

// Starts from 2 and adds 1 for "x86", so the result is 2 or 3. Words are split on ';' and compared
// with case ignored, and unknown words are ignored. For example, "x86;substring" gives 3 and sets
// substring.
int externalApplicationFlags(const char* details, bool* substring) {
    int flags = 2;
    *substring = false;
    PArray<CharString> words;
    OrvoUtils::splitString(details, ';', words, 0);
    for (int i = 0; i < words.Count(); ++i) {
        if (equalsIgnoreCase(words[i].c_str(), "substring"))
            *substring = true;
        else if (equalsIgnoreCase(words[i].c_str(), "x86"))
            flags |= 1;
    }
    return flags;
}

int Installer::detectExternalLegacyApplications() {
    externalLegacyFound = 0;
    for (int node : findProductDescElements("ExternalLegacyApplication")) {
        const char* name = description.GetNode(node)->text;
        // Without a name the registry lookup would ask for this product.
        if (!name || !*name)
            continue;
        bool substring = false;
        int flags = externalApplicationFlags(description.GetAttribute(node, "Details"), &substring);
        // Without "substring" each name counts at most 1; with it, the count of matching
        // installations is added.
        if (!substring)
            externalLegacyFound += isApplicationInstalled(name, flags) ? 1 : 0;
        else
            externalLegacyFound +=
                findInstalledApplications(nullptr, name, description.GetAttribute(node, "Publisher"), flags);
    }
    if (externalLegacyFound > 0) {
        // The variable is set only when the role has a name; otherwise the finding is only warned
        // about.
        if (*getControlVariableName(ControlExternalLegacyInstallation)) {
            setControlVariable(ControlExternalLegacyInstallation, "1");
            if (logConsole)
                logConsole->Printf("Found %d external legacy installations.", externalLegacyFound);
        } else if (logConsole) {
            logConsole->Printf("WARNING: External legacy installation variable is not specified and installations were found!");
        }
    }
    return externalLegacyFound;
}

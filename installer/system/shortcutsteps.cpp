// The Shortcuts and Firewall steps: shortcut files with the folders they
// need, and the firewall's port and program exceptions, each recorded in
// the action log for the uninstall.
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/installsteps.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "utils/listtokenizer.h"
#include "utils/numbertext.h"

using namespace installsteps;

namespace {

// This limit is passed to expandInto for each attribute a shortcut reads.
const int textSize = 1560;
// A folder-plus-name path longer than this many characters fails the element.
const int shortcutPathMax = 1559;
// Used when the element has no Description attribute.
const char* const defaultShortcutDescription = "Zelan Group installer shortcut";

bool present(const char* text) { return text && *text; }

// The type words compare with their case: 1 Symlink, 2 File, 3 URL,
// 4 Uninstall; 0 for anything else.
int shortcutType(const char* type) {
    // strcmp compares with case, so "file" or "url" gives 0 and the element is skipped.
    const char* const words[] = {"Symlink", "File", "URL", "Uninstall"};
    // A null type stops the loop at once and gives 0.
    for (int i = 0; type && i < 4; ++i)
        if (std::strcmp(type, words[i]) == 0)
            return i + 1;
    return 0;
}
// These two values must match the positions of "URL" and "Uninstall" in shortcutType's words.
const int urlType = 3;
const int uninstallType = 4;

// Whether the ';' list names ElevateUser, in any case.
bool asksForElevation(const char* details) {
    OrvoUtils::ListTokenizer words;
    // A null details gives no first word, so the answer is false.
    for (const char* word = details ? words.first(details) : nullptr; word; word = words.next())
        if (platform::equalsFoldedAscii(word, "ElevateUser"))
            return true;
    return false;
}

// Removes the deepest levels of folder (ending with a separator) that
// makeDirectories created.
void removeCreatedFolders(std::string folder, int levels) {
    // Each pass drops the trailing separators, removes the folder, then cuts back to its parent.
    // For example, "C:\A\B\" with 2 levels removes C:\A\B, then C:\A. The first removal that
    // fails, or an empty path, stops it.
    for (int i = 0; i < levels; ++i) {
        while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        if (folder.empty() || removeFolderUtf8(folder.c_str()) != 0)
            return;
        size_t cut = folder.find_last_of("\\/");
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    }
}

// An optional attribute expanded (and normalised when asked); false when
// the expansion does not fit.
bool expandOptional(Installer& engine, const char* text, bool normalise, std::string* out) {
    if (!expandInto(engine, text, textSize, out))
        return false;
    if (normalise)
        *out = normalizedPath(*out);
    return true;
}

// "TCP", "UDP" or both, as the firewall step writes the protocols of a port.
const char* protocolText(int bits) {
    // Both bits give "TCP;UDP" and TCP alone gives "TCP"; every other value, 0 included, gives
    // "UDP".
    return bits == (FirewallPortRule::ProtocolTcp | FirewallPortRule::ProtocolUdp) ? "TCP;UDP"
           : bits == FirewallPortRule::ProtocolTcp                                  ? "TCP"
                                                                                     : "UDP";
}

}  // namespace

// For each Add child: expand the attributes, check the path, make the folders and record them,
// create the shortcut and record its undo. Folder and record failures return false to
// forEachChild. Other failures set result to 1 and return true.
int Installer::runShortcutsStep(ActionLog* log, InstallerUI* ui) {
    DescriptionReader reader(description, logConsole, "");
    int result = 0;
    forEachChild(*this, description, "Shortcuts", ui, [&](int child) {
        const char* tag = reader.tag(child);
        int type = shortcutType(reader.attribute(child, "Type"));
        const char* dest = reader.attribute(child, "Dest");
        const char* target = reader.attribute(child, "Target");
        const char* name = reader.text(child);
        // Only an Uninstall shortcut may lack Target. The other types need the attribute to be
        // present, though it may be empty.
        if (!tagIs(tag, "Add") || !type || !present(dest) || !present(name) ||
            (type != uninstallType && !target)) {
            logSkipped(logConsole, "Shortcuts", tag,
                       !tagIs(tag, "Add") ? "not Add"
                       : !type            ? "Type is not File, URL, Uninstall or Symlink"
                       : !present(name)   ? "no name"
                                          : "Dest or Target missing");
            return true;
        }
        int elevate = asksForElevation(reader.attribute(child, "Details")) ? 1 : 0;
        const char* arguments = reader.attribute(child, "Arguments");
        const char* startPath = reader.attribute(child, "StartPath");
        const char* iconPath = reader.attribute(child, "IconPath");
        std::string folder, startText, targetText, argumentText, iconText;
        // A URL target is not normalised as a path, since it is not one.
        bool expanded = expandInto(*this, dest, textSize, &folder) &&
                        expandOptional(*this, startPath, true, &startText) &&
                        expandOptional(*this, target, type != urlType, &targetText) &&
                        expandOptional(*this, arguments, false, &argumentText) &&
                        expandOptional(*this, iconPath, true, &iconText);
        // A Dest that expands to nothing would put the shortcut at the top
        // of the drive.
        expanded = expanded && !folder.empty();
        // A separator is added before normalising, so the name can be appended directly to the
        // folder.
        folder = normalizedPath(folder + "\\");
        // "." and ".." parts go as Windows resolves them: the folder and
        // the shortcut are made, and recorded, where they then land.
        if (hasDotParts(folder))
            resolveDotParts(&folder);
        std::string path = folder + name;
        // Marks the step failed and logs the shortcut, then returns true, unlike the folder and
        // record failures below.
        auto failed = [&] {
            result = 1;
            if (logConsole)
                logConsole->Printf("ERROR: Creating shortcut: \"%s\" to \"%s\" and args\"%s\"", path.c_str(),
                                   targetText.c_str(), argumentText.c_str());
            return true;
        };
        // A shortcut and its folder go only onto the machine's drives, at a
        // path the uninstall takes: it could not remove them elsewhere.
        if (!expanded || path.size() > size_t(shortcutPathMax) || unfitMachinePlace(&path))
            return failed();

        // A folder that cannot be made, or whose record cannot be
        // written, ends this element.
        int levels = 0;
        // levels receives how many folder levels were created; it is 0 when all existed.
        if (makeDirectories(folder.c_str(), &levels) != 0) {
            result = 1;
            if (logConsole)
                logConsole->Printf("ERROR: Creating the folder of shortcuts \"%s\"", folder.c_str());
            return false;
        }
        std::string why;
        std::string levelText = std::to_string(levels);
        // A Dir record is written only when levels were created, holding their count and the
        // folder. If it cannot be written, those levels are removed again, so nothing unrecorded
        // remains.
        if (levels > 0 && !recordChange(log, &why, {actionlog::Dir, levelText.c_str(), folder.c_str()})) {
            removeCreatedFolders(folder, levels);
            result = 1;
            reportUnrecorded(logConsole, errorList, "the folder " + folder, why);
            return false;
        }

        char undo[4096] = "";
        const char* descriptionText = reader.attribute(child, "Description");
        // An absent optional attribute passes null rather than its empty expansion, so absent and
        // empty stay distinct.
        if (!createShortcut(type, path.c_str(), targetText.c_str(),
                            descriptionText ? descriptionText : defaultShortcutDescription,
                            arguments ? argumentText.c_str() : nullptr, startPath ? startText.c_str() : nullptr,
                            iconPath ? iconText.c_str() : nullptr, undo, undoBufferSize(actionlog::Shortcut),
                            elevate, ui))
            return failed();
        // If the undo cannot be recorded, it is applied at once to remove the shortcut before
        // reporting.
        if (!recordChange(log, &why, {actionlog::Shortcut}, undo)) {
            removeShortcut(undo, ui);
            followBackedUpFile(path);
            result = 1;
            reportUnrecorded(logConsole, errorList, "the shortcut " + path, why);
            return false;
        }
        // A non-zero result marks the step failed, but the shortcut stays and its record stays.
        if (followBackedUpFile(path) != 0)
            result = 1;
        return true;
    });
    return result;
}

// Adds a port or program exception for each named child of the first Firewall element whose
// Condition holds. Each change is checked for recordability first and recorded after. Failures set
// result to -1 and the loop moves on.
int Installer::runFirewallStep(ActionLog* log, InstallerUI* ui) {
    // Only the first element counts, and its own Condition is not read.
    int element = description.FindNext("Firewall", -1);
    // Without a Firewall element the step does nothing and succeeds.
    if (element < 0)
        return 0;
    DescriptionReader reader(description, logConsole, "");
    int result = 0;
    // The step's line for one call; the failures also go to the error list.
    auto report = [&](int rc, const std::string& line) {
        if (!ui)
            return;
        std::string text = rc == 1 ? "Firewall: Service is NOT switched on and no exceptions can be added!" : line;
        if (rc != 0 && errorList)
            errorList->add(text.c_str());
        ui->addLogText(text.c_str(), false);
    };
    for (int child : reader.children(element)) {
        if (!evaluateCondition(reader.attribute(child, "Condition")))
            continue;
        const char* tag = reader.tag(child);
        const char* name = reader.text(child);
        const char* portAttribute = reader.attribute(child, "Port");
        const char* target = reader.attribute(child, "Target");
        // The tag compares with case, and a Port needs its Port attribute.
        bool isPort = std::strcmp(tag, "Port") == 0 && portAttribute;
        bool isApplication = std::strcmp(tag, "Application") == 0 && target;
        if (!present(name) || (!isPort && !isApplication)) {
            logSkipped(logConsole, "Firewall", tag,
                       !present(name) ? "no name" : "not a Port with a Port attribute or an Application with a Target");
            continue;
        }
        std::string why;
        if (isPort) {
            int32_t port = 0;
            FirewallPortRule rule;
            // The name is copied bounded, so a longer one is cut to fit rule.name.
            strCopyBounded(rule.name, name, sizeof rule.name);
            const char* protocols = reader.attribute(child, "Protocol");
            // No Protocol attribute means both TCP and UDP.
            if (!protocols) {
                rule.protocol = FirewallPortRule::ProtocolTcp | FirewallPortRule::ProtocolUdp;
            } else {
                OrvoUtils::ListTokenizer tokens;
                for (const char* token = tokens.first(protocols); token; token = tokens.next()) {
                    // Tokens compare with case; an unknown one only warns.
                    if (std::strcmp(token, "TCP") == 0)
                        rule.protocol |= FirewallPortRule::ProtocolTcp;
                    else if (std::strcmp(token, "UDP") == 0)
                        rule.protocol |= FirewallPortRule::ProtocolUdp;
                    else if (logConsole)
                        logConsole->Printf("WARNING: (Firewall): Unrecognized attribute token for protocol specification");
                }
            }
            // The Protocol text as written, or "TCP;UDP" when it is absent. It is used both in the
            // check and in the record.
            const char* protocolsText = protocols ? protocols : "TCP;UDP";
            // Nothing changes unless the undo can be recorded.
            if (!OrvoUtils::parseInt(&port, portAttribute) ||
                !canRecord(&why, {actionlog::Firewall, actionlog::Port, portAttribute, protocolsText, rule.name})) {
                result = -1;
                if (logConsole)
                    logConsole->Printf("ERROR: Adding firewall port: %s (%s)%s%s", portAttribute, rule.name,
                                       why.empty() ? "" : ": ", why.c_str());
                report(2, "Firewall: FAILED to add port " + std::string(portAttribute));
                continue;
            }
            rule.port = port;
            int opened = 0;
            // From the report handling: 0 is success, 1 means the service is off, 2 is a failure
            // that is also logged. opened receives the protocol bits this call opened.
            int rc = addFirewallPort(rule, &opened);
            report(rc, std::string("Firewall: ") + (rc == 0 ? "Added" : "FAILED to add") + " port " +
                           std::to_string(port));
            if (rc == 2) {
                result = -1;
                if (logConsole)
                    logConsole->Printf("ERROR: Adding firewall port: %ld (%s)", long(port), rule.name);
            }
            // A port that was open before stays open after an uninstall:
            // only what this call opened is recorded.
            if (rc != 0 || !opened)
                continue;
            int wanted = rule.protocol & (FirewallPortRule::ProtocolTcp | FirewallPortRule::ProtocolUdp);
            // The protocols recorded are the written text when everything wanted was opened,
            // otherwise only those opened. For example, with "TCP;UDP" and TCP already open,
            // opened is UDP and "UDP" is recorded.
            const char* recorded = opened == wanted ? protocolsText : protocolText(opened);
            std::string portText = std::to_string(port);
            if (!recordChange(log, &why, {actionlog::Firewall, actionlog::Port, portText.c_str(), recorded, rule.name})) {
                // The undo removes only the protocols this call opened, as a tab-separated port,
                // protocols and name.
                removeFirewallPort((portText + "\t" + protocolText(opened) + "\t" + rule.name).c_str());
                result = -1;
                reportUnrecorded(logConsole, errorList, "the firewall port " + portText, why);
            }
        } else {
            std::string program;
            bool expanded = expandInto(*this, target, textSize, &program);
            program = normalizedPath(program);
            // A target that fails to expand, or expands to nothing, fails before anything changes.
            if (!expanded || program.empty() || !canRecord(&why, {actionlog::Firewall, actionlog::App, program.c_str()})) {
                result = -1;
                if (logConsole)
                    logConsole->Printf("ERROR: Adding firewall app: %s (%s)%s%s", program.c_str(), name,
                                       why.empty() ? "" : ": ", why.c_str());
                report(2, "Firewall: FAILED to add exception for application: " + program);
                continue;
            }
            int added = 0;
            // added is non-zero only when this call let the program through.
            int rc = addFirewallApplication(program.c_str(), name, &added);
            report(rc, std::string("Firewall: ") + (rc == 0 ? "Added" : "FAILED to add") +
                           " exception for application: " + program);
            if (rc == 2) {
                result = -1;
                if (logConsole)
                    logConsole->Printf("ERROR: Adding firewall app: %s (%s)", program.c_str(), name);
            }
            // A program that was let through before stays so.
            if (rc != 0 || !added)
                continue;
            if (!recordChange(log, &why, {actionlog::Firewall, actionlog::App, program.c_str()})) {
                removeFirewallApplication(program.c_str());
                result = -1;
                reportUnrecorded(logConsole, errorList, "the firewall exception for " + program, why);
            }
        }
    }
    // Called once, after the loop over all children.
    flushDetails(ui);
    // The result is 0 or -1, unlike the other steps' 1.
    return result;
}

// Values in ini files of other programs, set through the ini editor and
// undone line for line: what is read here is what the editor replaces.
#include <string>

#include "foundation/pconsole.h"
#include "installer/system/valuesbefore.h"
#include "installer/system/windows/systemsettings.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/statelock.h"
#include "utils/inifile.h"

namespace {

const size_t updateLineLimit = 1559;
const size_t undoLineLimit = 511;

std::string place(const std::string& file, const std::string& section, const std::string& key) {
    return "[" + section + "]/" + key + " in " + file;
}

// The value as the system's profile reader gives it to the folder probe:
// without surrounding blanks and one pair of enclosing quotes.
std::string probeText(const std::string& value) {
    size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    std::string v = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    return v;
}

bool fileExists(const std::string& file) { return platform::fileInfo(file.c_str(), true).exists; }

// The file holds no text the ini editor rewrites (saved as UTF-16, say).
bool noTextToEdit(const std::string& file) {
    OrvoUtils::IniSection lines;
    return OrvoUtils::readIniSection(file.c_str(), "", &lines) == -2;
}

// Why the file could not be read or written (error), with another user's
// link on its way when there is one.
std::string fileFailure(const std::string& file, int error) {
    std::string why = platform::errorMessage(error);
    const std::string link = platform::linkOfOtherUserOnWay(file.c_str());
    if (!link.empty())
        why += ": " + platform::errorMessage(platform::errLinkOfOtherUser) + ": " + link;
    return why;
}

}  // namespace

int Wini::writeIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                        const char* beforeKey) {
    // Without a key the editor would remove the whole section, without a
    // value the key: neither is what a set asks for.
    if (!key || (kind != 3 && !value))
        return 0;
    platform::StateLock lock("ini");
    switch (kind) {
    case 1:
        return OrvoUtils::writeIniString(file, section, key, value, nullptr);
    case 2:
        return OrvoUtils::writeIniString(file, section, key, value, beforeKey);
    case 3:
        return OrvoUtils::writeIniString(file, section, key, nullptr, nullptr);
    default:
        return 0;
    }
}

int Wini::updateIniFile(const char* file, const char* section, const char* key, const char* value, int kind,
                        char* undo, int undoSize, InstallerUI* ui, int isPath, const char* beforeKey) {
    if (kind != 1)
        return 1;
    if (!file || !section || !key || !value)
        return 0;
    std::string where = place(file, section, key);
    auto fail = [&](const char* prefix, const char* why) {
        if (logConsole)
            logConsole->Printf("ERROR: Ini value %s: %s", where.c_str(), why);
        reportSettingChange(ui, prefix + where, updateLineLimit, getErrorList());
        return 0;
    };
    // Runs of TABs separate an entry's fields, so an empty field would shift
    // the ones after it.
    for (const char* text : {file, section, key})
        if (!*text || !recordable(text))
            return fail("FAILED to create ", "the file, section or key cannot be recorded");
    if (!recordable(value))
        return fail("FAILED to create ", "the value cannot be recorded");

    // What is read must still be there when the editor writes, also with
    // another installer at work.
    platform::StateLock lock("ini");
    if (lock.error())
        return fail("FAILED to create ", platform::errorMessage(lock.error()).c_str());
    OrvoUtils::IniSection lines;
    int read = OrvoUtils::readIniSection(file, section, &lines);
    if (read < 0) {
        std::string why = "the file cannot be read";
        const std::string link = platform::linkOfOtherUserOnWay(file);
        if (!link.empty())
            why += ": " + platform::errorMessage(platform::errLinkOfOtherUser) + ": " + link;
        return fail("FAILED to create ", why.c_str());
    }
    const std::pair<std::string, std::string>* existing = nullptr;
    for (const auto& line : lines.keys)
        if (line.first == key) {
            existing = &line;
            break;
        }
    // What stood there before this product wrote it: what a killed run of
    // it noted, where the value holds what that run wrote.
    const std::string identity = iniValueIdentity(file, section, key);
    ValueState now = existing ? textState(existing->second) : ValueState();
    now.missing = read == 0 ? 2 : !lines.exists ? 1 : 0;
    ValueState before = now;
    ValueState noted;
    if (killedRunsBefore(identity, now, &noted))
        before = noted;
    if (isPath) {
        for (const auto& line : lines.keys) {
            std::string listed = probeText(&line != existing ? line.second : before.exists ? before.data : "");
            if (!listed.empty() && isSameFolder(listed.c_str(), value))
                return putUndoEntry(undo, undoSize, "NONE") ? 1 : fail("FAILED to create ", "the undo entry does not fit");
        }
    }
    if (ui)
        ui->processEvents();

    std::string tail = std::string("\t") + file + "\t" + section + "\t" + key + "\t";
    std::string entry;
    const char* okPrefix = "Create ";
    const char* failPrefix = "FAILED to create ";
    // Written over again in this run, what stood before its first write
    // goes back, as the uninstall gives back the last write's alone.
    firstBefore(identity, &before);
    if (before.exists) {
        if (!recordable(before.data))
            return fail("FAILED to replace ", "its value cannot be recorded");
        // With what is written: the uninstall gives the earlier value back
        // only while the key holds it.
        entry = "REPLACED" + tail + textDigest(value) + "\t" + before.data;
        okPrefix = "Replace ";
        failPrefix = "FAILED to replace ";
    } else {
        // The undo takes away what the change added: the key, and the
        // section or the file when they came with it.
        entry = std::string(before.missing == 2 ? "CREATEFILE" : before.missing == 1 ? "CREATESECTION" : "CREATE") +
                tail + value;
    }
    // A key that is there keeps its line: moving it could not be undone.
    if (existing || (beforeKey && !*beforeKey))
        beforeKey = nullptr;
    if (!putUndoEntry(undo, undoSize, entry))
        return fail(failPrefix, "the undo entry does not fit");
    if (int rc = noteValueBefore(identity, before, textDigest(value)))
        return fail(failPrefix, ("it cannot be noted for a run after a kill: " + platform::errorMessage(rc)).c_str());
    bool ok = OrvoUtils::writeIniString(file, section, key, value, beforeKey) == 1;
    reportSettingChange(ui, (ok ? okPrefix : failPrefix) + where, updateLineLimit, ok ? nullptr : getErrorList());
    return ok ? 1 : 0;
}

int Wini::undoIniChange(const char* entry, InstallerUI* ui) {
    if (!entry)
        return 0;
    const char* rest;
    std::string keyword = entryKeyword(entry, &rest);
    bool restoring = keyword == "REPLACE" || keyword == "REPLACED";
    if (!restoring && keyword != "CREATE" && keyword != "CREATESECTION" && keyword != "CREATEFILE")
        return 0;
    std::string file = nextEntryField(&rest);
    std::string section = nextEntryField(&rest);
    std::string key = nextEntryField(&rest);
    // REPLACED has the digest of what was written before the text.
    const std::string written = keyword == "REPLACED" ? nextEntryField(&rest) : "";
    std::string where = place(file, section, key);

    bool ok = false;
    // Why a change the system refused failed; a file that is gone, or an
    // entry that names none, says so by its line alone.
    int error = 0;
    std::string refused;
    bool left = false;
    bool kept = false;  // an added value in a file the user made unreadable
    platform::StateLock lock("ini");
    if (lock.error() == 0 && !file.empty() && !section.empty() && !key.empty()) {
        bool present = fileExists(file);
        if (restoring) {
            ValueAccess access;
            access.read = [&](ValueState* now, std::string* why) {
                OrvoUtils::IniSection lines;
                int failure = 0;
                const int read = OrvoUtils::readIniSection(file.c_str(), section.c_str(), &lines, &failure);
                *now = ValueState();
                for (const auto& line : lines.keys)
                    if (line.first == key) {
                        *now = textState(line.second);
                        break;
                    }
                // A file the user saved as no text the editor rewrites
                // (UTF-16, say) is the user's.
                now->unreadable = read == -2;
                if (read != -1)
                    return 0;
                *why = "the file cannot be read: " + fileFailure(file, failure);
                return failure ? failure : platform::errInvalid;
            };
            // A file that is gone is not made again for one value.
            access.write = [&](const ValueState& state, std::string*) {
                if (!present)
                    return platform::errNotFound;
                return OrvoUtils::writeIniString(file.c_str(), section.c_str(), key.c_str(),
                                                 state.exists ? state.data.c_str() : nullptr, nullptr, &error) == 1
                           ? 0
                           : error ? error : platform::errInvalid;
            };
            ok = giveBackText(keyword, iniValueIdentity(file, section, key), written, rest, access,
                              "the ini value " + where, ui, &left, &refused) == 0;
        } else if (!present) {
            ok = true;
        } else if (noTextToEdit(file)) {
            // Saved since so: the user's file, left as it is.
            ok = true;
            kept = true;
        } else {
            ok = OrvoUtils::writeIniString(file.c_str(), section.c_str(), key.c_str(), nullptr, nullptr, &error) == 1;
            OrvoUtils::IniSection lines;
            if (ok && keyword != "CREATE" && OrvoUtils::readIniSection(file.c_str(), section.c_str(), &lines) == 1 &&
                lines.exists && lines.keys.empty() && lines.otherLines == 0)
                ok = OrvoUtils::writeIniString(file.c_str(), section.c_str(), nullptr, nullptr, nullptr, &error) == 1;
            if (ok && keyword == "CREATEFILE" && platform::fileInfo(file.c_str()).size == 0)
                ok = (error = platform::removeFile(file.c_str())) == 0;
        }
    }
    std::string why = lock.error() ? "the ini files' lock cannot be had: " + platform::errorMessage(lock.error())
                      : error      ? fileFailure(file, error)
                                   : refused;
    if (ui)
        ui->processEvents();
    if (kept)
        reportSettingChange(ui, "Keep " + where + ": its file is no text that the ini editor can change",
                            undoLineLimit, nullptr);
    else if (!left)
        reportSettingChange(ui,
                            (ok ? (restoring ? "Restore " : "Remove ")
                                : (restoring ? "FAILED to restore " : "FAILED to remove ")) +
                                where + (ok || why.empty() ? std::string() : ": " + why),
                            undoLineLimit, ok ? nullptr : getErrorList());
    return ok ? 1 : 0;
}

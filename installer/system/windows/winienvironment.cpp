// System environment variables: kept under the local machine's environment
// key; changed in place, each change handing back the entry that undoes it.
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "installer/system/valuesbefore.h"
#include "installer/system/windows/systemsettings.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/settingchange.h"
#include "platform/statelock.h"
#include "platform/systemenv.h"

namespace reg = platform::reg;

namespace {

// Reports are cut to these sizes.
const size_t lineLimit = 511;
const size_t eraseLineLimit = 1559;

struct SystemVariable {
    bool exists = false;
    uint32_t type = reg::TypeString;
    std::string text;
};

int openEnvironmentKey(reg::Key* key) {
    return reg::openKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey, reg::View::Native,
                        key);
}

// The whole value, never cut. A value of another type or holding a NUL is
// no variable text: it is an error, so that no change takes it for absent
// and writes over it.
int readSystemEnvironmentValue(const char* name, SystemVariable* variable) {
    *variable = SystemVariable();
    reg::Key key;
    int rc = openEnvironmentKey(&key);
    if (rc == platform::errNotFound)
        return 0;
    if (rc)
        return rc;
    reg::Value value;
    rc = reg::getValue(key, name, &value);
    if (rc == platform::errNotFound)
        return 0;
    if (rc)
        return rc;
    if ((value.type != reg::TypeString && value.type != reg::TypeExpandString) ||
        value.data.find('\0') != std::string::npos)
        return platform::errInvalid;
    variable->exists = true;
    variable->type = value.type;
    variable->text = value.data;
    return 0;
}

// Writes the text with the given type (a changed variable keeps its type).
int writeSystemEnvironmentValue(const char* name, const std::string& text, uint32_t type) {
    reg::Key key;
    if (int rc = openEnvironmentKey(&key))
        return rc;
    return reg::setValue(key, name, type, text.data(), text.size());
}

// A variable that does not exist counts as removed.
int removeEnvironmentValue(const char* name) {
    reg::Key key;
    int rc = openEnvironmentKey(&key);
    if (rc == 0)
        rc = reg::deleteValue(key, name);
    return rc == platform::errNotFound ? 0 : rc;
}

// A name the registry and an undo entry can hold.
bool usableName(const char* name) { return *name && recordable(name); }

// The value as the folder probe sees it: without its enclosing quotes.
std::string unquotedFolder(const std::string& value) {
    if (value.size() >= 2 && value[0] == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// Whether one of the ';'-separated folders of text is the folder value.
bool listsFolder(const std::string& text, const std::string& value) {
    std::string folder = unquotedFolder(value);
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find(';', from);
        if (end == std::string::npos)
            end = text.size();
        std::string piece;
        for (size_t i = from; i < end; ++i)
            if (text[i] != '"')
                piece += text[i];
        if (!piece.empty() && isSameFolder(piece.c_str(), folder.c_str()))
            return true;
        from = end + 1;
    }
    return false;
}

// Removes the part that an append or insert added. The part is exactly the
// added text: ";value" after an appended separator, "value;" before an
// inserted one, or the bare value. It is found only where it fills whole
// ';'-separated elements: the last such place for an appended or bare
// part, the first for an inserted one. false when it does not occur.
bool removeAddedPart(std::string* text, const std::string& part) {
    if (part.empty())
        return false;
    bool appended = part.front() == ';';
    bool inserted = !appended && part.back() == ';';
    auto fills = [&](size_t at) {
        size_t end = at + part.size();
        bool startOk = appended || at == 0 || (*text)[at - 1] == ';';
        bool endOk = inserted || end == text->size() || (*text)[end] == ';';
        return startOk && endOk;
    };
    size_t found = std::string::npos;
    if (inserted) {
        for (size_t at = text->find(part); at != std::string::npos; at = text->find(part, at + 1))
            if (fills(at)) {
                found = at;
                break;
            }
    } else {
        for (size_t at = text->rfind(part); at != std::string::npos; at = at ? text->rfind(part, at - 1) : std::string::npos)
            if (fills(at)) {
                found = at;
                break;
            }
    }
    if (found == std::string::npos)
        return false;
    text->erase(found, part.size());
    return true;
}

// Removes the first ';'-separated element equal to the added value (the
// part without its separator) wherever it now stands, with one separator
// beside it: a person may have moved it since. false when there is none.
bool removeAddedElement(std::string* text, const std::string& part) {
    size_t first = part.find_first_not_of(';');
    if (first == std::string::npos)
        return false;
    std::string value = part.substr(first, part.find_last_not_of(';') - first + 1);
    for (size_t at = 0; at <= text->size();) {
        size_t end = text->find(';', at);
        if (end == std::string::npos)
            end = text->size();
        if (text->compare(at, end - at, value) == 0) {
            if (end < text->size())
                text->erase(at, end - at + 1);
            else
                text->erase(at == 0 ? 0 : at - 1, end - at + (at == 0 ? 0 : 1));
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The value to add, without separators at its ends (they would double the
// one the change adds).
std::string trimSeparators(const char* value) {
    std::string v = value;
    size_t first = v.find_first_not_of(';');
    if (first == std::string::npos)
        return std::string();
    return v.substr(first, v.find_last_not_of(';') - first + 1);
}

}  // namespace

int Wini::updateEnvironmentVariable(const char* name, const char* value, int kind, char* undo, int undoSize,
                                    InstallerUI* ui, int isPath) {
    if (!name)
        return 0;
    if (kind == 4) {
        bool ok = usableName(name) && removeEnvironmentValue(name) == 0;
        // A removal only reports: the cleanup that asks for it lists its own failures.
        reportSettingChange(ui, std::string(ok ? "Removed " : "FAILED to remove ") + name, lineLimit, nullptr);
        return ok ? 1 : 0;
    }
    if (kind < 1 || kind > 3) {
        putUndoEntry(undo, undoSize, "NONE");
        return 1;
    }
    if (ui)
        ui->processEvents();

    const bool replacing = kind == 1;
    std::string okPrefix = replacing ? "Replace " : "Add to ";
    std::string failPrefix = replacing ? "FAILED to replace " : "FAILED to add to ";
    auto fail = [&](const char* why) {
        if (logConsole)
            logConsole->Printf("ERROR: System variable %s: %s", name, why);
        reportSettingChange(ui, failPrefix + name, lineLimit, getErrorList());
        return 0;
    };
    if (!usableName(name))
        return fail("the name cannot be recorded");
    if (!value || !recordable(value))
        return fail("the value cannot be recorded");

    // Another installer may change the same variable at the same time.
    platform::StateLock lock("environment");
    if (lock.error())
        return fail(platform::errorMessage(lock.error()).c_str());
    SystemVariable current;
    if (int rc = readSystemEnvironmentValue(name, &current))
        return fail(rc == platform::errInvalid ? "its value is no text" : reg::failureReason(rc).c_str());
    // What stood there before this product wrote it: what a killed run of
    // it noted, where the variable holds what that run wrote.
    const std::string identity = environmentValueIdentity(name);
    ValueState before = current.exists ? textState(current.text) : ValueState();
    ValueState noted;
    if (killedRunsBefore(identity, before, &noted))
        before = noted;

    std::string entry;
    std::string text;
    uint32_t type = current.exists ? current.type : reg::TypeString;
    if (replacing) {
        // Written over again in this run, what stood before its first write
        // goes back, as the uninstall gives back the last write's alone.
        ValueState first = before;
        firstBefore(identity, &first);
        if (first.exists) {
            if (!recordable(first.data))
                return fail("its value cannot be recorded");
            // With what is written: the uninstall gives the earlier value
            // back only while the variable holds it.
            entry = std::string("REPLACED\t") + name + "\t" + textDigest(value) + "\t" + first.data;
        } else {
            entry = std::string("CREATE\t") + name;
            okPrefix = "Create ";
            failPrefix = "FAILED to create ";
        }
        text = value;
    } else {
        std::string added = trimSeparators(value);
        if (added.empty() || (before.exists && isPath && listsFolder(before.data, added)))
            return putUndoEntry(undo, undoSize, "NONE") ? 1 : fail("the undo entry does not fit");
        std::string part;
        if (!before.exists) {
            entry = std::string("CREATE\t") + name;
            text = added;
        } else if (kind == 2) {
            bool separate = !before.data.empty() && before.data.back() != ';';
            part = separate ? ";" + added : added;
            text = before.data + part;
        } else {
            part = before.data.empty() ? added : added + ";";
            text = part + before.data;
        }
        if (before.exists)
            entry = std::string("ADD\t") + name + "\t" + part;
    }
    if (!putUndoEntry(undo, undoSize, entry))
        return fail("the undo entry does not fit");
    if (int rc = noteValueBefore(identity, before, textDigest(text)))
        return fail(("it cannot be noted for a run after a kill: " + platform::errorMessage(rc)).c_str());
    if (int rc = writeSystemEnvironmentValue(name, text, type))
        return fail(reg::failureReason(rc).c_str());
    reportSettingChange(ui, okPrefix + name, lineLimit, nullptr);
    return 1;
}

int Wini::undoEnvironmentChange(const char* entry, InstallerUI* ui) {
    if (!entry)
        return 0;
    const char* rest;
    std::string keyword = entryKeyword(entry, &rest);
    std::string okPrefix, failPrefix;
    size_t limit = lineLimit;
    const bool replaced = keyword == "REPLACE" || keyword == "REPLACED";
    if (replaced) {
        okPrefix = "Restore ";
        failPrefix = "FAILED to restore ";
    } else if (keyword == "CREATE") {
        okPrefix = "Remove ";
        failPrefix = "FAILED to remove ";
    } else if (keyword == "ADD") {
        okPrefix = "Erase from ";
        failPrefix = "FAILED to erase from ";
        limit = eraseLineLimit;
    } else {
        return 0;
    }
    // CREATE names the variable with the rest of the entry; the others
    // have a name field and then the text.
    std::string name = keyword == "CREATE" ? std::string(rest) : nextEntryField(&rest);
    // REPLACED has the digest of what was written before the text.
    const std::string written = keyword == "REPLACED" ? nextEntryField(&rest) : "";
    std::string text = rest;

    // Each failure says why, right after the call that failed: the
    // registry's reason may be its last problem.
    int rc = 0;
    std::string why;
    bool left = false;
    platform::StateLock lock("environment");
    if (lock.error() != 0) {
        why = "the environment's lock cannot be had: " + platform::errorMessage(lock.error());
    } else if (!usableName(name.c_str())) {
        why = "no variable is named";
    } else if (keyword == "CREATE") {
        rc = removeEnvironmentValue(name.c_str());
    } else if (replaced) {
        // The variable keeps its type.
        uint32_t type = reg::TypeString;
        ValueAccess access;
        access.read = [&](ValueState* now, std::string*) {
            SystemVariable current;
            int read = readSystemEnvironmentValue(name.c_str(), &current);
            *now = current.exists ? textState(current.text) : ValueState();
            type = current.exists ? current.type : reg::TypeString;
            // A value the user made no text (a number, say) is the user's.
            now->unreadable = read == platform::errInvalid;
            return now->unreadable ? 0 : read;
        };
        access.write = [&](const ValueState& state, std::string*) {
            return state.exists ? writeSystemEnvironmentValue(name.c_str(), state.data, type)
                                : removeEnvironmentValue(name.c_str());
        };
        rc = giveBackText(keyword, environmentValueIdentity(name), written, text, access,
                          "the environment variable " + name, ui, &left, &why);
    } else {
        SystemVariable current;
        rc = readSystemEnvironmentValue(name.c_str(), &current);
        // A value the user made no text holds no element of the product's.
        if (rc == platform::errInvalid) {
            rc = 0;
            okPrefix = "Not found in ";
        } else if (rc == 0) {
            // Nothing to take out: an element that is gone already (a
            // person took it out, or an uninstall that was stopped did)
            // is reported as such, never as erased.
            std::string changed = current.text;
            bool present = current.exists && (removeAddedPart(&changed, text) || removeAddedElement(&changed, text));
            if (!present)
                okPrefix = "Not found in ";
            else
                rc = writeSystemEnvironmentValue(name.c_str(), changed, current.type);
        }
    }
    if (rc != 0 && why.empty())
        why = reg::failureReason(rc);
    const bool ok = why.empty();
    if (ui)
        ui->processEvents();
    if (!left)
        reportSettingChange(ui, ok ? okPrefix + name : failPrefix + name + ": " + why, limit,
                            ok ? nullptr : getErrorList());
    return ok ? 1 : 0;
}

int Wini::broadcastEnvironmentChange() {
    // Programs that miss the news pick the change up when they start again.
    platform::broadcastSettingChange("Environment");
    return 1;
}

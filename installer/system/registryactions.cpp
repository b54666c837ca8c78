#include "installer/system/registryactions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/registrysearch.h"
#include "installer/system/trustedfiles.h"
#include "installer/system/valuesbefore.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "utils/numbertext.h"
#include "utils/stringutils.h"

namespace reg = platform::reg;

namespace {

std::vector<std::string> keyLevels(const std::string& path) {
    std::vector<std::string> levels;
    std::string level;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!level.empty())
                levels.push_back(level);
            level.clear();
        } else {
            level += c;
        }
    }
    if (!level.empty())
        levels.push_back(level);
    return levels;
}

std::string joinLevels(const std::vector<std::string>& levels, size_t count) {
    std::string path;
    for (size_t i = 0; i < count && i < levels.size(); ++i)
        path += (i ? "\\" : "") + levels[i];
    return path;
}

bool rootAndPath(const char* root, const char* path, reg::Key* rootKey, std::string* keyPath) {
    return root && rootKeyFromName(root, rootKey) == 0 && registryKeyPath(path, keyPath);
}

// The value as it is (in the native view): 0, errNotFound when it or its
// key is not there, or the registry's error.
int readValue(const char* root, const char* path, const char* name, reg::Value* value) {
    reg::Key rootKey, key;
    std::string keyPath;
    if (!rootAndPath(root, path, &rootKey, &keyPath))
        return -1;
    int rc = reg::openKey(rootKey, keyPath.c_str(), reg::View::Native, &key);
    return rc != 0 ? rc : reg::getValue(key, name, value);
}

// The text as a number for a value of at most max: hexadecimal digits (a
// leading 0x allowed), no blank or sign; an empty text is 0.
bool hexNumber(const char* text, uint64_t max, uint64_t* number) {
    if (!*text) {
        *number = 0;
        return true;
    }
    if (std::isspace(static_cast<unsigned char>(*text)) || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 16);
    if (errno == ERANGE || end == text || *end != '\0' || value > max)
        return false;
    *number = value;
    return true;
}

// The lines of a text (ended by LF, CR or CR LF); empty ones are left out,
// since a multi-string ends at an empty string.
std::vector<std::string> textLines(const char* text) {
    PArray<OrvoUtils::CharString> pieces(8);
    OrvoUtils::splitBySeparators(text, "\r\n", pieces, 0);
    std::vector<std::string> lines;
    for (int i = 0; i < pieces.Count(); ++i)
        lines.push_back(pieces[i].c_str());
    return lines;
}

bool isType(const char* type, const char* name) { return type && OrvoUtils::equalsIgnoreCase(type, name); }

// How many of the deepest levels of the key path are missing.
int missingKeyLevels(const char* root, const std::string& keyPath) {
    reg::Key rootKey, key;
    if (rootKeyFromName(root, &rootKey) != 0)
        return 0;
    const std::vector<std::string> levels = keyLevels(keyPath);
    size_t there = levels.size();
    while (there > 0 && reg::openKey(rootKey, joinLevels(levels, there).c_str(), reg::View::Native, &key) != 0)
        --there;
    return int(levels.size() - there);
}

// A key by its hive and path, one text for every spelling of it.
std::string keyOfHive(reg::Hive hive, const std::string& path) {
    std::string key = reg::hiveName(hive);
    key += '\\';
    for (char c : path)
        key += c == '/' ? '\\' : platform::foldAscii(c);
    return key;
}

}  // namespace

bool registryTypeKnown(const char* type) {
    return !type || !*type || isType(type, "REG_SZ") || isType(type, "REG_EXPAND_SZ") || isType(type, "REG_MULTI_SZ") ||
           isType(type, "REG_DWORD") || isType(type, "REG_QWORD") || isType(type, "REG_BINARY");
}

bool registryValueData(const char* type, const char* text, uint32_t* valueType, std::string* data) {
    uint64_t number = 0;
    if (isType(type, "REG_DWORD") || isType(type, "REG_QWORD")) {
        bool dword = isType(type, "REG_DWORD");
        if (!hexNumber(text, dword ? UINT32_MAX : UINT64_MAX, &number))
            return false;
        *valueType = dword ? reg::TypeDword : reg::TypeQword;
        *data = dword ? reg::dwordData(static_cast<uint32_t>(number)) : reg::qwordData(number);
    } else if (isType(type, "REG_BINARY")) {
        size_t count = std::strlen(text) / 2;
        std::vector<unsigned char> decoded(count, 0);
        if (count && hexDecode(decoded.data(), static_cast<int>(count), text) != 0)
            decoded.assign(count, 0);
        *valueType = reg::TypeBinary;
        data->assign(decoded.begin(), decoded.end());
    } else if (isType(type, "REG_MULTI_SZ")) {
        *valueType = reg::TypeMultiString;
        *data = reg::multiStringData(textLines(text));
    } else if (isType(type, "REG_EXPAND_SZ")) {
        *valueType = reg::TypeExpandString;
        *data = text;
    } else {
        *valueType = reg::TypeString;
        *data = registryTypeKnown(type) ? text : "";
    }
    return true;
}

bool registryKeyPath(const char* path, std::string* keyPath) {
    if (!path)
        return false;
    std::string joined = joinLevels(keyLevels(path), static_cast<size_t>(-1));
    if (joined.size() > static_cast<size_t>(registryPathMax))
        return false;
    *keyPath = joined;
    return true;
}

int writeRegistryValue(const char* place, const char* path, const char* type, const char* name, const char* data,
                       int* levels, bool* existed, std::string* why) {
    if (levels)
        *levels = 0;
    if (existed)
        *existed = false;
    reg::Key root;
    std::string keyPath;
    if (!path || !name || !data || !rootAndPath(place, path, &root, &keyPath))
        return -1;
    // The data is checked first, so that a value that cannot be written
    // leaves no key behind.
    uint32_t valueType = reg::TypeString;
    std::string bytes;
    if (!registryValueData(type, data, &valueType, &bytes))
        return platform::errInvalid;

    int created = 0;
    std::string reason;
    reg::Key key;
    int rc = reg::openKey(root, keyPath.c_str(), reg::View::Native, &key);
    if (rc != 0) {
        // A key that could not be made says why, not that it is missing.
        int refused = 0;
        created = createRegistryPath(place, keyPath.c_str(), &refused, &reason);
        rc = reg::openKey(root, keyPath.c_str(), reg::View::Native, &key);
        if (rc != 0 && refused != 0)
            rc = refused;
        else if (rc != 0)
            reason = reg::failureReason(rc);
    }
    if (rc == 0) {
        reg::Value before;
        // A value that cannot be read may be the user's: it counts as there.
        bool there = reg::getValue(key, name, &before) != platform::errNotFound;
        rc = reg::setValue(key, name, valueType, bytes.data(), bytes.size());
        if (rc == 0 && existed)
            *existed = there;
        if (rc != 0)
            reason = reg::failureReason(rc);
    }
    if (why)
        *why = reason;
    if (rc != 0 && created > 0) {
        deleteRegistryKeyLevels(place, keyPath.c_str(), created);
        created = 0;
    }
    if (levels)
        *levels = created;
    return rc;
}

int createRegistryPath(const char* place, const char* path, int* error, std::string* why) {
    reg::Key root;
    std::string keyPath;
    if (!rootAndPath(place, path, &root, &keyPath))
        return 0;
    reg::Key key;
    if (reg::openKey(root, keyPath.c_str(), reg::View::Native, &key) == 0)
        return 0;
    std::vector<std::string> levels = keyLevels(keyPath);
    reg::Key parent = root;
    int created = 0;
    for (size_t opened = 0; opened < levels.size(); ++opened) {
        reg::Key child;
        bool isNew = false;
        if (int rc = reg::createKey(parent, levels[opened].c_str(), reg::View::Native, &child, &isNew)) {
            if (error)
                *error = rc;
            // Said before the levels taken back can say anything else.
            if (why)
                *why = reg::failureReason(rc);
            // The levels made so far are the deepest of those opened.
            if (created > 0)
                deleteRegistryKeyLevels(place, joinLevels(levels, opened).c_str(), created);
            return 0;
        }
        created += isNew ? 1 : 0;
        parent = child;
    }
    return created;
}

int deleteRegistryValue(const char* root, const char* path, const char* name) {
    reg::Key rootKey, key;
    std::string keyPath;
    if (!name || !rootAndPath(root, path, &rootKey, &keyPath))
        return -1;
    int rc = reg::openKey(rootKey, keyPath.c_str(), reg::View::Native, &key);
    return rc != 0 ? rc : reg::deleteValue(key, name);
}

int deleteRegistryKeyLevels(const char* root, const char* path, int count, bool keepFilled, std::string* refusedKey,
                            std::string* why, std::string* keptKey) {
    reg::Key rootKey;
    std::string keyPath;
    if (count == 0 || !rootAndPath(root, path, &rootKey, &keyPath))
        return -1;
    std::vector<std::string> levels = keyLevels(keyPath);
    int n = static_cast<int>(levels.size());
    int deleted = 0;
    // Whatever is above a key that stays stays too; only a refusal says why.
    auto refused = [&](int rc, size_t at) {
        if (rc == 0 || rc == -1 || rc == platform::errNotFound || rc == platform::errNotEmpty)
            return false;
        if (why)
            *why = reg::failureReason(rc);
        if (refusedKey)
            *refusedKey = joinLevels(levels, at + 1);
        return true;
    };
    // A level kept for what is in it: named, and those above stay with it.
    auto filled = [&](size_t at) {
        if (keptKey)
            *keptKey = joinLevels(levels, at + 1);
    };
    if (n > 0 && n >= count) {
        for (int i = 0; i < count; ++i) {
            size_t at = static_cast<size_t>(n - 1 - i);
            reg::Key level;
            std::vector<reg::Value> values;
            if (keepFilled) {
                int rc = reg::openKey(rootKey, joinLevels(levels, at + 1).c_str(), reg::View::Native, &level);
                if (rc == 0)
                    rc = reg::listValues(level, &values);
                if (rc == platform::errNotFound)
                    continue;
                if (rc != 0 || !values.empty()) {
                    if (!refused(rc, at))
                        filled(at);
                    break;
                }
            }
            int rc = deleteRegistryKey(root, joinLevels(levels, at).c_str(), levels[at].c_str());
            if (rc == 0) {
                ++deleted;
            } else if (refused(rc, at)) {
                break;
            } else if (keepFilled && rc == platform::errNotEmpty) {
                filled(at);
                break;
            }
        }
    }
    return deleted;
}

int deleteRegistryKey(const char* root, const char* parentPath, const char* keyName) {
    reg::Key rootKey, parent;
    std::string keyPath;
    if (!keyName || !*keyName || std::strpbrk(keyName, "\\/") || !rootAndPath(root, parentPath, &rootKey, &keyPath))
        return -1;
    int rc = reg::openKey(rootKey, keyPath.c_str(), reg::View::Native, &parent);
    return rc != 0 ? rc : reg::deleteKey(parent, keyName, reg::View::Native);
}

// ---------------------------------------------------------------- engine

void Installer::runRegistryAction(InstallerUI* ui, int index) {
    if (index < 0 || index >= description.Count())
        return;
    const PXMLNode* node = description.GetNode(index);
    if (!node->name || !OrvoUtils::equalsIgnoreCase(node->name, "Registry"))
        return;
    bool openedHere = false;
    const size_t noted = notedValueCount();
    char logPath[textBufferSize];
    if (!actionLogWriter.isOpen() && getInstallLogFile(logPath, sizeof logPath) == 0) {
        // In the folder this run put the log in, when it did.
        platform::File held;
        std::optional<int> opened = openOwnFileForAppending(logPath, &held);
        int rc = !opened       ? actionLogWriter.openForAppend(logPath)
                 : *opened != 0 ? *opened
                                : actionLogWriter.openForAppend(std::move(held));
        openedHere = rc == 0;
    }

    PList<int> children(16);
    description.GetChildren(index, &children);
    for (int i = 0; i < children.GetCount(); ++i)
        runRegistryChange(ui, *children.Get(i));

    if (openedHere) {
        int rc = actionLogWriter.close();
        if (rc != 0 && logConsole)
            logConsole->Printf("ERROR: The action log \"%s\" could not be written: %s", logPath,
                               platform::errorMessage(rc).c_str());
        // Recorded in the log in place: the values' notes have done.
        if (rc == 0)
            forgetNotedValues(noted);
    }
    if (ui)
        ui->addLogText(nullptr, true);
}

void Installer::runRegistryChange(InstallerUI* ui, int child) {
    const PXMLNode* node = description.GetNode(child);
    const char* action = node->name;
    const char* place = description.GetAttribute(child, "Place");
    const char* pathText = description.GetAttribute(child, "Path");
    if (!action)
        return;
    if (!place || !pathText) {
        if (logConsole)
            logConsole->Printf("WARNING: Registry action %s without Place or Path skipped", action);
        return;
    }
    if (!evaluateCondition(description.GetAttribute(child, "Condition")))
        return;
    const char* expandText = description.GetAttribute(child, "Expand");
    bool expand = expandText && evaluateCondition(expandText) != 0;

    // A change that is not made is logged; one that the registry refused
    // (why says what it said) fails the step besides. A change that the
    // description cannot make (an unknown hive, a path too long, a text
    // that makes no value of its type) is the description's fault, as a key
    // that is there already or a removal that finds nothing is no fault.
    bool failed = false;
    std::string why;
    // What in the description kept the change from being made as written:
    // the run goes on, and says so at its end.
    std::string mistake;
    const int failedBefore = failedRegistryChanges;
    char path[textBufferSize];
    if (expand)
        failed = expandExpression(pathText, path, sizeof path, 0) == 0;
    else
        strCopyBounded(path, pathText, sizeof path);
    char valueNameBuffer[1024];
    const char* valueName = description.GetAttribute(child, "Value");
    if (expand && valueName && *valueName && !failed) {
        failed = expandExpression(valueName, valueNameBuffer, sizeof valueNameBuffer, 0) == 0;
        valueName = valueNameBuffer;
    }

    reg::Key root;
    std::string keyPath;
    if (failed) {
        // expandExpression has said why the text does not expand.
    } else if (rootKeyFromName(place, &root) != 0) {
        if (logConsole)
            logConsole->Printf("ERROR: Unknown registry root key \"%s\" (%s, Path: %s)", place, action, path);
        mistake = "the root key is unknown";
        failed = true;
    } else if (!registryKeyPath(path, &keyPath)) {
        if (logConsole)
            logConsole->Printf("ERROR: Registry path longer than %d characters: %s", registryPathMax, path);
        mistake = "the path is longer than " + std::to_string(registryPathMax) + " characters";
        failed = true;
    } else if (OrvoUtils::equalsIgnoreCase(action, "AddValue")) {
        failed = !addRegistryValue(child, place, keyPath.c_str(), valueName, expand, &why, &mistake);
        if (!failed)
            shareKeysOfOthers(child, place, keyPath.c_str());
    } else if (OrvoUtils::equalsIgnoreCase(action, "AddKey")) {
        bool record = recordingRegistryChange(child);
        int64_t held = 0;
        if (record && !reserveRegistryRecords(place, keyPath.c_str(), nullptr, &held)) {
            failed = true;
        } else {
            int levels = createRegistryPath(place, keyPath.c_str(), nullptr, &why);
            failed = levels < 1;
            if (!failed && record && !recordKeyLevels(place, keyPath.c_str(), levels)) {
                deleteRegistryKeyLevels(place, keyPath.c_str(), levels);
                failed = true;
            }
        }
        actionLogWriter.release(held);
    } else if (OrvoUtils::equalsIgnoreCase(action, "RemoveValue")) {
        failed = deleteRegistryValue(place, keyPath.c_str(), valueName ? valueName : "") != 0;
    } else if (OrvoUtils::equalsIgnoreCase(action, "RemoveKey")) {
        const char* countText = description.GetAttribute(child, "KeyCount");
        int32_t count = 1;
        if (countText && (!OrvoUtils::parseInt(&count, countText) || count < 1)) {
            if (logConsole)
                logConsole->Printf("ERROR: KeyCount must be a number of 1 or more: %s", countText);
            mistake = "its KeyCount is no number of 1 or more";
            failed = true;
        } else {
            failed = deleteRegistryKeyLevels(place, keyPath.c_str(), count) < 1;
        }
    } else {
        if (logConsole)
            logConsole->Printf("ERROR: Usupported registry action \"%s\"", action);
        mistake = "the action is unknown";
        failed = true;
    }

    const char* logText = description.GetAttribute(child, "Log");
    if (logText && ui)
        ui->addLogText(expand ? shownExpansion(logText).c_str() : logText, false);
    // The text given is not shown: it may hold what a variable keeps secret.
    const auto change = [&] {
        return std::string(action) + " (Place: " + place + "|Path: " + path +
               "|Value: " + (valueName ? valueName : "(null)") + ")";
    };
    if (!mistake.empty())
        addEndOfRunWarning(nullptr, visibleText(std::string("WARNING: Registry action ") + (failed ? "not made: " : "made: ") +
                                                change() + ": " + mistake));
    if (!failed)
        return;
    // A write the registry refused failed the way a file that is not
    // written does: said where the user looks, and the step fails.
    const std::string text =
        std::string("ERROR: Registry action returned error result: ") + change() + (why.empty() ? "" : ": " + why);
    if (!why.empty() && failedRegistryChanges == failedBefore) {
        ++failedRegistryChanges;
        if (logConsole)
            logConsole->PrintLine(text.c_str());
        if (errorList)
            errorList->add(text.c_str());
    } else if (debugLevel >= 2 && logConsole) {
        logConsole->PrintLine(text.c_str());
    }
}

bool Installer::recordingRegistryChange(int child) {
    return actionLogWriter.isOpen() && evaluateCondition(description.GetAttribute(child, "ActionLog")) != 0;
}

const std::unordered_map<std::string, bool>& Installer::keysMadeByOthers() {
    if (othersKeys)
        return *othersKeys;
    othersKeys.emplace();
    char product[512] = "";
    getFullname(product, sizeof product);
    for (const auto& other : otherProductsLogs(product)) {
        // Read as their uninstall reads it.
        FILE* log = openTrustedFile(other.second.c_str());
        if (!log)
            continue;
        std::string line;
        bool tooLong = false;
        for (int index = 0; readActionLogLine(log, &line, &tooLong); ++index) {
            ActionLogRecord record;
            reg::Key theirRoot;
            if (index < 2 || tooLong || !parseActionLogRecord(line.c_str(), &record) ||
                record.keyword != actionlog::RegKey || record.fields.size() != 3 ||
                rootKeyFromName(record.fields[1].c_str(), &theirRoot) != 0)
                continue;
            const std::vector<std::string> levels = keyLevels(record.fields[2]);
            const long count = std::strtol(record.fields[0].c_str(), nullptr, 10);
            for (size_t up = 0; long(up) < count && up < levels.size(); ++up)
                (*othersKeys)[keyOfHive(theirRoot.hive, joinLevels(levels, levels.size() - up))] |= up > 0;
        }
        std::fclose(log);
    }
    return *othersKeys;
}

bool Installer::sharedKeyOfOthers(const char* place, const std::string& keyPath) {
    reg::Key root;
    if (rootKeyFromName(place, &root) != 0)
        return false;
    const auto& others = keysMadeByOthers();
    const auto found = others.find(keyOfHive(root.hive, keyPath));
    if (found == others.end())
        return false;
    // Made on the way to a key of its own, or holding a value that is not
    // this run's new one, which keeps it while it is there: whichever
    // uninstall comes last removes it. A key another product made for its
    // own sake, empty but for this run's, is left to that product.
    if (found->second)
        return true;
    reg::Key key;
    std::vector<reg::Value> values;
    if (reg::openKey(root, keyPath.c_str(), reg::View::Native, &key) != 0 || reg::listValues(key, &values) != 0)
        return false;
    for (const reg::Value& value : values) {
        const auto ours = valuesInLog.find(registryValueIdentity(place, keyPath, value.name));
        if (ours == valuesInLog.end() || ours->second.kept)
            return true;
    }
    return false;
}

int Installer::keyLevelsToRecord(const char* place, const char* keyPath, int made) {
    reg::Key root;
    if (made < 1 || rootKeyFromName(place, &root) != 0)
        return made;
    // The keys of another product right above the new ones are this run's
    // too.
    const std::vector<std::string> levels = keyLevels(keyPath);
    int count = made;
    while (size_t(count) < levels.size() && sharedKeyOfOthers(place, joinLevels(levels, levels.size() - size_t(count))))
        ++count;
    return count;
}

void Installer::shareKeysOfOthers(int child, const char* place, const char* keyPath) {
    reg::Key root;
    if (!recordingRegistryChange(child) || rootKeyFromName(place, &root) != 0 ||
        keysRecorded.count(keyOfHive(root.hive, keyPath)))
        return;
    const std::vector<std::string> levels = keyLevels(keyPath);
    size_t count = 0;
    while (count < levels.size() && sharedKeyOfOthers(place, joinLevels(levels, levels.size() - count)))
        ++count;
    if (count == 0)
        return;
    // Without it the key may stay once both are gone; the value is written
    // and recorded whatever becomes of it.
    std::string why;
    const std::string text = std::to_string(count);
    if (actionLogWriter.writeRecord(&why, {actionlog::RegKey, text.c_str(), place, keyPath}) == 0 &&
        actionLogWriter.failure() == 0)
        keysRecorded.insert(keyOfHive(root.hive, keyPath));
    else if (logConsole)
        logConsole->Printf("WARNING: The registry key %s\\%s of another product is not recorded as this one's too: %s",
                           place, keyPath, why.c_str());
}

bool Installer::recordKeyLevels(const char* place, const char* keyPath, int levels) {
    std::string why;
    std::string count = std::to_string(keyLevelsToRecord(place, keyPath, levels));
    if (actionLogWriter.writeRecord(&why, {actionlog::RegKey, count.c_str(), place, keyPath}) != 0 ||
        actionLogWriter.failure() != 0) {
        unrecordedRegistryChange(std::string("ERROR: The registry key ") + place + "\\" + keyPath +
                                 " cannot be recorded for the uninstall and is taken back" + (why.empty() ? "" : ": ") +
                                 why);
        return false;
    }
    reg::Key root;
    if (rootKeyFromName(place, &root) == 0)
        keysRecorded.insert(keyOfHive(root.hive, keyPath));
    return true;
}

bool Installer::reserveRegistryRecords(const char* place, const char* keyPath, const char* valueName,
                                       int64_t* held) {
    std::string why;
    // The levels a write may create are not known before it: room for the
    // most it could.
    std::string levels = std::to_string(std::count(keyPath, keyPath + std::strlen(keyPath), '\\') + 1);
    bool reserved = actionLogWriter.reserve(&why, held, {actionlog::RegKey, levels.c_str(), place, keyPath}) == 0;
    if (reserved && valueName)
        reserved = *valueName ? actionLogWriter.reserve(&why, held, {actionlog::RegVal, place, keyPath, valueName}) == 0
                              : actionLogWriter.reserve(&why, held, {actionlog::RegVal, place, keyPath}) == 0;
    if (!reserved)
        unrecordedRegistryChange(std::string("ERROR: The registry ") + (valueName ? "value" : "key") + " " + place +
                                 "\\" + keyPath + (valueName && *valueName ? std::string("\\") + valueName : "") +
                                 " cannot be recorded for the uninstall and is not made: " + why);
    return reserved;
}

void Installer::unrecordedRegistryChange(const std::string& text) {
    ++failedRegistryChanges;
    if (logConsole)
        logConsole->PrintLine(text.c_str());
    if (errorList)
        errorList->add(text.c_str());
}

bool Installer::addRegistryValue(int child, const char* place, const char* keyPath, const char* valueName,
                                 bool expand, std::string* refused, std::string* mistake) {
    // An element without text (<AddValue/> too) writes the empty value, as
    // a text that expands to nothing does.
    const char* text = description.GetNode(child)->text;
    std::string data = text ? text : "";
    if (expand && !data.empty()) {
        int size = expandExpression(text, nullptr, 0, 0);
        if (size < 1)
            return false;
        std::vector<char> buffer(static_cast<size_t>(size), '\0');
        if (expandExpression(text, buffer.data(), size, 0) == 0)
            return false;
        data = buffer.data();
    }
    const char* type = description.GetAttribute(child, "Type");
    uint32_t valueType = reg::TypeString;
    std::string bytes;
    if (!registryValueData(type, data.c_str(), &valueType, &bytes)) {
        if (logConsole)
            logConsole->Printf("ERROR: A registry value of type %s cannot be made of \"%s\"", type, data.c_str());
        *mistake = std::string("its text is no hexadecimal number that a ") + type + " holds";
        return false;
    }
    if (!registryTypeKnown(type))
        *mistake = std::string("its type ") + type + " is unknown: an empty REG_SZ value is written";
    const char* name = valueName ? valueName : "";
    // Formatted before the change: a change that cannot be recorded is not
    // made. The default value's record has no name field.
    bool record = recordingRegistryChange(child);
    std::string valueRecord, why;
    if (record && !(*name ? formatActionLogRecord(&valueRecord, &why, {actionlog::RegVal, place, keyPath, name})
                          : formatActionLogRecord(&valueRecord, &why, {actionlog::RegVal, place, keyPath}))) {
        if (logConsole)
            logConsole->Printf("ERROR: The registry value cannot be recorded for the uninstall: %s", why.c_str());
        *mistake = "the action log cannot hold it: " + why;
        return false;
    }
    struct Held {
        ActionLog& log;
        int64_t bytes = 0;
        ~Held() { log.release(bytes); }
    } held{actionLogWriter};
    reg::Value found;
    int there = record ? readValue(place, keyPath, name, &found) : platform::errNotFound;
    const std::string shown = std::string(place) + "\\" + keyPath + (*name ? std::string("\\") + name : "");
    const std::string identity = registryValueIdentity(place, keyPath, name);
    auto known = record ? valuesInLog.find(identity) : valuesInLog.end();
    const bool keptBefore = known != valuesInLog.end() && known->second.kept;
    const std::string digest = valueDigest(valueType, bytes);
    // What stood there before this product wrote it: found, or what a
    // killed run of it noted, where the value holds what that run wrote.
    ValueState before;
    before.exists = there == 0;
    before.type = found.type;
    before.data = found.data;
    before.missing = there == platform::errNotFound ? missingKeyLevels(place, keyPath) : 0;
    // A value (and key levels) that a killed run made where none stood.
    bool killedRunsOwn = false;
    if (record && known == valuesInLog.end() && (there == 0 || there == platform::errNotFound)) {
        ValueState noted;
        if (killedRunsBefore(identity, before, &noted)) {
            killedRunsOwn = !noted.exists && there == 0;
            there = noted.exists ? 0 : platform::errNotFound;
            noted.missing = std::max(noted.missing, before.missing);
            before = noted;
        }
    }
    bool kept = false;
    if (there != 0 && there != platform::errNotFound && !keptBefore) {
        // Written over unread, it could never be given back: refused as a
        // write the registry refuses.
        *refused = reg::failureReason(there);
        return false;
    } else if (keptBefore && known->second.digest == digest) {
        // Written as the last record says: it needs no other.
        kept = true;
    } else if (keptBefore || (there == 0 && known == valuesInLog.end())) {
        // The value that stood before (the user's) is kept ahead of the
        // change, so that the uninstall gives it back, again with each
        // later write; one that this run made is its own.
        if (keptBefore) {
            before.type = known->second.type;
            before.data = known->second.data;
        }
        std::string lines, why;
        if (!keptValueLines(place, keyPath, name, before.type, before.data, digest, &lines, &why)) {
            unrecordedRegistryChange(visibleText("ERROR: The registry value " + shown +
                                                 " cannot be kept for the uninstall and is not replaced: " + why));
            return false;
        }
        writeActionLogLine(&actionLogWriter, lines);
        if (actionLogWriter.failure() != 0) {
            unrecordedRegistryChange(visibleText("ERROR: The registry value " + shown +
                                                 " cannot be kept for the uninstall and is not replaced: " +
                                                 platform::errorMessage(actionLogWriter.failure())));
            return false;
        }
        kept = true;
        if (!keptBefore)
            valuesInLog[identity] = ValueInLog{true, before.type, before.data, digest};
        else
            known->second.digest = digest;
    } else if (record && there != 0 && !reserveRegistryRecords(place, keyPath, name, &held.bytes)) {
        // A value that is there already gets no record (below), and needs no
        // room for one.
        return false;
    }
    // Noted before it is written, so that a rerun after a kill knows what
    // stood there before.
    if (record) {
        if (int rc = noteValueBefore(identity, before, digest)) {
            unrecordedRegistryChange(visibleText("ERROR: The registry value " + shown +
                                                 " cannot be noted for a run after a kill and is not written: " +
                                                 platform::errorMessage(rc)));
            return false;
        }
    }

    int levels = 0;
    bool existed = false;
    int rc = writeRegistryValue(place, keyPath, type, name, data.c_str(), &levels, &existed, refused);
    if (rc != 0 || !record)
        return rc == 0;
    // A value that was there before is the user's, kept above, or this
    // run's own: the uninstall does not delete it. One that a killed run
    // made is this run's, and so are the key levels that run made for it.
    existed = (existed && !killedRunsOwn) || kept;
    if (!existed && there != 0)
        levels = std::max(levels, before.missing);
    if (levels > 0 && !recordKeyLevels(place, keyPath, levels)) {
        deleteRegistryValue(place, keyPath, name);
        deleteRegistryKeyLevels(place, keyPath, levels);
        return false;
    }
    if (!existed) {
        writeActionLogLine(&actionLogWriter, valueRecord);
        if (actionLogWriter.failure() != 0) {
            unrecordedRegistryChange(std::string("ERROR: The registry value ") + place + "\\" + keyPath +
                                     (*name ? std::string("\\") + name : "") +
                                     " cannot be recorded for the uninstall and is taken back");
            deleteRegistryValue(place, keyPath, name);
            if (levels > 0)
                deleteRegistryKeyLevels(place, keyPath, levels);
            return false;
        }
        valuesInLog.emplace(identity, ValueInLog());
    }
    return true;
}

// ---------------------------------------------------------------- values kept

bool keptValueLines(const char* place, const char* keyPath, const char* name, uint32_t type, const std::string& data,
                    const std::string& writtenDigest, std::string* lines, std::string* why) {
    lines->clear();
    std::vector<char> hex(2 * registryDataPerRecord + 1);
    for (size_t at = 0; at < data.size(); at += registryDataPerRecord) {
        const size_t part = std::min(data.size() - at, size_t(registryDataPerRecord));
        hexEncode(hex.data(), int(hex.size()), reinterpret_cast<const unsigned char*>(data.data() + at), int(part));
        *lines += std::string(actionlog::RegData) + "\t" + hex.data() + "\r\n";
    }
    const std::string typeText = std::to_string(type);
    const std::string size = std::to_string(data.size());
    std::string last;
    if (!(*name ? formatActionLogRecord(&last, why,
                                        {actionlog::RegPrev, place, keyPath, typeText.c_str(), size.c_str(),
                                         writtenDigest.c_str(), name})
                : formatActionLogRecord(&last, why,
                                        {actionlog::RegPrev, place, keyPath, typeText.c_str(), size.c_str(),
                                         writtenDigest.c_str()})))
        return false;
    *lines += last;
    return true;
}

ValueAccess registryValueAccess(const std::string& root, const std::string& path, const std::string& name) {
    ValueAccess access;
    access.read = [=](ValueState* now, std::string* why) {
        reg::Value value;
        int rc = readValue(root.c_str(), path.c_str(), name.c_str(), &value);
        *now = ValueState();
        now->exists = rc == 0;
        now->type = value.type;
        now->data = value.data;
        if (rc == platform::errNotFound)
            return 0;
        if (rc > 0)
            *why = reg::failureReason(rc);
        return rc;
    };
    access.write = [=](const ValueState& state, std::string* why) {
        reg::Key rootKey, key;
        std::string keyPath;
        if (!rootAndPath(root.c_str(), path.c_str(), &rootKey, &keyPath))
            return -1;
        int rc = reg::openKey(rootKey, keyPath.c_str(), reg::View::Native, &key);
        if (rc == 0)
            rc = state.exists ? reg::setValue(key, name.c_str(), state.type, state.data.data(), state.data.size())
                              : reg::deleteValue(key, name.c_str());
        if (rc == platform::errNotFound && !state.exists)
            rc = 0;
        if (rc != 0)
            *why = reg::failureReason(rc);
        return rc;
    };
    return access;
}

#include "installer/system/actionlog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "installer/engine/installer.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "utils/numbertext.h"
#include "utils/stringutils.h"

namespace actionlog {

const char* const File = "FILE";
const char* const Dir = "DIR";
const char* const Shortcut = "SHORTCUT";
const char* const NumVars = "NUMVARS";
const char* const ModifyFile = "MODIFYFILE";
const char* const Create = "CREATE";
const char* const Over = "OVER";
const char* const Env = "ENV";
const char* const Ini = "INI";
const char* const Firewall = "FIREWALL";
const char* const RegKey = "REGKEY";
const char* const RegVal = "REGVAL";
const char* const RegData = "REGDATA";
const char* const RegPrev = "REGPREV";
const char* const App = "APP";
const char* const Port = "PORT";
const char* const Var = "VAR";
const char* const AddAfter = "ADDAFTER";

}  // namespace actionlog

namespace {

const char* const recordKeywords[] = {actionlog::File,     actionlog::Dir,    actionlog::Shortcut,
                                      actionlog::ModifyFile, actionlog::Env,  actionlog::Ini,
                                      actionlog::Firewall, actionlog::RegKey, actionlog::RegVal,
                                      actionlog::RegData,  actionlog::RegPrev};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool beginsWith(const std::string& line, const char* word) { return line.compare(0, std::strlen(word), word) == 0; }

// "NUMVARS", blanks, a count: the count, or -1 when the line does not read so.
int variableCount(const std::string& line) {
    size_t at = std::strlen(actionlog::NumVars);
    if (!beginsWith(line, actionlog::NumVars) || at >= line.size() || (line[at] != '\t' && line[at] != ' '))
        return -1;
    while (at < line.size() && (line[at] == '\t' || line[at] == ' '))
        ++at;
    std::string digits = line.substr(at);
    while (!digits.empty() && isBlank(digits.back()))
        digits.pop_back();
    int32_t n = -1;
    if (digits.empty() || digits[0] < '0' || digits[0] > '9' || !OrvoUtils::parseInt(&n, digits.c_str()))
        return -1;
    return n;
}

// "VAR", a run of TABs, the name, a run of TABs, the value up to a TAB. An
// empty value is a value: the line that a variable set to "" gives.
bool parseVariableLine(const std::string& line, std::string* name, std::string* value) {
    if (!beginsWith(line, actionlog::Var) || line.size() <= 3 || line[3] != '\t')
        return false;
    size_t at = line.find_first_not_of('\t', 3);
    if (at == std::string::npos)
        return false;
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos)
        return false;
    *name = line.substr(at, tab - at);
    size_t from = line.find_first_not_of('\t', tab);
    *value = from == std::string::npos ? std::string() : line.substr(from, line.find('\t', from) - from);
    return true;
}

}  // namespace

std::string visibleText(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f)
            out += std::string("\\x") + hex[u >> 4] + hex[u & 15];
        else
            out += c;
    }
    return out;
}

std::string visibleFields(const std::string& text) {
    std::string out;
    for (size_t at = 0;;) {
        size_t tab = text.find('\t', at);
        out += visibleText(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return out;
        out += '\t';
        at = tab + 1;
    }
}

bool formatActionLogRecord(std::string* line, std::string* error, std::initializer_list<const char*> fields,
                           const char* undoText) {
    line->clear();
    // The room of the whole line at once: a record is made for every file.
    size_t length = undoText ? std::strlen(undoText) + 1 : 0;
    for (const char* field : fields)
        length += (field ? std::strlen(field) : 0) + 1;
    line->reserve(length);
    bool first = true;
    for (const char* field : fields) {
        const char* text = field ? field : "";
        if (const char* bad = std::strpbrk(text, "\r\n\t")) {
            if (error)
                *error = std::string("A text for the action log holds a ") +
                         (*bad == '\t' ? "TAB" : "line break") + ": " + visibleText(text);
            return false;
        }
        if (!first)
            *line += '\t';
        first = false;
        *line += text;
    }
    if (undoText) {
        if (std::strpbrk(undoText, "\r\n")) {
            if (error)
                *error = std::string("An undo entry for the action log holds a line break: ") + visibleText(undoText);
            return false;
        }
        *line += '\t';
        *line += undoText;
    }
    if (line->size() > size_t(actionlog::lineMax)) {
        if (error)
            *error = "A line for the action log is too long (" + std::to_string(line->size()) + " characters, at most " +
                     std::to_string(actionlog::lineMax) + "): " + line->substr(0, 80) + "...";
        line->clear();
        return false;
    }
    return true;
}

void writeActionLogLine(PConsole* console, const std::string& line) {
    if (!console)
        return;
    std::string whole = line + "\r\n";
    console->Write(whole.data(), int(whole.size()));
}

bool readActionLogLine(FILE* file, std::string* line, bool* tooLong, bool* ended) {
    line->clear();
    *tooLong = false;
    if (ended)
        *ended = false;
    // Byte by byte: a NUL in a damaged log stays in the line, where the
    // reader sees it, instead of hiding the rest of the line.
    bool any = false;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        any = true;
        if (c == '\n') {
            if (ended)
                *ended = true;
            break;
        }
        if (*tooLong)
            continue;
        line->push_back(static_cast<char>(c));
        if (line->size() > size_t(actionlog::lineMax) + 1) {
            *tooLong = true;
            line->clear();
        }
    }
    while (!line->empty() && line->back() == '\r')
        line->pop_back();
    return any;
}

bool parseActionLogRecord(const char* text, ActionLogRecord* record) {
    record->keyword.clear();
    record->fields.clear();
    record->rest.clear();
    if (!text)
        return false;
    std::string line = text;
    while (!line.empty() && isBlank(line.back()))
        line.pop_back();
    for (const char* keyword : recordKeywords)
        if (beginsWith(line, keyword))
            record->keyword = keyword;
    if (record->keyword.empty())
        return false;
    size_t at = line.find('\t');
    at = at == std::string::npos ? line.size() : line.find_first_not_of('\t', at);
    if (at == std::string::npos)
        at = line.size();
    record->rest = line.substr(at);
    while (at < line.size()) {
        size_t end = line.find('\t', at);
        if (end == std::string::npos)
            end = line.size();
        record->fields.push_back(line.substr(at, end - at));
        at = end < line.size() ? line.find_first_not_of('\t', end) : end;
        if (at == std::string::npos)
            at = line.size();
    }
    return true;
}

// The description of an uninstall that only removes what its log lists.
std::string uninstallRemainderDescription(const char* product) {
    std::string name;
    for (const char* c = product && *product ? product : "Uninstall"; *c; ++c)
        name += *c == '&' ? "&amp;" : *c == '<' ? "&lt;" : *c == '>' ? "&gt;" : std::string(1, *c);
    return "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>" + name +
           "</Fullname></ProductDesc></Desc><DefValues/>"
           "<UninstallDialogs><CopyProgress/><UnregisterApplication/><Finish Special=\"Finish\"/></UninstallDialogs>"
           "</ZelanGroupInstallation>";
}

std::string keptOriginalKey(const std::string& path) {
    // One key for every spelling of the path, as Windows compares them.
    std::string key = "kept original of ";
    for (char c : path)
        key += c == '/' ? '\\' : platform::foldAscii(c);
    return key;
}

std::string keptOriginalName(const std::string& path, int n) {
    return path + keptOriginalSuffix + (n > 0 ? "." + std::to_string(n) : std::string());
}

std::string goneFolderOnWay(const std::string& place) {
    const bool onDrive = place.size() > 3 && place[1] == ':' && (place[2] == '\\' || place[2] == '/');
    for (size_t cut = onDrive ? place.find_first_of("\\/", 3) : std::string::npos; cut != std::string::npos;
         cut = place.find_first_of("\\/", cut + 1)) {
        const std::string folder = place.substr(0, cut);
        if (!platform::fileInfo(folder.c_str(), true).exists)
            return folder;
    }
    return std::string();
}

std::string unreadableDescriptionText(const std::string& why, const char* product, const std::string& place,
                                     FILE* log) {
    std::string name = product && *product ? product : "the product";
    if (isMovedUninstallRemainder(log))
        return "ERROR: The uninstall description " + why + ". The action log " + movedRemainderText(name) +
               " To install " + name + " in that folder again, delete the action log there.";
    std::string text = "ERROR: The uninstall description " + why + ". The uninstall reads the description that the " +
                       "product installed where its UninstallXmlFile says; without it " + name +
                       " can be neither uninstalled nor installed again.";
    if (platform::fileInfo(place.c_str(), true).exists)
        return text;
    // A copy put at the place would be read from a folder that holds
    // nothing else of the product.
    const std::string folder = goneFolderOnWay(place);
    if (!folder.empty())
        return text + " The folder that held it, " + folder +
               ", is not there either: if it was moved, move it back there; then " + name +
               " can be uninstalled and installed again.";
    return text + " To put it back, extract it from the product's installer (paydump -bin=<installer> "
                  "-extract=<folder>) and copy <folder>/install.xml to " +
           place + ".";
}

bool isUninstallRemainder(FILE* log) {
    if (!log || std::fseek(log, 0, SEEK_SET) != 0)
        return false;
    std::clearerr(log);
    std::string line;
    std::string description;
    bool tooLong = false;
    bool ended = false;
    bool named = false;
    for (int index = 0; readActionLogLine(log, &line, &tooLong, &ended); ++index) {
        if (tooLong || !ended || line.find('\0') != std::string::npos)
            return false;
        if (index == 0) {
            description = line;
            while (!description.empty() && isBlank(description.back()))
                description.pop_back();
            continue;
        }
        ActionLogRecord record;
        if (index < 2 || beginsWith(line, actionlog::NumVars) || beginsWith(line, actionlog::Var) ||
            !parseActionLogRecord(line.c_str(), &record))
            continue;
        if (record.keyword == actionlog::File && record.fields.size() == 2 && record.fields[0] == actionlog::Create)
            named = named || record.fields[1] == description;
        else if (record.keyword != actionlog::Dir)
            return false;
    }
    return named && !description.empty();
}

bool isMovedUninstallRemainder(FILE* log) {
    if (!isUninstallRemainder(log) || std::fseek(log, 0, SEEK_SET) != 0)
        return false;
    std::clearerr(log);
    std::string line;
    std::string description;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool tooLong = false;
    for (int index = 0; readActionLogLine(log, &line, &tooLong); ++index) {
        if (tooLong)
            return false;
        if (index == 0) {
            description = line;
            while (!description.empty() && isBlank(description.back()))
                description.pop_back();
        }
        ActionLogRecord record;
        if (index < 2 || beginsWith(line, actionlog::NumVars) || beginsWith(line, actionlog::Var) ||
            !parseActionLogRecord(line.c_str(), &record))
            continue;
        if (record.keyword == actionlog::Dir) {
            std::string folder = placeKey(record.fields.size() == 2 ? record.fields[1] : std::string());
            if (!folder.empty() && folder.back() != '\\')
                folder += '\\';
            folders.push_back(folder);
        } else if (!folders.empty()) {
            return false;
        } else {
            files.push_back(record.fields[1]);
        }
    }
    // The uninstall's own order: the description (and the program its
    // registration runs), then the log itself, then the folders left, the
    // log's among them. An installation records a folder it made before
    // the files in it.
    if (files.size() < 2 || std::find(files.begin(), files.end() - 1, description) == files.end() - 1 ||
        files.back() == description)
        return false;
    const std::string self = placeKey(files.back());
    if (std::none_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return folder.size() > 1 && self.compare(0, folder.size(), folder) == 0;
        }))
        return false;
    // None of them left where the log says, not even the log: it was
    // moved since. A file that cannot be looked at may be there.
    for (const std::string& file : files) {
        int error = 0;
        if (platform::fileInfo(file.c_str(), true, &error).exists || error != platform::errNotFound)
            return false;
    }
    return true;
}

std::string movedRemainderText(const std::string& product) {
    return "is what an uninstall of " + product +
           " stopped in its last step left, moved since with its folder: none of the files it lists (the "
           "description and itself last) is there, so nothing is left to uninstall.";
}

std::vector<std::string> uninstallRemainderFiles(FILE* log) {
    std::vector<std::string> files;
    if (!log || std::fseek(log, 0, SEEK_SET) != 0)
        return files;
    std::clearerr(log);
    std::string line;
    bool tooLong = false;
    for (int index = 0; readActionLogLine(log, &line, &tooLong); ++index) {
        ActionLogRecord record;
        if (tooLong || index < 2 || beginsWith(line, actionlog::NumVars) || beginsWith(line, actionlog::Var) ||
            !parseActionLogRecord(line.c_str(), &record))
            continue;
        if (record.keyword == actionlog::File && record.fields.size() == 2 && record.fields[0] == actionlog::Create)
            files.push_back(record.fields[1]);
    }
    return files;
}

bool actionLogRecordsChanges(const char* path) {
    FILE* log = openFileUtf8(path, "rb");
    if (!log)
        return true;
    std::string line;
    bool tooLong = false;
    bool changes = false;
    for (int index = 0; !changes && readActionLogLine(log, &line, &tooLong); ++index) {
        if (tooLong || line.find('\0') != std::string::npos) {
            changes = true;
            break;
        }
        if (index < 2 || beginsWith(line, actionlog::NumVars) || beginsWith(line, actionlog::Var))
            continue;
        for (char c : line)
            changes = changes || !isBlank(c);
    }
    changes = changes || std::ferror(log) != 0;
    std::fclose(log);
    return changes;
}

ActionLog::ActionLog() : firstError(0) { prefixFlags = 0; }

ActionLog::~ActionLog() { close(); }

int ActionLog::create(const char* path) {
    close();
    firstError = lastError = lostLines = 0;
    prefixFlags = 0;
    end = promised = reservedEnd = 0;
    if (!path || !*path)
        return platform::errInvalid;
    // Kept open from its making: opened again by name, a link put there
    // meanwhile would be followed.
    std::string made;
    int rc = file.createSibling(path, 0600, &made, platform::OpenAppend);
    if (rc)
        return rc;
    if ((rc = platform::renamePath(made.c_str(), path)) != 0) {
        file.close();
        platform::removeFile(made.c_str());
    }
    return rc;
}

int ActionLog::openForAppend(const char* path) {
    close();
    firstError = lastError = lostLines = 0;
    prefixFlags = 0;
    if (!path || !*path)
        return platform::errInvalid;
    if (platform::fileInfo(path, true).isLink)
        return platform::errAccessDenied;
    int rc = file.open(path, platform::OpenWrite | platform::OpenAppend);
    end = rc == 0 ? std::max<int64_t>(file.size(), 0) : 0;
    promised = 0;
    reservedEnd = end;
    return rc;
}

int ActionLog::openForAppend(platform::File&& opened) {
    close();
    firstError = lastError = lostLines = 0;
    prefixFlags = 0;
    if (!opened.isOpen())
        return platform::errInvalid;
    file = std::move(opened);
    end = std::max<int64_t>(file.size(), 0);
    promised = 0;
    reservedEnd = end;
    return 0;
}

int ActionLog::close() {
    holding = false;
    if (!file.isOpen()) {
        waiting.clear();
        waitingLines = 0;
        return 0;
    }
    flush();
    // Room taken ahead and never used is given back.
    if (reservedEnd > end)
        file.truncate(end);
    int rc = file.flush();
    int closing = file.close();
    if (firstError)
        return firstError;
    return rc ? rc : closing;
}

void ActionLog::hold(bool held) {
    holding = held;
    if (!held)
        flush();
}

int ActionLog::flush() {
    if (!waiting.empty() && file.isOpen() && !firstError)
        writeLines(waiting.data(), int64_t(waiting.size()), waitingLines);
    waiting.clear();
    waitingLines = 0;
    return failure();
}

void ActionLog::writeLines(const char* text, int64_t length, int lines) {
    lastError = 0;
    int64_t written = 0;
    int rc = file.write(text, length, &written);
    if (rc) {
        lastError = rc;
        lostLines += lines;
        if (written > 0 && file.truncate(end) != 0)
            firstError = rc;
    } else {
        end += written;
    }
}

void ActionLog::Write(const char* text, int length) {
    if (!file.isOpen() || !text || length <= 0 || firstError)
        return;
    if (holding) {
        // Taken: whether it reaches the file, the flush tells.
        lastError = 0;
        waiting.append(text, size_t(length));
        ++waitingLines;
    } else {
        writeLines(text, length, 1);
    }
    // Named by the record's keyword (MODIFYFILE is the longest); the
    // first lines are paths. Named in place: a run writes many lines.
    const size_t longest = std::strlen(actionlog::ModifyFile);
    size_t n = 0;
    while (n < size_t(length) && n <= longest && text[n] >= 'A' && text[n] <= 'Z')
        ++n;
    bool word = n > 0 && n <= longest && (n == size_t(length) || std::strchr("\t\r\n", text[n]));
    // Put together by hand: snprintf here was a cost of every file.
    static const char prefix[] = "action log line: ";
    char name[sizeof prefix + 16];
    std::memcpy(name, prefix, sizeof prefix - 1);
    std::memcpy(name + sizeof prefix - 1, word ? text : "path", word ? n : 4);
    name[sizeof prefix - 1 + (word ? n : 4)] = '\0';
    platform::faultPoint(name);
}

namespace {

std::string unwritableLog(int error) {
    return "The action log cannot be written: " + platform::errorMessage(error);
}

}  // namespace

int ActionLog::writeRecord(std::string* error, std::initializer_list<const char*> fields, const char* undoText) {
    std::string line;
    if (!formatActionLogRecord(&line, error, fields, undoText))
        return -1;
    if (firstError) {
        if (error)
            *error = unwritableLog(firstError);
        return -1;
    }
    writeActionLogLine(this, line);
    if (failure()) {
        if (error)
            *error = unwritableLog(failure());
        return -1;
    }
    return 0;
}

int ActionLog::reserve(std::string* error, int64_t* held, std::initializer_list<const char*> fields) {
    std::string line;
    if (!formatActionLogRecord(&line, error, fields))
        return -1;
    if (!file.isOpen())
        return 0;
    if (firstError) {
        if (error)
            *error = unwritableLog(firstError);
        return -1;
    }
    int64_t bytes = int64_t(line.size()) + 2;
    int64_t need = end + promised + bytes;
    if (need > reservedEnd) {
        // Room is taken in larger pieces, so that few records ask the disk.
        const int64_t piece = 64 * 1024;
        int64_t from = std::max(end, reservedEnd);
        int64_t more = need - from;
        int rc = file.reserve(from, more + piece);
        if (rc == 0)
            more += piece;
        else
            rc = file.reserve(from, more);
        if (rc) {
            if (error)
                *error = "The action log has no room for its record: " + platform::errorMessage(rc);
            return -1;
        }
        reservedEnd = from + more;
    }
    promised += bytes;
    if (held)
        *held += bytes;
    return 0;
}

// ---------------------------------------------------------------- engine

namespace {

bool sameVariableName(const char* a, const char* b) {
    return a && b &&
           platform::equalsFoldedAscii(std::string(a, strnlen(a, variableNameSize - 1)),
                                       std::string(b, strnlen(b, variableNameSize - 1)));
}

// A variable's name as the sets of names keep it: names ignore case.
std::string foldedName(const char* name) {
    std::string folded;
    for (size_t i = 0; name[i] && i < size_t(variableNameSize - 1); ++i)
        folded += platform::foldAscii(name[i]);
    return folded;
}

void addPasswordFields(const DialogRecord& dialog, std::unordered_set<std::string>* names) {
    for (int i = 0; i < dialog.fields.Count(); ++i)
        if (dialog.fields[i].type == FieldPassword && dialog.fields[i].variable[0])
            names->insert(foldedName(dialog.fields[i].variable));
    for (int i = 0; i < dialog.subDialogs.Count(); ++i)
        addPasswordFields(dialog.subDialogs[i], names);
}

// The folded names of the variables that text refers to: [NAME], [NAME:..],
// [?NAME] and $NAME.
void addReferences(const char* text, std::vector<std::string>* names) {
    for (const char* p = std::strchr(text, '['); p; p = std::strchr(p + 1, '[')) {
        size_t length = variableReferenceLength(p);
        if (length < 2)
            continue;
        std::string inside(p + 1, length - (p[length - 1] == ']' ? 2 : 1));
        inside = inside.substr(inside[0] == '?' ? 1 : 0);
        names->push_back(foldedName(inside.substr(0, inside.find(':')).c_str()));
    }
    for (const std::string& name : dollarReferenceNames(text))
        names->push_back(foldedName(name.c_str()));
}

}  // namespace

std::unordered_set<std::string> Installer::passwordDerivedNames() {
    std::unordered_set<std::string> secrets = secretSourced;
    for (int i = 0; i < dialogs.Count(); ++i)
        addPasswordFields(dialogs[i], &secrets);
    if (secrets.empty())
        return secrets;
    // Whatever is made from a password may hold it: the variables that
    // refer to one, and those that refer to them, until none is added.
    std::vector<std::vector<std::string>> references(size_t(variables.count()));
    for (int i = 0; i < variables.count(); ++i) {
        addReferences(variables[i].value, &references[size_t(i)]);
        addReferences(variables[i].expression, &references[size_t(i)]);
    }
    for (bool added = true; added;) {
        added = false;
        for (int i = 0; i < variables.count(); ++i) {
            std::string name = foldedName(variables[i].name);
            if (secrets.count(name))
                continue;
            for (const std::string& reference : references[size_t(i)])
                if (secrets.count(reference)) {
                    secrets.insert(name);
                    added = true;
                    break;
                }
        }
    }
    return secrets;
}

bool Installer::readsSecret(const char* text) {
    if (!text || !*text)
        return false;
    std::vector<std::string> names;
    addReferences(text, &names);
    if (names.empty())
        return false;
    std::unordered_set<std::string> secrets = passwordDerivedNames();
    for (const std::string& name : names)
        if (secrets.count(name))
            return true;
    return false;
}

void Installer::noteSource(const char* name, const char* text, bool keep) {
    if (!name || !*name)
        return;
    ++secretRulesChanged;
    if (readsSecret(text))
        secretSourced.insert(foldedName(name));
    else if (!keep)
        secretSourced.erase(foldedName(name));
}

void Installer::noteSecretVariable(const char* name) {
    if (!name || !*name)
        return;
    secretVariables.insert(foldedName(name));
    ++secretRulesChanged;
}

void Installer::forgetSecretVariables() {
    secretVariables.clear();
    ++secretRulesChanged;
}

const std::unordered_set<std::string>& Installer::secretNames() {
    SecretsSeen& seen = secretsSeen;
    if (seen.variables == variables.generation() && seen.rules == secretRulesChanged &&
        seen.dialogs == dialogs.Count())
        return seen.names;
    // The control and validation variables are kept out of the log too, but
    // hold no secret: their "0" and "1" are no value to hide.
    seen.names = passwordDerivedNames();
    seen.names.insert(secretVariables.begin(), secretVariables.end());
    seen.values.clear();
    for (int i = 0; i < variables.count(); ++i)
        if (variables[i].value[0] && seen.names.count(foldedName(variables[i].name)))
            seen.values.push_back(variables[i].value);
    std::sort(seen.values.begin(), seen.values.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    seen.variables = variables.generation();
    seen.rules = secretRulesChanged;
    seen.dialogs = dialogs.Count();
    return seen.names;
}

bool Installer::isVariableIncluded(const char* name, int purposes, const std::unordered_set<std::string>* secrets) {
    if (!name)
        return false;
    // Variable names ignore case, so exclusions do too.
    for (int i = 0; i < exclusionList.Count(); ++i)
        if ((exclusionList[i].value & purposes) && sameVariableName(exclusionList[i].name.c_str(), name))
            return false;
    // A password is kept nowhere in the clear, nor anything made from one.
    if (secrets)
        return !secrets->count(foldedName(name));
    return !passwordDerivedNames().count(foldedName(name));
}

namespace {

// Letters (of any script) and digits run on into each other as one word.
bool wordByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u >= 0x80;
}

std::string foldedText(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        c = platform::foldAscii(c);
    return folded;
}

// The program's own texts that its messages are made of, as they are
// shown: a password that is one of their words ("the") does not hide
// those words, which would tell the password. What was made from a
// password is masked wherever it stands outside them.
const char* const ownPhrases[] = {
    "There were errors during the installation.",
    "The installation was successful.",
    "There were errors during the uninstall.",
    "The uninstall was successful.",
    "Updating environment variables",
    "Updating .ini files",
    "Modifying files",
    "Creating shortcuts",
    "Updating Firewall",
    "Running additional installations",
    "Installation errors summary:",
    "Uninstallation errors summary:",
    "Encountered errors during installation:",
    "Error during: ",
    "The installation was undone.",
    "The installation could not be undone in full.",
    "The installation was not undone. To undo its changes, run the installer with ",
    "ERROR: The installation failed; its action log is kept at ",
    ". To undo its changes, run the installer with ",
    " is installed, but the uninstall of its earlier installation could not remove everything",
    " is uninstalled, but ",
    " is kept: it holds what the installation did not put there",
    "the UninstallWildcards entry ",
    " is passed over: not inside a folder that the installation created",
    " is kept: it holds only empty folders, which the installation did not make: ",
};

// Whether shown[at, end) lies within one of the program's own texts.
bool withinOwnPhrase(const std::string& shown, size_t at, size_t end) {
    for (const char* phrase : ownPhrases) {
        const size_t length = std::strlen(phrase);
        if (length < end - at)
            continue;
        const size_t from = end > length ? end - length : 0;
        const size_t found = shown.find(phrase, from);
        if (found != std::string::npos && found <= at)
            return true;
    }
    return false;
}

// Each occurrence of what (folded) in shown that stands whole, the parts
// given masked in it. folded follows shown.
void maskWhole(std::string* shown, std::string* folded, const std::string& what,
               const std::vector<std::pair<size_t, size_t>>& parts) {
    if (what.empty())
        return;
    for (size_t at = folded->find(what); at != std::string::npos; at = folded->find(what, at)) {
        size_t end = at + what.size();
        bool startsWord = at > 0 && wordByte((*shown)[at - 1]) && wordByte((*shown)[at]);
        bool endsWord = end < shown->size() && wordByte((*shown)[end]) && wordByte((*shown)[end - 1]);
        if (startsWord || endsWord || withinOwnPhrase(*shown, at, end)) {
            ++at;
            continue;
        }
        std::string replacement;
        size_t from = at;
        for (const auto& part : parts) {
            replacement += shown->substr(from, at + part.first - from) + "********";
            from = at + part.first + part.second;
        }
        replacement += shown->substr(from, end - from);
        shown->replace(at, what.size(), replacement);
        folded->replace(at, what.size(), foldedText(replacement));
        at += replacement.size();
    }
}

}  // namespace

void Installer::noteSecretWords(const std::string& text, const std::vector<std::pair<size_t, size_t>>& parts) {
    // Parts that touch, or share a word, make one word.
    for (size_t i = 0; i < parts.size();) {
        size_t start = parts[i].first;
        size_t end = start + parts[i].second;
        if (start < end && wordByte(text[start]))
            while (start > 0 && wordByte(text[start - 1]))
                --start;
        size_t j = i + 1;
        for (;;) {
            if (end > 0 && end <= text.size() && wordByte(text[end - 1]))
                while (end < text.size() && wordByte(text[end]))
                    ++end;
            if (j < parts.size() && parts[j].first <= end) {
                end = std::max(end, parts[j].first + parts[j].second);
                ++j;
                continue;
            }
            break;
        }
        SecretWord word;
        word.folded = foldedText(text.substr(start, end - start));
        for (size_t k = i; k < j; ++k)
            if (parts[k].second > 0)
                word.parts.emplace_back(parts[k].first - start, parts[k].second);
        i = j;
        if (word.parts.empty() || word.folded.empty())
            continue;
        word.made = ++secretWordsMade;
        auto same = std::find_if(secretWords.begin(), secretWords.end(), [&](const SecretWord& known) {
            return known.folded == word.folded && known.parts == word.parts;
        });
        if (same != secretWords.end()) {
            same->made = word.made;
            continue;
        }
        // A few hundred are kept: the lines made of them follow soon.
        const size_t kept = 256;
        if (secretWords.size() >= kept)
            secretWords.erase(std::min_element(secretWords.begin(), secretWords.end(),
                                               [](const SecretWord& a, const SecretWord& b) { return a.made < b.made; }));
        auto place = std::find_if(secretWords.begin(), secretWords.end(), [&](const SecretWord& known) {
            return known.folded.size() < word.folded.size();
        });
        secretWords.insert(place, std::move(word));
    }
}

void Installer::noteMadeText(const std::string& text, const std::vector<std::pair<size_t, size_t>>& parts) {
    SecretWord made;
    made.folded = foldedText(text);
    for (const auto& part : parts)
        if (part.second > 0)
            made.parts.push_back(part);
    if (made.parts.empty() || made.folded.empty())
        return;
    made.made = ++secretWordsMade;
    auto same = std::find_if(madeTexts.begin(), madeTexts.end(), [&](const SecretWord& known) {
        return known.folded == made.folded && known.parts == made.parts;
    });
    if (same != madeTexts.end()) {
        same->made = made.made;
        return;
    }
    const size_t kept = 256;
    if (madeTexts.size() >= kept)
        madeTexts.erase(std::min_element(madeTexts.begin(), madeTexts.end(),
                                         [](const SecretWord& a, const SecretWord& b) { return a.made < b.made; }));
    auto place = std::find_if(madeTexts.begin(), madeTexts.end(), [&](const SecretWord& known) {
        return known.folded.size() < made.folded.size();
    });
    madeTexts.insert(place, std::move(made));
}

namespace {

bool pathSeparator(char c) { return c == '\\' || c == '/'; }

// A text in the form in which a path made from it may be shown: ASCII
// letters folded, '/' as a backslash, a run of separators as one, its "." parts
// dropped and each ".." part taking the part before it away, never a
// drive (one with none before it goes too: a fragment, or a path made
// absolute, has that part elsewhere). from[i] is where the form's byte i
// stands in text.
struct PathForm {
    std::string text;
    std::vector<size_t> from;
};

PathForm pathForm(const std::string& text) {
    PathForm form;
    // Where each part kept starts in form.text.
    std::vector<size_t> starts;
    size_t at = 0;
    const size_t n = text.size();
    if (at < n && pathSeparator(text[at])) {
        form.text += '\\';
        form.from.push_back(at);
        while (at < n && pathSeparator(text[at]))
            ++at;
    }
    while (at < n) {
        size_t end = at;
        while (end < n && !pathSeparator(text[end]))
            ++end;
        const std::string part = text.substr(at, end - at);
        size_t next = end;
        while (next < n && pathSeparator(text[next]))
            ++next;
        if (part == "..") {
            const bool drive = starts.size() == 1 && starts[0] == 0 && form.text.size() >= 2 && form.text[1] == ':' &&
                               (form.text.size() == 2 || form.text[2] == '\\');
            if (!starts.empty() && !drive) {
                form.text.resize(starts.back());
                form.from.resize(starts.back());
                starts.pop_back();
            }
        } else if (part != ".") {
            starts.push_back(form.text.size());
            for (size_t i = at; i < end; ++i) {
                form.text += platform::foldAscii(text[i]);
                form.from.push_back(i);
            }
            if (end < n) {
                form.text += '\\';
                form.from.push_back(end);
            }
        }
        at = next;
    }
    return form;
}

void addSpan(std::vector<std::pair<size_t, size_t>>* spans, size_t start, size_t end, size_t size) {
    end = std::min(end, size);
    if (start < end)
        spans->emplace_back(start, end);
}

}  // namespace

std::string Installer::shownValue(const std::string& value) {
    std::vector<std::pair<size_t, size_t>> spans;
    const std::string folded = foldedText(value);
    const PathForm valueForm = pathForm(value);
    for (const SecretWord& made : madeTexts) {
        // A text that is the secret alone is only known for one where the
        // value is that text: elsewhere its letters may be anyone's.
        const bool alone = made.parts.size() == 1 && made.parts[0].first == 0 && made.parts[0].second == made.folded.size();
        if (!alone || folded == made.folded)
            for (size_t at = folded.find(made.folded); at != std::string::npos; at = folded.find(made.folded, at + 1))
                for (const auto& part : made.parts)
                    addSpan(&spans, at + part.first, at + part.first + part.second, value.size());
        // The value may be a path the program cleaned after the expansion
        // made it ("." and ".." parts resolved, separators changed or
        // doubled, made absolute): the same text in that form is the same
        // value, and the secret's parts that are left in it are masked.
        const PathForm madeForm = pathForm(made.folded);
        // Where each part's bytes that are left begin and end in the form.
        std::vector<std::pair<size_t, size_t>> parts;
        for (const auto& part : made.parts) {
            size_t first = std::string::npos, last = 0;
            for (size_t i = 0; i < madeForm.from.size(); ++i)
                if (madeForm.from[i] >= part.first && madeForm.from[i] < part.first + part.second) {
                    first = std::min(first, i);
                    last = i + 1;
                }
            if (first != std::string::npos)
                parts.emplace_back(first, last);
        }
        if (parts.empty())
            continue;
        const bool formAlone = parts.size() == 1 && parts[0].first == 0 && parts[0].second == madeForm.text.size();
        if (formAlone && valueForm.text != madeForm.text)
            continue;
        for (size_t at = valueForm.text.find(madeForm.text); at != std::string::npos;
             at = valueForm.text.find(madeForm.text, at + 1))
            for (const auto& part : parts)
                addSpan(&spans, valueForm.from[at + part.first], valueForm.from[at + part.second - 1] + 1, value.size());
    }
    if (spans.empty())
        return value;
    std::sort(spans.begin(), spans.end());
    // Spans that overlap are one; parts that only touch stay two masks, as
    // the expansion put in two.
    std::string shown;
    size_t from = 0;
    for (size_t i = 0; i < spans.size();) {
        size_t start = spans[i].first, end = spans[i].second;
        for (++i; i < spans.size() && spans[i].first < end; ++i)
            end = std::max(end, spans[i].second);
        if (start < from)
            start = from;
        if (start >= end)
            continue;
        shown += value.substr(from, start - from) + "********";
        from = end;
    }
    return shown + value.substr(from);
}

std::string Installer::composedAtOrigin(const std::string& text) {
    if (text.empty() || text.find('\n') != std::string::npos)
        return text;
    if (std::find(originTexts.begin(), originTexts.end(), text) == originTexts.end()) {
        // The few of the run's last moments: its outcome and what undoes it.
        if (originTexts.size() >= 16)
            originTexts.erase(originTexts.begin());
        originTexts.push_back(text);
    }
    return text;
}

std::string Installer::hideSecrets(const std::string& text) {
    secretNames();
    if (secretWords.empty() && secretsSeen.values.empty())
        return text;
    // A text composed where its values were masked is not scanned again:
    // its own words and the values not made from a secret stay whole.
    for (const std::string& composed : originTexts) {
        const size_t at = text.find(composed);
        if (at != std::string::npos)
            return hideSecrets(text.substr(0, at)) + composed + hideSecrets(text.substr(at + composed.size()));
    }
    std::string shown = text;
    std::string folded = foldedText(text);
    for (const SecretWord& word : secretWords)
        maskWhole(&shown, &folded, word.folded, word.parts);
    for (const std::string& value : secretsSeen.values)
        maskWhole(&shown, &folded, foldedText(value), {{0, value.size()}});
    return shown;
}

// The variable block as lines: "NUMVARS" TAB n, then one line per included
// variable in table order. False, with the reason, when a value cannot be
// kept in the log.
bool Installer::variableBlockLines(std::vector<std::string>* lines, std::string* error) {
    lines->clear();
    lines->push_back("");
    std::unordered_set<std::string> secrets = passwordDerivedNames();
    for (int i = 0; i < variables.count(); ++i) {
        const VariableRecord& r = variables[i];
        if (!isVariableIncluded(r.name, 1, &secrets))
            continue;
        std::string line;
        if (!formatActionLogRecord(&line, error, {actionlog::Var, r.name, r.value})) {
            if (error)
                *error = "ERROR: The variable " + std::string(r.name) + " cannot be kept in the action log. " + *error;
            return false;
        }
        lines->push_back(line);
    }
    (*lines)[0] = std::string(actionlog::NumVars) + "\t" + std::to_string(lines->size() - 1);
    return true;
}

int Installer::writeVariablesToLog(PConsole* console, std::string* error) {
    std::vector<std::string> lines;
    std::string why;
    // Checked whole before the first line goes out: the count must match.
    if (!variableBlockLines(&lines, &why)) {
        if (logConsole)
            logConsole->PrintLine(why.c_str());
        if (error)
            *error = why;
        return -1;
    }
    for (const std::string& line : lines)
        writeActionLogLine(console, line);
    return 0;
}

int Installer::readVariablesFromLog(FILE* file) {
    if (!file)
        throw InstallerError("ERROR: Invalid file handle for reading values from log!");
    if (std::fseek(file, 0, SEEK_SET) != 0)
        throw InstallerError("ERROR: The file handle for reading values from log could not be reset!");
    std::clearerr(file);
    std::string line;
    bool tooLong = false;
    int count = -1;
    while (readActionLogLine(file, &line, &tooLong)) {
        if (beginsWith(line, actionlog::NumVars)) {
            if ((count = variableCount(line)) < 0)
                throw InstallerError("ERROR: Error parsing the number of variables in log file!");
            break;
        }
    }
    if (count < 0)
        throw InstallerError("ERROR: No variable number found in the provided log file!");
    int errors = 0;
    for (int i = 0; i < count; ++i) {
        if (!readActionLogLine(file, &line, &tooLong))
            throw InstallerError("ERROR: Encountered EOF before expected number of variables (%d)!", count);
        std::string name;
        std::string value;
        if (!tooLong && parseVariableLine(line, &name, &value)) {
            if (!isOutcomeVariable(name.c_str()))
                setVariable(name.c_str(), value.c_str());
            continue;
        }
        ++errors;
        if (logConsole)
            logConsole->Printf("ERROR: Format error in variable format in log file (Read buff: %s)",
                               tooLong ? "<line too long>" : line.c_str());
    }
    clearOutcomeVariables();
    return errors ? 1 : 0;
}

bool Installer::isOutcomeVariable(const char* name) const {
    for (int role : {ControlInstallError, ControlUninstallError}) {
        const char* outcome = controlVariables[role];
        if (*outcome && OrvoUtils::equalsIgnoreCase(outcome, name))
            return true;
    }
    return false;
}

void Installer::clearOutcomeVariables() {
    // Before the description is read no role has a name, and the log's
    // values are all taken: the uninstall reads the log again once it has.
    for (int role : {ControlInstallError, ControlUninstallError}) {
        const char* name = controlVariables[role];
        if (*name)
            resetVariable(name, 2);
    }
}

bool Installer::readLogVariableValue(const char* path, const char* name, char* out, int size, const char* product) {
    if (!path || !name)
        return false;
    // The log of another product: read as its uninstall reads it, as
    // another user's link could lead its path to any file of the
    // administrator's, whose value would go wherever this run puts it.
    std::string why;
    int refused = 0;
    FILE* file = openTrustedFile(path, &why, &refused);
    if (!file) {
        if (refused == trustedFileRefused && logConsole)
            logConsole->Printf("WARNING: The value of %s is not taken: the action log %s", name, why.c_str());
        return false;
    }
    // Another product's log, its folder renamed to the product's, lies at
    // the place the registration names as well.
    if (product) {
        std::string problem = registeredLogProblem(product, path, file);
        if (!problem.empty()) {
            std::fclose(file);
            if (logConsole)
                logConsole->Printf("WARNING: The value of %s is not taken: the action log %s is not known to be %s's (%s)",
                                   name, path, product, problem.c_str());
            return false;
        }
        std::fseek(file, 0, SEEK_SET);
        std::clearerr(file);
    }
    std::string line;
    bool tooLong = false;
    int count = -1;
    while (count < 0 && readActionLogLine(file, &line, &tooLong))
        if (beginsWith(line, actionlog::NumVars))
            count = variableCount(line);
    bool found = false;
    for (int i = 0; i < count && !found && readActionLogLine(file, &line, &tooLong); ++i) {
        std::string key;
        std::string value;
        if (tooLong || !parseVariableLine(line, &key, &value) || key != name)
            continue;
        found = true;
        if (out && size > 0) {
            size_t n = std::min(value.size(), size_t(size - 1));
            std::memcpy(out, value.data(), n);
            out[n] = '\0';
        }
    }
    std::fclose(file);
    return found;
}

void Installer::readInstalledAppVariables(const char* path) {
    char logPath[1560];
    if (!path) {
        char name[1024];
        if (getFullname(name, sizeof name) != 0)
            throw InstallerError("ERROR: Obtaining app name");
        if (!getApplicationActionLog(name, logPath, sizeof logPath))
            throw InstallerError("ERROR: Obtaining actionlog filename (%s)", name);
        path = logPath;
    }
    // Read before the earlier installation's log is checked for its
    // uninstall: by the same rules, or its values would be another file's.
    std::string why;
    FILE* file = openTrustedFile(path, &why);
    if (!file) {
        if (logConsole)
            logConsole->Printf("ERROR: The action log %s", why.c_str());
        throw InstallerError("ERROR: Opening action file (%s)", path);
    }
    // The log at the registered place must be the product's own: another
    // product's folder may have been renamed to its.
    if (path == logPath) {
        char name[1024] = "";
        getFullname(name, sizeof name);
        std::string problem = registeredLogProblem(name, path, file);
        if (!problem.empty()) {
            // A log that names a description in another folder than its
            // own is named to the user: what the uninstall says of that
            // description's folder would be said as of the product's.
            std::string named;
            bool tooLong = false;
            std::fseek(file, 0, SEEK_SET);
            std::clearerr(file);
            readActionLogLine(file, &named, &tooLong);
            std::fclose(file);
            auto folderOf = [](const std::string& place) {
                std::string key = placeKey(place);
                size_t cut = key.find_last_of("\\/");
                return cut == std::string::npos ? std::string() : key.substr(0, cut);
            };
            if (!named.empty() && folderOf(named) != folderOf(path))
                registeredLogRefusal = std::string("The action log ") + path + " that the registration of " + name +
                                       " names is not known to be " + name + "'s (" + problem + ")";
            throw InstallerError("ERROR: The action log %s is not known to be %s's (%s): its values are not taken",
                                 path, name, problem.c_str());
        }
    }
    try {
        readVariablesFromLog(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

void Installer::rewriteActionLog(const char* logPath) {
    if (!logPath || !*logPath)
        throw InstallerError("ERROR: Obtaining install actionlog filename");
    // In the folder this run put the log in: its path may lead elsewhere
    // now.
    std::string content;
    std::string why;
    if (readOwnFile(logPath, &content, &why))
        throw InstallerError("ERROR: Opening action file (%s)", logPath);

    // The block begins at the first line that begins with NUMVARS and takes
    // the VAR lines after it; the end of the file may end it too.
    size_t blockStart = std::string::npos;
    for (size_t at = 0; at < content.size();) {
        if (content.compare(at, std::strlen(actionlog::NumVars), actionlog::NumVars) == 0) {
            blockStart = at;
            break;
        }
        size_t end = content.find('\n', at);
        at = end == std::string::npos ? content.size() : end + 1;
    }
    if (blockStart == std::string::npos)
        throw InstallerError("ERROR: No variables in action file");
    size_t blockEnd = content.find('\n', blockStart);
    blockEnd = blockEnd == std::string::npos ? content.size() : blockEnd + 1;
    while (blockEnd < content.size() && content.compare(blockEnd, 3, actionlog::Var) == 0) {
        size_t end = content.find('\n', blockEnd);
        blockEnd = end == std::string::npos ? content.size() : end + 1;
    }

    std::vector<std::string> lines;
    if (!variableBlockLines(&lines, &why))
        throw InstallerError("%s", why.c_str());
    std::string fresh = content.substr(0, blockStart);
    for (const std::string& line : lines)
        fresh += line + "\r\n";
    fresh.append(content, blockEnd, std::string::npos);

    // A new file beside the log replaces it whole: a crash leaves the old
    // log or the new one.
    if (int rc = writeOwnFile(logPath, fresh, 0600))
        throw InstallerError("ERROR: Writing the new action log (%s): %s", logPath, platform::errorMessage(rc).c_str());
}

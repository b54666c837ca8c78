/*
 * Keeps the installer's variables and answers the ways a description reads them: plain names from
 * the VariableTable, ?NAME tests, $NAME environment values, built-ins computed on each read, and
 * NAME:start:length parts of any of these. lookupVariable is the common path; getVariable,
 * getVariableDefault and both expanders build on its codes (-1 not found, -2 an answer not taken
 * from the table, otherwise a record index). The setters pass acceptSetterName, store into
 * fixed-size record fields and then call recalculateVariables, which recomputes flagged variables
 * from their $NAME expressions with dependencies first and skips cycles. [NAME] expansion can
 * record where secrets land in the text or mask them for display.
 */
#include "installer/engine/variables.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/charstring.h"
#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/filehelpers.h"
#include "installer/system/proxysettings.h"
#include "platform/asciifold.h"
#include "platform/systemenv.h"
#include "utils/error.h"
#include "utils/numbertext.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"
#include "utils/systeminfo.h"
#include "utils/textconv.h"

namespace {

// The key a name is found by: its first 1023 characters, folded.
std::string foldedName(const char* name) {
    // Stops at the terminator or after 1023 characters, the room of a record's name, so two names
    // that differ only beyond that point share one key.
    std::string key;
    for (int i = 0; i < variableNameSize - 1 && name[i]; ++i)
        key += platform::foldAscii(name[i]);
    return key;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters of a name in a $NAME reference.
bool isDollarNameChar(char c) { return c == '$' || c == '_' || isDigit(c) || isAsciiLetter(c); }

// What may follow '[' for it to open a reference. The end of the text does
// too: a '[' at the very end stands for a reference with an empty name.
bool opensReference(char c) { return c == '$' || c == '?' || c == '_' || c == '\0' || isDigit(c) || isAsciiLetter(c); }

// Indexes builtinNames, so the two must list the built-ins in the same order; BuiltinCount sizes
// the array.
enum Builtin {
    GuiInstall,
    InstallerDir,
    InstallerFileName,
    InstallerBinaryName,
    TempDir,
    WxPort,
    OperatingSystem,
    OsHttpProxy,
    OsHttpsProxy,
    BuiltinCount
};

const char* const builtinNames[BuiltinCount] = {
    "GUI_INSTALL", "INSTALLER_DIR",    "INSTALLER_FILE_NAME", "INSTALLER_BINARY_NAME", "TEMP_DIR",
    "WX_PORT",     "OPERATING_SYSTEM", "OS_HTTP_PROXY",       "OS_HTTPS_PROXY",
};

// Whole-name, case-insensitive match: GUI_INSTALL:0:1 is not found, so lookupVariable strips
// modifiers before asking.
int builtinIndex(const char* name) {
    for (int i = 0; i < BuiltinCount; ++i)
        if (OrvoUtils::equalsIgnoreCase(name, builtinNames[i]))
            return i;
    return -1;
}

// Whether a setter may go on with the name. It may not with an empty name,
// a ?NAME test, a built-in, or a name with modifiers (which address part of
// a value and could never be looked up); nor with $NAME, which instead sets
// the environment variable to envValue.
bool acceptSetterName(const char* name, const char* envValue) {
    if (!name || !*name)
        return false;
    if (name[0] == '$') {
        // The system root's variable is the machine's, not the description's.
        if (!platform::isMachineVariable(name + 1))
            OrvoUtils::uniSetEnv(name + 1, envValue ? envValue : "");
        // False even after the environment is set, so the table never gains a record for a $NAME.
        return false;
    }
    return name[0] != '?' && !std::strchr(name, ':') && builtinIndex(name) < 0;
}

// Copies text into a record field, cut to the field, and unless verbatim
// keeps only the last of each run of path separators.
void storeText(char* field, const char* text, bool reduce) {
    // A null text stores an empty field.
    strCopyBounded(field, text ? text : "", variableTextSize);
    if (reduce)
        OrvoUtils::removeDoubleSeparators(field);
}

void copyOut(const std::string& text, char* buffer, int size) {
    // A null buffer or a size of zero or less copies nothing.
    if (buffer && size > 0)
        strCopyBounded(buffer, text.c_str(), size);
}

}  // namespace

// The index starts complete: while it stays so, every appended record is also in the hash map.
VariableTable::VariableTable() : records(100), indexComplete(true) {}

int VariableTable::find(const char* name) const {
    if (!name)
        return -1;
    std::string key = foldedName(name);
    if (indexComplete) {
        int bucket = index.Find(key.c_str());
        // The bucket holds the index of the newest record with that folded key.
        return bucket == PHashMap::NotFound ? -1 : index.Bucket(bucket).value;
    }
    // Scanning from the end makes the newest record of a name win, as it does through the index.
    for (int i = records.Count() - 1; i >= 0; --i)
        if (foldedName(records[i].name) == key)
            return i;
    return -1;
}

int VariableTable::append(const char* name) {
    // Counted first, so generation() moves for every append.
    ++changes;
    int i = records.Count();
    records.Resize(i + 1);
    VariableRecord& r = records[i];
    // Flags 0 and all texts empty, so a new record reads as an empty variable with no expression.
    std::memset(&r, 0, sizeof r);
    strCopyBounded(r.name, name ? name : "", variableNameSize);
    if (indexComplete) {
        int bucket = index.Insert(foldedName(r.name).c_str(), i);
        // From here on every find scans the records; the index is not consulted again.
        if (bucket == PHashMap::NotFound)
            indexComplete = false;
        else
            index.Bucket(bucket).value = i;  // the newest record of a name answers
    }
    return i;
}

void VariableTable::rename(int i, const char* name) {
    ++changes;
    // The hash index is left as it is: only the case may change, so the folded key stays the same.
    strCopyBounded(records[i].name, name, variableNameSize);
}

size_t variableReferenceLength(const char* text) {
    // A '[' followed by anything else, such as a space, is plain text. For "[AB]cd" the result is
    // 4; for "[AB" with no ']' it is 3, the rest of the text.
    if (!text || *text != '[' || !opensReference(text[1]))
        return 0;
    const char* close = std::strchr(text + 1, ']');
    return close ? static_cast<size_t>(close - text) + 1 : std::strlen(text);
}

std::vector<std::string> dollarReferenceNames(const char* text) {
    std::vector<std::string> names;
    for (const char* p = text; p && *p;) {
        // p moves past the '$' before the name is read, and '$' is itself a name character, so
        // "$$X" yields the single name "$X".
        if (*p++ != '$')
            continue;
        const char* start = p;
        while (isDollarNameChar(*p))
            ++p;
        names.emplace_back(start, p);
    }
    return names;
}

namespace {

// The part of value that the modifiers of NAME:start:length select.
std::string selectPart(const std::string& value, const char* modifiers, const char* fullName, PConsole* log) {
    const size_t length = value.size();
    const char* colon = std::strchr(modifiers, ':');
    std::string startText = colon ? std::string(modifiers, colon) : std::string(modifiers);
    std::string lengthText = colon ? std::string(colon + 1) : std::string();

    size_t start = 0;
    int32_t n = 0;
    // An empty start text, or one that does not parse (after a warning), starts the part at 0.
    if (startText.empty()) {
        start = 0;
    } else if (startText[0] == '#') {
        size_t at = value.find(startText.c_str() + 1);
        // "#TEXT" starts just after the first occurrence of TEXT: in "hello world", "#o" finds 'o'
        // at 4 and starts at 5. When TEXT is absent the part starts at 0.
        start = at == std::string::npos ? 0 : at + startText.size() - 1;
    } else if (OrvoUtils::parseInt(&n, startText.c_str())) {
        // A part never begins before the value.
        start = n < 0 ? 0 : std::min(static_cast<size_t>(n), length);
    } else if (log) {
        log->Printf("WARNING: Invalid modifier used for substring of a variable: [%s]", fullName);
    }

    size_t end = length;
    if (lengthText.empty()) {
        end = length;
    } else if (lengthText[0] == '#') {
        // Searched from start, so the end never lies before it; "#r" after start 5 in "hello
        // world" ends at 8, giving " wo". When TEXT is absent the part runs to the end.
        size_t at = value.find(lengthText.c_str() + 1, start);
        end = at == std::string::npos ? length : at;
    } else if (OrvoUtils::parseInt(&n, lengthText.c_str())) {
        // Summed in 64 bits so a large length cannot wrap. "2:3" on "hello world" gives 2 to 5,
        // "llo"; a negative length such as "2:-1" gives end = start and an empty part.
        int64_t e = static_cast<int64_t>(start) + n;
        end = e < static_cast<int64_t>(start) ? start : std::min(static_cast<size_t>(e), length);
    } else if (log) {
        log->Printf("WARNING: Invalid modifier used for length of a substring of variable: [%s]", fullName);
    }
    // Each branch leaves start <= end <= length, so the substring is well formed even when start
    // is the whole length, as with "20" on an 11-character value.
    return value.substr(start, end - start);
}

}  // namespace

int Installer::builtinValue(const char* name, std::string* value) {
    // Returns 0 when the name is no built-in, 1 with its text, and -1 after emptying value when
    // the text cannot be obtained.
    int which = builtinIndex(name);
    if (which < 0)
        return 0;
    std::string text;
    char buffer[variableTextSize];
    switch (which) {
    case GuiInstall:
        text = graphical ? "1" : "0";
        break;
    case InstallerDir:
        OrvoUtils::getModulePath(buffer, sizeof buffer);
        text = buffer;
        break;
    case InstallerFileName:
        OrvoUtils::getProcessModulePath(buffer, sizeof buffer, 0);
        text = OrvoUtils::getFileNamePart(buffer).c_str();
        break;
    case InstallerBinaryName:
        text = OrvoUtils::getFileNamePart(packagePath).c_str();
        break;
    case TempDir:
        // A nonzero result is failure: the only built-in that reports -1.
        if (getTempPathUtf8(buffer, sizeof buffer) != 0) {
            if (logConsole)
                logConsole->Printf("WARNING: Failed to obtain temp directory for variable usage!");
            if (value)
                value->clear();
            return -1;
        }
        text = buffer;
        break;
    case WxPort:
    case OperatingSystem:
        // The simulated machine is Windows; descriptions test for it.
        text = "win";
        break;
    case OsHttpProxy:
    case OsHttpsProxy: {
        OrvoUtils::ErrorRef error;
        ProxySettings settings;
        // Unlike TEMP_DIR, a proxy failure still counts as found, with an empty text; a disabled
        // proxy or an empty server also reads as empty.
        if (getSystemProxy(error, settings, false).isError()) {
            if (logConsole)
                logConsole->Printf("WARNING: Failed to obtain system proxy settings: ErrorCode(%d): %s",
                                   error.first()->code, error.first()->message);
        } else if (settings.enabled) {
            const OrvoUtils::CharString& server = which == OsHttpProxy ? settings.http : settings.https;
            if (!server.isEmpty())
                text = server.c_str();
        }
        break;
    }
    }
    if (value)
        *value = text;
    return 1;
}

int Installer::lookupVariable(const char* name, std::string* value, bool* cleared) {
    if (cleared)
        *cleared = false;
    if (value)
        value->clear();
    if (!name)
        return -1;
    // Modifiers start at the first ':'; only the base is looked up, and the part is cut from
    // whatever source answered.
    const char* colon = std::strchr(name, ':');
    std::string base = colon ? std::string(name, colon) : std::string(name);
    if (base.empty())
        return -1;

    if (base[0] == '?') {
        // A bare '?' is not found. A ?NAME returns here, before selectPart, so modifiers on a test
        // are ignored.
        if (base.size() == 1)
            return -1;
        if (value)
            *value = testVariableDefined(base.c_str() + 1, nullptr) ? "1" : "0";
        return -2;
    }

    int code;
    if (base[0] == '$') {
        std::string env;
        // A missing environment variable is not found, but cleared tells callers to empty their
        // buffer rather than leave it as it was.
        if (!platform::findEnvironmentVariable(base.substr(1), &env)) {
            if (logConsole)
                logConsole->Printf("WARNING: Environment variable \"%s\" is not defined!", base.c_str() + 1);
            if (cleared)
                *cleared = true;
            return -1;
        }
        if (value)
            *value = env;
        code = -2;
    } else {
        int builtin = builtinValue(base.c_str(), value);
        if (builtin == 1) {
            code = -2;
        } else {
            // After a failed built-in the table is still searched; the setters refuse built-in
            // names, so the table holds none to find.
            if (builtin < 0 && cleared)
                *cleared = true;
            code = variables.find(base.c_str());
            if (code < 0)
                return -1;
            if (value)
                *value = variables[code].value;
        }
    }
    if (value && colon)
        *value = selectPart(*value, colon + 1, name, logConsole);
    return code;
}

int Installer::getVariable(const char* name, char* buffer, int size) {
    bool wanted = buffer && size > 0;
    std::string value;
    bool cleared = false;
    int code = lookupVariable(name, wanted ? &value : nullptr, &cleared);
    // A ?NAME answer needs room for the digit and the terminator.
    if (code == -2 && name[0] == '?' && size < 2)
        return code;
    // Copies when found, or when a missing environment variable or failed built-in asks for an
    // emptied buffer; a plain miss leaves the caller's buffer untouched.
    if (wanted && (code != -1 || cleared))
        copyOut(value, buffer, size);
    return code;
}

int Installer::testVariableDefined(const char* name, char* buffer) {
    // Defined means non-empty for environment and table variables, while a known built-in always
    // counts, even one whose value would fail to read. buffer, when given, needs room for two
    // characters.
    int defined = 0;
    if (name && *name) {
        if (name[0] == '$') {
            std::string value;
            defined = platform::findEnvironmentVariable(name + 1, &value) && !value.empty();
        } else if (builtinIndex(name) >= 0) {
            defined = 1;
        } else {
            int i = variables.find(name);
            defined = i >= 0 && variables[i].value[0] != '\0';
        }
    }
    if (buffer) {
        buffer[0] = defined ? '1' : '0';
        buffer[1] = '\0';
    }
    return defined;
}

int Installer::findUserVariable(const char* name) { return variables.find(name); }

bool Installer::getBuiltinVariable(const char* name, char* buffer, int size) {
    std::string value;
    int found = name ? builtinValue(name, &value) : 0;
    // A failed built-in (-1) still empties the buffer but reports false.
    if (found == 1 || found < 0)
        copyOut(value, buffer, size);
    return found == 1;
}

int Installer::getVariableDefault(const char* name, char* buffer, int size) {
    if (!name || !buffer)
        return -1;
    std::string value;
    bool cleared = false;
    int code = lookupVariable(name, &value, &cleared);
    // For table variables the default replaces the looked-up value, so modifiers in the name have
    // no effect; ?NAME, $NAME and built-ins keep their current value.
    if (code >= 0)
        value = variables[code].defaultValue;
    if (code != -1 || cleared)
        copyOut(value, buffer, size);
    return code;
}

int Installer::setVariable(const char* name, const char* value) {
    if (!acceptSetterName(name, value))
        return -1;
    int i = variables.find(name);
    if (i < 0) {
        // A new variable gets the value alone, with flags 0, no expression or default, and nothing
        // is recalculated.
        VariableRecord& r = variables.at(variables.append(name));
        storeText(r.value, value, true);
        return 0;
    }
    // The stored name takes this spelling; find matched it ignoring case.
    variables.rename(i, name);
    VariableRecord& r = variables.at(i);
    bool reduce = !(r.flags & VariableVerbatim);
    if (reduce)
        OrvoUtils::removeDoubleSeparators(r.defaultValue);
    // A null value keeps the old value, which is still reduced and still triggers recalculation.
    if (value)
        storeText(r.value, value, false);
    if (reduce) {
        OrvoUtils::removeDoubleSeparators(r.value);
        OrvoUtils::removeDoubleSeparators(r.expression);
    }
    // Cleared so the value just set is not overwritten by its own expression in a later
    // recalculation.
    r.flags &= ~VariableRecalculate;
    recalculateVariables(i);
    return 0;
}

int Installer::defineVariable(const char* name, const char* value, const char* expression, int flags,
                              const char* defaultValue) {
    if (!acceptSetterName(name, value ? value : defaultValue))
        return -1;
    int i = variables.find(name);
    if (i < 0) {
        VariableRecord& r = variables.at(variables.append(name));
        // New variables never store VariableKeepFlags; a missing value falls back to the default.
        r.flags = flags & ~VariableKeepFlags;
        bool reduce = !(flags & VariableVerbatim);
        storeText(r.defaultValue, defaultValue, reduce);
        storeText(r.value, value ? value : defaultValue, reduce);
        storeText(r.expression, expression, reduce);
        return 0;
    }
    variables.rename(i, name);
    VariableRecord& r = variables.at(i);
    // Null arguments keep the stored texts.
    if (defaultValue)
        storeText(r.defaultValue, defaultValue, false);
    if (value)
        storeText(r.value, value, false);
    if (expression)
        storeText(r.expression, expression, false);
    // With KeepFlags the stored flags stay, otherwise the given ones replace them. Recalculate
    // survives only if the caller asks for it now: stored 0x3 with flags 0x10000 gives 0x3, then
    // 0x2.
    int32_t newFlags = ((flags & VariableKeepFlags) ? r.flags : flags) & ~VariableKeepFlags;
    if (!(flags & VariableRecalculate))
        newFlags &= ~VariableRecalculate;
    if (!(newFlags & VariableVerbatim)) {
        OrvoUtils::removeDoubleSeparators(r.defaultValue);
        OrvoUtils::removeDoubleSeparators(r.value);
        OrvoUtils::removeDoubleSeparators(r.expression);
    }
    r.flags = newFlags;
    recalculateVariables(i);
    return 0;
}

int Installer::setVariableDefault(const char* name, const char* defaultValue) {
    if (!acceptSetterName(name, defaultValue))
        return -1;
    int i = variables.find(name);
    if (i < 0) {
        VariableRecord& r = variables.at(variables.append(name));
        storeText(r.defaultValue, defaultValue, true);
        // A new variable starts with its value equal to the default; an existing one keeps its
        // value.
        storeText(r.value, defaultValue, true);
        return 0;
    }
    variables.rename(i, name);
    VariableRecord& r = variables.at(i);
    storeText(r.defaultValue, defaultValue, false);
    if (!(r.flags & VariableVerbatim)) {
        OrvoUtils::removeDoubleSeparators(r.defaultValue);
        OrvoUtils::removeDoubleSeparators(r.value);
        OrvoUtils::removeDoubleSeparators(r.expression);
    }
    // The current value is kept rather than recomputed from the expression.
    r.flags &= ~VariableRecalculate;
    recalculateVariables(i);
    return 0;
}

int Installer::assignVariable(const char* text) {
    if (!text)
        return -1;
    const char* end = text + std::strlen(text);
    const char* open = std::strchr(text, '[');
    const char* close = std::strrchr(text, ']');
    // A ']' before the first '[' is refused; without brackets the name runs over the whole text.
    if (open && close && close < open)
        return -1;
    const char* nameStart = open ? open + 1 : text;
    const char* nameEnd = close ? close : end;
    // One quote opens; the value then runs to the end of the text.
    const char* quote = std::strchr(text, '\'');
    const char* lastQuote = std::strrchr(text, '\'');
    const char* valueStart = quote ? quote + 1 : text;
    // With two or more quotes the value lies between the first and last; "[A]='x y'" sets A to "x
    // y".
    const char* valueEnd = lastQuote && lastQuote != quote ? lastQuote : end;
    std::string name(nameStart, nameStart + std::min<ptrdiff_t>(nameEnd - nameStart, variableNameSize - 1));
    std::string value(valueStart, valueStart + std::min<ptrdiff_t>(valueEnd - valueStart, variableNameSize - 1));
    return setVariable(name.c_str(), value.c_str());
}

int Installer::resetVariable(const char* name, int mode) {
    // Returns -1 for names not in the table; no recalculation of other variables follows any mode.
    int i = variables.find(name);
    if (i < 0)
        return -1;
    VariableRecord& r = variables.at(i);
    if (mode == 2) {
        // Mode 2 restores the default and leaves the flags alone.
        strCopyBounded(r.value, r.defaultValue, variableTextSize);
        return 0;
    }
    std::string value;
    // The limit keeps the result short enough for the value field with its terminator; on failure
    // the old value stays.
    if (expandDollars(r.expression, &value, variableTextSize))
        strCopyBounded(r.value, value.c_str(), variableTextSize);
    else if (logConsole)
        logConsole->Printf("WARNING: Variable %s keeps its value: its expression \"%s\" cannot be expanded", r.name,
                           r.expression);
    // Mode 1 flags the variable for later recalculation; any other mode except 2 clears the flag.
    if (mode == 1)
        r.flags |= VariableRecalculate;
    else
        r.flags &= ~VariableRecalculate;
    return 0;
}

int Installer::expandReferences(const char* expression, std::string* out, bool strict) {
    out->clear();
    // An empty expansion and a failure both return 0.
    if (!expression || !*expression)
        return 0;
    std::vector<std::pair<size_t, size_t>> secretParts;
    const char* p = expression;
    while (*p) {
        size_t whole = variableReferenceLength(p);
        if (whole == 0) {
            out->push_back(*p++);
            continue;
        }
        const char* start = p + 1;
        bool closed = p[whole - 1] == ']';
        // Without its ']' the reference has one character fewer: "[AB]" is 4 long, "[AB" 3, and
        // both name "AB".
        size_t length = whole - 1 - (closed ? 1 : 0);
        p += whole;
        std::string name(start, std::min(length, static_cast<size_t>(variableNameSize - 1)));
        if (length >= variableNameSize && logConsole)
            logConsole->Printf("WARNING: Variable [%s] is too long in the expression \"%s\"", name.c_str(), expression);
        std::string value;
        // The name may carry modifiers; lookupVariable cuts the part.
        if (lookupVariable(name.c_str(), &value, nullptr) == -1) {
            if (logConsole)
                logConsole->Printf("WARNING: Variable [%s] is not initialized in the expression: \"%s\"", name.c_str(),
                                   expression);
            if (strict) {
                // Strict expansion gives up on the first unknown name and returns nothing.
                out->clear();
                return 0;
            }
            // Non-strict expansion keeps the reference, with its name cut to 1023 characters, and
            // always closed with ']'.
            out->push_back('[');
            out->append(name);
            out->push_back(']');
        } else if (maskingSecretReferences && isSecretReference(name)) {
            // Only references that resolve are masked; unknown ones were already written out
            // above.
            out->append("********");
        } else {
            // Where a secret goes into the text, the lines that show the
            // text mask it (hideSecrets).
            if (!maskingSecretReferences && !value.empty() && isSecretReference(name))
                secretParts.emplace_back(out->size(), value.size());
            out->append(value);
        }
    }
    if (!secretParts.empty()) {
        // Each pair is an offset into out and the length of the secret value written there.
        noteSecretWords(*out, secretParts);
        noteMadeText(*out, secretParts);
    }
    if (out->size() >= static_cast<size_t>(INT_MAX)) {
        if (logConsole)
            logConsole->Printf("ERROR: The expansion of \"%s\" is too long", expression);
        out->clear();
        return 0;
    }
    // The result counts the terminator: "a[X]b" with X set to "12" gives "a12b" and 5.
    return static_cast<int>(out->size()) + 1;
}

int Installer::expandExpression(const char* expression, char* buffer, int size, int strict) {
    std::string out;
    int result = expandReferences(expression, &out, strict != 0);
    // A null buffer only asks for the size a full expansion needs.
    if (!buffer)
        return result;
    if (size < 1)
        return 0;
    // A text of size - 1 characters plus its terminator still fits.
    if (result > size) {
        // A shorter text would pass for the value; the caller gets nothing.
        if (logConsole)
            logConsole->Printf("ERROR: The expansion of \"%s\" needs %d bytes, more than the %d it may fill",
                               expression, result, size);
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return result;
}

bool Installer::isSecretReference(const std::string& name) {
    // [?NAME] tells only whether it is defined, [$NAME] reads the
    // environment.
    std::string base = name.substr(0, name.find(':'));
    // Modifiers are stripped first, so a part of a secret such as [PASS:0:2] is a secret reference
    // too.
    return !base.empty() && base[0] != '?' && base[0] != '$' && secretNames().count(foldedName(base.c_str()));
}

std::string Installer::shownExpansion(const char* expression) {
    std::string out;
    // The flag is member state read inside expandReferences and must be reset afterwards; while it
    // is set, no secret parts are recorded.
    maskingSecretReferences = true;
    expandReferences(expression, &out, false);
    maskingSecretReferences = false;
    return hideSecrets(out);
}

int Installer::expandToString(const char* expression, OrvoUtils::CharString& result, int strict) {
    std::string out;
    // Returns the same size-plus-one or 0 as expandReferences.
    int n = expandReferences(expression, &out, strict != 0);
    result.assign(out.c_str());
    return n;
}

bool Installer::expandDollars(const char* text, std::string* out, size_t limit) {
    out->clear();
    if (!text)
        return false;
    std::string value;
    for (const char* p = text; *p;) {
        if (*p != '$') {
            out->push_back(*p++);
        } else {
            // Names are read like those of dollarReferenceNames and go through lookupVariable, so
            // "$$HOME" reads the environment variable HOME; ':' and '?' end a name, so no
            // modifiers or tests.
            const char* start = ++p;
            while (isDollarNameChar(*p))
                ++p;
            std::string name(start, p);
            // An unknown name or a lone '$' fails the whole text instead of leaving the reference
            // in it.
            if (name.empty() || lookupVariable(name.c_str(), &value, nullptr) == -1) {
                out->clear();
                return false;
            }
            out->append(value);
        }
        // Checked after every step: success means fewer than limit characters, leaving room for a
        // terminator in a buffer of that size.
        if (out->size() >= limit) {
            out->clear();
            return false;
        }
    }
    return true;
}

bool Installer::expandDollarReferences(const char* text, char* buffer, int size) {
    // A failed expansion leaves an empty buffer.
    if (!buffer || size < 1)
        return false;
    std::string out;
    if (!expandDollars(text, &out, static_cast<size_t>(size))) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return true;
}

namespace {

// Strongly connected components of a graph whose edges point from a node to
// the nodes it depends on, emitted dependencies first (Tarjan, without
// recursion, so that long chains cannot exhaust the stack).
std::vector<std::vector<int>> componentsInOrder(const std::vector<std::vector<int>>& edges) {
    const int n = static_cast<int>(edges.size());
    std::vector<int> order(n, -1), low(n, 0);
    std::vector<char> onStack(n, 0);
    std::vector<int> stack;
    // Each frame is a node and the next of its edges to try, in place of a recursion frame.
    std::vector<std::pair<int, size_t>> frames;
    std::vector<std::vector<int>> components;
    int counter = 0;
    for (int root = 0; root < n; ++root) {
        if (order[root] >= 0)
            continue;
        order[root] = low[root] = counter++;
        stack.push_back(root);
        onStack[root] = 1;
        frames.emplace_back(root, 0);
        while (!frames.empty()) {
            int v = frames.back().first;
            size_t& next = frames.back().second;
            if (next < edges[v].size()) {
                int w = edges[v][next++];
                if (order[w] < 0) {
                    order[w] = low[w] = counter++;
                    stack.push_back(w);
                    onStack[w] = 1;
                    frames.emplace_back(w, 0);
                } else if (onStack[w]) {
                    // w is still on the stack, so it lies in v's unfinished component.
                    low[v] = std::min(low[v], order[w]);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty())
                low[frames.back().first] = std::min(low[frames.back().first], low[v]);
            // Only a node whose low equals its own order roots a component; the rest stay stacked
            // for it.
            if (low[v] != order[v])
                continue;
            std::vector<int> component;
            int w;
            do {
                w = stack.back();
                stack.pop_back();
                onStack[w] = 0;
                component.push_back(w);
            } while (w != v);
            components.push_back(std::move(component));
        }
    }
    return components;
}

}  // namespace

void Installer::recalculateVariables(int changed) {
    // While the defaults are being read nothing is recomputed.
    if (readingDefaults)
        return;
    std::vector<int> collected;
    // The variable just changed is left out, so its new value is read, not recomputed.
    for (int i = variables.count() - 1; i >= 0; --i)
        if (i != changed && (variables[i].flags & VariableRecalculate))
            collected.push_back(i);
    if (collected.empty())
        return;

    // Which collected variable each record is, and what each one's
    // expression refers to among them.
    std::vector<int> position(static_cast<size_t>(variables.count()), -1);
    for (size_t k = 0; k < collected.size(); ++k)
        position[static_cast<size_t>(collected[k])] = static_cast<int>(k);
    std::vector<std::vector<int>> edges(collected.size());
    std::vector<char> selfReferring(collected.size(), 0);
    for (size_t k = 0; k < collected.size(); ++k) {
        for (const std::string& name : dollarReferenceNames(variables[collected[k]].expression)) {
            int j = variables.find(name.c_str());
            // References to unknown or unflagged variables add no edge: their values are only
            // read.
            if (j < 0 || position[static_cast<size_t>(j)] < 0)
                continue;
            int target = position[static_cast<size_t>(j)];
            if (target == static_cast<int>(k))
                selfReferring[k] = 1;
            edges[k].push_back(target);
        }
    }

    std::string value;
    for (const std::vector<int>& component : componentsInOrder(edges)) {
        if (component.size() > 1 || selfReferring[static_cast<size_t>(component[0])]) {
            // Each pass would feed on its own result: leave them as they are.
            if (logConsole) {
                std::string names;
                // Names are listed in reverse of the order they were taken from the stack.
                for (size_t m = component.size(); m-- > 0;) {
                    if (!names.empty())
                        names += ", ";
                    names += variables[collected[static_cast<size_t>(component[m])]].name;
                }
                logConsole->Printf(component.size() > 1
                                       ? "ERROR: Variables %s refer to each other and are not recalculated"
                                       : "ERROR: Variable %s refers to itself and is not recalculated",
                                   names.c_str());
            }
            continue;
        }
        VariableRecord& r = variables.at(collected[static_cast<size_t>(component[0])]);
        // Into a scratch text: the expression may read the value it replaces.
        if (expandDollars(r.expression, &value, variableNameSize))
            strCopyBounded(r.value, value.c_str(), variableTextSize);
        else if (logConsole)
            logConsole->Printf("WARNING: Variable %s keeps its value: its expression \"%s\" cannot be expanded", r.name,
                               r.expression);
    }
}

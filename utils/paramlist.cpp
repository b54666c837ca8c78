/*
 * Turns command-line text into a ParamList of heap-allocated Param objects, each owning malloc'd
 * copies of its name and value. Input comes either as separate arguments, where a value may follow
 * its name in the next argument, or as one string with quoting and an escape character;
 * parseProcessCommandLine first skips the program path of such a string. Lookups scan in order and
 * take the first name matching without regard to ASCII case; the Param getters demand that the
 * whole value be a number, while ParamList::getInt reads a leading number and saturates.
 */
#include "utils/paramlist.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "utils/numbertext.h"
#include "utils/stringutils.h"

namespace OrvoUtils {
namespace {

char* copyBytes(const char* text, int n) {
    if (!text)
        return nullptr;
    // n <= 0 gives an empty copy, and a terminator within the first n bytes ends the copy there; a
    // failed allocation throws rather than returning null.
    size_t length = n > 0 ? strnlen(text, static_cast<size_t>(n)) : 0;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* copyText(const char* text) { return text ? copyBytes(text, static_cast<int>(std::strlen(text))) : nullptr; }

// The atoi rules, saturating instead of overflowing.
int leadingInt(const char* text) {
    if (!text)
        return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // The clamp stops at INT_MAX + 1 so that "-2147483648" still gives INT_MIN while
        // "2147483648" becomes INT_MAX; reading ends at the first non-digit, so "12ab" gives 12.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

void report(ParamMessageSink* sink, const char* format, const char* name, const char* value) {
    if (sink)
        sink->report(format, name ? name : "", value ? value : "");
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Param::Param(const Param& other) : name(copyText(other.name)), value(copyText(other.value)) {}

Param& Param::operator=(const Param& other) {
    if (this != &other) {
        // Both copies are made before the old strings are freed, so a failing allocation throws
        // with this object's strings unchanged.
        char* n = copyText(other.name);
        char* v = copyText(other.value);
        std::free(name);
        std::free(value);
        name = n;
        value = v;
    }
    return *this;
}

Param::~Param() {
    std::free(name);
    std::free(value);
}

bool Param::hasName(const char* text) const { return name && text && equalsIgnoreCase(name, text); }

bool Param::getValueIfNamed(const char* wanted, char* buffer, int size) const {
    if (!hasName(wanted))
        return false;
    if (buffer && size >= 1)
        strCopyBounded(buffer, value ? value : "", size);
    return true;
}

bool Param::getBool(int* out, ParamMessageSink* sink) const {
    int32_t number = 0;
    if (value && parseInt(&number, value) && (number == 0 || number == 1)) {
        *out = number;
        return true;
    }
    report(sink, "Integer value of 0 or 1 expected for parameter '%s', but got '%s'", name, value);
    return false;
}

bool Param::getInt(int* out, ParamMessageSink* sink) const {
    int32_t number = 0;
    if (value && parseInt(&number, value)) {
        *out = number;
        return true;
    }
    report(sink, "Integer value expected for parameter '%s', but got '%s'", name, value);
    return false;
}

bool Param::getFloat(float* out, ParamMessageSink* sink) const {
    float number = 0;
    if (value && parseFloat(&number, value)) {
        *out = number;
        return true;
    }
    report(sink, "Floating point value expected for parameter '%s', but got '%s'", name, value);
    return false;
}

void Param::setName(const char* text, int n) {
    // Copying before freeing lets text point into the current name.
    char* copy = copyBytes(text, n);
    std::free(name);
    name = copy;
}

void Param::setValue(const char* text, int n) {
    char* copy = copyBytes(text, n);
    std::free(value);
    value = copy;
}

ParamList::~ParamList() {
    for (int i = 0; i < params.count; ++i)
        delete params.items[i];
    params.Free();
}

Param* ParamList::append(const char* name, int nameLength) {
    Param* param = new Param();
    param->setName(name, nameLength);
    params.Add(param);
    return param;
}

int ParamList::parseArguments(const PArray<CharString>& arguments) {
    Param* pending = nullptr;
    for (int i = 0; i < arguments.count; ++i) {
        const char* argument = arguments[i].c_str();
        if (!argument || !*argument)
            continue;
        const char* valueText;
        // A name follows one or two dashes and ends at the first '=', so "-x=5" and "--x=5" both
        // give x.
        if (argument[0] == '-') {
            const char* rest = argument + 1;
            if (*rest == '-')
                ++rest;
            const char* equals = std::strchr(rest, '=');
            int nameLength = static_cast<int>(equals ? equals - rest : static_cast<long>(std::strlen(rest)));
            pending = append(rest, nameLength);
            // The value text keeps its "=", which the rule below drops: so
            // -x==5 gives "=5", like -x followed by ==5.
            valueText = equals;
        } else {
            if (!pending)
                return -1;
            valueText = argument;
        }
        if (valueText && *valueText == '=')
            ++valueText;
        // A name with no value yet stays pending, so the next argument without a dash becomes its
        // value: "-x" then "5" gives x = 5, and "-x=" then "5" also ends with 5. A following dash
        // argument leaves the empty value.
        if (!valueText || !*valueText) {
            pending->setValue("", 0);
            continue;
        }
        int n = static_cast<int>(std::strlen(valueText));
        if (n >= 2 && valueText[0] == '"' && valueText[n - 1] == '"')
            pending->setValue(valueText + 1, n - 2);
        else
            pending->setValue(valueText, n);
        // Once a value is set, a later argument without a dash has no owner and the parse ends
        // with -1.
        pending = nullptr;
    }
    return 0;
}

int ParamList::parseCommandLine(const char* text, char escape) {
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    size_t pos = 0;
    while (pos < length && isBlankOrTab(text[pos]))
        ++pos;
    while (pos < length) {
        bool quoted = false;
        // A quote before the dash marks the value as quoted as well, so in "-p=x" the value x runs
        // up to the closing quote.
        if (text[pos] == '"') {
            quoted = true;
            ++pos;
        }
        // On -1 or -2 the parameters appended so far stay in the list.
        if (pos >= length || text[pos] != '-')
            return -1;
        ++pos;
        if (pos < length && text[pos] == '-')
            ++pos;
        size_t nameStart = pos;
        // A name ends at a space or '='; a parameter without '=' gets an empty value.
        while (pos < length && text[pos] != ' ' && text[pos] != '=')
            ++pos;
        size_t nameEnd = pos;
        while (pos < length && text[pos] == ' ')
            ++pos;
        std::string value;
        if (pos < length && text[pos] == '=') {
            while (pos < length && (text[pos] == '=' || text[pos] == ' '))
                ++pos;
            if (pos < length && text[pos] == '"') {
                quoted = true;
                ++pos;
            }
            size_t valueStart = pos;
            if (quoted) {
                // A quote ends the value only when the character before it is not the escape;
                // escape characters are then removed, so with escape '\' the text -p="a\"b" stores
                // a"b.
                while (pos < length && !(text[pos] == '"' && !(escape != '\0' && text[pos - 1] == escape)))
                    ++pos;
                if (pos >= length)
                    return -2;
            } else {
                while (pos < length && text[pos] != ' ')
                    ++pos;
            }
            value.assign(text + valueStart, pos - valueStart);
            if (escape != '\0')
                value.erase(std::remove(value.begin(), value.end(), escape), value.end());
            // Skips the closing quote, or the space that ended an unquoted value.
            if (pos < length)
                ++pos;
        }
        while (pos < length && text[pos] == ' ')
            ++pos;
        Param* param = append(text + nameStart, static_cast<int>(nameEnd - nameStart));
        param->setValue(value.c_str(), static_cast<int>(value.size()));
    }
    return 0;
}

int ParamList::parseProcessCommandLine(const char* text, char escape) {
    if (!text)
        return 0;
    const char* p = text;
    while (isBlankOrTab(*p))
        ++p;
    // A quoted program path ends at the next quote and may hold blanks; an unquoted one ends at
    // the first blank or tab.
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p && !isBlankOrTab(*p))
            ++p;
    }
    while (isBlankOrTab(*p))
        ++p;
    return parseCommandLine(p, escape);
}

int ParamList::findIndex(const char* name, int start) const {
    // start = -1 scans from index 0; passing a found index as start finds the next parameter of
    // the same name.
    if (start < -1 || start >= params.count)
        return -1;
    for (int i = start + 1; i < params.count; ++i)
        if (params.items[i]->hasName(name))
            return i;
    return -1;
}

bool ParamList::getInt(const char* name, int* out) const {
    int i = findIndex(name);
    if (i < 0)
        return false;
    *out = leadingInt(params.items[i]->getValue());
    return true;
}

int ParamList::getInt(const char* name, bool* found) const {
    int i = findIndex(name);
    if (found)
        *found = i >= 0;
    // A missing name and a value reading as 0 both return 0; found tells them apart.
    return i < 0 ? 0 : leadingInt(params.items[i]->getValue());
}

bool ParamList::getValue(const char* name, const char** value) const {
    int i = findIndex(name);
    if (i < 0)
        return false;
    if (value)
        *value = params.items[i]->getValue();
    return true;
}

const char* ParamList::getValue(const char* name) const {
    int i = findIndex(name);
    return i < 0 ? nullptr : params.items[i]->getValue();
}

}  // namespace OrvoUtils

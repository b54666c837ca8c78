// Text forms of registry values and the export/import of whole key trees.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace platform {
namespace reg {
namespace {

struct TypeEntry {
    uint32_t type;
    const char* name;
};

const TypeEntry typeNames[] = {
    {0, "REG_NONE"},
    {1, "REG_SZ"},
    {2, "REG_EXPAND_SZ"},
    {3, "REG_BINARY"},
    {4, "REG_DWORD"},
    {5, "REG_DWORD_BIG_ENDIAN"},
    {6, "REG_LINK"},
    {7, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},
    {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {11, "REG_QWORD"},
};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char hexDigits[] = "0123456789abcdef";

// Backslash, quote, tab, newline, CR and NUL get letter escapes, and other control bytes and DEL
// get \x with two lowercase digits, so byte 0x01 becomes \x01. Bytes from 0x80 up are copied as
// they are, so UTF-8 text keeps its letters.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                out += "\\x";
                out += hexDigits[u >> 4];
                out += hexDigits[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text at *p and moves *p behind its closing quote.
bool unquote(const char** p, std::string* text) {
    // On any failure *p is left where it was; only a closed text moves it.
    const char* s = *p;
    if (*s != '"')
        return false;
    ++s;
    text->clear();
    for (;;) {
        // Reaching the terminator before the closing quote means the text is not closed.
        char c = *s++;
        if (c == '\0')
            return false;
        if (c == '"')
            break;
        if (c != '\\') {
            *text += c;
            continue;
        }
        // A backslash just before the terminator reads the NUL here and fails in the default case.
        char e = *s++;
        switch (e) {
        case '\\': *text += '\\'; break;
        case '"': *text += '"'; break;
        case 't': *text += '\t'; break;
        case 'n': *text += '\n'; break;
        case 'r': *text += '\r'; break;
        case '0': *text += '\0'; break;
        case 'x': {
            // When hi is already invalid, s[1] is never read, so "\x" right before the terminator
            // cannot read past it; "\x4" followed by a quote fails because the quote is not a
            // digit.
            int hi = hexValue(s[0]);
            int lo = hi < 0 ? -1 : hexValue(s[1]);
            if (lo < 0)
                return false;
            *text += static_cast<char>(hi * 16 + lo);
            s += 2;
            break;
        }
        default:
            return false;
        }
    }
    *p = s;
    return true;
}

// Accepts plain decimal digits or 0x/0X followed by hex digits, and nothing else: no sign, no
// blanks, and "0x" alone is empty after the prefix and fails.
bool parseNumber(const char* text, uint64_t maximum, uint64_t* number) {
    uint64_t value = 0;
    const char* s = text;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (!*s)
        return false;
    for (; *s; ++s) {
        int digit = base == 16 ? hexValue(*s) : (*s >= '0' && *s <= '9' ? *s - '0' : -1);
        if (digit < 0)
            return false;
        // Overflow is checked before multiplying, e.g. with maximum 0xffffffff a value of
        // 429496729 takes the digit 5, since (4294967295-5)/10 = 429496729, but not 6, since
        // (4294967295-6)/10 rounds down to 429496728.
        if (value > (maximum - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    *number = value;
    return true;
}

// The last byte ends up most significant, so "\x01\x02" gives 0x0201; beyond 8 bytes the first
// ones are shifted out, and callers pass only 4 or 8.
uint64_t littleEndian(const std::string& data) {
    uint64_t value = 0;
    for (size_t i = data.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

}  // namespace

// Least significant byte first: 0xff gives ff 00 00 00.
std::string dwordData(uint32_t number) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[static_cast<size_t>(i)] = static_cast<char>((number >> (8 * i)) & 0xff);
    return data;
}

std::string qwordData(uint64_t number) {
    std::string data(8, '\0');
    for (int i = 0; i < 8; ++i)
        data[static_cast<size_t>(i)] = static_cast<char>((number >> (8 * i)) & 0xff);
    return data;
}

std::string multiStringData(const std::vector<std::string>& texts) {
    std::string data;
    for (const std::string& t : texts) {
        data += t;
        data += '\0';
    }
    return data;
}

// Every NUL ends a text and the one after a final NUL starts none, so "a\0" gives {"a"}, "a\0\0b"
// gives {"a", "", "b"} and empty data gives no text.
std::vector<std::string> multiStringTexts(const std::string& data) {
    std::vector<std::string> texts;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos)
            end = data.size();
        texts.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

// A number missing from the table is written in decimal, e.g. 42 as "42", which typeFromName reads
// back.
std::string typeName(uint32_t type) {
    for (const TypeEntry& e : typeNames)
        if (e.type == type)
            return e.name;
    return std::to_string(type);
}

// Table names match through equalsFoldedAscii, so "reg_sz" is accepted; otherwise the text must
// begin with a digit, which still admits the 0x form.
bool typeFromName(const char* name, uint32_t* type) {
    if (!name || !*name)
        return false;
    for (const TypeEntry& e : typeNames) {
        if (equalsFoldedAscii(name, e.name)) {
            *type = e.type;
            return true;
        }
    }
    uint64_t number = 0;
    if (name[0] < '0' || name[0] > '9' || !parseNumber(name, 0xffffffffu, &number))
        return false;
    *type = static_cast<uint32_t>(number);
    return true;
}

// Each special text form is used only when it gives back exactly the same bytes; otherwise the hex
// form follows the switch. Empty multi-string data gives an empty text, and multi-string data
// without a final NUL, or a dword or qword of the wrong size, falls through to hex.
std::string formatData(uint32_t type, const std::string& data) {
    char number[32];
    switch (type) {
    case TypeString:
    case TypeExpandString:
        return quote(data);
    case TypeMultiString:
        if (data.empty())
            return std::string();
        if (data.back() == '\0') {
            std::string out;
            for (const std::string& t : multiStringTexts(data)) {
                if (!out.empty())
                    out += ' ';
                out += quote(t);
            }
            return out;
        }
        break;
    case TypeDword:
        if (data.size() == 4) {
            std::snprintf(number, sizeof number, "0x%08" PRIx32, static_cast<uint32_t>(littleEndian(data)));
            return number;
        }
        break;
    case TypeQword:
        if (data.size() == 8) {
            std::snprintf(number, sizeof number, "0x%016" PRIx64, littleEndian(data));
            return number;
        }
        break;
    default:
        break;
    }
    // Byte pairs separated by commas, e.g. "hex:01,ff"; empty data gives just "hex:".
    std::string out = "hex:";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += ',';
        unsigned char u = static_cast<unsigned char>(data[i]);
        out += hexDigits[u >> 4];
        out += hexDigits[u & 15];
    }
    return out;
}

bool parseData(uint32_t type, const char* text, std::string* data) {
    if (!text)
        return false;
    std::string out;
    // The hex prefix is accepted for every type, so any data formatData wrote reads back. A comma
    // is skipped only when more follows, so "hex:01," fails on the comma, while "hex:01ff" without
    // commas and "hex:" for no bytes are accepted.
    if (std::strncmp(text, "hex:", 4) == 0) {
        const char* s = text + 4;
        while (*s) {
            int hi = hexValue(s[0]);
            int lo = hi < 0 ? -1 : hexValue(s[1]);
            if (lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            s += 2;
            if (*s == ',' && s[1])
                ++s;
        }
        *data = out;
        return true;
    }
    uint64_t number = 0;
    switch (type) {
    case TypeString:
    case TypeExpandString: {
        const char* s = text;
        if (!unquote(&s, &out) || *s)
            return false;
        break;
    }
    case TypeMultiString: {
        const char* s = text;
        std::string item;
        // Items are separated by exactly one blank: two blanks or a blank at the end fail, and an
        // empty text gives empty data.
        while (*s) {
            if (!unquote(&s, &item))
                return false;
            out += item;
            out += '\0';
            if (*s == ' ' && s[1])
                ++s;
            else if (*s)
                return false;
        }
        break;
    }
    case TypeDword:
        if (!parseNumber(text, 0xffffffffu, &number))
            return false;
        out = dwordData(static_cast<uint32_t>(number));
        break;
    case TypeQword:
        if (!parseNumber(text, UINT64_MAX, &number))
            return false;
        out = qwordData(number);
        break;
    // Without the hex prefix, no other type has a text form.
    default:
        return false;
    }
    *data = out;
    return true;
}

// The default value's empty name is written @, and an empty data text is left out with its blank,
// e.g. "@=REG_MULTI_SZ" for empty multi-string data.
std::string formatValueLine(const Value& value) {
    std::string line = value.name.empty() ? std::string("@") : quote(value.name);
    line += '=';
    line += typeName(value.type);
    std::string data = formatData(value.type, value.data);
    if (!data.empty()) {
        line += ' ';
        line += data;
    }
    return line;
}

bool parseValueLine(const char* line, Value* value, std::string* why) {
    std::string reason;
    if (!why)
        why = &reason;
    if (!line) {
        *why = "no line";
        return false;
    }
    Value v;
    const char* s = line;
    if (*s == '@') {
        ++s;
    } else if (*s != '"') {
        *why = "the value name is neither @ nor a quoted text";
        return false;
    } else if (!unquote(&s, &v.name)) {
        *why = "the value name's quoted text is not closed or holds an unknown escape";
        return false;
    } else if (v.name.empty()) {
        *why = "an empty value name (the default value is written @)";
        return false;
    }
    if (*s++ != '=') {
        *why = "no '=' after the value name";
        return false;
    }
    // The type ends at the first blank and the data text starts right after that one blank, as in
    // "Ver"=REG_DWORD 0xff.
    const char* typeEnd = std::strchr(s, ' ');
    std::string type = typeEnd ? std::string(s, static_cast<size_t>(typeEnd - s)) : std::string(s);
    if (!typeFromName(type.c_str(), &v.type)) {
        *why = type.empty() ? std::string("no type after '='") : "unknown type " + type;
        return false;
    }
    const char* dataText = typeEnd ? typeEnd + 1 : "";
    // Only the multi-string type formats empty data as empty text, so "@=REG_SZ" without data
    // fails while "@=REG_MULTI_SZ" is empty data.
    if (!*dataText) {
        // Only data whose text is empty may be left out.
        if (formatData(v.type, std::string()).size() != 0) {
            *why = "no data for " + typeName(v.type);
            return false;
        }
    } else if (!parseData(v.type, dataText, &v.data)) {
        // The bad text is shown cut to 40 characters followed by "..." so that the reason stays
        // one line.
        std::string shown = dataText;
        if (shown.size() > 40)
            shown = shown.substr(0, 40) + "...";
        *why = "data that does not fit " + typeName(v.type) + ": " + shown;
        return false;
    }
    *value = v;
    return true;
}

// Keys are added in text order, and a key line repeated adds a second entry rather than merging.
// Values go to the last key line seen. On the first bad line parsing stops, and keys keeps what
// came before it.
bool parseImport(const std::string& text, std::vector<ImportKey>* keys, int* badLine, std::string* why) {
    keys->clear();
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Moving past the newline means a text ending in '\n' gets no empty last line; number
        // counts blank and ';' lines too, so it matches the line number in the text.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        std::string reason;
        if (line[0] == '[') {
            ImportKey k;
            // "[]" and shorter lines are rejected by the size test before the path is split.
            if (line.size() < 3 || line.back() != ']')
                reason = "a key line without its closing ]";
            else if (!splitKeyPath(line.substr(1, line.size() - 2).c_str(), &k.hive, &k.path))
                reason = "no known hive (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS) in " + line;
            else
                keys->push_back(k);
        } else if (keys->empty()) {
            reason = "a value before the first [key] line";
        } else {
            Value v;
            // parseValueLine sets the reason on every failure, so a failed value always stops the
            // parse below.
            if (parseValueLine(line.c_str(), &v, &reason))
                keys->back().values.push_back(v);
        }
        if (!reason.empty()) {
            if (badLine)
                *badLine = number;
            if (why)
                *why = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    return true;
}

}  // namespace reg
}  // namespace platform

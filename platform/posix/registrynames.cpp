// How the registry store names keys and values: Windows' case folding,
// name lengths in UTF-16 units, and the file names of entries.
#include "platform/posix/registrynames.h"

#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "platform/posix/texthash.h"

namespace platform {
namespace reg {
namespace {

const size_t maxKeyNameUnits = 255;
const size_t maxValueNameUnits = 16383;
// Entry names longer than this are cut and get a hash of the folded name.
const size_t longEntry = 200;
const size_t hashedPrefix = 150;

locale_t utf8Locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// One well-formed UTF-8 character at s (n bytes left): its length, or 0.
int decodeChar(const unsigned char* s, size_t n, uint32_t* cp) {
    unsigned char b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int length;
    uint32_t c, minimum;
    if ((b & 0xE0) == 0xC0) {
        length = 2, c = b & 0x1Fu, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0Fu, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (n < static_cast<size_t>(length))
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[i] & 0x3Fu);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *cp = c;
    return length;
}

void encodeChar(uint32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool hexDigit(char c, int* value) {
    if (c >= '0' && c <= '9')
        *value = c - '0';
    else if (c >= 'A' && c <= 'F')
        *value = c - 'A' + 10;
    else
        return false;
    return true;
}

}  // namespace

// Name lengths count as Windows counts them: UTF-16 units. A byte that is
// not UTF-8 travels in UTF-16 as a surrogate pair.
size_t utf16Units(const std::string& text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        int length = decodeChar(s + i, text.size() - i, &cp);
        units += (length == 0 || cp > 0xFFFF) ? 2 : 1;
        i += length == 0 ? 1 : static_cast<size_t>(length);
    }
    return units;
}

// Windows compares names by upper-casing each UTF-16 unit; the folded form
// is that, with ASCII then lower-cased so that stored names read naturally.
std::string foldName(const std::string& name) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.data());
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        int length = decodeChar(s + i, name.size() - i, &cp);
        if (length == 0) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        uint32_t upper = cp;
        if (cp <= 0xFFFF && utf8Locale()) {
            wint_t u = towupper_l(static_cast<wint_t>(cp), utf8Locale());
            if (u <= 0xFFFF && !(u >= 0xD800 && u <= 0xDFFF))
                upper = static_cast<uint32_t>(u);
        }
        if (upper >= 'A' && upper <= 'Z')
            upper += 32;
        encodeChar(upper, &out);
        i += static_cast<size_t>(length);
    }
    return out;
}

bool equalsFolded(const std::string& a, const std::string& b) { return foldName(a) == foldName(b); }

bool validKeyName(const std::string& name) {
    if (name.empty() || utf16Units(name) > maxKeyNameUnits)
        return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\')
            return false;
    }
    return true;
}

bool validValueName(const std::string& name) { return utf16Units(name) <= maxValueNameUnits; }


// The file name of a key or value: the folded name with '%', '/', '~' and
// control bytes escaped as %XX, and a leading '.' or '@' too, so that no
// entry is taken for the store's own files or the default value ("@"). A
// long one is cut and ends in '~' and a hash; the spelling kept inside tells
// the rare names that share one apart.
std::string entryOf(const std::string& name) {
    if (name.empty())
        return "@";
    static const char hex[] = "0123456789ABCDEF";
    std::string folded = foldName(name);
    std::string out;
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(folded[i]);
        if (u == '%' || u == '/' || u == '~' || u < 0x20 || u == 0x7f || (i == 0 && (u == '.' || u == '@'))) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += folded[i];
        }
    }
    if (out.size() <= longEntry)
        return out;
    size_t cut = 0;
    for (size_t i = 0; i < out.size();) {
        size_t step = out[i] == '%' ? 3 : 1;
        if (i + step > hashedPrefix)
            break;
        i += step;
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80)
            cut = i;
    }
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(posix::textHash(folded)));
    return out.substr(0, cut) + hash;
}


// Whether a folder's name is one the store gives a key; anything else found
// in the store was put there by other hands and is no key.
bool isEntryName(const std::string& entry) {
    if (entry.empty() || entry[0] == '.' || entry == "@")
        return false;
    size_t tilde = entry.find('~');
    if (tilde != std::string::npos) {
        if (entry.size() != tilde + 17)
            return false;
        for (size_t i = tilde + 1; i < entry.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(entry[i])) || std::isupper(static_cast<unsigned char>(entry[i])))
                return false;
        return true;
    }
    std::string decoded;
    for (size_t i = 0; i < entry.size(); ++i) {
        int hi = 0, lo = 0;
        if (entry[i] != '%') {
            decoded += entry[i];
        } else if (i + 2 < entry.size() && hexDigit(entry[i + 1], &hi) && hexDigit(entry[i + 2], &lo)) {
            decoded += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            return false;
        }
    }
    return entryOf(decoded) == entry;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out += '\\';
        out += p;
    }
    return out;
}

}  // namespace reg
}  // namespace platform

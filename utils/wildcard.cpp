#include "utils/wildcard.h"

#include <cstring>

namespace OrvoUtils {
namespace {

const unsigned char separator = '\\';

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool isLeadingDot(const unsigned char* s, const unsigned char* start, int flags) {
    return *s == '.' && (flags & WildcardPeriod) &&
           (s == start || ((flags & WildcardPathName) && s[-1] == separator));
}

// Whether the pattern element at p is a literal separator. The backslash is
// both the separator and the escape character, so only an escaped backslash
// (or one that ends the pattern) is a separator when escapes are on.
bool isSeparatorElement(const unsigned char* p, int flags) {
    if (!(flags & WildcardPathName) || *p != separator)
        return false;
    if (flags & WildcardNoEscape)
        return true;
    return p[1] == separator || p[1] == '\0';
}

// Matches one text character against the set that starts after "[". Returns
// the pattern after the closing "]" when the character is in the set, null
// when it is not or the set is not closed.
const unsigned char* matchSet(const unsigned char* p, unsigned char test, int flags) {
    bool negate = *p == '!' || *p == '^';
    if (negate)
        ++p;
    bool fold = (flags & WildcardCaseFold) != 0;
    bool escapes = !(flags & WildcardNoEscape);
    if (fold)
        test = lower(test);
    bool ok = false;
    for (unsigned char c; (c = *p++) != ']';) {
        if (c == '\\' && escapes)
            c = *p++;
        if (c == '\0')
            return nullptr;
        if (fold)
            c = lower(c);
        unsigned char c2;
        if (*p == '-' && (c2 = p[1]) != '\0' && c2 != ']') {
            p += 2;
            if (c2 == '\\' && escapes)
                c2 = *p++;
            if (c2 == '\0')
                return nullptr;
            if (fold)
                c2 = lower(c2);
            if (c <= test && test <= c2)
                ok = true;
        } else if (c == test) {
            ok = true;
        }
    }
    return ok == negate ? nullptr : p;
}

int match(const unsigned char* p, const unsigned char* s, const unsigned char* start, int flags) {
    for (;;) {
        unsigned char c = *p++;
        switch (c) {
        case '\0':
            if ((flags & WildcardLeadingDir) && *s == separator)
                return 0;
            return *s == '\0' ? 0 : 1;
        case '?':
            if (*s == '\0' || (*s == separator && (flags & WildcardPathName)) || isLeadingDot(s, start, flags))
                return 1;
            ++s;
            break;
        case '*': {
            while (*p == '*')
                ++p;
            if (isLeadingDot(s, start, flags))
                return 1;
            if (*p == '\0') {
                if (!(flags & WildcardPathName) || (flags & WildcardLeadingDir))
                    return 0;
                return std::strchr(reinterpret_cast<const char*>(s), separator) ? 1 : 0;
            }
            if (isSeparatorElement(p, flags)) {
                s = reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(s), separator));
                if (!s)
                    return 1;
                break;
            }
            // The leading-dot rule stays on for the rest: a dot that begins a
            // later path component still needs a literal dot.
            // A plain character next: only positions that hold it can match.
            const bool plain = *p != '?' && *p != '[' && *p != '\\';
            for (; *s; ++s) {
                if (plain && *p != *s && !((flags & WildcardCaseFold) && lower(*p) == lower(*s))) {
                    if (*s == separator && (flags & WildcardPathName))
                        break;
                    continue;
                }
                if (match(p, s, start, flags) == 0)
                    return 0;
                if (*s == separator && (flags & WildcardPathName))
                    break;
            }
            return 1;
        }
        case '[': {
            // A leading dot needs a literal dot, so no set matches it.
            if (*s == '\0' || (*s == separator && (flags & WildcardPathName)) || isLeadingDot(s, start, flags))
                return 1;
            const unsigned char* after = matchSet(p, *s, flags);
            if (!after)
                return 1;
            p = after;
            ++s;
            break;
        }
        case '\\':
            if (!(flags & WildcardNoEscape)) {
                c = *p++;
                if (c == '\0') {  // a trailing backslash stands for itself
                    c = '\\';
                    --p;
                }
            }
            // fall through
        default:
            if (c == *s || ((flags & WildcardCaseFold) && lower(c) == lower(*s))) {
                ++s;
                break;
            }
            if ((flags & WildcardPrefixDirs) && *s == '\0' &&
                ((c == separator && s != start) || (s == start + 1 && *start == separator)))
                return 0;
            return 1;
        }
    }
}

}  // namespace

int wildcardMatch(const char* pattern, const char* text, int flags) {
    if (!pattern || !text)
        return 1;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    return match(reinterpret_cast<const unsigned char*>(pattern), s, s, flags);
}

}  // namespace OrvoUtils

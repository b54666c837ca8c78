#include "utils/wildcard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// A star is tried at every following text position; a star inside that
// try is tried again for every earlier choice, which takes exponential time
// on patterns such as "*a*a*a*b". The result of a try depends only on the
// pattern and text positions, so once a match has made more than a few
// tries, the tries of nested stars that failed are remembered, one bit per
// (star, text position). Quick matches never pay for the table.
class Matcher {
public:
    Matcher(const unsigned char* pattern, const unsigned char* text, int flags)
        : pattern(pattern), start(text), flags(flags) {}

    int match(const unsigned char* p, const unsigned char* s, int depth);

    // Positions at which the rest of the pattern after a star was tried:
    // the work that can grow beyond the lengths of pattern and text.
    int64_t tries = 0;

private:
    struct Memo {
        size_t textLength = 0;
        std::vector<size_t> starEnds;  // pattern offsets just after each run of stars
        std::vector<uint64_t> failed;  // starEnds.size() rows of textLength + 1 bits
    };
    static const int64_t memoAfterTries = 256;

    // The try of the rest of the pattern p (just after a star) at s.
    int tryAt(const unsigned char* p, const unsigned char* s, int depth);
    void makeMemo();

    const unsigned char* pattern;
    const unsigned char* start;
    int flags;
    std::unique_ptr<Memo> memo;
};

void Matcher::makeMemo() {
    memo.reset(new Memo);
    // Every run of '*' characters, also those inside sets or after an escape:
    // a real star's run ends at the same offset as the run that holds it.
    for (size_t i = 0; pattern[i]; ++i) {
        if (pattern[i] != '*' || (i > 0 && pattern[i - 1] == '*'))
            continue;
        size_t j = i;
        while (pattern[j] == '*')
            ++j;
        memo->starEnds.push_back(j);
    }
    memo->textLength = std::strlen(reinterpret_cast<const char*>(start));
    memo->failed.assign((memo->starEnds.size() * (memo->textLength + 1) + 63) / 64, 0);
}

int Matcher::tryAt(const unsigned char* p, const unsigned char* s, int depth) {
    ++tries;
    // The outermost star tries each text position once: nothing to remember.
    if (depth == 0)
        return match(p, s, 1);
    if (!memo) {
        if (tries <= memoAfterTries)
            return match(p, s, depth + 1);
        makeMemo();
    }
    size_t offset = static_cast<size_t>(p - pattern);
    auto row = std::lower_bound(memo->starEnds.begin(), memo->starEnds.end(), offset);
    if (row == memo->starEnds.end() || *row != offset)
        return match(p, s, depth + 1);
    size_t bit = static_cast<size_t>(row - memo->starEnds.begin()) * (memo->textLength + 1) +
                 static_cast<size_t>(s - start);
    uint64_t mask = uint64_t(1) << (bit % 64);
    if (memo->failed[bit / 64] & mask)
        return 1;
    int result = match(p, s, depth + 1);
    if (result != 0)
        memo->failed[bit / 64] |= mask;
    return result;
}

int Matcher::match(const unsigned char* p, const unsigned char* s, int depth) {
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
                if (tryAt(p, s, depth) == 0)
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

int wildcardMatchCounted(const char* pattern, const char* text, int flags, int64_t* tries) {
    if (tries)
        *tries = 0;
    if (!pattern || !text)
        return 1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    Matcher matcher(p, reinterpret_cast<const unsigned char*>(text), flags);
    int result = matcher.match(p, reinterpret_cast<const unsigned char*>(text), 0);
    if (tries)
        *tries = matcher.tries;
    return result;
}

int wildcardMatch(const char* pattern, const char* text, int flags) {
    return wildcardMatchCounted(pattern, text, flags, nullptr);
}

}  // namespace OrvoUtils

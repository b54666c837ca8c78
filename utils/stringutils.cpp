/*
 * Byte-oriented text routines on C strings, `CharString` and caller buffers. The split functions
 * all run through `splitInto`, which takes separator offsets from `collectPositions` and adds
 * pieces through the `appendPiece` and `entryText` overloads for either entry type. `CharMask`
 * holds a set of byte values and serves splitting, `replaceChars`, `squeezeChars` and
 * `matchCharSet`. Functions that return a new text build it in a `StringBuilder` or `std::string`
 * first. The in-place routines edit the caller's buffer and return counts.
 */
#include "utils/stringutils.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system.h"
#include "utils/stringbuilder.h"
#include "utils/wildcard.h"

namespace OrvoUtils {
namespace {

// Byte `c` is bit `c % 32` of word `c / 32`; for example ',' (44) is bit 12 of word 1.
struct CharMask {
    uint32_t bits[8] = {};

    CharMask() = default;
    // A null set gives an empty mask, and the terminating NUL is never added, so '\0' is never a
    // member.
    explicit CharMask(const char* set) {
        if (set)
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(set); *p; ++p)
                add(*p);
    }
    void add(unsigned char c) { bits[c / 32] |= 1u << (c % 32); }
    bool has(unsigned char c) const { return (bits[c / 32] >> (c % 32)) & 1u; }
    bool empty() const {
        for (uint32_t w : bits)
            if (w)
                return false;
        return true;
    }
};

// A fixed ASCII set, so the answer does not depend on locale or on whether `char` is signed.
bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only A-Z are shifted; bytes of 128 and above stay unchanged, so UTF-8 sequences compare exactly.
unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// A string of exactly n bytes; "" (not null) when n is 0.
CharString makeText(const char* start, size_t n) {
    if (n == 0)
        return CharString("");
    return CharString(start, static_cast<int>(n));
}

// Separator positions and the end of the text, for one character or a set.
// With a NUL separator the text is a list of terminated items that ends at
// the first empty one.
int collectPositions(const char* text, const CharMask* set, char separator, PArray<int32_t>& positions) {
    int end = 0;
    // Expects the text to end with two NUL bytes. For "ab\0c\0\0", index 2 is recorded because 'c'
    // follows it, index 4 is followed by NUL, so `end` is 4 and the pieces are "ab" and "c".
    if (!set && separator == '\0') {
        for (;; ++end) {
            if (text[end] != '\0')
                continue;
            if (text[end + 1] == '\0')
                break;
            positions.Add(end);
        }
        return end;
    }
    for (; text[end] != '\0'; ++end) {
        bool hit = set ? set->has(static_cast<unsigned char>(text[end])) : text[end] == separator;
        if (hit)
            positions.Add(end);
    }
    return end;
}

// Lets `splitInto` reach the text of either entry type when it turns empty entries into "".
CharString& entryText(CharString& entry) { return entry; }
CharString& entryText(PNameValue& entry) { return entry.name; }

void appendPiece(PArray<CharString>& list, const char* start, int n) {
    list.Add(n > 0 ? CharString(start, n) : CharString());
}
// `value` holds the piece length in bytes; an empty piece leaves `name` default-constructed.
void appendPiece(PArray<PNameValue>& list, const char* start, int n) {
    PNameValue entry;
    if (n > 0)
        entry.name = CharString(start, n);
    entry.value = n;
    list.Add(entry);
}

// Returns the pieces added by this call, not the list size. For "a,,b" split at ',', positions are
// {1,2} and end is 4: the pieces are "a", an empty one and "b", so the result is 2, or 3 with
// `SplitKeepEmpty`. A leading or trailing separator also yields an empty piece.
template <class Entry>
int splitInto(const char* text, const CharMask* set, char separator, PArray<Entry>& list, int flags) {
    if (!text || text[0] == '\0')
        return 0;
    // The list is freed only after the empty-text check, so an empty text leaves the list
    // untouched even without `SplitAppend`.
    if (!(flags & SplitAppend))
        list.Free();
    PArray<int32_t> positions(32);
    int end = collectPositions(text, set, separator, positions);
    int added = 0;
    int from = 0;
    // `i` runs one past the last position so that the text after the final separator becomes the
    // last piece.
    for (int i = 0; i <= positions.count; ++i) {
        int to = i < positions.count ? positions[i] : end;
        int n = to - from;
        if (n > 0 || (flags & SplitKeepEmpty)) {
            appendPiece(list, text + from, n);
            ++added;
        }
        from = to + 1;
    }
    // Runs over the whole list, including entries kept from earlier calls under `SplitAppend`.
    if ((flags & (SplitKeepEmpty | SplitEmptyAsText)) == (SplitKeepEmpty | SplitEmptyAsText))
        for (int i = 0; i < list.count; ++i)
            if (entryText(list[i]).isEmpty())
                entryText(list[i]) = CharString("");
    return added;
}

}  // namespace

bool equalsIgnoreCase(const char* a, const char* b) {
    if (!a || !b)
        return a == b;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    // Equal lowered bytes with `*p` at NUL means both texts ended together; the first differing
    // byte ends the loop with false.
    for (; lowerAscii(*p) == lowerAscii(*q); ++p, ++q)
        if (*p == '\0')
            return true;
    return false;
}

int splitString(const char* text, char separator, PArray<CharString>& list, int flags) {
    return splitInto(text, nullptr, separator, list, flags);
}

int splitBySeparators(const char* text, const char* separators, PArray<CharString>& list, int flags) {
    // Null or empty separators return 0 without clearing the list.
    if (!separators || !*separators)
        return 0;
    CharMask set(separators);
    return splitInto(text, &set, '\0', list, flags);
}

int splitStringWithLengths(const char* text, char separator, PArray<PNameValue>& list, int flags) {
    return splitInto(text, nullptr, separator, list, flags);
}

int splitBySeparatorsWithLengths(const char* text, const char* separators, PArray<PNameValue>& list, int flags) {
    if (!separators || !*separators)
        return 0;
    CharMask set(separators);
    return splitInto(text, &set, '\0', list, flags);
}

StringPair splitAtChar(const char* text, char c) {
    StringPair pair;
    if (!text || !*text || c == '\0')
        return pair;
    const char* hit = std::strchr(text, c);
    if (!hit) {
        pair.first = CharString(text);
        return pair;
    }
    // For "key=val=x" and '=', this gives ("key", "val=x"); for "=x", the first part is "", not
    // null.
    pair.first = makeText(text, static_cast<size_t>(hit - text));
    pair.second = CharString(hit + 1);
    return pair;
}

// For "a=1;b=2" with separators ";" and '=', this adds (a,1) and (b,2) and returns 2. Pieces are
// split with flags 0, so empty ones are dropped. Without separators, the whole text forms one
// pair.
int splitKeyValuePairs(const char* text, PArray<StringPair>& list, const char* separators, char assignment,
                       int flags) {
    if (!text || !*text)
        return 0;
    if (!(flags & SplitAppend))
        list.Free();
    PArray<CharString> pieces;
    if (separators && *separators)
        splitBySeparators(text, separators, pieces, 0);
    else
        pieces.Add(CharString(text));
    for (int i = 0; i < pieces.count; ++i)
        list.Add(splitAtChar(pieces[i].c_str(), assignment));
    return pieces.count;
}

CharString joinSelected(uint64_t mask, const char* const* items, int count, const char* separator) {
    // At most 64 items, because bit `i` of `mask` selects item `i`; a null item is appended as "".
    if (mask == 0 || !items || !separator || count < 1 || count > 64)
        return CharString("");
    int selected = 0;
    for (int i = 0; i < count; ++i)
        selected += static_cast<int>((mask >> i) & 1u);
    // Sizes the first block at 64 bytes for each selected item.
    StringBuilder builder(64 * static_cast<int64_t>(selected > 0 ? selected : 1), 1.618f);
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (!((mask >> i) & 1u))
            continue;
        if (!first)
            builder.append(separator);
        builder.append(items[i] ? items[i] : "");
        first = false;
    }
    CharString joined = builder.toString();
    // A null result from `toString` is mapped to "", so callers always get a text.
    return joined.isNull() ? CharString("") : joined;
}

CharString replaceAll(const char* text, const PArray<StringPair>& pairs) {
    if (!text)
        return CharString();
    struct Match {
        size_t position;
        int pair;
    };
    std::vector<Match> matches;
    for (int i = 0; i < pairs.count; ++i) {
        const char* search = pairs[i].first.c_str();
        if (!search || !*search)
            continue;
        size_t n = std::strlen(search);
        // Within one pair, each search resumes after the previous hit, so matches of the same pair
        // never overlap.
        for (const char* hit = std::strstr(text, search); hit; hit = std::strstr(hit + n, search))
            matches.push_back({static_cast<size_t>(hit - text), i});
    }
    if (matches.empty())
        return CharString(text);
    // The stable sort keeps matches at equal positions in pair order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.position < b.position; });

    // The estimate adds each match's change in length; text "aXbX" with "X" becoming "yy" gives 4
    // + 2 × 1 = 6, and the builder starts with 7 bytes, one more for the terminator.
    int64_t estimate = static_cast<int64_t>(std::strlen(text));
    for (const Match& m : matches)
        estimate += pairs[m.pair].second.length() - pairs[m.pair].first.length();
    StringBuilder builder(std::max<int64_t>(estimate, 0) + 1);
    // The text before the first match is copied once; each later step appends a replacement and
    // then the gap up to the next match, or the rest of the text after the last match.
    builder.append(text, static_cast<int64_t>(matches[0].position));
    for (size_t k = 0; k < matches.size(); ++k) {
        const Match& m = matches[k];
        const char* replacement = pairs[m.pair].second.c_str();
        builder.append(replacement ? replacement : "");
        size_t end = m.position + static_cast<size_t>(pairs[m.pair].first.length());
        if (k + 1 < matches.size()) {
            size_t next = matches[k + 1].position;
            // An overlapping next match: copying resumes at its start.
            if (next > end)
                builder.append(text + end, static_cast<int64_t>(next - end));
        } else {
            builder.append(text + end);
        }
    }
    CharString result = builder.toString();
    return result.isNull() ? CharString("") : result;
}

int replaceInBuffer(char* buffer, int size, const char* search, const char* replacement) {
    if (!buffer || size < 1 || !search || !*search)
        return 0;
    if (!replacement)
        replacement = "";
    // A buffer with no NUL inside `size` bytes is cut and terminated at `size - 1`.
    const size_t capacity = static_cast<size_t>(size) - 1;  // longest text that fits
    size_t length = strnlen(buffer, static_cast<size_t>(size));
    if (length > capacity) {
        buffer[capacity] = '\0';
        length = capacity;
    }
    const size_t searchLength = std::strlen(search);
    const size_t replacementLength = std::strlen(replacement);
    int count = 0;
    size_t position = 0;
    while (char* hit = std::strstr(buffer + position, search)) {
        size_t at = static_cast<size_t>(hit - buffer);
        ++count;
        // An equal-length replacement overwrites in place and leaves the length unchanged.
        if (replacementLength == searchLength) {
            std::memcpy(hit, replacement, replacementLength);
            position = at + replacementLength;
            continue;
        }
        // When the replacement itself does not fit, only its first `capacity - at` bytes are
        // written and the loop stops.
        if (at + replacementLength > capacity) {
            std::memcpy(hit, replacement, capacity - at);
            buffer[capacity] = '\0';
            break;
        }
        // Tail bytes that would pass `capacity` are dropped. With size 8, "abcab" and "b" becoming
        // "XY", the result is "aXYcab" and then "aXYcaXY", and 2 is returned.
        size_t tail = length - (at + searchLength);
        size_t keep = std::min(tail, capacity - (at + replacementLength));
        std::memmove(hit + replacementLength, hit + searchLength, keep);
        std::memcpy(hit, replacement, replacementLength);
        length = at + replacementLength + keep;
        buffer[length] = '\0';
        // Searching resumes after the inserted replacement, so a replacement containing the search
        // text is not matched again.
        position = at + replacementLength;
    }
    return count;
}

// Matches are non-overlapping, left to right, so "aa" in "aaa" is replaced once; without a match
// the text is returned as it is.
CharString& replaceAllOccurrences(CharString& text, const char* search, const char* replacement) {
    const char* source = text.c_str();
    if (!source || !search || !*search)
        return text;
    if (!replacement)
        replacement = "";
    const size_t n = std::strlen(search);
    const char* hit = std::strstr(source, search);
    if (!hit)
        return text;
    std::string out;
    const char* from = source;
    for (; hit; hit = std::strstr(from, search)) {
        out.append(from, static_cast<size_t>(hit - from));
        out.append(replacement);
        from = hit + n;
    }
    out.append(from);
    text = CharString(out.c_str());
    return text;
}

CharString& expandEnvVariables(CharString& text) {
    // A value that refers to itself would expand for ever; these bounds stop
    // it while leaving room for any realistic text.
    const int maximumRounds = 1024;
    const size_t maximumLength = 256 * 1024;
    for (int round = 0; round < maximumRounds; ++round) {
        const char* t = text.c_str();
        if (!t || std::strlen(t) > maximumLength)
            break;
        // Each round takes the first '}' and the last "${" before it, which is the innermost
        // reference, so "${A_${B}}" expands `B` first and then "A_" plus its value. A text whose
        // first '}' has no "${" before it is left as it is, including any references after it.
        const char* close = std::strchr(t, '}');
        if (!close)
            break;
        const char* open = nullptr;
        for (const char* p = t; p + 1 < close; ++p)
            if (p[0] == '$' && p[1] == '{')
                open = p;
        if (!open)
            break;
        std::string name(open + 2, close);
        std::string reference(open, close + 1);
        std::string value;
        if (!platform::getEnv(name.c_str(), &value))
            value.clear();
        // Replaces every occurrence of that reference in one round, and an unset variable expands
        // to "".
        replaceAllOccurrences(text, reference.c_str(), value.c_str());
    }
    return text;
}

namespace {

// [start, end) between the first open and the last close character; false
// when the start lies after the end.
bool findBetween(const char* text, char open, char close, const char** start, size_t* length) {
    // A missing open character means the start of the text, and a missing close character means
    // its end. For "f(a(b)c)" with '(' and ')' the span is "a(b)c"; for "b)a(" the last ')' lies
    // before the first '(', so this returns false.
    const char* end = text + std::strlen(text);
    const char* from = text;
    if (open != '\0') {
        const char* o = std::strchr(text, open);
        if (o)
            from = o + 1;
    }
    const char* to = end;
    if (close != '\0') {
        const char* c = std::strrchr(text, close);
        if (c)
            to = c;
    }
    if (from > to)
        return false;
    *start = from;
    *length = static_cast<size_t>(to - from);
    return true;
}

}  // namespace

CharString extractBetween(const char* text, char open, char close) {
    const char* start;
    size_t length;
    if (!text || !findBetween(text, open, close, &start, &length))
        return CharString("");
    return makeText(start, length);
}

bool extractBetweenToBuffer(const char* text, char open, char close, char* buffer, int size) {
    const char* start;
    size_t length;
    if (!text || !buffer || size < 1 || !findBetween(text, open, close, &start, &length))
        return false;
    // The copy is cut to `size - 1` bytes and always terminated.
    length = std::min(length, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, start, length);
    buffer[length] = '\0';
    return true;
}

CharString textBetween(const char* text, const char* startMarker, const char* endMarker) {
    if (!text)
        return CharString();
    const char* from = text;
    if (startMarker) {
        const char* hit = std::strstr(text, startMarker);
        if (!hit)
            return CharString();
        from = hit + std::strlen(startMarker);
    }
    if (!endMarker)
        return CharString(from);
    // The end marker is searched only after the start marker.
    const char* to = std::strstr(from, endMarker);
    if (!to)
        return CharString();
    return makeText(from, static_cast<size_t>(to - from));
}

// Puts `escape` before each `c`; with ';' and '\\', "a;b" becomes "a\;b". The escape character
// itself is not doubled.
CharString escapeChar(const char* text, char c, char escape) {
    if (!text)
        return CharString("");
    if (c == '\0')
        return CharString(text);
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == c)
            out += escape;
        out += *p;
    }
    return CharString(out.c_str());
}

int unescapeChars(char* buffer, char escape, const char* escapable) {
    if (!buffer || !escapable)
        return -1;
    int count = 0;
    char* w = buffer;
    // The writer never passes the reader, so the text can be rewritten in place. An escape
    // followed by a character not in `escapable` keeps both characters. With '\\' and ";", "a\;b"
    // becomes "a;b" and 1 is returned.
    for (const char* r = buffer; *r;) {
        if (*r == escape && r[1] != '\0' && std::strchr(escapable, r[1])) {
            *w++ = r[1];
            r += 2;
            ++count;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return count;
}

int removeChar(char* buffer, char c, int n) {
    if (!buffer)
        return -1;
    if (c == '\0')
        return 0;
    int removed = 0;
    char* w = buffer;
    for (const char* r = buffer; *r; ++r) {
        // With `n` of 0 nothing is removed; the result is the number of characters removed.
        if (*r == c && (n < 0 || removed < n)) {
            ++removed;
            continue;
        }
        *w++ = *r;
    }
    *w = '\0';
    return removed;
}

int replaceChars(char* buffer, const char* set, char replacement) {
    // An empty buffer gives 0 before the set is checked; a '\0' replacement is refused with -1
    // because it would end the text early.
    if (!buffer || !*buffer)
        return 0;
    if (!set || !*set || replacement == '\0')
        return -1;
    CharMask mask(set);
    int count = 0;
    for (char* p = buffer; *p; ++p)
        if (mask.has(static_cast<unsigned char>(*p))) {
            *p = replacement;
            ++count;
        }
    return count;
}

int trimWhitespace(char* buffer) {
    if (!buffer)
        return 0;
    size_t n = std::strlen(buffer);
    size_t lead = 0;
    while (lead < n && isWhitespace(buffer[lead]))
        ++lead;
    size_t end = n;
    // An all-whitespace text becomes "" because `end` stops at `lead`. "  ab \n" gives lead 2 and
    // end 4, leaves "ab" and returns 4.
    while (end > lead && isWhitespace(buffer[end - 1]))
        --end;
    std::memmove(buffer, buffer + lead, end - lead);
    buffer[end - lead] = '\0';
    return static_cast<int>(n - (end - lead));
}

int squeezeChars(char* buffer, char c, const char* set, int direction) {
    if (!buffer || !*buffer)
        return -1;
    CharMask mask(set);
    if (!set && c != '\0')
        mask.add(static_cast<unsigned char>(c));
    std::string text(buffer);
    // Walking from the end is walking forwards over the reversed text.
    if (direction == 1)
        std::reverse(text.begin(), text.end());
    std::string kept;
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        char here = text[i];
        kept += here;
        size_t j = i + 1;
        // With `c` set, the run of mask characters after each `c` is dropped: with a null set,
        // "a//b///c" becomes "a/b/c" and 3 is returned. With `c` of '\0', a repeated character
        // collapses into one, taking any mask characters that follow with it.
        if (c != '\0') {
            if (here == c)
                while (j < n && mask.has(static_cast<unsigned char>(text[j])))
                    ++j;
        } else if (j < n && text[j] == here) {
            while (j < n && (text[j] == here || mask.has(static_cast<unsigned char>(text[j]))))
                ++j;
        }
        i = j;
    }
    if (direction == 1)
        std::reverse(kept.begin(), kept.end());
    std::memcpy(buffer, kept.c_str(), kept.size() + 1);
    return static_cast<int>(n - kept.size());
}

namespace {

bool compareSets(const CharMask& a, const CharMask& b, int mode) {
    // If either set is empty, the result is true for `CharSetNone` and `CharSetAInB` and false for
    // the other modes, whichever side is empty.
    if (a.empty() || b.empty())
        return mode == CharSetNone || mode == CharSetAInB;
    bool shared = false, bInA = true, aInB = true;
    for (int i = 0; i < 8; ++i) {
        shared = shared || (a.bits[i] & b.bits[i]) != 0;
        // `b & ~a` keeps the bits of `b` missing from `a`; any such bit breaks b-in-a.
        bInA = bInA && (b.bits[i] & ~a.bits[i]) == 0;
        aInB = aInB && (a.bits[i] & ~b.bits[i]) == 0;
    }
    switch (mode) {
    case CharSetAny:
        return shared;
    case CharSetBInA:
        return bInA;
    case CharSetNone:
        return !shared;
    case CharSetAInB:
        return aInB;
    default:
        return false;
    }
}

}  // namespace

bool matchCharSet(const char* a, const char* b, int mode) { return compareSets(CharMask(a), CharMask(b), mode); }

bool matchCharSet(const char* a, const uint32_t b[8], int mode) {
    CharMask maskB;
    // A null `b` is taken as the empty set.
    if (b)
        std::memcpy(maskB.bits, b, sizeof maskB.bits);
    return compareSets(CharMask(a), maskB, mode);
}

uint64_t matchTokenLists(const char* a, const char* b, char separator) {
    if (!a || !*a || !b || !*b || separator == '\0')
        return 0;
    PArray<CharString> tokensA, tokensB;
    // Empty tokens are dropped, so indices count only non-empty tokens. "Red,Green" against
    // "blue,GREEN,red" sets bits 1 and 2, giving 6; token 64 and later wrap onto lower bits.
    splitString(a, separator, tokensA, 0);
    splitString(b, separator, tokensB, 0);
    uint64_t bits = 0;
    for (int i = 0; i < tokensB.count; ++i)
        for (int k = 0; k < tokensA.count; ++k)
            if (equalsIgnoreCase(tokensB[i].c_str(), tokensA[k].c_str())) {
                bits |= uint64_t{1} << (i % 64);
                break;
            }
    return bits;
}

bool matchesWildcard(const char* pattern, const char* text, bool caseSensitive) {
    if (!pattern || !text)
        return false;
    // Passes `WildcardCaseFold` only for a case-insensitive match and treats a 0 result from
    // `wildcardMatch` as a match.
    return wildcardMatch(pattern, text, caseSensitive ? 0 : WildcardCaseFold) == 0;
}

}  // namespace OrvoUtils

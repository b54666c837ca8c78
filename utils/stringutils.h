// Text routines on UTF-8 bytes: splitting, joining, replacing, extracting,
// escaping, in-place editing, character-set and token comparisons, and
// environment references. Character sets are sets of byte values.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"

namespace OrvoUtils {

// Flags of the split routines.
enum SplitFlags : int {
    SplitAppend = 1,      // add to the list instead of clearing it first
    SplitKeepEmpty = 2,   // keep empty pieces, as null strings
    SplitEmptyAsText = 4, // with SplitKeepEmpty: null or empty entries become ""
};

// A separator of '\0' splits a list of terminated texts ended by an empty one.
int splitString(const char* text, char separator, PArray<CharString>& list, int flags);
int splitBySeparators(const char* text, const char* separators, PArray<CharString>& list, int flags);
// The same, each piece with its length in bytes.
int splitStringWithLengths(const char* text, char separator, PArray<PNameValue>& list, int flags);
int splitBySeparatorsWithLengths(const char* text, const char* separators, PArray<PNameValue>& list, int flags);
// Pieces at the separators (empty ones dropped), each split at its first
// assignment character; returns the number of pairs added.
int splitKeyValuePairs(const char* text, PArray<StringPair>& list, const char* separators, char assignment,
                       int flags);
// (before, after) the first c; (text, null) without c; (null, null) for a
// null or empty text or c == '\0'.
StringPair splitAtChar(const char* text, char c);

// Items whose bit is set in mask, joined with separator; count is 1..64.
CharString joinSelected(uint64_t mask, const char* const* items, int count, const char* separator);
// Every match of every search text replaced in one pass; search texts that
// are empty are passed over.
CharString replaceAll(const char* text, const PArray<StringPair>& pairs);
// In place, within size bytes; returns the number of replacements.
int replaceInBuffer(char* buffer, int size, const char* search, const char* replacement);
CharString& replaceAllOccurrences(CharString& text, const char* search, const char* replacement);
// Replaces every "${NAME}" by the environment variable NAME ("" when unset).
CharString& expandEnvVariables(CharString& text);

CharString extractBetween(const char* text, char open, char close);
bool extractBetweenToBuffer(const char* text, char open, char close, char* buffer, int size);
// After the first start marker (or the start) up to the next end marker (or
// the end); null when the text is null or a marker is not found.
CharString textBetween(const char* text, const char* startMarker, const char* endMarker);

CharString escapeChar(const char* text, char c, char escape);
int unescapeChars(char* buffer, char escape, const char* escapable);
// Removes the first n occurrences (all for n < 0).
int removeChar(char* buffer, char c, int n);
int replaceChars(char* buffer, const char* set, char replacement);
int trimWhitespace(char* buffer);
// direction 0 walks from the start, 1 from the end; set null means {c}.
int squeezeChars(char* buffer, char c, const char* set, int direction);

// Modes of matchCharSet.
enum CharSetMode : int {
    CharSetAny = 0,        // a and b share a character
    CharSetBInA = 1,       // every character of b occurs in a
    CharSetNone = 2,       // they share none
    CharSetAInB = 3,       // every character of a occurs in b
};
bool matchCharSet(const char* a, const char* b, int mode);
// b as a 256-bit mask: character c is bit c % 32 of word c / 32.
bool matchCharSet(const char* a, const uint32_t b[8], int mode);
// Bit i (mod 64) is set when token i of b equals a token of a, ignoring
// ASCII case; empty tokens take no part.
uint64_t matchTokenLists(const char* a, const char* b, char separator);
bool matchesWildcard(const char* pattern, const char* text, bool caseSensitive);

// ASCII case-insensitive equality (A-Z equal a-z, other bytes exactly); two
// null texts are equal, a null and a non-null one are not.
bool equalsIgnoreCase(const char* a, const char* b);

}  // namespace OrvoUtils

// Path texts: cleaning, splitting and joining Windows-style paths. The
// separator written is always '\'; where noted '/' is recognised too.
#pragma once

#include "foundation/charstring.h"

namespace OrvoUtils {

// A fixed path buffer holds at most 1023 characters and a terminator.
const int pathBufferSize = 1024;
// Copies at most 1023 characters and terminates; the bytes written with the
// terminator.
int copyToPathBuffer(char* destination, const char* text);
// The text's length, pathBufferSize when no terminator is found.
int pathBufferLength(const char* buffer);

// In place: trims white space, turns '/' into '\', collapses runs of '\'
// after the first character and drops white space before a separator; the
// number of characters changed or removed.
int normalizePath(char* text);
// In place: every '/' and '\' becomes separator ('\' for 0), then runs of it
// after the first character collapse; the number of changes.
int unifySeparators(char* text, char separator);
// In place: a separator directly followed by another is dropped.
void removeDoubleSeparators(char* text);
// Removes trailing '\' and '/' but never the first character; the new
// length (size for a buffer without a terminator, which stays alone).
int stripTrailingSeparators(char* buffer, int size);
// Appends name with one '\' between (one leading separator of name is
// skipped), cut to the buffer; the new length.
int appendPath(char* buffer, const char* name, int size);
// Appends '\' to a text that does not end with a separator, when it fits.
void ensureTrailingSeparator(char* buffer, int size);
// In place on a text whose separators are single '\' (a leading "\\"
// allowed): removes "." segments and resolves ".." against the segment
// before it, never climbing above the first segment.
void resolveDotSegments(char* path);

// A copy with a leading pair of separators as "\\", every other run of
// separators as one '\' and the dot segments resolved; "" for a missing or
// empty path.
CharString normalizePathString(const char* path);
// The text after the last '\' of the normalised path.
CharString getFileNamePart(const char* path);
// The normalised path before its last '\'; "" when that is its first
// character; a null string without a separator.
CharString getDirectoryPart(const char* path);
// The text after the file name's last '.'; a null string without a dot.
CharString getExtension(const char* path);
// 1-based position of the last '\', 0 when none.
int lastSeparatorIndex(const CharString& text);
// base and path joined with '\' and resolved; an absolute path alone.
CharString joinPaths(const char* base, const char* path);
// Equal normalised forms (case matters); missing equals only missing, empty
// only empty.
bool pathsEqual(const char* a, const char* b);
// The extension removed (empty or null extension) or replaced.
CharString replaceExtension(const char* path, const char* extension);
// Copies text with every byte outside 0-9, A-Z and a-z made '_', cut to
// size - 1 characters; the length written.
int makeIdentifier(const char* text, char* destination, int size);

}  // namespace OrvoUtils

// Numbered file sequences: lists of frame ranges, and frame numbers put into
// file-name patterns ("#" markers, printf-style "%04d", and "<frame04>").
#pragma once

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "utils/error.h"

namespace OrvoUtils {

struct FrameSet {
    // A list or range that would make the set larger than this is refused.
    static constexpr int maximumCount = 1000000;

    PArray<int> frames;  // in insertion order, without duplicates
    int maxFrame = 0;    // the largest frame added
};

// Pieces separated by ";" (a trailing ";" ends the list), each parsed with
// parseFrameRange. Stops at the first piece in error and returns its chain.
ErrorRef& parseFrameList(ErrorRef& out, const char* text, FrameSet& set);
// "N", "A-B" or "A-B,S" (each number with an optional sign). A falling range
// needs a negative step.
ErrorRef& parseFrameRange(ErrorRef& out, const char* piece, FrameSet& set);

// Copies path with replacement in place of every marker that begins in the
// file-name part; cut to size - 1 characters. 1 when a marker was replaced or
// the destination became full, else 0.
int replaceMarker(char* destination, int size, const char* path, const char* marker, const char* replacement);
// The same; with addDot a "." goes before each replacement whose marker does
// not follow a ".".
int replaceMarkerDotted(char* destination, int size, const char* path, const char* marker,
                        const char* replacement, bool addDot);
// text before the extension of path ("a.exr" -> "a" [.] text ".exr"), or
// after path when it has no extension.
void insertBeforeExtension(const char* path, const char* text, char* destination, int size, bool addDot);
// The frame, zero-filled to width, at each "#" of the pattern's file name,
// or before its extension without a "#"; width < 1 removes the "#"s.
void makeFrameFileName(const char* pattern, int width, int frame, char* destination, int size, bool addDot);
// Every "%[0][width]d" (also D, i, I, u, U) and "<frame[0][width]>" replaced
// by the frame number.
CharString expandFramePattern(const char* pattern, int frame);
// Every "%<digits>d" (also D, i, I, u, U) turned into "<frame<digits>>".
CharString toFramePattern(const char* pattern);
// The value right-aligned in width characters (at most 15; digits that do
// not fit are dropped from the left), filled with "0" after the sign or with
// blanks before it; buffer holds width + 1 bytes (12 for width < 1). Returns
// the index of the last fill character, -1 when none.
int formatFrameNumber(int value, char* buffer, int width, bool zeroPad);
int formatFrameNumber(unsigned value, char* buffer, int width, bool zeroPad);
// Whether text begins with the (at most) first five characters of word.
bool matchesFrameWord(const char* text, const char* word);

}  // namespace OrvoUtils

// The cache loader's own utility functions: those the installer's utility
// library lacks, and those that behave differently in the cache loader.
//
// The latter keep their names in the nested namespace OrvoUtils::cacheloader,
// since the library also links the installer's forms of the same names.
// Failures travel as error chains through out (which may be null); a null
// or empty name is the error -1 "Empty string argument" unless said otherwise.
#pragma once

#include <cstdint>

#include "cacheloader/foundation/geometry.h"
#include "foundation/charstring.h"
#include "utils/error.h"

namespace OrvoUtils {

// Moves a file; an existing target is not replaced (the system's error).
// Failure: the system error number, the source path as the message.
ErrorRef* moveFileOS(ErrorRef* out, const char* from, const char* to);
// Copies a file, replacing an existing target; failures as moveFileOS.
ErrorRef* copyFileOS(ErrorRef* out, const char* from, const char* to);
// Failure: errno and its text.
ErrorRef* uniRemoveFile(ErrorRef* out, const char* path);
ErrorRef* uniRemoveDir(ErrorRef* out, const char* path);
// Creates one folder, whose parent must exist; an existing folder (not a
// file) counts as success. Failure: errno and its system text.
ErrorRef* uniMakeDir2(ErrorRef* out, const char* path);

// Copies source to out (at most outSize - 1 characters, terminated) with
// every token replaced; with addDot a "." goes in front of a replacement
// that does not follow one (or start the text). 1 when something was
// replaced or the output was cut, else 0.
int replaceTokenDotted(char* out, int outSize, const char* source, const char* token, const char* replacement,
                       bool addDot);

// Squared distance from p to the nearest point of the box; 0 inside (a
// coordinate is inside when min <= p < max).
float boxDistanceSquared(const Box& box, const Vector& p);
// Sum over the axes of the squared distance to the face farther from p.
float boxFarthestCornerSquared(const Box& box, const Vector& p);

namespace cacheloader {

// The temporary folder without trailing separators; its length. "C:" when
// the system names none (nothing for a size below 1).
int getTempPath(char* buffer, int size);
// "(n) " (signed) and the system's message; a null string for 0.
CharString systemErrorText(int number);
// Creates the last folder of the path only (uniMakeDir2).
bool tryCreatePath(const char* path);
// Mode 0: the texts share a character; 1: every character of text occurs in
// setText; 2: none does. Other modes are false; a null or empty text is true
// for mode 2 only.
bool matchCharSet(const char* setText, const char* text, int mode);
// Copies in 1024-byte pieces through buffered files: "Open error %s",
// "Read error %s", "Write error %s" (the target path). A source and target
// that are one file are refused before anything is opened for writing.
ErrorRef* copyFile(ErrorRef* out, const char* from, const char* to);
// Creates the missing folders of a path up to its last separator (a last
// component without one is not created). Paths of 260 characters or more
// are refused ("Path length exceeds MAX_PATH").
ErrorRef* createPath(ErrorRef* out, const char* path);

}  // namespace cacheloader

}  // namespace OrvoUtils

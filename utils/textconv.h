// Conversions between UTF-8 and UTF-16 that carry any byte sequence, and
// tests of UTF-8 structure.
//
// A byte that is not part of well-formed UTF-8 travels in UTF-16 as the code
// point U+100000 + byte (the pair 0xDBC0, 0xDC00 + byte); the way back turns
// every code point U+100000..U+1000FF into that single byte. That range is
// therefore never accepted from UTF-8 itself.
#pragma once

#include <cstdio>

namespace OrvoUtils {

// Converts until the NUL. With a null buffer returns the units the whole text
// needs; otherwise the units written, without the terminator. Room rules: a
// one-unit character is stored while fewer than `capacity` units are written
// (so the buffer may end up full and unterminated); a surrogate pair or escape
// needs written + 2 < capacity, else the text is cut and terminated there.
int utf8ToWide(const char* text, char16_t* buffer, int capacity);

// The mirror image: a character of k bytes needs written + k <= capacity,
// else the text is cut and terminated there; one-byte characters fill the
// buffer without a terminator.
int wideToUtf8(const char16_t* text, char* buffer, int capacity);

// Fixed buffers of `size` elements: the result is always terminated (when
// size >= 1). True when the whole text was converted, false when it was cut.
bool utf8ToWideZ(const char* text, char16_t* buffer, int size);
bool wideToUtf8Z(const char16_t* text, char* buffer, int size);

// Structure only: lead byte and continuation bytes. Overlong forms and values
// above U+10FFFF pass.
int utf8CharLength(const char* text);  // 1..4, or 0 for null, empty or invalid
int utf8CharCount(const char* text);   // 0 for null, empty or any invalid character
bool isValidUtf8(const char* text);    // true for null and empty

// Opens a file named by a UTF-8 path text (mapped to this system's paths);
// null when the open fails. The name must not be null.
std::FILE* uniFOpen(const char* name, const char* mode);

// -1 for a null or empty name; else 0 or the setter's error number. A null
// or empty value removes the variable.
int uniSetEnv(const char* name, const char* value);

}  // namespace OrvoUtils

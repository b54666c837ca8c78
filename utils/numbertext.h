// Integers to texts and back: radix conversions, the lenient reader and the
// strict parsers used to validate options, variables and description values.
#pragma once

#include <cstdint>

namespace OrvoUtils {

// Radix 2..16, digits 0-9A-F; a minus sign only in radix 10. The buffer
// always ends terminated when size >= 1; too small a buffer loses the
// highest digits.
char* intToText(int32_t value, char* buffer, int radix, int size);
char* uintToText(uint32_t value, char* buffer, int radix, int size);
char* int64ToText(int64_t value, char* buffer, int radix, int size);
char* uint64ToText(uint64_t value, char* buffer, int radix, int size);

// Lenient decimal: blanks, signs, then digits only; 0 for anything else.
int32_t textToInt(const char* text);
int64_t textToInt64(const char* text);

// Strict: the whole text, in range; the out value is written on success only.
bool parseInt(int32_t* out, const char* text);
bool parseUnsigned(int32_t* out, const char* text, int base);
bool parseFloat(float* out, const char* text);
bool parseFloatPrefix(float* out, const char* text, int n);

}  // namespace OrvoUtils

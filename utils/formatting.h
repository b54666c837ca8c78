// Bounded formatting into caller buffers, and small number and time texts.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace OrvoUtils {

// The length of the formatted text, or -1 when it did not fit (the buffer
// then holds its first size - 1 characters) or formatting failed. The buffer
// is always terminated; a size below 1 returns 0 and writes nothing.
int snprintfChecked(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintfChecked(char* buffer, int size, const char* format, va_list args);

// "%2ih %2im %4.1fs" of the hours, minutes and seconds.
int formatElapsedTime(int64_t milliseconds, char* buffer, int size);
// "%x.%02x.%02x" of bits 16-23, 8-15 and 0-7; as snprintfChecked.
int formatVersion(uint32_t version, char* buffer, int size);

// Decimal digits with a leading "-" for negative values; the buffer must
// hold 21 bytes. Return the buffer.
char* int64ToDecimal(int64_t value, char* buffer);
char* uint64ToDecimal(uint64_t value, char* buffer);
// With "," between groups of three digits; the buffer must hold 27 bytes.
char* int64ToGroupedDecimal(int64_t value, char* buffer);
// Copies text with its first "." or "," replaced by the locale's decimal
// point; destination must hold as many bytes as text. Returns the length.
int localizeDecimalPoint(const char* text, char* destination);

}  // namespace OrvoUtils

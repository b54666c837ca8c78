// Growable character buffer for composing texts.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"

namespace OrvoUtils {

class StringBuilder {
public:
    enum : int32_t { LentBuffer = 1, KeepLentText = 2 };

    struct DumpFormat {
        int32_t itemSize = 1;
        int32_t itemsPerLine = 16;
        int32_t indentCount = 0;
        int32_t callbackWidth = 0;
        char indentChar = ' ';
        CharString prefix;
        CharString suffix;
        CharString separator;
        void (*lineCallback)(StringBuilder& builder, int line, int firstItem) = nullptr;
    };

    explicit StringBuilder(int64_t blockSize = 1024, float growthFactor = 0.0f);
    explicit StringBuilder(const char* text);
    explicit StringBuilder(const CharString& text);
    StringBuilder(const StringBuilder& other);
    ~StringBuilder();

    StringBuilder& operator=(const StringBuilder& other);
    StringBuilder& assign(const StringBuilder& other) { return *this = other; }

    // Works in a buffer lent by the caller until it must grow.
    void attach(char* buffer, int64_t capacity, int32_t flags);
    void free();

    void setBlockSize(int64_t n);
    void setGrowthFactor(float x);
    int64_t getBlockSize() const { return blockSize; }
    float getGrowthFactor() const { return growthFactor; }
    int32_t getFlags() const { return flags; }
    int64_t getCapacity() const { return capacity; }
    int64_t getLength() const { return length; }
    const char* getText() const { return data; }
    bool isEmpty() const { return !data || length == 0 || data[0] == '\0'; }
    CharString toString() const;
    void clear();
    StringBuilder& reserve(int64_t n);
    // The cache loader's name for reserve.
    StringBuilder& setLength(int64_t n) { return reserve(n); }

    StringBuilder& append(const char* text);
    StringBuilder& append(const CharString& text);
    StringBuilder& append(char c);
    StringBuilder& append(const char* text, int64_t n);
    StringBuilder& append(const StringBuilder& other);
    StringBuilder& operator+=(const char* text) { return append(text); }
    StringBuilder& operator+=(const CharString& text) { return append(text); }
    StringBuilder& operator+=(char c) { return append(c); }
    StringBuilder& appendRepeated(char c, int64_t n);
    StringBuilder& appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    StringBuilder& appendFormatV(const char* format, va_list args);

    StringBuilder& appendNumber(int32_t value, int radix = 10);
    StringBuilder& appendNumber(uint32_t value, int radix = 10);
    StringBuilder& appendNumber(int64_t value, int radix = 10);
    StringBuilder& appendNumber(uint64_t value, int radix = 10);
    StringBuilder& operator+=(int32_t value) { return appendNumber(value); }
    StringBuilder& operator+=(uint32_t value) { return appendNumber(value); }
    StringBuilder& operator+=(int64_t value) { return appendNumber(value); }
    StringBuilder& operator+=(uint64_t value) { return appendNumber(value); }

    StringBuilder& join(const char* const* items, int count, const char* separator);
    StringBuilder& join(const PArray<const char*>& items, const char* separator = nullptr);
    StringBuilder& join(const PArray<CharString>& items, const char* separator = nullptr);

    StringBuilder& appendFiltered(const char* text, const char* allowed, char replacement);
    StringBuilder& appendFiltered(const char* text, const uint32_t allowedBits[8], char replacement);
    StringBuilder& appendHexDump(const void* bytes, int64_t n, int32_t flags);
    StringBuilder& appendFormattedDump(const void* bytes, int64_t n, const DumpFormat& format, int32_t flags);

    StringBuilder& operator<<(StringBuilder& (*manipulator)(StringBuilder&)) { return manipulator(*this); }

private:
    void growFor(int64_t n);      // room for n more characters
    void growTo(int64_t bytes);   // capacity of at least bytes
    void moveTo(int64_t newCapacity);
    int64_t withFactor(int64_t wanted) const;
    void appendRaw(const char* text, int64_t n);
    StringBuilder& joinTexts(const char* const* items, int count, const char* separator);

    int64_t blockSize;
    float growthFactor;
    int32_t flags;
    int64_t capacity;
    int64_t length;
    char* data;
};

}  // namespace OrvoUtils

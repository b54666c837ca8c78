/*
 * Implements a growable NUL-terminated text buffer that allocates in multiples of a block size,
 * optionally scaled by a growth factor, or writes into a caller's lent buffer until it outgrows
 * it. Appends grow through growFor or growTo, which call moveTo to allocate, copy the text with
 * its terminator and release an owned buffer. appendRaw copies with memmove, so text from the
 * builder's own buffer works. Formatting, numbers, joins, filtering and dumps reduce to these,
 * keeping length below capacity and data[length] zero whenever data exists.
 */
#include "utils/stringbuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/numbertext.h"

namespace OrvoUtils {
namespace {

const int64_t minBlock = 16;
const int64_t maxBlock = 1073741824;

// Block sizes are kept within 16 bytes and 1 GiB.
int64_t clampBlock(int64_t n) { return n < minBlock ? minBlock : (n > maxBlock ? maxBlock : n); }

int64_t roundUp(int64_t n, int64_t block) { return (n + block - 1) / block * block; }

// The smallest power of two from 16 at or above length, capped: 100 gives 128.
int64_t powerOfTwoBlock(int64_t length) {
    int64_t block = minBlock;
    while (block < length && block < maxBlock)
        block *= 2;
    return block;
}

// A 256-bit byte set: 'A' (65) is bit 1 of word 2.
bool inSet(const uint32_t bits[8], unsigned char c) { return (bits[c / 32] >> (c % 32)) & 1u; }

}  // namespace

// No buffer is allocated until the first append.
StringBuilder::StringBuilder(int64_t block, float factor)
    : blockSize(clampBlock(block)), growthFactor(0), flags(0), capacity(0), length(0), data(nullptr) {
    setGrowthFactor(factor);
}

StringBuilder::StringBuilder(const char* text) : StringBuilder(1024, 0) {
    if (text && *text) {
        // The block fits the text in one allocation: 100 characters give block 128, and growFor
        // asks for 128 bytes.
        blockSize = powerOfTwoBlock(static_cast<int64_t>(std::strlen(text)));
        append(text);
    }
}

StringBuilder::StringBuilder(const CharString& text) : StringBuilder(text.c_str()) {}

StringBuilder::StringBuilder(const StringBuilder& other)
    : blockSize(other.blockSize), growthFactor(other.growthFactor), flags(0), capacity(0), length(0), data(nullptr) {
    *this = other;
}

StringBuilder::~StringBuilder() { free(); }

StringBuilder& StringBuilder::operator=(const StringBuilder& other) {
    if (this == &other)
        return *this;
    free();
    if (!other.data)
        return *this;
    blockSize = other.blockSize;
    growthFactor = other.growthFactor;
    // The copy always owns its storage, even when other writes into a lent buffer, with capacity
    // rounded up to a whole block.
    flags = other.flags & ~(LentBuffer | KeepLentText);
    int64_t cap = roundUp(other.capacity, blockSize);
    data = static_cast<char*>(std::malloc(static_cast<size_t>(cap)));
    if (!data)
        throw std::bad_alloc();
    std::memcpy(data, other.data, static_cast<size_t>(other.length) + 1);
    capacity = cap;
    length = other.length;
    return *this;
}

void StringBuilder::attach(char* buffer, int64_t cap, int32_t newFlags) {
    free();
    blockSize = 1024;
    growthFactor = 0;
    // A buffer without room for a terminator cannot be lent: the builder
    // starts without one and allocates its own on the first append.
    if (!buffer || cap < 1) {
        flags = newFlags & ~(LentBuffer | KeepLentText);
        return;
    }
    flags = newFlags | LentBuffer;
    capacity = cap;
    data = buffer;
    if (newFlags & KeepLentText) {
        // Existing text is measured within cap: a full 8-byte buffer without a zero keeps 7
        // characters.
        length = static_cast<int64_t>(strnlen(buffer, static_cast<size_t>(cap)));
        if (length >= cap) {
            // No terminator within the lent buffer: keep what fits.
            length = cap - 1;
            buffer[length] = '\0';
        }
    } else {
        buffer[0] = '\0';
        length = 0;
    }
}

void StringBuilder::free() {
    // A lent buffer is never freed; clearing flags makes the next allocation owned.
    if (data && !(flags & LentBuffer))
        std::free(data);
    data = nullptr;
    flags = 0;
    capacity = 0;
    length = 0;
}

void StringBuilder::setBlockSize(int64_t n) { blockSize = clampBlock(n); }

// Factors up to 1 turn scaling off; larger ones are capped at 1024.
void StringBuilder::setGrowthFactor(float x) { growthFactor = x > 1.0f ? (x > 1024.0f ? 1024.0f : x) : 0.0f; }

CharString StringBuilder::toString() const {
    if (!data)
        return CharString();
    return CharString(data);
}

void StringBuilder::clear() {
    if (data) {
        data[0] = '\0';
        length = 0;
    }
}

StringBuilder& StringBuilder::reserve(int64_t n) {
    // A positive n is a capacity in bytes, and a negative n never grows. Then n < 0 drops -n
    // characters and 0 <= n < length truncates: with length 10, -3 leaves 7, -20 leaves 0 and 4
    // leaves 4.
    if (n > capacity)
        growTo(n);
    if (!data)
        return *this;
    if (n < 0) {
        length = -n >= length ? 0 : length + n;
        data[length] = '\0';
    } else if (n < length) {
        length = n;
        data[length] = '\0';
    }
    return *this;
}

int64_t StringBuilder::withFactor(int64_t wanted) const {
    // With capacity 1024, factor 2 and block 16, wanting 1040 gives 2048; a scaled size not above
    // wanted is ignored.
    if (growthFactor > 1.0f && capacity > 0) {
        int64_t scaled = roundUp(static_cast<int64_t>(static_cast<double>(capacity) * growthFactor), blockSize);
        if (scaled > wanted)
            return scaled;
    }
    return wanted;
}

void StringBuilder::moveTo(int64_t newCapacity) {
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(newCapacity)));
    if (!block)
        throw std::bad_alloc();
    if (data) {
        // The terminator is copied too. A lent buffer is left to its owner, and the builder owns
        // the new block from here.
        std::memcpy(block, data, static_cast<size_t>(length) + 1);
        if (!(flags & LentBuffer))
            std::free(data);
    } else {
        block[0] = '\0';
        length = 0;
    }
    flags &= ~(LentBuffer | KeepLentText);
    data = block;
    capacity = newCapacity;
}

void StringBuilder::growFor(int64_t n) {
    // Strictly less than capacity leaves room for the terminator. With block 16, length 10 and n
    // 6, wanted is 16 * (32 / 16) = 32, always at least one byte past length + n.
    if (data && length + n < capacity)
        return;
    int64_t wanted = blockSize * ((length + n + blockSize) / blockSize);
    moveTo(withFactor(wanted));
}

void StringBuilder::growTo(int64_t bytes) {
    if (data && bytes <= capacity)
        return;
    if (bytes < 1)
        bytes = 1;
    moveTo(withFactor(roundUp(bytes, blockSize)));
}

void StringBuilder::appendRaw(const char* text, int64_t n) {
    if (n <= 0)
        return;
    // The text may point into our own buffer, which growing frees.
    if (data && text >= data && text < data + capacity) {
        int64_t offset = text - data;
        growFor(n);
        text = data + offset;
    } else {
        growFor(n);
    }
    // memmove, since text may overlap the buffer, as when a builder appends itself.
    std::memmove(data + length, text, static_cast<size_t>(n));
    length += n;
    data[length] = '\0';
}

StringBuilder& StringBuilder::append(const char* text) {
    if (text)
        appendRaw(text, static_cast<int64_t>(std::strlen(text)));
    return *this;
}

StringBuilder& StringBuilder::append(const CharString& text) { return append(text.c_str()); }

StringBuilder& StringBuilder::append(char c) {
    // A zero byte would end the text, so it is dropped.
    if (c != '\0')
        appendRaw(&c, 1);
    return *this;
}

StringBuilder& StringBuilder::append(const char* text, int64_t n) {
    if (!text || n <= 0)
        return *this;
    int64_t k = 0;
    while (k < n && text[k] != '\0')
        ++k;
    appendRaw(text, k);
    return *this;
}

StringBuilder& StringBuilder::append(const StringBuilder& other) {
    // Appending the builder to itself works through appendRaw's offset handling: "ab" becomes
    // "abab".
    if (other.data)
        appendRaw(other.data, other.length);
    return *this;
}

StringBuilder& StringBuilder::appendRepeated(char c, int64_t n) {
    if (c == '\0' || n <= 0)
        return *this;
    growFor(n);
    std::memset(data + length, c, static_cast<size_t>(n));
    length += n;
    data[length] = '\0';
    return *this;
}

StringBuilder& StringBuilder::appendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatV(format, args);
    va_end(args);
    return *this;
}

StringBuilder& StringBuilder::appendFormatV(const char* format, va_list args) {
    if (!format || !*format)
        return *this;
    va_list measure;
    va_copy(measure, args);
    // A copy is consumed for measuring so that args stays usable for the write. Nothing is
    // appended when the output is empty or formatting fails.
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0)
        return *this;
    // An argument may point into our own text, which growing frees and
    // formatting in place overwrites: format aside, then append.
    char local[512];
    // n < 512 leaves room for the terminator in local.
    char* text = static_cast<size_t>(n) < sizeof local ? local : static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text)
        throw std::bad_alloc();
    va_list write;
    va_copy(write, args);
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, write);
    va_end(write);
    appendRaw(text, n);
    if (text != local)
        std::free(text);
    return *this;
}

StringBuilder& StringBuilder::appendNumber(int32_t value, int radix) {
    // 34 bytes fit 32 binary digits, a sign and a terminator; the other buffers are sized alike.
    char buffer[34];
    return append(intToText(value, buffer, radix, sizeof buffer));
}

StringBuilder& StringBuilder::appendNumber(uint32_t value, int radix) {
    char buffer[33];
    return append(uintToText(value, buffer, radix, sizeof buffer));
}

StringBuilder& StringBuilder::appendNumber(int64_t value, int radix) {
    char buffer[66];
    return append(int64ToText(value, buffer, radix, sizeof buffer));
}

StringBuilder& StringBuilder::appendNumber(uint64_t value, int radix) {
    char buffer[65];
    return append(uint64ToText(value, buffer, radix, sizeof buffer));
}

StringBuilder& StringBuilder::joinTexts(const char* const* items, int count, const char* separator) {
    if (!items || count < 1)
        return *this;
    int64_t separatorLength = separator ? static_cast<int64_t>(std::strlen(separator)) : 0;
    int64_t total = 0;
    // Null items count as empty but keep their separators: {"a", null, "b"} with "," gives "a,,b".
    // One growTo covers the whole join and its terminator.
    for (int i = 0; i < count; ++i)
        total += items[i] ? static_cast<int64_t>(std::strlen(items[i])) : 0;
    growTo(length + total + (count - 1) * separatorLength + 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && separator)
            append(separator);
        append(items[i]);
    }
    return *this;
}

StringBuilder& StringBuilder::join(const char* const* items, int count, const char* separator) {
    return joinTexts(items, count, separator);
}

StringBuilder& StringBuilder::join(const PArray<const char*>& items, const char* separator) {
    return joinTexts(items.items, items.count, separator);
}

StringBuilder& StringBuilder::join(const PArray<CharString>& items, const char* separator) {
    if (items.count < 1)
        return *this;
    // The pointers borrow the items' texts and are used only within this call.
    PArray<const char*> texts(0);
    texts.Resize(items.count, true);
    for (int i = 0; i < items.count; ++i)
        texts[i] = items[i].c_str();
    return joinTexts(texts.items, texts.count, separator);
}

StringBuilder& StringBuilder::appendFiltered(const char* text, const char* allowed, char replacement) {
    // An empty allowed set appends nothing, not even replacements.
    if (!text || !allowed || !*allowed)
        return *this;
    uint32_t bits[8] = {};
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(allowed); *p; ++p)
        bits[*p / 32] |= 1u << (*p % 32);
    return appendFiltered(text, bits, replacement);
}

StringBuilder& StringBuilder::appendFiltered(const char* text, const uint32_t allowedBits[8], char replacement) {
    if (!text || !allowedBits)
        return *this;
    bool any = false;
    for (int i = 0; i < 8; ++i)
        any = any || allowedBits[i] != 0;
    if (!any)
        return *this;
    // With allowed "ab" and replacement '_', "abc" becomes "ab_"; a replacement of '\0' drops
    // rejected bytes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (inSet(allowedBits, *p))
            append(static_cast<char>(*p));
        else if (replacement != '\0')
            append(replacement);
    }
    return *this;
}

StringBuilder& StringBuilder::appendHexDump(const void* bytes, int64_t n, int32_t dumpFlags) {
    if (!bytes || n <= 0)
        return *this;
    // Flag 1 selects upper case and flag 2 reverses byte order: {0x12, 0xAB} gives "12ab", with
    // flag 2 "ab12", and with both "AB12".
    const char* hex = (dumpFlags & 1) ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    growFor(2 * n);
    for (int64_t i = 0; i < n; ++i) {
        unsigned char v = (dumpFlags & 2) ? b[n - 1 - i] : b[i];
        data[length++] = hex[v >> 4];
        data[length++] = hex[v & 15];
    }
    data[length] = '\0';
    return *this;
}

StringBuilder& StringBuilder::appendFormattedDump(const void* bytes, int64_t n, const DumpFormat& format,
                                                  int32_t dumpFlags) {
    if (!bytes || n <= 0)
        return *this;
    if (format.itemSize < 1)
        return appendHexDump(bytes, n, dumpFlags);
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    const int64_t itemSize = format.itemSize;
    // n = 10, itemSize 4 and perLine 2 give 2 items, 1 full line and 2 trailing bytes. perLine
    // below 1 puts every item on one partial line.
    const int64_t items = n / itemSize;
    const int64_t perLine = format.itemsPerLine;
    const int64_t fullLines = perLine >= 1 ? items / perLine : 0;
    const int64_t trailing = n - items * itemSize;
    const bool indent = format.indentChar != '\0' && format.indentCount > 0;

    // The growth estimate counts per item its wrappers, separator and hex digits, plus one extra
    // item for the trailing bytes. Per line it counts a newline, indent and callback width, with
    // two extra lines for the partial and trailing ones.
    int64_t itemText = format.prefix.length() + format.suffix.length() + format.separator.length() + 2 * itemSize;
    int64_t lines = fullLines + 2;
    growTo(length + (items + 1) * itemText + 2 * trailing +
           lines * (1 + (indent ? format.indentCount : 0) + format.callbackWidth) + 1);

    // Each line begins with the indent, then the callback, which receives the builder, the line
    // number and the first item's index.
    auto startLine = [&](int line, int64_t firstItem) {
        if (indent)
            appendRepeated(format.indentChar, format.indentCount);
        if (format.lineCallback)
            format.lineCallback(*this, line, static_cast<int>(firstItem));
    };
    auto writeItems = [&](int64_t first, int64_t count) {
        for (int64_t k = 0; k < count; ++k) {
            append(format.prefix);
            appendHexDump(b + (first + k) * itemSize, itemSize, dumpFlags);
            append(format.suffix);
            if (k + 1 < count)
                append(format.separator);
        }
    };

    int64_t done = 0;
    for (int64_t line = 0; line < fullLines; ++line) {
        startLine(static_cast<int>(line), done);
        writeItems(done, perLine);
        done += perLine;
        bool last = line + 1 == fullLines;
        // No newline follows the last full line unless leftover items come after it.
        if (!last || done < items)
            append('\n');
    }
    int lastFullLine = fullLines > 0 ? static_cast<int>(fullLines - 1) : 0;
    if (done < items) {
        startLine(lastFullLine, done);
        writeItems(done, items - done);
        done = items;
    }
    if (trailing > 0) {
        // Trailing bytes start their own line when the items exactly filled the full lines, as in
        // the n = 10 example. Otherwise they follow a separator, or stand alone when there are no
        // items.
        if (items > 0 && fullLines > 0 && fullLines * perLine == items) {
            append('\n');
            startLine(lastFullLine, items);
        } else if (items > 0) {
            append(format.separator);
        }
        append(format.prefix);
        appendHexDump(b + items * itemSize, trailing, dumpFlags);
        append(format.suffix);
    }
    return *this;
}

}  // namespace OrvoUtils

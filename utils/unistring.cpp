/*
 * Holds a text as UTF-8, UTF-16 or both. Each form is either borrowed from the caller or owned,
 * meaning malloc'd and pointed to by both its view and own pointers. The getters convert a missing
 * form once and keep the result, while the size and copy methods convert on the fly without
 * storing anything. Copying duplicates owned forms and borrows borrowed ones, and releaseOwned
 * frees and clears every field.
 */
#include "utils/unistring.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/textconv.h"

namespace OrvoUtils {
namespace {

template <class T>
int32_t sizeWithTerminator(const T* text) {
    return static_cast<int32_t>(std::char_traits<T>::length(text) + 1);
}

// Gives the copy its own duplicate of an owned form and borrows a borrowed one.
template <class T>
void copyForm(const T* view, const T* own, int32_t size, const T*& toView, T*& toOwn, int32_t& toSize) {
    toOwn = nullptr;
    toView = view;
    if (own) {
        toOwn = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(size)));
        if (toOwn)
            std::memcpy(toOwn, own, sizeof(T) * static_cast<size_t>(size));
        toView = toOwn;
    }
    // If the duplicate could not be allocated, the view is null and the size 0, so the copy simply
    // lacks that form.
    toSize = toView ? size : 0;
}

// Counts, allocates exactly and converts; null when out of memory.
template <class From, class To>
To* convertOwned(const From* text, int (*convert)(const From*, To*, int), int32_t* size) {
    // The first pass only counts, without the terminator, so the buffer and the stored size are
    // count + 1. On failure the size is left untouched.
    int count = convert(text, nullptr, 0);
    if (count == INT32_MAX)  // counts stop there: the text does not fit an int size
        return nullptr;
    To* converted = static_cast<To*>(std::malloc(sizeof(To) * (static_cast<size_t>(count) + 1)));
    if (!converted)
        return nullptr;
    convert(text, converted, count + 1);
    *size = count + 1;
    return converted;
}

// Saturates so that the INT32_MAX overflow count is not pushed past the int range.
int plusTerminator(int count) { return count < INT32_MAX ? count + 1 : INT32_MAX; }

// Copies at most n - 1 elements, terminates and zero-fills the rest of the
// buffer. False when the text was longer.
template <class T>
bool copyBounded(T* buffer, const T* text, int n) {
    int i = 0;
    while (i < n - 1 && text[i] != 0) {
        buffer[i] = text[i];
        ++i;
    }
    // For n = 4 and "abcdef", "abc" is copied, i stops at 3, and 'd' makes the result false. For n
    // = 1 the result is true only for the empty text.
    bool whole = text[i] == 0;
    for (; i < n; ++i)
        buffer[i] = 0;
    return whole;
}

}  // namespace

UniString::UniString() : utf8(nullptr), ownUtf8(nullptr), utf8Size(0), wide(nullptr), ownWide(nullptr), wideSize(0) {}

UniString::UniString(const char* text) : UniString() {
    if (!text)
        return;
    utf8 = text;
    utf8Size = sizeWithTerminator(text);
}

UniString::UniString(const char16_t* text) : UniString() {
    if (!text)
        return;
    wide = text;
    wideSize = sizeWithTerminator(text);
}

UniString::UniString(const CharString& text) : UniString(text.c_str()) {}

UniString::UniString(const UniString& other) : UniString() { copyFrom(other); }

UniString& UniString::operator=(const UniString& other) {
    // Without this check, releaseOwned would free the very buffers copyFrom is about to read.
    if (this == &other)
        return *this;
    releaseOwned();
    copyFrom(other);
    return *this;
}

UniString::~UniString() { releaseOwned(); }

void UniString::releaseOwned() {
    std::free(ownUtf8);
    std::free(ownWide);
    ownUtf8 = nullptr;
    ownWide = nullptr;
    utf8 = nullptr;
    wide = nullptr;
    utf8Size = 0;
    wideSize = 0;
}

void UniString::copyFrom(const UniString& other) {
    copyForm(other.utf8, other.ownUtf8, other.utf8Size, utf8, ownUtf8, utf8Size);
    copyForm(other.wide, other.ownWide, other.wideSize, wide, ownWide, wideSize);
}

const char16_t* UniString::getWide() {
    // When the conversion fails, wide stays null, so a later call tries again.
    if (wide || !utf8)
        return wide;
    ownWide = convertOwned(utf8, &utf8ToWide, &wideSize);
    wide = ownWide;
    return wide;
}

const char* UniString::getUtf8() {
    if (utf8 || !wide)
        return utf8;
    ownUtf8 = convertOwned(wide, &wideToUtf8, &utf8Size);
    utf8 = ownUtf8;
    return utf8;
}

int UniString::getWideSize() const {
    // Without the wide form, the size is recounted on every call because const methods store
    // nothing.
    if (wide)
        return wideSize;
    if (utf8)
        return plusTerminator(utf8ToWide(utf8, nullptr, 0));
    return 0;
}

int UniString::getUtf8Size() const {
    if (utf8)
        return utf8Size;
    if (wide)
        return plusTerminator(wideToUtf8(wide, nullptr, 0));
    return 0;
}

bool UniString::copyWide(char16_t* buffer, int n) const {
    // A null buffer or n < 1 writes nothing.
    if (!buffer || n < 1)
        return false;
    if (wide)
        return copyBounded(buffer, wide, n);
    if (utf8)
        return utf8ToWideZ(utf8, buffer, n);
    buffer[0] = 0;
    return true;
}

bool UniString::copyUtf8(char* buffer, int n) const {
    if (!buffer || n < 1)
        return false;
    if (utf8)
        return copyBounded(buffer, utf8, n);
    if (wide)
        return wideToUtf8Z(wide, buffer, n);
    buffer[0] = '\0';
    return true;
}

// Non-const because getUtf8 may convert and keep the UTF-8 form.
CharString UniString::toString() { return CharString(getUtf8()); }

}  // namespace OrvoUtils

/*
 * Implements reference-counted, copy-on-write C strings. Each CharString points at a shared
 * CharStringBuf whose refCount says how many strings use it, and copies only share that body.
 * Every mutating call goes through reserve or makeUnique first, so a shared body is swapped for a
 * private one before anything is written. A null string has no body, while an empty one owns a
 * body holding just a terminator. The free functions at the end copy, append, measure and compare
 * text within a given size and back the string operations.
 */
#include "foundation/charstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace OrvoUtils {

void* memAlloc(size_t size) { return std::malloc(size); }

// refCount starts at 1 for the creating string. text stays null when size is 0 or less, or when
// malloc fails, so callers test body->text before writing.
CharStringBuf::CharStringBuf(int size)
    : reallocFunction(&std::realloc), releaseFunction(&std::free), text(nullptr), refCount(1) {
    if (size > 0)
        text = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
}

CharStringBuf* CharStringBuf::create(int size) {
    // The body is built with placement new in raw memory, because release later destroys it by
    // hand and frees that memory through releaseFunction.
    void* memory = memAlloc(sizeof(CharStringBuf));
    if (!memory) {
        // The string has no way to report this; running on without text would
        // silently lose data.
        std::fputs("out of memory\n", stderr);
        std::abort();
    }
    return new (memory) CharStringBuf(size);
}

// A size of 0 or less, or a failed realloc, frees the old text and leaves text null, so afterwards
// callers check body->text rather than the result.
char* CharStringBuf::resize(int size) {
    if (size > 0) {
        char* grown = static_cast<char*>(reallocFunction(text, static_cast<size_t>(size)));
        if (grown) {
            text = grown;
            return text;
        }
    }
    releaseFunction(text);
    text = nullptr;
    return text;
}

void CharStringBuf::release() {
    if (--refCount > 0)
        return;
    releaseFunction(text);
    text = nullptr;
    refCount = 0;
    // releaseFunction is read into a local before the destructor runs, since the member must not
    // be used once the object is destroyed.
    void (*freeSelf)(void*) = releaseFunction;
    this->~CharStringBuf();
    freeSelf(this);
}

CharString::CharString(const char* text) : body(nullptr) {
    if (!text)
        return;
    int n = static_cast<int>(std::strlen(text));
    // One byte more than the length holds the terminator: "abc" gets a 4-byte buffer.
    body = CharStringBuf::create(n + 1);
    if (body->text)
        std::memcpy(body->text, text, static_cast<size_t>(n) + 1);
}

CharString::CharString(const char* text, int length) : body(nullptr) {
    // A null text or a length of 0 or less gives a null string, not an empty one.
    if (!text || length <= 0)
        return;
    body = CharStringBuf::create(length + 1);
    if (body->text)
        strCopyBounded(body->text, text, length + 1);
}

CharString::CharString(const CharString& other) : body(other.body) {
    if (body)
        ++body->refCount;
}

CharString::~CharString() { releaseBody(); }

void CharString::releaseBody() {
    if (body)
        body->release();
    body = nullptr;
}

CharString& CharString::operator=(const CharString& other) {
    // Without this check, releasing a body shared with the other string could free it before its
    // count is raised again.
    if (body == other.body)
        return *this;
    releaseBody();
    body = other.body;
    if (body)
        ++body->refCount;
    return *this;
}

void CharString::assign(const char* text) {
    if (!text) {
        releaseBody();
        return;
    }
    if (body && text == body->text)
        return;
    int n = static_cast<int>(std::strlen(text));
    // The text may lie inside our own body (a suffix of it): copy it first.
    bool inside = body && body->text && text > body->text && text <= body->text + length();
    // The copy is made before this string's body changes. makeUnique runs while that copy still
    // shares the body, so this string ends up with a body of its own.
    if (inside) {
        CharString copy(text);
        *this = copy;
        makeUnique();
        return;
    }
    reserve(n, false);
    if (body->text)
        strCopyBounded(body->text, text, n + 1);
}

void CharString::assignPart(const char* text, int length) {
    if (!text || length == 0) {
        releaseBody();
        return;
    }
    // A negative length gives an empty, non-null string, while a length of exactly 0 gives a null
    // one.
    if (length < 0)
        length = 0;
    bool inside = body && body->text && text >= body->text && text <= body->text + this->length();
    if (inside) {
        *this = CharString(text, length);
        return;
    }
    reserve(length, false);
    if (body->text)
        strCopyBounded(body->text, text, length + 1);
}

void CharString::append(const char* text) {
    if (!text)
        return;
    if (!body) {
        *this = CharString(text);
        return;
    }
    // Appending (part of) our own text: the reallocation below may move it.
    if (body->text && text >= body->text && text <= body->text + length()) {
        CharString copy(text);
        append(copy.c_str());
        return;
    }
    // For example, "ab" plus "cde" gives own 2, total 5 and a 6-byte buffer, and strAppendBounded
    // finds the old terminator at index 2.
    int own = length();
    int total = own + static_cast<int>(std::strlen(text));
    reserve(total, true);
    if (body->text)
        strAppendBounded(body->text, text, total + 1);
}

void CharString::appendString(const CharString& other) {
    if (!other.body || !other.body->text)
        return;
    // A string appended to itself would otherwise read a body that reserve is resizing.
    if (other.body == body) {
        CharString copy(other.c_str());
        append(copy.c_str());
        return;
    }
    append(other.body->text);
}

void CharString::appendPart(const char* text, int n) {
    if (!text)
        return;
    if (n < 0)
        n = 0;
    if (body && body->text && text >= body->text && text <= body->text + length()) {
        CharString copy(text);
        appendPart(copy.c_str(), n);
        return;
    }
    // part counts only bytes up to n or the first terminator: "abc" with n 2 gives 2. Room for all
    // n bytes is still reserved.
    int part = strLengthBounded(text, n);
    if (body) {
        int own = length();
        reserve(own + n, true);
        if (body->text) {
            std::memcpy(body->text + own, text, static_cast<size_t>(part));
            body->text[own + part] = '\0';
        }
        return;
    }
    // A null string stays null when nothing is appended.
    if (n == 0)
        return;
    reserve(n, false);
    if (body->text) {
        std::memcpy(body->text, text, static_cast<size_t>(part));
        body->text[part] = '\0';
    }
}

CharString CharString::concat(const char* a, const char* b) {
    CharString s(a);
    s.append(b);
    return s;
}

CharString operator+(const CharString& left, const char* right) {
    // The copy shares left's body; append's reserve sees a count above 1 and gives s a private
    // body, so left is unchanged.
    CharString s(left);
    s.append(right);
    return s;
}

// n is a text length, so buffers are n+1 bytes. A null string gets a fresh empty body, and a
// shared body is replaced by a private one. A sole body is resized in place. With keep true a
// shared "hello" reserved to 3 becomes "hel".
void CharString::reserve(int n, bool keep) {
    if (n < 0)
        n = 0;
    if (!body) {
        body = CharStringBuf::create(n + 1);
        if (body->text)
            body->text[0] = '\0';
        return;
    }
    if (body->refCount > 1) {
        CharStringBuf* fresh = CharStringBuf::create(n + 1);
        if (fresh->text) {
            if (keep && body->text)
                strCopyBounded(fresh->text, body->text, n + 1);
            else
                fresh->text[0] = '\0';
        }
        body->release();
        body = fresh;
        return;
    }
    bool hadText = body->text != nullptr;
    body->resize(n + 1);
    if (body->text) {
        if (!hadText)
            body->text[0] = '\0';
        // Shrinking below the length cuts the text; it must stay terminated.
        body->text[n] = '\0';
    }
}

void CharString::setLength(int n, char fill) {
    if (n < 1) {
        releaseBody();
        return;
    }
    bool wasNull = body == nullptr;
    int old = length();
    if (n == old && !wasNull)
        return;
    reserve(n, true);
    if (!body->text)
        return;
    // A null string has no old text: its new bytes are zeroed rather than
    // left undefined, so the buffer reads as an empty text.
    if (n > old && (fill != 0 || wasNull))
        std::memset(body->text + old, fill, static_cast<size_t>(n - old));
    body->text[n] = '\0';
}

void CharString::makeUnique() {
    if (!body || body->refCount <= 1)
        return;
    int n = length();
    // The new buffer is n+2 bytes, one more than the text with its terminator needs.
    CharStringBuf* fresh = CharStringBuf::create(n + 2);
    if (fresh->text) {
        if (body->text)
            std::memcpy(fresh->text, body->text, static_cast<size_t>(n) + 1);
        else
            fresh->text[0] = '\0';
    }
    body->release();
    body = fresh;
}

char* CharString::getBuffer() {
    if (!body)
        return nullptr;
    // Unsharing first keeps writes through the returned pointer from reaching other strings.
    makeUnique();
    return body->text;
}

int CharString::length() const {
    if (!body || !body->text)
        return 0;
    // The length is recounted with strlen on every call; no length is stored.
    return static_cast<int>(std::strlen(body->text));
}

}  // namespace OrvoUtils

// Returns the bytes written, terminator included: "hello" into size 4 gives "hel" and 4. A null
// source writes an empty text and returns 1, and a size below 1 writes nothing.
int strCopyBounded(char* destination, const char* source, int size) {
    if (size < 1)
        return 0;
    int i = 0;
    if (source) {
        while (i < size - 1 && source[i] != '\0') {
            destination[i] = source[i];
            ++i;
        }
    }
    destination[i] = '\0';
    return i + 1;
}

int strAppendBounded(char* destination, const char* source, int size) {
    if (size < 1)
        return 0;
    int end = 0;
    while (end < size && destination[end] != '\0')
        ++end;
    // A destination with no terminator inside size is left untouched and 0 is returned.
    if (end == size)
        return 0;
    int copied = 0;
    if (source) {
        // With "ab", size 5 and source "cdef", this copies "cd" and returns 3.
        while (end + copied < size - 1 && source[copied] != '\0') {
            destination[end + copied] = source[copied];
            ++copied;
        }
    }
    destination[end + copied] = '\0';
    return copied + 1;
}

int strLengthBounded(const char* text, int maximum) {
    if (maximum < 1 || !text)
        return 0;
    int i = 0;
    while (i < maximum && text[i] != '\0')
        ++i;
    return i;
}

int compareTextN(const char* a, const char* b, int n) {
    int i = 0;
    // Bytes compare as signed chars, so bytes of 0x80 and above sort below ASCII. Because the loop
    // runs at least once, an n of 0 or less still compares the first characters.
    do {
        int ca = static_cast<signed char>(a[i]);
        int cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca - cb;
        if (ca == 0)  // both ended
            return 0;
        ++i;
    } while (i < n);
    return 0;
}

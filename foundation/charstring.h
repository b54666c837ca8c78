// Counted copy-on-write strings and bounded helpers for fixed text buffers.
#pragma once

#include <cstddef>

namespace OrvoUtils {

// Plain heap allocation; bodies and error links are allocated with it.
void* memAlloc(size_t size);

// Shared body of a CharString. A plain record: the body frees its text and,
// last of all, itself through its own release function.
struct CharStringBuf {
    void* (*reallocFunction)(void*, size_t);
    void (*releaseFunction)(void*);
    char* text;
    int refCount;

    explicit CharStringBuf(int size);

    // Allocates a body with memAlloc; null when out of memory.
    static CharStringBuf* create(int size);

    char* resize(int size);
    void release();
};

class CharString {
public:
    CharString() : body(nullptr) {}
    CharString(const char* text);  // NOLINT: implicit on purpose, texts convert freely
    CharString(const char* text, int length);
    CharString(const CharString& other);
    ~CharString();

    CharString& operator=(const CharString& other);

    void assign(const char* text);
    void assignPart(const char* text, int length);
    void append(const char* text);
    void appendString(const CharString& other);
    void appendPart(const char* text, int n);

    char charAt(int index) const { return body->text[index]; }

    static CharString concat(const char* a, const char* b);
    friend CharString operator+(const CharString& left, const char* right);

    void reserve(int n, bool keep);
    void setLength(int n, char fill);
    void makeUnique();
    char* getBuffer();

    const char* c_str() const { return body ? body->text : nullptr; }
    int length() const;
    bool isNull() const { return body == nullptr; }
    bool isEmpty() const { return body == nullptr || body->text == nullptr || body->text[0] == '\0'; }

    // The body's reference count (0 for a null string); for tests and asserts.
    int shareCount() const { return body ? body->refCount : 0; }

private:
    void releaseBody();

    CharStringBuf* body;
};

CharString operator+(const CharString& left, const char* right);

}  // namespace OrvoUtils

// Bounded helpers: sizes are buffer sizes in bytes, copies always terminate.
int strCopyBounded(char* destination, const char* source, int size);
int strAppendBounded(char* destination, const char* source, int size);
int strLengthBounded(const char* text, int maximum);
int compareTextN(const char* a, const char* b, int n);

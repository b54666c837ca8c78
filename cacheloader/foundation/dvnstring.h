// The cache loader's text string: one pointer to NUL-terminated characters,
// with the bookkeeping in a 16-byte header directly in front of them, so the
// pointer can be handed on as a plain text.
//
// The run-time modules read and write these strings in place inside the
// records they exchange with the library, so the block layout is a memory
// contract: {int32 capacity; int32 length; char16_t* wide copy} followed by
// capacity + 1 bytes of characters, allocated as one block of capacity + 17
// bytes from the global allocation function.
//
// Allocation failures (and lengths that cannot be held, which are logged)
// raise std::bad_alloc; the string then keeps its old text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace DVNUtils {

class DvnString {
public:
    struct Header {
        int32_t capacity;
        int32_t length;
        char16_t* wide;  // made by GetWide only; stale once the text changes
    };

    enum FormatText { Formatted };

    DvnString();
    DvnString(const char* text);  // null gives the empty string
    DvnString(const DvnString& other);
    explicit DvnString(const char16_t* text);
    DvnString(FormatText, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~DvnString();
    DvnString& operator=(const DvnString& other);

    int Length() const { return header()->length; }
    int Capacity() const { return header()->capacity; }
    const char* CStr() const { return text; }

    void Reserve(int n);
    // NUL at n and n as the length (-1: the length of the NUL-terminated
    // text); a value outside -1..capacity is refused. Returns the length.
    int SetLength(int n);

    void Assign(const char* text);
    void AssignWide(const char16_t* text);
    void Append(const char* text);
    void AppendString(const DvnString& other);
    void AppendChar(char c);
    void AppendWide(const char16_t* text);
    void InsertChar(int position, char c);

    int Find(char c, int start = 0) const;
    int ReverseFind(char c) const;
    int FindText(const char* text, int start = 0) const;

    void Truncate(int n);
    void Chop();
    void TruncateAtChar(char c);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    bool Equals(const char* text) const;
    bool StartsWith(const DvnString& prefix) const;
    int Replace(const char* from, const char* to);

    DvnString Mid(int position, int count) const;
    DvnString Left(int n) const;
    DvnString Right(int n) const;
    DvnString MidToEnd(int position) const;

    void TrimLeft();
    void TrimRight();
    void MakeLower();
    void MakeUpper();
    int LastChar() const;
    // Removes n + 1 characters from start (fewer at the end of the text).
    void Delete(int start, int n);

    const char16_t* GetWide();

    // Length as 4 bytes little-endian, then the characters. False when the
    // stream did not take them all.
    bool Write(std::FILE* file) const;
    // The counterpart of Write. A negative length or a short read is logged
    // and refused (false), leaving the string as it was.
    bool Read(std::FILE* file);
    bool Serialize(std::FILE* file, bool write) { return write ? Write(file) : Read(file); }

private:
    Header* header() const { return reinterpret_cast<Header*>(text - sizeof(Header)); }
    // Room for n characters; alias, when it points into this string's
    // characters, is moved along with them.
    void grow(int64_t n, const char** alias = nullptr);
    void setEnd(int n);
    void release();

    char* text;
};

DvnString operator+(const DvnString& a, const char* b);
DvnString operator+(const char* a, const DvnString& b);
DvnString operator+(const DvnString& a, const DvnString& b);

static_assert(sizeof(DvnString) == 8, "a DvnString is one pointer");
static_assert(sizeof(DvnString::Header) == 16, "the characters follow a 16-byte header");
static_assert(offsetof(DvnString::Header, capacity) == 0 && offsetof(DvnString::Header, length) == 4 &&
                  offsetof(DvnString::Header, wide) == 8,
              "DvnString header fields");

}  // namespace DVNUtils

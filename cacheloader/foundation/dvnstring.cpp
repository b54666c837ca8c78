/*
 * A growable byte string whose characters follow a Header in one heap block: text points just past
 * the header, which holds length, capacity and a cached UTF-16 copy. grow reallocates once the
 * needed size reaches capacity, adding about one eighth as slack, and every change ends with
 * setEnd, which writes the terminator and the length. Appends and assignments accept sources
 * inside the string's own text by relocating the pointer through grow's alias argument. Read and
 * Write use a 4-byte little-endian length followed by the bytes.
 */
#include "cacheloader/foundation/dvnstring.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "cacheloader/foundation/dvnlog.h"
#include "utils/textconv.h"

namespace DVNUtils {

namespace {

const int64_t headerSize = static_cast<int64_t>(sizeof(DvnString::Header));
// The largest capacity whose block size still fits the header's int32.
const int64_t maxCapacity = INT32_MAX - headerSize - 1;

// Pieces in which Read takes a text, so that a length the file does not
// hold costs no more memory than the data that is really there.
const int64_t readPiece = 64 * 1024;

// Every byte up to 32 counts as blank, control characters and space included.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

// Even an empty string owns a block, so text is never null after construction.
DvnString::DvnString() : text(nullptr) { grow(0); }

DvnString::DvnString(const char* source) : text(nullptr) {
    grow(0);
    Assign(source);
}

// Copies the bytes only, not the other string's capacity or wide copy.
DvnString::DvnString(const DvnString& other) : text(nullptr) {
    const int n = other.Length();
    grow(n);
    std::memcpy(text, other.text, static_cast<size_t>(n));
    setEnd(n);
}

DvnString::DvnString(const char16_t* source) : text(nullptr) {
    grow(0);
    AssignWide(source);
}

DvnString::DvnString(FormatText, const char* format, ...) : text(nullptr) {
    grow(0);
    va_list args;
    va_start(args, format);
    // On a throw from FormatV the block is freed here, since the destructor does not run for an
    // unfinished constructor.
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        release();
        throw;
    }
    va_end(args);
}

DvnString::~DvnString() { release(); }

// Frees the wide copy and the header-led block and leaves text dangling, so only the destructor
// and a failed constructor call it.
void DvnString::release() {
    Header* h = header();
    ::operator delete(h->wide);
    ::operator delete(h);
}

DvnString& DvnString::operator=(const DvnString& other) {
    if (this == &other)
        return *this;
    const int n = other.Length();
    grow(n);
    std::memcpy(text, other.text, static_cast<size_t>(n));
    setEnd(n);
    return *this;
}

// Nothing happens while n is below capacity, so capacity always leaves room for the terminator at
// index n. Otherwise capacity becomes n plus (n+17)/8: n 100 gives 100 + 14 = 114, and the block
// holds the header, capacity bytes and one more.
void DvnString::grow(int64_t n, const char** alias) {
    if (text && n < header()->capacity)
        return;
    const int64_t capacity = n + ((n + 17) >> 3);
    if (n < 0 || capacity > maxCapacity) {
        dvnLog("[ERROR] DvnString cannot hold %lld characters\n", static_cast<long long>(n));
        throw std::bad_alloc();
    }
    char* block = static_cast<char*>(::operator new(static_cast<size_t>(capacity + headerSize + 1)));
    Header* fresh = reinterpret_cast<Header*>(block);
    char* characters = block + headerSize;
    if (text) {
        Header* old = header();
        *fresh = *old;
        std::memcpy(characters, text, static_cast<size_t>(old->length) + 1);
        // A source pointer into the old text is moved to the same offset in the new block before
        // the old block is freed.
        if (alias && *alias >= text && *alias <= text + old->capacity)
            *alias = characters + (*alias - text);
        ::operator delete(old);
    } else {
        fresh->length = 0;
        fresh->wide = nullptr;
        characters[0] = '\0';
    }
    fresh->capacity = static_cast<int32_t>(capacity);
    text = characters;
}

// n must be within capacity, so callers grow first.
void DvnString::setEnd(int n) {
    text[n] = '\0';
    header()->length = n;
}

void DvnString::Reserve(int n) { grow(n); }

int DvnString::SetLength(int n) {
    const int capacity = Capacity();
    // -1 takes the length up to the first NUL within capacity, after a caller has written into
    // text directly. Other values outside 0..capacity are logged and ignored.
    if (n == -1) {
        setEnd(static_cast<int>(strnlen(text, static_cast<size_t>(capacity))));
    } else if (n < 0 || n > capacity) {
        dvnLog("[ERROR] DvnString SetLength() with %d outside 0..%d\n", n, capacity);
    } else {
        setEnd(n);
    }
    return Length();
}

void DvnString::Assign(const char* source) {
    if (!source) {
        setEnd(0);
        return;
    }
    const int64_t n = static_cast<int64_t>(std::strlen(source));
    // source may point into this string: grow redirects it, and memmove allows the overlap.
    grow(n, &source);
    std::memmove(text, source, static_cast<size_t>(n));
    setEnd(static_cast<int>(n));
}

void DvnString::AssignWide(const char16_t* source) {
    if (!source) {
        setEnd(0);
        return;
    }
    // Measured first, then converted into a buffer with two spare bytes and terminated explicitly.
    const int bytes = OrvoUtils::wideToUtf8(source, nullptr, 0);
    std::unique_ptr<char[]> converted(new char[static_cast<size_t>(bytes) + 2]);
    OrvoUtils::wideToUtf8(source, converted.get(), bytes + 2);
    converted[static_cast<size_t>(bytes)] = '\0';
    Assign(converted.get());
}

void DvnString::Append(const char* source) {
    if (!source || !*source)
        return;
    const int64_t length = Length();
    const int64_t n = static_cast<int64_t>(std::strlen(source));
    grow(length + n, &source);
    std::memmove(text + length, source, static_cast<size_t>(n));
    setEnd(static_cast<int>(length + n));
}

void DvnString::AppendString(const DvnString& other) {
    const int64_t length = Length();
    const int64_t n = other.Length();
    const char* source = other.text;
    // Appending a string to itself works, because n is read first and source is redirected if grow
    // moves the block.
    grow(length + n, &source);
    std::memmove(text + length, source, static_cast<size_t>(n));
    setEnd(static_cast<int>(length + n));
}

void DvnString::AppendChar(char c) {
    // A string holds no NUL within its length.
    if (c == '\0')
        return;
    const int length = Length();
    grow(static_cast<int64_t>(length) + 1);
    text[length] = c;
    setEnd(length + 1);
}

void DvnString::AppendWide(const char16_t* source) {
    DvnString converted(source);
    AppendString(converted);
}

void DvnString::InsertChar(int position, char c) {
    const int length = Length();
    // The position is checked before NUL is ignored, so a bad position is logged even for NUL.
    if (position < 0 || position > length) {
        dvnLog("[ERROR] DvnString InsertChar() at %d outside 0..%d\n", position, length);
        return;
    }
    if (c == '\0')
        return;
    grow(static_cast<int64_t>(length) + 1);
    // Shifts the tail, without the terminator, one place right; setEnd then writes the new
    // terminator.
    std::memmove(text + position + 1, text + position, static_cast<size_t>(length - position));
    text[position] = c;
    setEnd(length + 1);
}

int DvnString::Find(char c, int start) const {
    const int length = Length();
    for (int i = std::max(start, 0); i < length; ++i)
        if (text[i] == c)
            return i;
    return -1;
}

int DvnString::ReverseFind(char c) const {
    for (int i = Length() - 1; i >= 0; --i)
        if (text[i] == c)
            return i;
    return -1;
}

int DvnString::FindText(const char* needle, int start) const {
    if (!needle)
        return -1;
    const int64_t n = static_cast<int64_t>(std::strlen(needle));
    // last is negative when the needle is longer than the text, so the loop does not run. An empty
    // needle matches at max(start,0) when that is within the length.
    const int64_t last = Length() - n;
    for (int64_t i = std::max(start, 0); i <= last; ++i)
        if (std::memcmp(text + i, needle, static_cast<size_t>(n)) == 0)
            return static_cast<int>(i);
    return -1;
}

void DvnString::Truncate(int n) {
    if (n < Length())
        setEnd(std::max(n, 0));
}

void DvnString::Chop() {
    if (Length() > 0)
        setEnd(Length() - 1);
}

void DvnString::TruncateAtChar(char c) {
    int at = Find(c, 0);
    if (at >= 0)
        setEnd(at);
}

void DvnString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void DvnString::FormatV(const char* format, va_list args) {
    if (!format) {
        setEnd(0);
        return;
    }
    va_list measure;
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error leaves the text as it was, with its length recounted up to the first NUL.
    if (size < 0) {
        setEnd(static_cast<int>(strnlen(text, static_cast<size_t>(Capacity()))));
        return;
    }
    // Formatted aside first: an argument may be this string's own text,
    // which growing would free.
    std::unique_ptr<char[]> formatted(new char[static_cast<size_t>(size) + 1]);
    std::vsnprintf(formatted.get(), static_cast<size_t>(size) + 1, format, args);
    grow(size);
    std::memcpy(text, formatted.get(), static_cast<size_t>(size));
    setEnd(size);
}

// A null pointer equals only the empty string.
bool DvnString::Equals(const char* other) const {
    if (!other)
        return Length() == 0;
    return std::strcmp(text, other) == 0;
}

bool DvnString::StartsWith(const DvnString& prefix) const {
    const int n = prefix.Length();
    return n <= Length() && std::memcmp(text, prefix.text, static_cast<size_t>(n)) == 0;
}

// Matches do not overlap, because the scan resumes past each hit. Equal lengths are replaced in
// place; otherwise the matches are counted, and a new text is built and assigned. Replacing "aa"
// with "b" in "aaa" gives "ba" and returns 1.
int DvnString::Replace(const char* from, const char* to) {
    if (!from || !*from || !to)
        return 0;
    const int64_t f = static_cast<int64_t>(std::strlen(from));
    const int64_t t = static_cast<int64_t>(std::strlen(to));
    const int64_t length = Length();
    int count = 0;
    if (f == t) {
        for (int64_t s = 0; s <= length - f;) {
            if (std::memcmp(text + s, from, static_cast<size_t>(f)) == 0) {
                std::memcpy(text + s, to, static_cast<size_t>(t));
                ++count;
                s += f;
            } else {
                ++s;
            }
        }
        return count;
    }
    // A from longer than the text cannot match.
    if (f > length)
        return 0;
    for (int64_t s = 0; s <= length - f;) {
        if (std::memcmp(text + s, from, static_cast<size_t>(f)) == 0) {
            ++count;
            s += f;
        } else {
            ++s;
        }
    }
    if (count == 0)
        return 0;
    std::string result;
    result.reserve(static_cast<size_t>(length + (t - f) * count));
    for (int64_t s = 0; s < length;) {
        if (s <= length - f && std::memcmp(text + s, from, static_cast<size_t>(f)) == 0) {
            result.append(to, static_cast<size_t>(t));
            s += f;
        } else {
            result.push_back(text[s++]);
        }
    }
    Assign(result.c_str());
    return count;
}

// Negative positions count as 0, and count is cut to the characters left: Mid(3, 10) on "abcdef"
// gives "def".
DvnString DvnString::Mid(int position, int count) const {
    const int64_t length = Length();
    const int64_t from = std::max(position, 0);
    DvnString part;
    if (from >= length || count <= 0)
        return part;
    const int64_t n = std::min<int64_t>(count, length - from);
    part.grow(n);
    std::memcpy(part.text, text + from, static_cast<size_t>(n));
    part.setEnd(static_cast<int>(n));
    return part;
}

DvnString DvnString::Left(int n) const { return Mid(0, n); }

DvnString DvnString::Right(int n) const {
    const int length = Length();
    if (n >= length)
        return *this;
    // Right(2) on "abcdef" takes Mid(4, 2), "ef". A negative n reaches Mid with count below 1 and
    // yields an empty string.
    return Mid(length - std::max(n, 0), n);
}

DvnString DvnString::MidToEnd(int position) const {
    const int from = std::max(position, 0);
    return Mid(from, Length() - from);
}

void DvnString::TrimLeft() {
    const int length = Length();
    int skip = 0;
    while (skip < length && isBlank(text[skip]))
        ++skip;
    if (skip == 0)
        return;
    std::memmove(text, text + skip, static_cast<size_t>(length - skip));
    setEnd(length - skip);
}

void DvnString::TrimRight() {
    const int length = Length();
    int last = length - 1;
    while (last >= 0 && isBlank(text[last]))
        --last;
    // A string of blanks only keeps its first character.
    const int keep = std::max(last, 0) + 1;
    if (keep < length)
        setEnd(keep);
}

// ASCII only; bytes of other encodings are left unchanged.
void DvnString::MakeLower() {
    for (int i = 0, n = Length(); i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

void DvnString::MakeUpper() {
    for (int i = 0, n = Length(); i < n; ++i)
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

int DvnString::LastChar() const {
    const int length = Length();
    // Returned unsigned so that a high byte is not negative; 0 for an empty string.
    return length > 0 ? static_cast<unsigned char>(text[length - 1]) : 0;
}

void DvnString::Delete(int start, int n) {
    const int64_t length = Length();
    if (start < 0)
        return;
    // Removes n+1 characters from start, cut at the end of the text: Delete(1, 2) on "abcdef"
    // removes "bcd" and leaves "aef".
    const int64_t end = std::min<int64_t>(length, static_cast<int64_t>(start) + n + 1);
    if (start >= end)
        return;
    std::memmove(text + start, text + end, static_cast<size_t>(length - end));
    setEnd(static_cast<int>(length - (end - start)));
}

const char16_t* DvnString::GetWide() {
    // The previous wide copy is freed on each call, so a returned pointer lasts only until the
    // next GetWide or destruction.
    Header* h = header();
    ::operator delete(h->wide);
    h->wide = nullptr;
    // Sized by measuring: a byte that is not UTF-8 takes two units.
    const int units = OrvoUtils::utf8ToWide(text, nullptr, 0);
    char16_t* wide = static_cast<char16_t*>(::operator new((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
    OrvoUtils::utf8ToWide(text, wide, units + 1);
    wide[units] = u'\0';
    h->wide = wide;
    return wide;
}

bool DvnString::Write(std::FILE* file) const {
    if (!file)
        return false;
    // Writes the length as four little-endian bytes, then the characters without a terminator.
    const uint32_t length = static_cast<uint32_t>(Length());
    const unsigned char bytes[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    return std::fwrite(bytes, 1, 4, file) == 4 && std::fwrite(text, 1, length, file) == length;
}

bool DvnString::Read(std::FILE* file) {
    if (!file)
        return false;
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4) {
        dvnLog("[ERROR] DvnString::Read() found no length\n");
        return false;
    }
    // Assembled little-endian; a length with the top bit set comes out negative and is rejected.
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                           static_cast<uint32_t>(bytes[2]) << 16 |
                                           static_cast<uint32_t>(bytes[3]) << 24);
    if (n < 0) {
        dvnLog("[ERROR] DvnString::Read() with a negative length %d\n", n);
        return false;
    }
    DvnString read;
    int64_t have = 0;
    while (have < n) {
        const int64_t piece = std::min<int64_t>(n - have, readPiece);
        // Grows to at most n, doubling what has been read but by at least one piece, so a large
        // length costs memory only as data arrives. For n 200000 the block grows to 65536, then
        // 131072, then 200000.
        read.grow(std::min<int64_t>(n, std::max(have * 2, have + piece)));
        const size_t got = std::fread(read.text + have, 1, static_cast<size_t>(piece), file);
        have += static_cast<int64_t>(got);
        read.setEnd(static_cast<int>(have));  // growing keeps only the characters counted
        if (static_cast<int64_t>(got) < piece) {
            dvnLog("[ERROR] DvnString::Read() expected %d characters, got %lld\n", n, static_cast<long long>(have));
            // On a short read this string is untouched, and the partial copy is freed with read.
            return false;
        }
    }
    read.setEnd(n);
    // The wide copy stays with this string, as with any other change.
    std::swap(header()->wide, read.header()->wide);
    // Swapping text hands this string's old block to read, which frees it on leaving.
    std::swap(text, read.text);
    return true;
}

DvnString operator+(const DvnString& a, const char* b) {
    DvnString sum(a);
    sum.Append(b);
    return sum;
}

DvnString operator+(const char* a, const DvnString& b) {
    DvnString sum(a);
    sum.AppendString(b);
    return sum;
}

DvnString operator+(const DvnString& a, const DvnString& b) {
    DvnString sum(a);
    sum.AppendString(b);
    return sum;
}

}  // namespace DVNUtils

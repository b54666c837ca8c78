// The growable byte buffer of the XML parser. The parser and writer
// themselves are operations of PXML (foundation/pxml.h).
#pragma once

#include <cstdint>

class PDynBuf {
public:
    PDynBuf() = default;
    PDynBuf(const PDynBuf&) = delete;
    PDynBuf& operator=(const PDynBuf&) = delete;
    virtual ~PDynBuf();

    // When full, grows by the appended size plus 2048 bytes, or doubles when
    // that is more, so that many small appends cost linear time; false when
    // memory ran out (nothing is appended then). No terminator is kept.
    bool Append(const char* bytes, int n);
    void Clear() { length = 0; }

    const char* Bytes() const { return bytes; }
    int Length() const { return length; }
    int Capacity() const { return capacity; }

private:
    char* bytes = nullptr;
    int capacity = 0;
    int length = 0;
};

// Byte streams: the abstract positioned stream with exact-transfer and
// length-prefixed string helpers, and the streams over memory.
// Every operation that can fail fills the caller's error chain (first
// argument) and returns it; an empty chain means success.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "utils/error.h"

class PStream {
public:
    using ErrorRef = OrvoUtils::ErrorRef;

    PStream() = default;
    PStream(const PStream&) = delete;
    PStream& operator=(const PStream&) = delete;
    virtual ~PStream() = default;

    // The order of these operations is the stream interface's table order.
    virtual ErrorRef& Open(ErrorRef& out) = 0;
    virtual ErrorRef& Close(ErrorRef& out) = 0;
    virtual ErrorRef& Flush(ErrorRef& out) = 0;
    virtual ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) = 0;
    virtual ErrorRef& WriteString(ErrorRef& out, const char* text) = 0;
    // 16-bit little-endian length, then the bytes; no terminator.
    virtual ErrorRef& WritePascalStr(ErrorRef& out, const void* data, int length, int* count);
    virtual ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) = 0;
    virtual ErrorRef& ReadBuffer(ErrorRef& out, void* buffer, int length);
    // The caller's buffer must hold any stored length (up to 65535 bytes).
    virtual ErrorRef& ReadPascalStr(ErrorRef& out, void* buffer, uint16_t* length, int* count);
    // Reads into a text buffer of *capacity bytes and terminates it.
    virtual ErrorRef& ReadPascalStr1(ErrorRef& out, char* buffer, uint16_t* capacity, int* count);
    virtual ErrorRef& Seek(ErrorRef& out, int64_t position) = 0;
    virtual ErrorRef& SeekOff(ErrorRef& out, int64_t offset) = 0;
    virtual ErrorRef& SeekEnd(ErrorRef& out, int64_t offset) = 0;
    virtual int64_t GetSize() = 0;
    virtual ErrorRef& Truncate(ErrorRef& out);
    virtual int64_t GetPosition() = 0;
    virtual bool IsEOF() = 0;
    virtual int IsOpen() = 0;

    // Write that must take every byte.
    ErrorRef& WriteBuffer(ErrorRef& out, const void* data, int length);
    // Copies up to count bytes through one buffer of chunk bytes (0: 32 KiB).
    static ErrorRef& CopyStream(ErrorRef& out, PStream* target, PStream* source, int64_t count,
                                int64_t* readTotal, int64_t* writtenTotal, int chunk);

protected:
    // base + offset, held at the int64 limits instead of overflowing, so that
    // a range check sees a position that is out of range.
    static int64_t OffsetFrom(int64_t base, int64_t offset) {
        int64_t sum;
        if (__builtin_add_overflow(base, offset, &sum))
            return offset > 0 ? INT64_MAX : INT64_MIN;
        return sum;
    }
};

// A stream over one contiguous buffer, its own or the caller's. The buffer
// never grows: writes are confined to its size.
class PBufStream : public PStream {
public:
    PBufStream() = default;
    ~PBufStream() override;

    ErrorRef& Open(ErrorRef& out) override;
    ErrorRef& Close(ErrorRef& out) override;
    ErrorRef& Flush(ErrorRef& out) override;
    ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) override;
    ErrorRef& WriteString(ErrorRef& out, const char* text) override;
    ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) override;
    ErrorRef& Seek(ErrorRef& out, int64_t position) override;
    ErrorRef& SeekOff(ErrorRef& out, int64_t offset) override;
    // Counts back from the end: 0 is the end, the size is the start.
    ErrorRef& SeekEnd(ErrorRef& out, int64_t offset) override;
    int64_t GetSize() override { return size; }
    int64_t GetPosition() override { return position; }
    bool IsEOF() override { return GetPosition() >= size; }
    int IsOpen() override { return openCount; }

    // Reads and writes the caller's bytes, which must outlive the stream.
    ErrorRef& SetBuffer(ErrorRef& out, void* data, int64_t size);
    // A buffer of the stream's own; content undefined, position 0.
    ErrorRef& Allocate(ErrorRef& out, int64_t size);
    uint8_t* GetBuffer() { return data; }

private:
    void releaseBuffer();

    int32_t openCount = 0;
    int64_t position = 0;
    uint8_t* data = nullptr;
    int64_t size = 0;
    int32_t ownsBuffer = 1;
};

// A growing list of fixed-size blocks; the byte at offset p lies in block
// p / blockSize.
class PMemStream : public PStream {
public:
    explicit PMemStream(int64_t blockSize);
    ~PMemStream() override;

    ErrorRef& Open(ErrorRef& out) override;
    ErrorRef& Close(ErrorRef& out) override;
    ErrorRef& Flush(ErrorRef& out) override;
    ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) override;
    ErrorRef& WriteString(ErrorRef& out, const char* text) override;
    ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) override;
    ErrorRef& Seek(ErrorRef& out, int64_t position) override;
    ErrorRef& SeekOff(ErrorRef& out, int64_t offset) override;
    // Relative to the end: the offset is zero or negative.
    ErrorRef& SeekEnd(ErrorRef& out, int64_t offset) override;
    int64_t GetSize() override { return size; }
    int64_t GetPosition() override { return position; }
    bool IsEOF() override { return position == size; }
    int IsOpen() override { return open; }

    ErrorRef& copyToStream(ErrorRef& out, PStream* target);
    ErrorRef& Clear(ErrorRef& out, bool freeBlocks);

    int BlockCount() const;

private:
    struct Block {
        uint8_t* bytes;
        Block* next;
    };
    Block* newBlock();
    void freeBlocks();
    // The block that holds position, creating missing blocks when asked.
    Block* blockAt(int64_t at, bool create);

    Block* first = nullptr;
    int64_t size = 0;
    Block* current = nullptr;
    int64_t position = 0;
    int32_t open = 0;
    int64_t blockSize;
};

// The listed streams, not owned, one after the other. Positions map onto
// the streams by their sizes in list order.
class PMultiStream : public PStream {
public:
    PMultiStream() : streams(4) {}

    ErrorRef& Open(ErrorRef& out) override;
    ErrorRef& Close(ErrorRef& out) override;
    ErrorRef& Flush(ErrorRef& out) override;
    // Writes into the stream that holds the position and on into the next;
    // bytes past the last stream's end go to the last stream.
    ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) override;
    ErrorRef& WriteString(ErrorRef& out, const char* text) override;
    ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) override;
    ErrorRef& Seek(ErrorRef& out, int64_t position) override;
    ErrorRef& SeekOff(ErrorRef& out, int64_t offset) override;
    ErrorRef& SeekEnd(ErrorRef& out, int64_t offset) override;
    int64_t GetSize() override;
    int64_t GetPosition() override { return position; }
    bool IsEOF() override { return position >= GetSize(); }
    int IsOpen() override { return openCount; }

    ErrorRef& Add(ErrorRef& out, PStream* stream);

private:
    ErrorRef& transfer(ErrorRef& out, uint8_t* buffer, const uint8_t* data, int length, int* done);

    int32_t openCount = 0;
    PList<PStream*> streams;
    int64_t position = 0;
};

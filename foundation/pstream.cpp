/*
 * Implements the shared stream helpers and three streams, all of which report through an ErrorRef
 * chain that tests true when it holds a failure. PStream's helpers build on the virtual Read and
 * Write: texts with a two-byte length prefix, low byte first; wrappers that turn a short transfer
 * into a failure; and a chunked copy between two streams. PBufStream reads and writes inside one
 * flat buffer, borrowed or allocated, and never grows it. PMemStream grows a singly linked chain
 * of fixed-size blocks and keeps current on the block that holds the position. PMultiStream joins
 * a list of streams end to end into one range of positions.
 */
#include "foundation/pstream.h"

#include <cstdlib>
#include <cstring>

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

namespace {

// Default copy chunk for callers that pass less than 1; the next value caps any chunk.
const int copyChunk = 32768;
const int copyChunkMax = 33554432;

inline int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }

// Reads the two-byte length prefix; false when the chain holds a failure.
bool readPrefix(PStream* stream, ErrorRef& out, const char* function, uint16_t* stored, int* count) {
    // The first byte is the low one: bytes 0x05 and 0x01 give a length of 261.
    uint8_t prefix[2] = {0, 0};
    stream->Read(out, prefix, 2, count);
    if (out)
        return false;
    if (*count != 2) {
        makeError(out, function, -1, "expected %i bytes, got %i", 2, *count);
        return false;
    }
    *stored = static_cast<uint16_t>(prefix[0] | (prefix[1] << 8));
    return true;
}

}  // namespace

// ---- PStream

ErrorRef& PStream::WritePascalStr(ErrorRef& out, const void* data, int length, int* count) {
    // The prefix goes out low byte first, so a length of 300 writes 0x2C then 0x01. *count ends as
    // the bytes actually written, prefix included, and an empty text writes only the prefix.
    out.release();
    *count = 0;
    // The prefix holds 16 bits: a longer text would desynchronise the stream.
    if (length < 0 || length > 65535)
        return makeError(out, "PStream::WritePascalStr", -1, "Length %i does not fit the 16-bit prefix", length);
    uint8_t prefix[2] = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    Write(out, prefix, 2, count);
    if (out)
        return out;
    if (*count != 2)
        return makeError(out, "PStream::WritePascalStr", -1, "%i of %i bytes written", *count, 2);
    if (length != 0) {
        int written = 0;
        Write(out, data, length, &written);
        *count = 2 + written;
        // A reader would take the next record's bytes for the rest of the text.
        if (!out && written != length)
            makeError(out, "PStream::WritePascalStr", -1, "%i of %i bytes written", written, length);
    }
    return out;
}

// Exact-count read: a read that reports no failure but returns fewer bytes becomes one, e.g.
// asking for 8 and getting 5 gives "Expected 8 bytes, got 5".
ErrorRef& PStream::ReadBuffer(ErrorRef& out, void* buffer, int length) {
    int got = 0;
    Read(out, buffer, length, &got);
    if (!out && got != length)
        makeError(out, "PStream::ReadBuffer", -1, "Expected %i bytes, got %i", length, got);
    return out;
}

// No capacity is passed, so buffer must hold as many bytes as the prefix says, up to 65535, and no
// terminator is added. An empty text returns right after the prefix with *length 0.
ErrorRef& PStream::ReadPascalStr(ErrorRef& out, void* buffer, uint16_t* length, int* count) {
    out.release();
    *length = 0;
    uint16_t stored = 0;
    if (!readPrefix(this, out, "PStream::ReadPascalStr", &stored, count) || stored == 0)
        return out;
    ReadBuffer(out, buffer, stored);
    *count = 2 + stored;
    *length = stored;
    return out;
}

// *capacity is the buffer size on entry, terminator included, and the text length on return. With
// a capacity of 10, a text of 9 fits with its terminator at index 9, while a text of 10 fails
// before any text byte is read. An empty text leaves both buffer and *capacity as they were.
ErrorRef& PStream::ReadPascalStr1(ErrorRef& out, char* buffer, uint16_t* capacity, int* count) {
    out.release();
    uint16_t stored = 0;
    if (!readPrefix(this, out, "PStream::ReadPascalStr1", &stored, count) || stored == 0)
        return out;
    // Signed: a capacity of 0 must not wrap around to 65535.
    if (static_cast<int>(*capacity) - 1 < static_cast<int>(stored))
        return makeError(out, "PStream::ReadPascalStr1", -1, "Buffer length = %i too short for %i characters",
                         static_cast<int>(*capacity), static_cast<int>(stored));
    ReadBuffer(out, buffer, stored);
    buffer[stored] = '\0';
    *count = 2 + stored;
    *capacity = stored;
    return out;
}

ErrorRef& PStream::Truncate(ErrorRef& out) { return makeError(out, "PStream::Truncate", -1, "Not implemented"); }

// Exact-count write: a short write that reports no failure becomes one, naming both counts.
ErrorRef& PStream::WriteBuffer(ErrorRef& out, const void* data, int length) {
    int written = 0;
    Write(out, data, length, &written);
    if (!out && written != length)
        makeError(out, "PStream::WriteBuffer", -1, "%i of %i bytes written", written, length);
    return out;
}

ErrorRef& PStream::CopyStream(ErrorRef& out, PStream* target, PStream* source, int64_t count, int64_t* readTotal,
                              int64_t* writtenTotal, int chunk) {
    // A count of 0 or less copies nothing and reports both totals as 0.
    out.release();
    int64_t readSum = 0;
    int64_t writtenSum = 0;
    if (count > 0) {
        // The chunk is clamped: below 1 it becomes 32768, above copyChunkMax it becomes the cap,
        // and it never exceeds count, so copying 1000 bytes with chunk 0 allocates 1000.
        if (chunk < 1)
            chunk = copyChunk;
        if (chunk > copyChunkMax)
            chunk = copyChunkMax;
        if (int64_t(chunk) > count)
            chunk = static_cast<int>(count);
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(chunk)));
        // When the allocation fails, the null buffer skips the loop and both totals stay 0.
        if (!buffer)
            makeError(out, "PStream::CopyStream", -1, "Could not allocate %i bytes", chunk);
        int64_t remaining = count;
        bool last = false;
        while (buffer && remaining > 0 && !last) {
            int want = static_cast<int>(smaller(chunk, remaining));
            int got = 0;
            source->Read(out, buffer, want, &got);
            if (out)
                break;
            readSum += got;
            // A short read marks the last round: the bytes that did arrive are still written, and
            // then the loop stops, so a source that ends early ends the copy without a failure.
            if (got != want) {
                want = got;
                last = true;
            }
            int wrote = 0;
            target->Write(out, buffer, want, &wrote);
            if (out)
                break;
            writtenSum += wrote;
            // Only bytes the target took count against count.
            remaining -= wrote;
            // The source has moved on: bytes the target did not take are lost.
            if (wrote != want) {
                makeError(out, "PStream::CopyStream", -1, "%i of %i bytes written", wrote, want);
                break;
            }
        }
        std::free(buffer);
    }
    if (readTotal)
        *readTotal = readSum;
    if (writtenTotal)
        *writtenTotal = writtenSum;
    return out;
}

// ---- PBufStream

PBufStream::~PBufStream() { releaseBuffer(); }

// Frees data only when this stream allocated it; a buffer given to SetBuffer is only forgotten.
void PBufStream::releaseBuffer() {
    if (ownsBuffer)
        std::free(data);
    data = nullptr;
}

// Rewinds and counts one more open; the contents stay as they were.
ErrorRef& PBufStream::Open(ErrorRef& out) {
    out.release();
    position = 0;
    ++openCount;
    return out;
}

ErrorRef& PBufStream::Close(ErrorRef& out) {
    out.release();
    // An extra Close must not make a closed stream read as open.
    if (openCount > 0)
        --openCount;
    return out;
}

ErrorRef& PBufStream::Flush(ErrorRef& out) {
    out.release();
    return out;
}

ErrorRef& PBufStream::Read(ErrorRef& out, void* buffer, int length, int* read) {
    out.release();
    *read = 0;
    if (IsEOF() || length <= 0)
        return out;
    // Copies whatever remains, up to length: reading 10 bytes with 4 left gives 4 and no failure.
    int64_t k = smaller(size - position, length);
    std::memcpy(buffer, data + position, static_cast<size_t>(k));
    position += k;
    *read = static_cast<int>(k);
    return out;
}

ErrorRef& PBufStream::Write(ErrorRef& out, const void* bytes, int length, int* written) {
    out.release();
    *written = 0;
    // The buffer never grows: bytes past its end are dropped and only a smaller *written shows it.
    // WriteString passes through WriteBuffer, which turns that shortfall into a failure.
    int64_t k = smaller(size - position, length);
    if (k > 0) {
        std::memcpy(data + position, bytes, static_cast<size_t>(k));
        position += k;
        *written = static_cast<int>(k);
    }
    return out;
}

ErrorRef& PBufStream::WriteString(ErrorRef& out, const char* text) {
    return WriteBuffer(out, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

ErrorRef& PBufStream::Seek(ErrorRef& out, int64_t p) {
    out.release();
    // The position may equal size, which leaves the stream at its end.
    if (p < 0 || p > size)
        return makeError(out, "PBufStream::Seek", -1, "Seek position=%lli, buffer size=%lli",
                         static_cast<long long>(p), static_cast<long long>(size));
    position = p;
    return out;
}

ErrorRef& PBufStream::SeekOff(ErrorRef& out, int64_t offset) { return Seek(out, OffsetFrom(position, offset)); }

ErrorRef& PBufStream::SeekEnd(ErrorRef& out, int64_t offset) {
    out.release();
    if (offset < 0 || offset > size)
        return makeError(out, "PBufStream::SeekEnd", -1, "Seek position=%lli, buffer size=%lli",
                         static_cast<long long>(offset), static_cast<long long>(size));
    // Counts back from the end: offset 0 is the end and offset size is the start.
    position = size - offset;
    return out;
}

ErrorRef& PBufStream::SetBuffer(ErrorRef& out, void* bytes, int64_t n) {
    out.release();
    releaseBuffer();
    // Borrowed, not owned: the caller keeps the bytes alive and frees them. A null pointer or a
    // size of 0 or less gives an empty stream.
    data = static_cast<uint8_t*>(bytes);
    size = bytes && n > 0 ? n : 0;
    ownsBuffer = 0;
    return out;
}

// Takes ownership of a new malloc'd buffer whose bytes are not cleared. A size of 0 or less leaves
// an empty owned stream, and after an allocation failure size stays 0, so the stream reads as
// empty.
ErrorRef& PBufStream::Allocate(ErrorRef& out, int64_t n) {
    out.release();
    releaseBuffer();
    ownsBuffer = 1;
    size = 0;
    position = 0;
    if (n <= 0)
        return out;
    data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    if (!data)
        return makeError(out, "PBufStream::Allocate", -1, "Could not allocate %lli bytes", static_cast<long long>(n));
    size = n;
    return out;
}

// ---- PMemStream

PMemStream::PMemStream(int64_t bytesPerBlock) : blockSize(bytesPerBlock > 0 ? bytesPerBlock : 4096) {}

PMemStream::~PMemStream() { freeBlocks(); }

// The link and its bytes are allocated separately; if either allocation fails, nothing is kept and
// null comes back.
PMemStream::Block* PMemStream::newBlock() {
    Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (!block)
        return nullptr;
    block->bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(blockSize)));
    block->next = nullptr;
    if (!block->bytes) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// Leaves first null but size untouched; Clear resets size and position itself.
void PMemStream::freeBlocks() {
    while (first) {
        Block* next = first->next;
        std::free(first->bytes);
        std::free(first);
        first = next;
    }
    current = nullptr;
}

int PMemStream::BlockCount() const {
    int n = 0;
    for (Block* b = first; b; b = b->next)
        ++n;
    return n;
}

// Walks at / blockSize links from first, so with blockSize 4096 position 10000 lands in the third
// block. With create, missing links are allocated on the way; otherwise, or when an allocation
// fails, a chain that is too short yields null.
PMemStream::Block* PMemStream::blockAt(int64_t at, bool create) {
    if (!first && create)
        first = newBlock();
    Block* block = first;
    for (int64_t n = at / blockSize; block && n > 0; --n) {
        if (!block->next && create)
            block->next = newBlock();
        block = block->next;
    }
    return block;
}

ErrorRef& PMemStream::Open(ErrorRef& out) {
    out.release();
    // A second Open without a Close fails; a successful Open rewinds to the first block and keeps
    // the contents.
    if (open)
        return makeError(out, "PMemStream::Open", -1, "Stream already opened");
    current = first;
    position = 0;
    open = 1;
    return out;
}

ErrorRef& PMemStream::Close(ErrorRef& out) {
    out.release();
    open = 0;
    return out;
}

ErrorRef& PMemStream::Flush(ErrorRef& out) {
    out.release();
    return out;
}

ErrorRef& PMemStream::Write(ErrorRef& out, const void* data, int length, int* written) {
    out.release();
    *written = 0;
    if (length <= 0)
        return out;
    // A null current is found again through blockAt with create, which also retries a block whose
    // creation failed before.
    if (!current)
        current = blockAt(position, true);
    const uint8_t* from = static_cast<const uint8_t*>(data);
    int64_t remaining = length;
    while (remaining > 0) {
        if (!current)
            return makeError(out, "PMemStream::Write", -1, "Could not allocate a block of %lli bytes",
                             static_cast<long long>(blockSize));
        // With blockSize 4096 and position 4000, a write of 200 puts 96 bytes at offset 4000 of
        // one block and 104 at the start of the next.
        int64_t offset = position % blockSize;
        int64_t k = smaller(blockSize - offset, remaining);
        std::memcpy(current->bytes + offset, from, static_cast<size_t>(k));
        from += k;
        remaining -= k;
        *written += static_cast<int>(k);
        // A write that ends on a boundary leaves the next block ready.
        if (offset + k == blockSize) {
            // If that block cannot be made, current becomes null, and the next round of this loop
            // reports the allocation failure.
            if (!current->next)
                current->next = newBlock();
            current = current->next;
        }
        position += k;
        if (position > size)
            size = position;
    }
    return out;
}

ErrorRef& PMemStream::WriteString(ErrorRef& out, const char* text) {
    int written = 0;
    return Write(out, text, text ? static_cast<int>(std::strlen(text)) : 0, &written);
}

ErrorRef& PMemStream::Read(ErrorRef& out, void* buffer, int length, int* read) {
    out.release();
    *read = 0;
    if (length <= 0)
        return out;
    int64_t n = length;
    // Clipped to the bytes that remain, so a read at the end returns 0 bytes and no failure.
    if (position + n > size)
        n = size - position;
    if (n <= 0)
        return out;
    // Looked up without creating, because every position below size was written and so has its
    // block.
    if (!current)
        current = blockAt(position, false);
    uint8_t* to = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        if (!current)
            return makeError(out, "PMemStream::Read", -1, "Block not found (internal error)");
        int64_t offset = position % blockSize;
        int64_t k = smaller(blockSize - offset, n);
        std::memcpy(to, current->bytes + offset, static_cast<size_t>(k));
        to += k;
        n -= k;
        *read += static_cast<int>(k);
        position += k;
        if (offset + k == blockSize)
            current = current->next;
    }
    return out;
}

ErrorRef& PMemStream::Seek(ErrorRef& out, int64_t p) {
    out.release();
    if (p < 0 || p > size)
        return makeError(out, "PMemStream::Seek", -1, "Seek position = %lli, stream size = %lli",
                         static_cast<long long>(p), static_cast<long long>(size));
    // Repositions current without creating blocks. A missing block is accepted only while the
    // chain is empty, and Write then creates it.
    Block* block = blockAt(p, false);
    if (!block && first)
        return makeError(out, "PMemStream::Seek", -2, "Block not found (internal error)");
    position = p;
    current = block;
    return out;
}

ErrorRef& PMemStream::SeekOff(ErrorRef& out, int64_t offset) { return Seek(out, OffsetFrom(position, offset)); }

ErrorRef& PMemStream::SeekEnd(ErrorRef& out, int64_t offset) { return Seek(out, OffsetFrom(size, offset)); }

ErrorRef& PMemStream::Clear(ErrorRef& out, bool release) {
    out.release();
    // With release every block is freed; otherwise the blocks are kept and later writes overwrite
    // them. Either way size and position drop to 0.
    if (release)
        freeBlocks();
    else
        current = first;
    size = 0;
    position = 0;
    return out;
}

ErrorRef& PMemStream::copyToStream(ErrorRef& out, PStream* target) {
    out.release();
    // Writes the whole content from the first block, whatever the position, and leaves the
    // position alone: a size of 10000 with blockSize 4096 goes out as writes of 4096, 4096 and
    // 1808.
    Block* block = first;
    for (int64_t offset = 0; offset < size; offset += blockSize) {
        if (!block)
            return makeError(out, "PMemStream::copyToStream", -1, "Block not found (internal error)");
        int want = static_cast<int>(smaller(blockSize, size - offset));
        int wrote = 0;
        target->Write(out, block->bytes, want, &wrote);
        if (out)
            return out;
        if (wrote != want)
            return makeError(out, "PMemStream::copyToStream", -1, "%i of %i bytes written", wrote, want);
        block = block->next;
    }
    return out;
}

// ---- PMultiStream

ErrorRef& PMultiStream::Add(ErrorRef& out, PStream* stream) {
    out.release();
    // The new stream's range starts where the previous last one ended.
    streams.Add(stream);
    return out;
}

ErrorRef& PMultiStream::Open(ErrorRef& out) {
    out.release();
    position = 0;
    // Children are opened from last to first, stopping at the first failure; those already opened
    // stay open and openCount is not raised.
    for (int i = streams.GetCount() - 1; i >= 0; --i)
        if ((*streams.Get(i))->Open(out))
            return out;
    ++openCount;
    return out;
}

ErrorRef& PMultiStream::Close(ErrorRef& out) {
    out.release();
    // Children are closed in the same last-to-first order, and the first failure stops the rest.
    for (int i = streams.GetCount() - 1; i >= 0; --i)
        if ((*streams.Get(i))->Close(out))
            return out;
    if (openCount > 0)
        --openCount;
    return out;
}

ErrorRef& PMultiStream::Flush(ErrorRef& out) {
    out.release();
    for (int i = 0; i < streams.GetCount(); ++i)
        if ((*streams.Get(i))->Flush(out))
            return out;
    return out;
}

int64_t PMultiStream::GetSize() {
    int64_t total = 0;
    for (int i = 0; i < streams.GetCount(); ++i) {
        int64_t n = (*streams.Get(i))->GetSize();
        // One child of unknown size makes the whole size -1, which then makes SeekEnd refuse even
        // offset 0.
        if (n < 0)
            return -1;
        total += n;
    }
    return total;
}

// Moves bytes between the position and buffer (reading) or data (writing),
// stream by stream.
ErrorRef& PMultiStream::transfer(ErrorRef& out, uint8_t* buffer, const uint8_t* data, int length, int* done) {
    out.release();
    *done = 0;
    int count = streams.GetCount();
    // start is the combined position where child i begins. With children of sizes 10 and 5,
    // position 8 and a read of 6, child 0 gives 2 bytes from its local position 8, then child 1
    // gives 4 from its local position 0, ending at position 14.
    int64_t start = 0;
    for (int i = 0; i < count && *done < length; ++i) {
        PStream* s = *streams.Get(i);
        int64_t n = s->GetSize();
        // A child of unknown size counts as empty and is skipped.
        if (n < 0)
            n = 0;
        bool last = i == count - 1;
        // Only the last child, and only when writing, takes positions at or past its own end, and
        // its share is not clipped to its size, so writes that run past the end all go to it.
        if (position < start || (position >= start + n && !(data && last))) {
            start += n;
            continue;
        }
        int64_t local = position - start;
        int want = length - *done;
        if (!(data && last) && n - local < want)
            want = static_cast<int>(n - local);
        if (s->Seek(out, local))
            return out;
        int moved = 0;
        if (data)
            s->Write(out, data + *done, want, &moved);
        else
            s->Read(out, buffer + *done, want, &moved);
        *done += moved;
        position += moved;
        // A short transfer from one child ends the call without a failure; *done tells how far it
        // got.
        if (out || moved != want)
            return out;
        start += n;
    }
    return out;
}

ErrorRef& PMultiStream::Read(ErrorRef& out, void* buffer, int length, int* read) {
    *read = 0;
    out.release();
    if (length <= 0)
        return out;
    return transfer(out, static_cast<uint8_t*>(buffer), nullptr, length, read);
}

ErrorRef& PMultiStream::Write(ErrorRef& out, const void* data, int length, int* written) {
    *written = 0;
    out.release();
    if (length <= 0)
        return out;
    return transfer(out, nullptr, static_cast<const uint8_t*>(data), length, written);
}

ErrorRef& PMultiStream::WriteString(ErrorRef& out, const char* text) {
    return WriteBuffer(out, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

ErrorRef& PMultiStream::Seek(ErrorRef& out, int64_t p) {
    out.release();
    // Any position is taken unchecked; one that lies before or beyond every child makes Read move
    // nothing.
    position = p;
    return out;
}

ErrorRef& PMultiStream::SeekOff(ErrorRef& out, int64_t offset) {
    out.release();
    position = OffsetFrom(position, offset);
    // A position that would fall below 0 is clamped to 0.
    if (position < 1)
        position = 0;
    return out;
}

ErrorRef& PMultiStream::SeekEnd(ErrorRef& out, int64_t offset) {
    out.release();
    int64_t total = GetSize();
    if (offset < 0 || offset > total)
        return makeError(out, "PMultiStream::SeekEnd", -1, "Seek position = %lli, stream size = %lli",
                         static_cast<long long>(offset), static_cast<long long>(total));
    position = total - offset;
    return out;
}

/*
 * Reads and writes a chunked zlib cabinet. On the read side, probeSolidDecompressor checks only
 * the header and hands out a ZlibSolidDecompressor. Its decompressFrom calls readTable to load the
 * chunk table into table and check it. It then uncompresses every chunk into its own place in one
 * malloc'd block, with ChunkJob sharing the chunks among workers when a thread manager is set.
 * Finally reportChunk turns the per-chunk slots (results, produced, unread) into log lines and
 * return codes. readTable must succeed before decompressChunk or reportChunk is called, because
 * both read the table it fills. On the write side, CommonSolidCompressor gathers appended input in
 * one growing buffer, compressStripes cuts it into stripes and compresses them on a thread
 * manager, and ZlibSolidCompressor::compress lays the header, records and stripe data out in one
 * block.
 */
#include "installer/engine/cabinet.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "installer/engine/littleendian.h"
#include "installer/engine/payloadlog.h"
#include "platform/system.h"

namespace {

using namespace littleendian;

// memcmp compares all 8 bytes, including the trailing zero, against header offsets 0 to 7.
// ZlibSolidCompressor::compress writes the same 8 bytes.
const char CabinetMagic[8] = {'Z', 'u', 'v', 'a', 'r', 'A', 'D', '\0'};

// Read by nobody: keeps the text in the program file.
const char* volatile solidSupportText = nullptr;

// Two ranges [s1, s1 + n1) and [s2, s2 + n2) conflict as the format's
// checker has always tested them (a range of size 0 conflicts with a range
// that holds or touches its position).
bool rangesConflict(int64_t s1, int64_t n1, int64_t s2, int64_t n2) {
    int64_t e1 = s1 + n1;
    int64_t e2 = s2 + n2;
    // Worked case: [0,10) and [10,15) do not conflict, since none of the four tests holds, so
    // adjacent chunks pass. A size-0 range at 10 against [0,10) does conflict, through the second
    // test (0 < 10 and 10 <= 10).
    return (s2 <= s1 && s1 < e2) || (s2 < e1 && e1 <= e2) || (s1 <= s2 && s2 < e1) || (s1 < e2 && e2 <= e1);
}

// Uncompresses chunks on the workers of a thread manager: each worker takes
// the next chunk not yet taken, in table order.
class ChunkJob : public OrvoUtils::MultiThreaded {
public:
    ChunkJob(int chunkCount, const std::function<void(int)>& chunkWork) : count(chunkCount), work(chunkWork) {}
    void run(std::atomic<int>*, std::atomic<int>*, int, int) override {
        // fetch_add hands each index to exactly one caller across all threads. Once next has
        // passed count, every later call returns at once, so running the job again after the
        // workers finish only picks up what they left.
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    }

private:
    int count;
    // This is held by reference, so the function must outlive the job; decompressFrom keeps it as
    // a local that lives as long as job.
    const std::function<void(int)>& work;
    std::atomic<int> next{0};
};

}  // namespace

SolidDecompressor* probeSolidDecompressor(const uint8_t* data, int64_t length) {
    solidSupportText = "SupportsSolid64bitSizeZlib";
    // With at least 20 bytes present, the reads at offsets 8, 12 and 16 stay inside the data. The
    // chunk table itself is not checked here; readTable does that later.
    if (!data || length < cabinet::HeaderSize)
        return nullptr;
    if (std::memcmp(data, CabinetMagic, sizeof CabinetMagic) != 0)
        return nullptr;
    if (readInt32(data + 8) != cabinet::KindZlib || readInt32(data + 12) != cabinet::Version)
        return nullptr;
    int32_t count = readInt32(data + 16);
    if (count < 1 || count > cabinet::MaxChunks)
        return nullptr;
    // With nothrow, null is returned on allocation failure as well as for an unrecognised cabinet.
    return new (std::nothrow) ZlibSolidDecompressor();
}

bool MemoryCabinetSource::read(int64_t offset, void* buffer, int64_t n) {
    // offset is tested against size before size - offset is formed, so the subtraction cannot go
    // negative and offset + n is never computed. Example: size 100, offset 90, n 20 fails because
    // 20 > 10. A read of n 0 at offset == size succeeds.
    if (offset < 0 || n < 0 || offset > size || n > size - offset)
        return false;
    // When n is 0, nothing is copied, so a null buffer or a null data pointer (size is then 0)
    // never reaches memcpy.
    if (n > 0)
        std::memcpy(buffer, data + offset, size_t(n));
    return true;
}

const uint8_t* MemoryCabinetSource::memory(int64_t offset, int64_t n) {
    if (offset < 0 || n < 0 || offset > size || n > size - offset)
        return nullptr;
    return data + offset;
}

int ZlibSolidDecompressor::decompress(const uint8_t* data, int64_t length, uint8_t** block, int64_t* size) {
    // Null data becomes an empty source, so readTable fails with -11 instead of reading through a
    // null pointer.
    MemoryCabinetSource source(data, data ? length : 0);
    return decompressFrom(source, block, size);
}

int StripedSolidDecompressor::readTable(CabinetSource& source, int64_t* totalOut) {
    // tableCount is cleared first, so after any failure chunkCount() reports 0.
    tableCount = 0;
    const int64_t length = source.length();
    uint8_t head[cabinet::HeaderSize];
    if (length < cabinet::HeaderSize || !source.read(0, head, cabinet::HeaderSize)) {
        payloadLog(log, "ERROR: Decompressor: The cabinet is shorter than its header (%lld B)", (long long)length);
        return -11;
    }
    int32_t version = readInt32(head + 12);
    int32_t count = readInt32(head + 16);
    // Kind is not checked here, only version and count. The count bound also keeps the stack
    // records buffer large enough for the read below.
    if (version != cabinet::Version || count < 1 || count > cabinet::MaxChunks) {
        payloadLog(log, "ERROR: Decompressor: Unsupported cabinet version (%08x) or chunk count (%d)",
                   static_cast<unsigned>(version), count);
        return -21;
    }
    // At most 20 + 32 * 256 = 8212 bytes. Every compressed offset must be at or past this point,
    // so chunk data cannot lie inside the header or table.
    int64_t headerSize = cabinet::HeaderSize + cabinet::ChunkRecordSize * count;
    uint8_t records[cabinet::ChunkRecordSize * cabinet::MaxChunks];
    if (length < headerSize ||
        !source.read(cabinet::HeaderSize, records, cabinet::ChunkRecordSize * count)) {
        payloadLog(log, "ERROR: Decompressor: The cabinet is shorter than its chunk table (%lld B)", (long long)length);
        return -11;
    }

    cabinet::Chunk* chunks = table;
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = records + cabinet::ChunkRecordSize * i;
        chunks[i] = {readInt64(record), readInt64(record + 8), readInt64(record + 16), readInt64(record + 24)};
    }

    // Every range is checked before anything is allocated or written, so
    // that no size from the table reaches an allocation or a copy unchecked.
    for (int i = 0; i < count; ++i) {
        const cabinet::Chunk& c = chunks[i];
        if (c.compressedOffset < headerSize) {
            payloadLog(log,
                       "ERROR: Decompressor: Compressed offset is less than total header size (corrupted header - %d)",
                       i);
            return -22;
        }
        if (c.uncompressedOffset < 0) {
            payloadLog(log, "ERROR: Decompressor: Uncompressed offset is negative (corrupted header - %d)", i);
            return -23;
        }
        int64_t end;
        // The overflow test means each uncompressedOffset + uncompressedSize fits in int64_t. That
        // keeps the end sums in rangesConflict and in the total loop below exact.
        if (c.uncompressedSize < 0 || __builtin_add_overflow(c.uncompressedOffset, c.uncompressedSize, &end)) {
            payloadLog(log, "ERROR: Decompressor: Uncompressed size is negative or too large (corrupted header - %d)",
                       i);
            return -23;
        }
    }
    for (int i = 0; i < count; ++i) {
        const cabinet::Chunk& c = chunks[i];
        // The offset is compared with length before subtracting, so available is never negative.
        if (c.compressedOffset > length) {
            payloadLog(log,
                       "ERROR: Decompressor (chunk %d): Seeking compressed offset failed (Error: %d) : (off: %lld)", i,
                       -12, (long long)c.compressedOffset);
            return -27;
        }
        int64_t available = length - c.compressedOffset;
        // Example: length 1000, offset 990, size 20 gives available 10, so the log line reports
        // read 10 and -28 is returned. A size of 0 is also refused, so every chunk holds at least
        // one compressed byte.
        if (c.compressedSize <= 0 || c.compressedSize > available) {
            payloadLog(log,
                       "ERROR: Decompressor (chunk %d): Reading compressed data failed (Error: %d) : (off: %lld, size: "
                       "%lld, read: %lld)",
                       i, -11, (long long)c.compressedOffset, (long long)c.compressedSize,
                       (long long)(c.compressedSize <= 0 ? 0 : available));
            return -28;
        }
    }
    // Every pair is tested in both address spaces, which is at most 256 * 255 / 2 = 32640 pairs.
    // Disjoint uncompressed ranges let parallel chunks write into one block without touching each
    // other's bytes.
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            const cabinet::Chunk& a = chunks[i];
            const cabinet::Chunk& b = chunks[j];
            if (rangesConflict(a.compressedOffset, a.compressedSize, b.compressedOffset, b.compressedSize) ||
                rangesConflict(a.uncompressedOffset, a.uncompressedSize, b.uncompressedOffset, b.uncompressedSize)) {
                payloadLog(log, "ERROR: Decompressor: Overlapping offset/size ranges (corrupted header - %d %d)", i, j);
                return -24;
            }
        }
    }

    // The ranges do not overlap and all lie at or above 0, so when their sizes
    // add up to the largest end they cover the block without a gap.
    int64_t total = 0;
    int64_t accounted = 0;
    for (int i = 0; i < count; ++i) {
        const cabinet::Chunk& c = chunks[i];
        int64_t end = c.uncompressedOffset + c.uncompressedSize;
        if (end > total)
            total = end;
        accounted += c.uncompressedSize;  // cannot overflow: disjoint ranges below INT64_MAX
    }
    // Example: chunks [0,100) and [200,250) give total 250 but accounted 150, so the gap is
    // refused with -25.
    if (accounted != total) {
        payloadLog(log,
                   "ERROR: Decompressor: Accounted size (%lld) differs from uncompressed size (%lld) as reporterd "
                   "(corrupted header)",
                   (long long)accounted, (long long)total);
        return -25;
    }
    for (int i = 0; i < count; ++i) {
        const cabinet::Chunk& c = chunks[i];
        // Integer division lets a little more through. With compressedSize 1000, sizes up to
        // 1,033,031 pass (1,033,031 / 1032 = 1000), while 2,064,000 gives 2000 > 1000 and is
        // refused before anything is allocated.
        if (c.uncompressedSize / cabinet::MaxInflateRatio > c.compressedSize) {
            payloadLog(log, "ERROR: Decompressor (chunk %d): Uncompressing data failed (size: %lld B; msg: %s)", i,
                       (long long)c.uncompressedSize, errorText(Z_DATA_ERROR));
            return -29;
        }
    }
    // tableCount is set only here, so chunkCount and the chunk loops see a table only after every
    // check above has passed.
    tableCount = count;
    *totalOut = total;
    return 0;
}

int StripedSolidDecompressor::decompressChunk(CabinetSource& source, int i, uint8_t* block,
                                              std::atomic<int64_t>* consumed, const std::atomic<int>* abort) {
    const cabinet::Chunk& c = table[i];
    // produced starts as the chunk's room; the codec reads it as output space and overwrites it
    // with the count written.
    produced[i] = static_cast<uint64_t>(c.uncompressedSize);
    unread[i] = false;
    // Chunks held in memory are inflated in place and counted with one add. Other sources go
    // through uncompressChunkFrom, the only path that honours abort.
    if (const uint8_t* bytes = source.memory(c.compressedOffset, c.compressedSize)) {
        results[i] = uncompressChunk(block + c.uncompressedOffset, &produced[i], bytes,
                                     static_cast<uint64_t>(c.compressedSize));
        if (consumed)
            consumed->fetch_add(c.compressedSize);
    } else {
        results[i] = uncompressChunkFrom(block + c.uncompressedOffset, &produced[i], source, c.compressedOffset,
                                         c.compressedSize, consumed, abort, &unread[i]);
    }
    // A read failure, a codec error or a short result all give -1 here. The detail stays in this
    // chunk's slots, which only this index writes, so reportChunk can log it later.
    return results[i] == 0 && !unread[i] && produced[i] == static_cast<uint64_t>(c.uncompressedSize) ? 0 : -1;
}

int StripedSolidDecompressor::reportChunk(int i) {
    const cabinet::Chunk& c = table[i];
    // A failed read outranks the codec's result, so it is reported as -28 even though the codec
    // slot may hold 0.
    if (unread[i]) {
        payloadLog(log,
                   "ERROR: Decompressor (chunk %d): Reading compressed data failed (Error: %d) : (off: %lld, size: "
                   "%lld, read: %lld)",
                   i, -11, (long long)c.compressedOffset, (long long)c.compressedSize, 0LL);
        return -28;
    }
    if (results[i] == 0 && produced[i] == static_cast<uint64_t>(c.uncompressedSize))
        return 0;
    // A chunk that inflated cleanly but short still lands here, with code 0. The zlib errorText
    // maps that to "unknown error"; the base version returns null and takes the numeric branch.
    const char* text = errorText(results[i]);
    if (text)
        payloadLog(log, "ERROR: Decompressor (chunk %d): Uncompressing data failed (size: %lld B; msg: %s)", i,
                   (long long)c.uncompressedSize, text);
    else
        payloadLog(log, "ERROR: Decompressor (chunk %d): Uncompressing data failed (size: %lld B; err: %d)", i,
                   (long long)c.uncompressedSize, results[i]);
    return -29;
}

int StripedSolidDecompressor::decompressFrom(CabinetSource& source, uint8_t** block, int64_t* size) {
    int64_t total = 0;
    if (int rc = readTable(source, &total))
        return rc;
    const int count = tableCount;

    payloadLog(log, "Decompressor: Allocating memory for uncompressed cabinet (%lld B)", (long long)total);
    // An empty table result (total 0, for example one chunk of size 0) still allocates 1 byte, so
    // a non-null block is handed out.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(total > 0 ? size_t(total) : 1));
    if (!out) {
        payloadLog(log, "ERROR: Decompressor: Failed to allocate memory for the uncompressed cabinet (%s)",
                   std::strerror(ENOMEM));
        return -26;
    }

    payloadLog(log, "Decompressor: Starting decompression ... (%d chunks)", count);
    // The return value is dropped; reportChunk rereads each chunk's slots after all chunks have
    // run.
    std::function<void(int)> chunkWork = [&](int i) { decompressChunk(source, i, out, nullptr, nullptr); };
    // No more workers are asked for than there are chunks. With no manager or a single worker, the
    // job.run call below does every chunk on this thread.
    int workersUsed = workerCount < count ? workerCount : count;
    ChunkJob job(count, chunkWork);
    if (workers && workersUsed > 1)
        workers->run(workersUsed, &job, nullptr, false);
    // Whatever the workers left (none when they all ran) is done here.
    job.run(nullptr, nullptr, 0, 1);
    // The first failing chunk in table order decides the code, and the block is freed so nothing
    // is handed out.
    for (int i = 0; i < count; ++i) {
        if (int rc = reportChunk(i)) {
            std::free(out);
            return rc;
        }
    }
    *block = out;
    *size = total;
    return 0;
}

int StripedSolidDecompressor::uncompressChunkFrom(uint8_t* dest, uint64_t* destLength, CabinetSource& source,
                                                  int64_t offset, int64_t sourceLength,
                                                  std::atomic<int64_t>* consumed, const std::atomic<int>* abort,
                                                  bool* readFailed) {
    (void)abort;
    // readTable has already bounded sourceLength to at least 1 and at most the source length, so
    // the size_t cast is exact.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(sourceLength)]);
    if (!bytes || !source.read(offset, bytes.get(), sourceLength)) {
        *readFailed = bytes != nullptr;
        *destLength = 0;
        // An allocation failure leaves readFailed false and returns -1. A failed read sets
        // readFailed and returns 0, and reportChunk then reports -28.
        return bytes ? 0 : -1;
    }
    if (consumed)
        consumed->fetch_add(sourceLength);
    return uncompressChunk(dest, destLength, bytes.get(), static_cast<uint64_t>(sourceLength));
}

int ZlibSolidDecompressor::uncompressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source,
                                           uint64_t sourceLength) {
    uLongf room = static_cast<uLongf>(*destLength);
    // uncompress writes at most room bytes, returns Z_BUF_ERROR when they are not enough, and
    // leaves the count written in room.
    int rc = uncompress(dest, &room, source, static_cast<uLong>(sourceLength));
    *destLength = room;
    return rc;
}

int ZlibSolidDecompressor::uncompressChunkFrom(uint8_t* dest, uint64_t* destLength, CabinetSource& source,
                                               int64_t offset, int64_t sourceLength, std::atomic<int64_t>* consumed,
                                               const std::atomic<int>* abort, bool* readFailed) {
    // A window of the compressed bytes at a time: the chunk is never held
    // whole. Ends as zlib's one-shot uncompress ends on the same bytes.
    const int64_t window = readWindow;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(window)]);
    z_stream stream = {};
    int64_t inputLeft = sourceLength;
    int64_t at = offset;
    // Covered by a check of its own, the stream's header is read here and
    // its data inflated raw: its check sum is not computed.
    int windowBits = 15;
    if (coveredByCheck) {
        uint8_t header[2];
        // A chunk shorter than two bytes is a data error, not a read failure; readFailed is set
        // only when the read itself failed.
        if (sourceLength < 2 || !source.read(offset, header, 2)) {
            *readFailed = sourceLength >= 2;
            *destLength = 0;
            return Z_DATA_ERROR;
        }
        // These tests cover the method nibble (deflate), the window nibble of at most 7, the check
        // that the first two bytes form a multiple of 31, and the preset-dictionary bit. Example:
        // 0x78 0x9c passes (0x789c = 30876 = 31 * 996) and gives windowBits -15.
        if ((header[0] & 0x0f) != Z_DEFLATED || (header[0] >> 4) > 7 || (header[0] * 256 + header[1]) % 31 != 0 ||
            (header[1] & 0x20)) {
            *destLength = 0;
            return Z_DATA_ERROR;
        }
        windowBits = -((header[0] >> 4) + 8);
        at += 2;
        inputLeft -= 2;
        if (consumed)
            consumed->fetch_add(2, std::memory_order_relaxed);
    }
    // If inflateInit2 fails, inflateEnd is not reached. zlib needs no cleanup after a failed init.
    if (!buffer || inflateInit2(&stream, windowBits) != Z_OK) {
        *destLength = 0;
        return Z_MEM_ERROR;
    }
    const uint64_t room = *destLength;
    uint64_t roomLeft = room;  // not yet handed to zlib
    stream.next_out = dest;
    stream.avail_out = 0;
    // avail_out is a uInt, so the output room is handed to zlib in slices of at most 2^30 bytes.
    // Example: 3 GiB of room goes out as three 1 GiB slices.
    const uInt most = 1u << 30;
    int rc = Z_OK;
    for (;;) {
        if (abort && abort->load(std::memory_order_relaxed)) {
            // An abort ends with Z_STREAM_ERROR, which reportChunk logs as -29 with the text
            // "unknown error".
            rc = Z_STREAM_ERROR;
            break;
        }
        if (stream.avail_in == 0 && inputLeft > 0) {
            int64_t n = inputLeft < window ? inputLeft : window;
            if (!source.read(at, buffer.get(), n)) {
                *readFailed = true;
                rc = Z_DATA_ERROR;
                break;
            }
            stream.next_in = buffer.get();
            stream.avail_in = uInt(n);
            at += n;
            inputLeft -= n;
            if (consumed)
                consumed->fetch_add(n, std::memory_order_relaxed);
        }
        if (stream.avail_out == 0 && roomLeft > 0) {
            uInt n = roomLeft < most ? uInt(roomLeft) : most;
            stream.avail_out = n;
            roomLeft -= n;
        }
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // A raw stream still needs the four bytes of its check sum
            // behind it, as a whole one does.
            rc = windowBits < 0 && int64_t(stream.avail_in) + inputLeft < 4 ? Z_DATA_ERROR : Z_OK;
            break;
        }
        if (rc == Z_NEED_DICT) {
            rc = Z_DATA_ERROR;
            break;
        }
        if (rc == Z_OK)
            continue;
        // Z_DATA_ERROR, Z_MEM_ERROR and Z_STREAM_ERROR from inflate end the loop with that code.
        if (rc != Z_BUF_ERROR)
            break;
        // No progress: go on only when there is more to give it.
        if ((stream.avail_in == 0 && inputLeft > 0) || (stream.avail_out == 0 && roomLeft > 0))
            continue;
        // Room left over means the input ended before the stream did.
        rc = roomLeft + stream.avail_out ? Z_DATA_ERROR : Z_BUF_ERROR;
        break;
    }
    *destLength = room - roomLeft - stream.avail_out;
    inflateEnd(&stream);
    return rc;
}

const char* ZlibSolidDecompressor::errorText(int code) {
    // Any other code, including 0, Z_ERRNO and Z_STREAM_ERROR, maps to "unknown error". The result
    // is never null, so reportChunk always takes its message branch for zlib.
    switch (code) {
        case Z_BUF_ERROR:
            return "output buffer is not big enough";
        case Z_MEM_ERROR:
            return "insufficient memory";
        case Z_DATA_ERROR:
            return "corrupted compressed data";
        default:
            return "unknown error";
    }
}

CommonSolidCompressor::~CommonSolidCompressor() {
    std::free(input);
}

// Calling init again drops any data already appended and starts over with a 4 MiB buffer. On -2
// that buffer stays allocated and threadCount is left unchanged.
int CommonSolidCompressor::init(int threads, int compressionLevel) {
    std::free(input);
    length = 0;
    capacity = 0x400000;
    input = static_cast<uint8_t*>(std::malloc(size_t(capacity)));
    if (!input) {
        capacity = 0;
        return -1;
    }
    if (threads < 1)
        return -2;
    threadCount = threads;
    level = compressionLevel;
    return 0;
}

int CommonSolidCompressor::append(const void* data, int64_t n) {
    // Whenever input is non-null, capacity is at least 4 MiB. Checking input therefore also keeps
    // the doubling loop from starting at 0, where it would never end.
    if (n < 0 || !input)
        return -1;
    if (n == 0)
        return 0;
    int64_t needed;
    if (__builtin_add_overflow(length, n, &needed))
        return -1;
    if (needed > capacity) {
        int64_t grown = capacity;
        // Example: capacity 4 MiB, length 3 MiB, append 2 MiB gives needed 5 MiB, which doubles
        // once to 8 MiB.
        while (grown < needed) {
            if (__builtin_mul_overflow(grown, int64_t(2), &grown))
                return -1;
        }
        void* bigger = std::realloc(input, size_t(grown));
        // If realloc fails, the old buffer and length are kept, so earlier appends survive.
        if (!bigger)
            return -1;
        input = static_cast<uint8_t*>(bigger);
        capacity = grown;
    }
    std::memcpy(input + length, data, size_t(n));
    length = needed;
    return 0;
}

StripedSolidCompressor::~StripedSolidCompressor() {
    freeStripes();
}

void StripedSolidCompressor::freeStripes() {
    for (int i = 0; i < buffers.Count(); ++i)
        std::free(buffers[i]);
    buffers.Free();
    stripes.Free();
}

void StripedSolidCompressor::compressStripe(int index) {
    StripeRecord& stripe = stripes[index];
    // Room comes from chunkBound, the codec's worst case, so a well-behaved codec does not run out
    // of space.
    uint64_t room = chunkBound(static_cast<uint64_t>(stripe.uncompressedSize));
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(room));
    int rc = Z_MEM_ERROR;
    if (buffer)
        rc = compressChunk(buffer, &room, input + stripe.uncompressedOffset,
                           static_cast<uint64_t>(stripe.uncompressedSize));
    if (rc == 0) {
        buffers[index] = buffer;
        stripe.compressedSize = static_cast<int64_t>(room);
    } else {
        std::free(buffer);
        buffers[index] = nullptr;
        // The error code is stored offset by 200, so it can never be mistaken for a size. Example:
        // Z_MEM_ERROR (-4) is kept as -204, and compressStripes adds 200 back before printing it.
        stripe.compressedSize = int64_t(rc) - 200;
    }
}

void StripedCompressWorker::run(std::atomic<int>*, std::atomic<int>*, int threadIndex, int) {
    // The thread index picks the stripe, and compressStripes asks for as many workers as there are
    // stripes. Each worker writes only its own stripes and buffers slots.
    compressor->compressStripe(threadIndex);
}

int StripedSolidCompressor::compressStripes() {
    // Any stripes left from an earlier call are freed first, so a repeated compress starts clean.
    freeStripes();
    // More chunks than a reader accepts, or empty chunks beside full ones,
    // would make a cabinet that no reader takes.
    int64_t n = threadCount;
    if (n > cabinet::MaxChunks)
        n = cabinet::MaxChunks;
    // Example: 8 threads and 5 bytes give 5 one-byte stripes. An empty input gives a single stripe
    // of size 0.
    if (n > length)
        n = length;
    if (n < 1)
        n = 1;
    stripes.Resize(int(n));
    buffers.Resize(int(n));
    for (int i = 0; i < n; ++i) {
        // i * L / n without overflow for any L below 2^63.
        auto split = [&](int64_t k) {
            // Example: length 10 and n 3 give split points 0, 3, 6 and 10, so the stripe sizes are
            // 3, 3 and 4, and the stripes tile the input from 0 as readTable requires.
            return int64_t((static_cast<unsigned __int128>(length) * uint64_t(k)) / uint64_t(n));
        };
        int64_t from = split(i);
        int64_t to = split(i + 1);
        stripes[i] = {from, to - from, -1, -1};
        buffers[i] = nullptr;
    }
    OrvoUtils::ThreadManager* manager = OrvoUtils::createThreadManager();
    if (!manager)
        return -3;
    StripedCompressWorker worker(this);
    manager->run(int(n), &worker, nullptr, false);
    OrvoUtils::destroyThreadManager(manager);
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        // A null buffer after the run marks a failed stripe; the loop keeps going, so every failed
        // stripe gets its own line.
        if (buffers[i])
            continue;
        char line[80];
        int len = snprintf(line, sizeof line, "Worker %d failed with zlib error %lld\n", i,
                           (long long)(stripes[i].compressedSize + 200));
        platform::writeStream(platform::Stream::Out, line, size_t(len));
        failed = true;
    }
    return failed ? -5 : 0;
}

int StripedSolidCompressor::compress(uint8_t** cabinet, int64_t* cabinetSize, int64_t* uncompressedSize) {
    (void)cabinet;
    (void)cabinetSize;
    // Only the stripes are built. The cabinet outputs are not written, and the compressed buffers
    // stay until freeStripes runs.
    int rc = compressStripes();
    if (rc == 0 && uncompressedSize)
        *uncompressedSize = length;
    return rc;
}

int ZlibSolidCompressor::compress(uint8_t** cabinetOut, int64_t* cabinetSize, int64_t* uncompressedSize) {
    int rc = compressStripes();
    if (rc != 0) {
        freeStripes();
        return rc;
    }
    int n = stripes.Count();
    // Data starts after the header and table, and stripes follow one another in order. Example: 2
    // stripes compressing to 100 and 50 bytes get offsets 84 and 184, for a 234-byte cabinet.
    int64_t offset = cabinet::HeaderSize + cabinet::ChunkRecordSize * n;
    for (int i = 0; i < n; ++i) {
        stripes[i].compressedOffset = offset;
        offset += stripes[i].compressedSize;
    }
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(offset)));
    if (!out) {
        freeStripes();
        return -1;
    }
    std::memcpy(out, CabinetMagic, sizeof CabinetMagic);
    writeInt32(out + 8, cabinet::KindZlib);
    writeInt32(out + 12, cabinet::Version);
    // These fields are written at the offsets that probeSolidDecompressor and readTable read back.
    writeInt32(out + 16, n);
    for (int i = 0; i < n; ++i) {
        uint8_t* record = out + cabinet::HeaderSize + cabinet::ChunkRecordSize * i;
        writeInt64(record, stripes[i].uncompressedOffset);
        writeInt64(record + 8, stripes[i].uncompressedSize);
        writeInt64(record + 16, stripes[i].compressedOffset);
        writeInt64(record + 24, stripes[i].compressedSize);
        std::memcpy(out + stripes[i].compressedOffset, buffers[i], size_t(stripes[i].compressedSize));
    }
    // Each stripe buffer is freed once copied, so only the returned cabinet block remains
    // allocated.
    freeStripes();
    *cabinetOut = out;
    *cabinetSize = offset;
    if (uncompressedSize)
        *uncompressedSize = length;
    return 0;
}

int ZlibSolidCompressor::compressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source,
                                       uint64_t sourceLength) {
    uLongf room = static_cast<uLongf>(*destLength);
    // compress2 uses the level set by init, or 6 if init was never called.
    int rc = compress2(dest, &room, source, static_cast<uLong>(sourceLength), level);
    *destLength = room;
    return rc;
}

uint64_t ZlibSolidCompressor::chunkBound(uint64_t sourceLength) {
    // compressBound is zlib's worst-case output for compress2, so compressStripe's buffer never
    // comes up short for valid input.
    return compressBound(static_cast<uLong>(sourceLength));
}

SolidCompressor* createSolidCompressor(int kind) {
    // Only the zlib kind is made. Null comes back for any other kind and also when allocation
    // fails.
    if (kind != cabinet::KindZlib)
        return nullptr;
    return new (std::nothrow) ZlibSolidCompressor();
}

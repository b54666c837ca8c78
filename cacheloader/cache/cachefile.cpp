/*
 * Carries out the checked I/O, zlib and chunk helpers that the cache reader and writer share.
 * Checked reads and seeks on a FILE, and writes on a platform::File, log a message and throw
 * IOErrException on failure, so a caller can wrap a whole read or write in one catch. The zlib
 * helpers do not throw; they log zlib's code and return false. ChunkWriter writes through the same
 * throwing helper and fills in its size field by seeking back, so its size counts every byte
 * written between opening and closing, nested chunks included. The last failed write's system
 * error is kept per thread for cacheWriteError.
 */
#include "cacheloader/cache/cachefile.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "cacheloader/foundation/dvnlog.h"
#include "platform/files.h"

using DVNUtils::dvnLog;

void seekOrThrow(std::FILE* file, int64_t offset, int origin, const char* message) {
    // fseek takes a long, so the build is refused where long cannot carry offsets past 2 GiB.
    static_assert(sizeof(long) == 8, "seeks take 64-bit offsets");
    if (!file || std::fseek(file, static_cast<long>(offset), origin) != 0) {
        if (message)
            dvnLog("%s", message);
        throw IOErrException();
    }
}

void readOrThrow(void* buffer, size_t size, size_t count, std::FILE* file, const char* message) {
    // An empty read succeeds without touching the file, even when file is null.
    if (size == 0 || count == 0)
        return;
    if (!file || std::fread(buffer, size, count, file) != count) {
        if (message)
            dvnLog("%s", message);
        throw IOErrException();
    }
}

bool zipInflate(const void* source, int64_t sourceLength, void* destination, int64_t destinationLength,
                int64_t* produced) {
    if (produced)
        *produced = 0;
    // zlib's counts are uInt, so any length above UINT_MAX is refused before a cast; the logged
    // code is zlib's Z_BUF_ERROR.
    if (sourceLength < 0 || destinationLength < 0 || sourceLength > UINT_MAX || destinationLength > UINT_MAX) {
        dvnLog("[ERROR] Decompressing Zip (%d)\n", Z_BUF_ERROR);
        return false;
    }
    z_stream stream = {};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = static_cast<uInt>(destinationLength);
    int rc = inflateInit(&stream);
    if (rc == Z_OK) {
        // This is a single call with Z_FINISH. If the output room is too small or the input ends
        // early, the result is not Z_STREAM_END and the function fails, yet *produced still holds
        // the bytes written.
        rc = inflate(&stream, Z_FINISH);
        if (produced)
            *produced = static_cast<int64_t>(stream.total_out);
        inflateEnd(&stream);
    }
    if (rc != Z_STREAM_END) {
        dvnLog("[ERROR] Decompressing Zip (%d)\n", rc);
        return false;
    }
    return true;
}

bool zipCanHold(int64_t streamBytes, int64_t decodedBytes) {
    // Integer division: 100 stream bytes allow up to 104,231 decoded bytes, since 104,231 / 1032
    // is 100.
    return streamBytes >= 0 && decodedBytes >= 0 && decodedBytes / 1032 <= streamBytes;
}

bool zipDeflate(const void* source, int64_t length, DVNUtils::DvnArray<char, int64_t>& out) {
    const size_t step = 0x80000;
    Bytef* buffer = DVNUtils::newArray<Bytef>(step);
    if (!buffer || length < 0) {
        DVNUtils::freeArray(buffer);
        return false;
    }
    z_stream stream = {};
    bool ok = deflateInit(&stream, 9) == Z_OK;
    const Bytef* in = static_cast<const Bytef*>(source);
    int64_t left = length;
    int flush = Z_NO_FLUSH;
    int rc = Z_OK;
    auto appendOutput = [&](size_t n) {
        const int64_t at = out.count;
        if (!out.SetSize(at + static_cast<int64_t>(n)))
            return false;
        std::memcpy(out.data + at, buffer, n);
        return true;
    };
    while (ok && rc != Z_STREAM_END) {
        if (stream.avail_in == 0 && left > 0) {
            // Input is handed over at most 1 GiB at a time because avail_in is a uInt. A length of
            // 0 goes straight to Z_FINISH and still yields a complete, empty stream.
            const uInt piece = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
            stream.next_in = const_cast<Bytef*>(in);
            stream.avail_in = piece;
            in += piece;
            left -= piece;
        }
        if (left == 0)
            flush = Z_FINISH;
        stream.next_out = buffer;
        stream.avail_out = static_cast<uInt>(step);
        rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR) {
            ok = false;
            break;
        }
        // Whatever this call produced is appended after out's existing bytes; the loop ends once
        // deflate reports Z_STREAM_END.
        const size_t made = step - stream.avail_out;
        if (made > 0 && !appendOutput(made))
            ok = false;
    }
    deflateEnd(&stream);
    DVNUtils::freeArray(buffer);
    return ok;
}

namespace {

// Kept per thread, so one thread's failed write does not show in another thread's cacheWriteError.
thread_local int lastWriteError = 0;

void writeOrThrow(platform::File& file, const void* data, int64_t length) {
    int64_t written = 0;
    if (int rc = file.write(data, length, &written)) {
        lastWriteError = rc;
        dvnLog("WriteCacheData failed, expected %d, got %d\n", static_cast<int>(length), 0);
        throw IOErrException();
    }
}

}  // namespace

int cacheWriteError() { return lastWriteError; }

void resetCacheWriteError() { lastWriteError = 0; }

void WriteCacheData(const void* data, int64_t length, platform::File& file) {
    // 2.5 MiB goes out as two 1 MiB pieces and a 0.5 MiB tail. Exactly 1 MiB is a single tail
    // write, and a length of 0 or less writes nothing.
    const int64_t piece = 1048576;
    const char* at = static_cast<const char*>(data);
    while (length > piece) {
        writeOrThrow(file, at, piece);
        at += piece;
        length -= piece;
    }
    if (length > 0)
        writeOrThrow(file, at, length);
}

ChunkWriter::ChunkWriter(int32_t chunkId, platform::File& file) : file(file), sizePosition(0), open(false) {
    writeOrThrow(file, &chunkId, 4);
    // sizePosition is the offset of the 8-byte placeholder; open is set only once both writes have
    // succeeded.
    sizePosition = file.position();
    const int64_t placeholder = 0;
    writeOrThrow(file, &placeholder, 8);
    open = true;
}

ChunkWriter::~ChunkWriter() {
    try {
        Close();
    } catch (const IOErrException&) {
        // The write that threw first has been logged; the file fails anyway.
    }
}

void ChunkWriter::Close() {
    if (!open)
        return;
    // Cleared before any write, so a Close that throws is not retried by the destructor.
    open = false;
    const int64_t end = file.position();
    // Counts every byte after the size field: with sizePosition 100 and 50 bytes written, end is
    // 158 and size is 50.
    const int64_t size = end - sizePosition - 8;
    if (file.seek(sizePosition, 0) != 0) {
        dvnLog("WriteCacheData failed, expected %d, got %d\n", 8, 0);
        throw IOErrException();
    }
    writeOrThrow(file, &size, 8);
    // Returning to the end lets later writes follow the closed chunk instead of overwriting it.
    if (file.seek(end, 0) != 0) {
        dvnLog("WriteCacheData failed, expected %d, got %d\n", 8, 0);
        throw IOErrException();
    }
}

// The ZuvarAD cabinet: one solid block split into chunks that are compressed
// independently with zlib.
//
//   0   "ZuvarAD\0"
//   8   int32 kind (100 = zlib chunks)
//   12  int32 version 0x20121111
//   16  int32 chunk count, 1 to 256
//   20  32 bytes per chunk: int64 uncompressed offset, uncompressed size,
//       compressed offset (from the cabinet's start), compressed size
//   then the chunks, each one zlib stream
//
// All integers little-endian. The uncompressed ranges tile the block from 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/containers.h"
#include "utils/threadmanager.h"

class PConsole;

namespace cabinet {

constexpr int32_t KindZlib = 100;
constexpr int32_t Version = 0x20121111;
constexpr int32_t MaxChunks = 256;
constexpr int64_t HeaderSize = 20;
constexpr int64_t ChunkRecordSize = 32;
// Deflate data inflates to at most 1032 times its size (a 258-byte match per
// two bits); a size claiming more cannot be right.
constexpr int64_t MaxInflateRatio = 1032;

}  // namespace cabinet

// Where a decompressor reads a cabinet: bytes in memory, or a range of a
// file read piece by piece as the chunks need it.
class CabinetSource {
public:
    virtual ~CabinetSource() = default;
    virtual int64_t length() const = 0;
    // Copies the n bytes at offset; false when they are not all there.
    virtual bool read(int64_t offset, void* buffer, int64_t n) = 0;
    // The n bytes at offset when the source holds them in memory, else null.
    virtual const uint8_t* memory(int64_t offset, int64_t n) {
        (void)offset;
        (void)n;
        return nullptr;
    }
};

class MemoryCabinetSource : public CabinetSource {
public:
    MemoryCabinetSource(const uint8_t* bytes, int64_t size) : data(bytes), size(size > 0 && bytes ? size : 0) {}
    int64_t length() const override { return size; }
    bool read(int64_t offset, void* buffer, int64_t n) override;
    const uint8_t* memory(int64_t offset, int64_t n) override;

private:
    const uint8_t* data;
    int64_t size;
};

namespace cabinet {

struct Chunk {
    int64_t uncompressedOffset;
    int64_t uncompressedSize;
    int64_t compressedOffset;
    int64_t compressedSize;
};

}  // namespace cabinet

class SolidDecompressor {
public:
    virtual ~SolidDecompressor() = default;
    // Hands out a new block (free with std::free) holding the whole content
    // and its size, or returns a negative code and hands out nothing.
    virtual int decompress(const uint8_t* data, int64_t length, uint8_t** block, int64_t* size) = 0;
    virtual void setLog(PConsole* log) { (void)log; }
};

class StripedSolidDecompressor : public SolidDecompressor {
public:
    void setLog(PConsole* log) override { this->log = log; }
    // decompress, reading the cabinet from a source.
    int decompressFrom(CabinetSource& source, uint8_t** block, int64_t* size);

    // The steps of decompressFrom for a caller that runs the chunks itself.
    // Reads and checks the chunk table: 0, or decompress's codes (-11, -21 to
    // -25, -27, -28, -29) with their messages; total receives the size of the
    // decompressed block.
    int readTable(CabinetSource& source, int64_t* total);
    int chunkCount() const { return tableCount; }
    const cabinet::Chunk& chunk(int i) const { return table[i]; }
    // Chunk i into its place of the block. Counts the compressed bytes it
    // has read in consumed (may be null) and stops early once abort (may be
    // null) is set. 0, else the failure is kept for reportChunk.
    int decompressChunk(CabinetSource& source, int i, uint8_t* block, std::atomic<int64_t>* consumed,
                        const std::atomic<int>* abort);
    // Logs what became of chunk i: 0, -28 (its data could not be read) or
    // -29 (it does not uncompress to its size).
    int reportChunk(int i);
    // One chunk into dest; *destLength holds the room and receives the count.
    // 0 or the codec's error code.
    virtual int uncompressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source, uint64_t sourceLength) = 0;
    // The same with the compressed bytes read from a source as they are
    // needed; *readFailed is set when they could not all be read. This one
    // reads the whole chunk first.
    virtual int uncompressChunkFrom(uint8_t* dest, uint64_t* destLength, CabinetSource& source, int64_t offset,
                                    int64_t sourceLength, std::atomic<int64_t>* consumed,
                                    const std::atomic<int>* abort, bool* readFailed);
    // Text for a codec error code, or null.
    virtual const char* errorText(int code) {
        (void)code;
        return nullptr;
    }

    // The chunks are independent: with a thread manager (not owned) and
    // more than one worker they are uncompressed in parallel, each into its
    // own place of the block.
    void setWorkers(OrvoUtils::ThreadManager* manager, int count) {
        workers = manager;
        workerCount = count;
    }

protected:
    PConsole* log = nullptr;
    OrvoUtils::ThreadManager* workers = nullptr;
    int workerCount = 1;

private:
    cabinet::Chunk table[cabinet::MaxChunks];
    int tableCount = 0;
    // Per chunk: the codec's result, the bytes it produced, whether its data
    // could not be read.
    int results[cabinet::MaxChunks];
    uint64_t produced[cabinet::MaxChunks];
    bool unread[cabinet::MaxChunks];
};

class ZlibSolidDecompressor : public StripedSolidDecompressor {
public:
    int decompress(const uint8_t* data, int64_t length, uint8_t** block, int64_t* size) override;
    int uncompressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source, uint64_t sourceLength) override;
    // Inflates in pieces, reading a window of the compressed bytes at a time.
    int uncompressChunkFrom(uint8_t* dest, uint64_t* destLength, CabinetSource& source, int64_t offset,
                            int64_t sourceLength, std::atomic<int64_t>* consumed, const std::atomic<int>* abort,
                            bool* readFailed) override;
    const char* errorText(int code) override;
    // How many compressed bytes uncompressChunkFrom reads at a time.
    void setReadWindow(int64_t bytes) { readWindow = bytes > 0 ? bytes : 1; }
    // The cabinet is covered by a check of its own (the program's integrity
    // record), whose failure throws the result away: uncompressChunkFrom
    // then leaves out the chunks' check sums, a third of the work.
    void setCoveredByCheck(bool covered) { coveredByCheck = covered; }

private:
    int64_t readWindow = 1 << 20;
    bool coveredByCheck = false;
};

// A new decompressor (owned by the caller) when the length bytes at data
// begin a cabinet this code reads, else null.
SolidDecompressor* probeSolidDecompressor(const uint8_t* data, int64_t length);

class SolidCompressor {
public:
    virtual ~SolidCompressor() = default;
    virtual int init(int threads, int level) = 0;
    virtual int unavailable() { return -1; }
    virtual int append(const void* data, int64_t length) = 0;
    // Hands out a new block (free with std::free) holding the whole cabinet,
    // its size and the size of the input, or returns a negative code.
    virtual int compress(uint8_t** cabinet, int64_t* cabinetSize, int64_t* uncompressedSize) = 0;
};

class CommonSolidCompressor : public SolidCompressor {
public:
    ~CommonSolidCompressor() override;
    // -1 when the input buffer cannot be had, -2 for fewer than one thread.
    int init(int threads, int level) override;
    int append(const void* data, int64_t length) override;

protected:
    uint8_t* input = nullptr;
    int64_t capacity = 0;
    int64_t length = 0;
    int threadCount = 1;
    int level = 6;
};

// Offsets and sizes of one stripe; both compressed fields are -1 until the
// stripe is compressed, and after a failure the size holds the codec's code
// minus 200.
struct StripeRecord {
    int64_t uncompressedOffset;
    int64_t uncompressedSize;
    int64_t compressedOffset;
    int64_t compressedSize;
};

class StripedSolidCompressor : public CommonSolidCompressor {
public:
    ~StripedSolidCompressor() override;
    // Splits the input into stripes and compresses them; builds no cabinet.
    int compress(uint8_t** cabinet, int64_t* cabinetSize, int64_t* uncompressedSize) override;
    // One stripe into dest; *destLength holds the room and receives the count.
    virtual int compressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source, uint64_t sourceLength) = 0;
    // Room that compressChunk may need for sourceLength bytes.
    virtual uint64_t chunkBound(uint64_t sourceLength) = 0;

    // Compresses stripe i; run by the workers.
    void compressStripe(int index);

protected:
    // Splits, compresses the stripes on a thread manager and reports failed
    // ones: 0, -3 (no thread manager) or -5.
    int compressStripes();
    void freeStripes();

    PArray<StripeRecord> stripes{100};
    PArray<uint8_t*> buffers{100};
};

// Compresses the stripe whose index is the worker's.
class StripedCompressWorker : public OrvoUtils::MultiThreaded {
public:
    explicit StripedCompressWorker(StripedSolidCompressor* owner) : compressor(owner) {}
    void run(std::atomic<int>* abortFlag, std::atomic<int>* progressCounter, int threadIndex,
             int threadCount) override;

private:
    StripedSolidCompressor* compressor;
};

class ZlibSolidCompressor : public StripedSolidCompressor {
public:
    int compress(uint8_t** cabinet, int64_t* cabinetSize, int64_t* uncompressedSize) override;
    int compressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source, uint64_t sourceLength) override;
    uint64_t chunkBound(uint64_t sourceLength) override;
};

// A new compressor of the kind (owned by the caller), null for other kinds.
SolidCompressor* createSolidCompressor(int kind);

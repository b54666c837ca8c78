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
    // One chunk into dest; *destLength holds the room and receives the count.
    // 0 or the codec's error code.
    virtual int uncompressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source, uint64_t sourceLength) = 0;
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
};

class ZlibSolidDecompressor : public StripedSolidDecompressor {
public:
    int decompress(const uint8_t* data, int64_t length, uint8_t** block, int64_t* size) override;
    int uncompressChunk(uint8_t* dest, uint64_t* destLength, const uint8_t* source, uint64_t sourceLength) override;
    const char* errorText(int code) override;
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

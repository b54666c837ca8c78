// Pieces shared by the cache file reader and writer: the exception that ends
// a read or write, checked reads and seeks, zlib in both directions, and the
// writer's checked writes and chunks.
//
// A cache file is little-endian throughout: "QUVA", a record section of
// tagged records, and in newer files a chunk area located by a trailer that
// ends in "QUVA2DVN"; an older file ends with its records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cacheloader/foundation/dvnarray.h"

namespace platform {
class File;
}

// Ends a read or write; the reader and the writer catch it themselves.
struct IOErrException {};

// Record tags, chunk ids and trailer of the cache format.
namespace QuvFormat {
const char fileTag[4] = {'Q', 'U', 'V', 'A'};
const char trailerMagic[8] = {'Q', 'U', 'V', 'A', '2', 'D', 'V', 'N'};
const int32_t writtenVersion = 5;
const int32_t chunkAreaEnd = 9999999;
const int32_t chunkAreaTag = 13;
const int32_t afterGroupTable = 100000;
enum Record {
    RecordMask = 1,
    RecordTransform = 2,
    RecordGrid = 3,
    RecordFrameNumber = 4,
    RecordTimeStep = 5,
    RecordAuxTransform = 6,
    RecordParticlesRaw = 7,
    RecordFrameTimeFloat = 8,
    RecordStep = 9,
    RecordTimes = 10,
    RecordAux = 11,
    RecordInfoBlock = 12,
    RecordParticlesCoded = 13,
};
enum Chunk {
    ChunkGroupTable = 1000,
    ChunkInfoText = 1001,
    ChunkParticleGroups = 1002,
    ChunkRanges = 1003,
    ChunkOffsets = 1004,
};
enum SubRecord { SubEnd = 0, SubType = 1, SubIds = 2, SubGroupValue = 3 };
}  // namespace QuvFormat

// A 64-bit seek; on failure the message (unless null) is logged and
// IOErrException thrown.
void seekOrThrow(std::FILE* file, int64_t offset, int origin, const char* message);
// count items of size bytes; a short read logs the message and throws.
void readOrThrow(void* buffer, size_t size, size_t count, std::FILE* file, const char* message);

// One inflate over the whole input; true only when the stream ended. The
// bytes produced go to *produced when it is given.
bool zipInflate(const void* source, int64_t sourceLength, void* destination, int64_t destinationLength,
                int64_t* produced = nullptr);
// Whether a zlib stream of that many bytes can inflate to decodedBytes
// (zlib expands at most 1032 times), so that no room is made for more.
bool zipCanHold(int64_t streamBytes, int64_t decodedBytes);
// Deflates at level 9 onto the end of out, 512 KiB of output at a time;
// false when zlib or the growth of out fails.
bool zipDeflate(const void* source, int64_t length, DVNUtils::DvnArray<char, int64_t>& out);

// Writes in pieces of 1 MiB; a piece not written logs and throws.
void WriteCacheData(const void* data, int64_t length, platform::File& file);
// The system error of the last write that failed on this thread, 0 after a
// reset.
int cacheWriteError();
void resetCacheWriteError();

// A chunk of the chunk area: id and a 64-bit size placeholder on opening,
// the size filled in on closing (also when an exception leaves it open).
class ChunkWriter {
public:
    ChunkWriter(int32_t chunkId, platform::File& file);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    void Close();

private:
    platform::File& file;
    int64_t sizePosition;
    bool open;
};

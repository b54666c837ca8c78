// The channel compressor: an array of 32-bit floats (a grid channel or a
// particle channel) as a compact block and back. Values are quantised,
// differenced, reduced by a base value, run-length coded and entropy coded.
// SGCompressor<1> treats the values as one sequence; SGCompressor<3> reads
// streams whose values form a grid, differenced along each axis.
//
// Block (little-endian):
//   u16 0xFC01, then one stream (these two bytes are the stream's own), or
//   u16 0xFC02 / 0xFC03, u16 Z, Z x int32 first value index,
//       Z x int32 byte offset (from the end of this table), then Z streams,
//       each beginning with the two bytes of 0xFC01.
// Stream, after its two bytes:
//   u8 mode 0: int32 n, n raw values
//   u8 mode 1: int32 n, one value for all n
//   u8 mode 2: int32 n (<3>: int32 nx, ny, nz), float scale, float offset,
//              int32 base, u8 order, then the entropy-coded symbols: s >= 0
//              is the value base + s, -k repeats the value before k times.
//
// The zones of a table decode in parallel on the set's jobs, each writing
// only its own part of the output; one caller uses an object at a time.
#pragma once

#include <cfloat>
#include <cstdint>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnparallel.h"

namespace DVNUtils {

template <int N>
class SGCompressor : public DvnParallel {
    static_assert(N == 1 || N == 3, "one sequence or a grid");

public:
    // One work item: a stream to write (encoder) or to read (decoder).
    struct Zone {
        // Encoder.
        DvnArray<char, int64_t>* output = nullptr;  // receives the stream
        DvnArray<int, int64_t> work;                // quantised values
        int32_t count = 0;                          // values to compress
        float min = FLT_MAX;                        // FLT_MAX / -FLT_MAX: from the data
        float max = -FLT_MAX;
        int32_t bits = 16;  // 20 or more: stored raw
        float step = 0;     // quantisation step when bits is below 1
        int32_t order = 1;  // difference passes, 0 to 255
        // Decoder.
        const uint8_t* source = nullptr;  // start of the zone's stream
        int64_t consumed = 0;             // bytes of it read so far
        int64_t available = 0;            // its size in bytes
        int64_t capacity = 0;             // most values it may write
        int64_t required = 0;             // fewest values it must write
        int64_t walked = 0;               // values its passes of differences walked
        // Both: the values.
        float* data = nullptr;
        bool good = false;  // result of the zone's last run

        // Copies n bytes of the stream; false when they are not all there.
        bool readBytes(void* to, int64_t n);
    };

    // The arguments of every Prepare: the thread count (-1 the default), and
    // the topology and node selection of DvnParallel::Prepare.
    explicit SGCompressor(int threads = -1, const DvnTopology* topology = nullptr,
                          const uint8_t* selection = nullptr);
    ~SGCompressor() override;

    // Command 0 compresses, command 1 decodes every zone whose index modulo
    // the job count is the job's index.
    void Execute(Job* job) override;
    const char* GetName() override;

    // Decodes the block into output, which holds capacity values. The block
    // must write at least the first `wanted` values, and decodes completely
    // or not at all: false for a damaged block, a zone that fails, or values
    // left unwritten.
    bool Decode(const uint8_t* block, int64_t blockSize, float* output, int64_t capacity, int64_t wanted);

    // Whether Decode could fill wanted of capacity values from the block,
    // told before any room is made for them: its table and the headers of
    // its streams hold together, each stream declares the values it is to
    // write, and the stream's bytes can yield them: 4 bytes a raw value; a
    // coded stream as many as a zlib stream of its bytes could inflate to,
    // and more only when its symbols (with their runs) are walked and make
    // them up. Values that a sound block declares are held, however many: a
    // constant stream fills any count from a few bytes.
    static bool Holds(const uint8_t* block, int64_t blockSize, int64_t capacity, int64_t wanted);

    // Appends one stream, with its method code, to zone.output (emptied
    // first). False, with the output emptied, when it cannot be written.
    bool Compress(Zone& zone);

    // Run-length coding in place: five or more equal values become the value
    // and -(count - 1); the new number of symbols.
    static int64_t encodeRuns(int32_t* values, int64_t count);

    DvnArray<Zone> zones;

private:
    // The header of a coded stream (mode 2), after its mode byte.
    struct CodedHeader {
        int32_t dims[3] = {0, 1, 1};
        float scale = 0;
        float offset = 0;
        int32_t base = 0;
        uint8_t order = 0;
        bool countRead = false;
        bool complete = false;
        int64_t count = -1;  // values, -1 when more than the zone's capacity
    };
    static CodedHeader readCodedHeader(Zone& zone);
    // The mode of a zone's stream and, in the raw and constant modes, its
    // value count, which must suit the zone; false when they cannot be read
    // or are not right.
    static bool readStreamHead(Zone& zone, uint8_t* mode, int32_t* count);
    // The zones of a block into zones, data pointing into output; false for
    // a method or table that cannot be right.
    static bool planZones(const uint8_t* block, int64_t blockSize, float* output, int64_t capacity, int64_t wanted,
                          DvnArray<Zone>& zones);
    static bool streamHolds(Zone& zone);
    bool decodeStream(Zone& zone);
    bool decodeCodedValues(Zone& zone);

    int prepareThreads;
    const DvnTopology* prepareTopology;
    const uint8_t* prepareSelection;
};

}  // namespace DVNUtils

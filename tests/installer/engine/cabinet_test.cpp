/*
 * Checks a chunked zlib cabinet: a 20-byte header (magic, kind, version, chunk count) is followed
 * by one 32-byte table entry per chunk, and then by the zlib streams. Each entry holds the
 * uncompressed offset and size and the compressed offset and size as little-endian 64-bit values.
 * Helpers build cabinets byte by byte, so a table can disagree with its streams, and they compress
 * real input through the solid compressor. Decompression goes through ZlibSolidDecompressor,
 * either from memory or from a source read in small windows. The file-wide reading mode decides
 * which path decompress takes, so each looping test sets it and puts it back to memory at its end.
 */
#include "installer/engine/cabinet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/payloadfixture.h"

using payloadtest::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v little-endian; going through uint32_t keeps negative values such as a count of -1 as
// their two's-complement bytes. The caller must provide four bytes of room.
void put32(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// Same as put32 for eight bytes; table fields set to values like INT64_MAX or -5 land exactly as
// given.
void put64(Bytes& b, size_t at, int64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + i] = uint8_t(uint64_t(v) >> (8 * i));
}

// Builds the value from the highest byte down, so the bytes 01 00 00 00 00 00 00 00 read back as
// 1.
int64_t get64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[at + i];
    return int64_t(v);
}

// Text-like data that compresses, with some noise so that it is not trivial.
Bytes sampleData(size_t n, unsigned seed) {
    // Seeded, so a given seed and length always give the same bytes and reruns compare equal.
    std::mt19937 rng(seed);
    static const char* words[] = {"payload ", "cabinet ", "chunk ", "header ", "alias ", "\n", "0123 ", "zz "};
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        // About one step in sixteen adds a random byte instead of a word.
        if (rng() % 16 == 0) {
            out.push_back(uint8_t(rng()));
            continue;
        }
        const char* w = words[rng() % 8];
        // The last word is cut off so that exactly n bytes come out.
        for (const char* p = w; *p && out.size() < n; ++p)
            out.push_back(uint8_t(*p));
    }
    return out;
}

// Level 6 is the level compressWith passes to init, which is what lets a chunk written by the
// compressor be compared byte for byte with this output.
Bytes zlibCompress(const Bytes& in) {
    uLongf room = compressBound(in.size());
    Bytes out(room);
    EXPECT_EQ(Z_OK, compress2(out.data(), &room, in.data(), in.size(), 6));
    // compress2 stores the real compressed length in room, so the vector is trimmed from the bound
    // down to it.
    out.resize(room);
    return out;
}

// A chunk as the table states it, with the bytes placed at its offset.
struct TestChunk {
    // The four table fields in table order; stream holds the bytes placed at coff, which need not
    // be csize long.
    int64_t uoff, usize, coff, csize;
    Bytes stream;
};

// Cabinet with the given table; streams are written at their offsets when
// they fit, so tables may lie about them.
Bytes buildCabinet(const std::vector<TestChunk>& chunks, int32_t count = -1, int32_t version = 0x20121111) {
    // A count given explicitly lets the header disagree with the number of entries written.
    if (count < 0)
        count = int32_t(chunks.size());
    // Enough room for the header and table, then grown so that each stream with a non-negative
    // offset fits. A stream that ends last therefore also ends the cabinet.
    size_t size = 20 + 32 * chunks.size();
    for (const TestChunk& c : chunks)
        if (c.coff >= 0 && size_t(c.coff) + c.stream.size() > size)
            size = size_t(c.coff) + c.stream.size();
    Bytes b(size, 0);
    // Copies eight bytes, the seven letters and the terminating NUL.
    std::memcpy(b.data(), "ZuvarAD", 8);
    // Kind 100 is the kind createSolidCompressor(100) accepts.
    put32(b, 8, 100);
    put32(b, 12, version);
    put32(b, 16, count);
    for (size_t i = 0; i < chunks.size(); ++i) {
        size_t at = 20 + 32 * i;
        put64(b, at, chunks[i].uoff);
        put64(b, at + 8, chunks[i].usize);
        put64(b, at + 16, chunks[i].coff);
        put64(b, at + 24, chunks[i].csize);
        // A negative offset has nowhere to go, so only its table entry is written.
        if (chunks[i].coff >= 0)
            std::memcpy(b.data() + chunks[i].coff, chunks[i].stream.data(), chunks[i].stream.size());
    }
    return b;
}

// Three chunks of the sample, laid out as the writer lays them out.
struct ThreeChunks {
    Bytes content;
    std::vector<TestChunk> chunks;

    // Splits 30000 sample bytes into three 10000-byte chunks. Their streams are packed one after
    // another from offset 116, the end of a three-entry table: chunk 1 starts at 116 plus the size
    // of chunk 0's stream, and so on.
    ThreeChunks() {
        content = sampleData(30000, 7);
        int64_t coff = 20 + 32 * 3;
        for (int i = 0; i < 3; ++i) {
            Bytes part(content.begin() + i * 10000, content.begin() + (i + 1) * 10000);
            Bytes z = zlibCompress(part);
            chunks.push_back({i * 10000, 10000, coff, int64_t(z.size()), z});
            coff += int64_t(z.size());
        }
    }
};

// On success block holds a copy of the output; on failure it stays empty.
struct Result {
    int code;
    Bytes block;
};

// A cabinet that is not in memory, as in a package file: read a few bytes at
// a time through the source, never at once.
class PieceSource : public CabinetSource {
public:
    // Forwards length and read to a memory source over bytes, which must outlive this object.
    explicit PieceSource(const Bytes& bytes) : memorySource(bytes.data(), int64_t(bytes.size())) {}
    int64_t length() const override { return memorySource.length(); }
    bool read(int64_t offset, void* buffer, int64_t n) override { return memorySource.read(offset, buffer, n); }

private:
    MemoryCabinetSource memorySource;
};

// How decompress reads the cabinet: from memory, or in pieces of a few bytes
// (as from a file), verifying the chunks' check sums or, when the cabinet is
// covered by a check of its own, not. All give the same results, but for
// damage that only a check sum shows.
enum class Reading { Memory, Pieces, Covered };
// Read by decompress on every call; tests that change it reset it to Memory before returning.
Reading reading = Reading::Memory;
const char* readingName(Reading r) {
    return r == Reading::Memory ? "in memory" : r == Reading::Pieces ? "read in pieces" : "in pieces, covered";
}

// Runs one decompression in the current reading mode, with an optional worker pool and log
// capture, and returns the code and the output.
Result decompress(const Bytes& cab, OrvoUtils::ThreadManager* manager = nullptr, int workers = 1,
                  LogCapture* log = nullptr) {
    ZlibSolidDecompressor d;
    d.setLog(log);
    if (manager)
        d.setWorkers(manager, workers);
    uint8_t* block = nullptr;
    int64_t size = -1;
    int rc;
    // The source path reads through windows of 7 bytes. Covered mode also tells the decompressor
    // that a check of its own covers the cabinet.
    if (reading != Reading::Memory) {
        PieceSource source(cab);
        d.setReadWindow(7);
        d.setCoveredByCheck(reading == Reading::Covered);
        rc = d.decompressFrom(source, &block, &size);
    } else {
        rc = d.decompress(cab.data(), int64_t(cab.size()), &block, &size);
    }
    Result r{rc, {}};
    // On success the decompressor hands over a malloc'd block, which is copied and freed here. On
    // failure it must leave the pointer null.
    if (rc == 0) {
        r.block.assign(block, block + size);
        std::free(block);
    } else {
        EXPECT_EQ(nullptr, block);
    }
    return r;
}

// Compresses in with kind 100 at level 6 on the given number of threads and returns the cabinet
// bytes.
Bytes compressWith(const Bytes& in, int threads) {
    std::unique_ptr<SolidCompressor> c(createSolidCompressor(100));
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(0, c->init(threads, 6));
    // Appended in pieces, to pass the growth of the input buffer.
    size_t step = in.size() / 3 + 1;
    for (size_t at = 0; at < in.size(); at += step)
        EXPECT_EQ(0, c->append(in.data() + at, int64_t(std::min(step, in.size() - at))));
    uint8_t* cab = nullptr;
    int64_t size = 0, unsize = -1;
    EXPECT_EQ(0, c->compress(&cab, &size, &unsize));
    // The compressor reports the uncompressed total, which must equal everything appended.
    EXPECT_EQ(int64_t(in.size()), unsize);
    Bytes out(cab, cab + size);
    std::free(cab);
    return out;
}

// Reads the chunk count stored at offset 16.
int32_t chunkCount(const Bytes& cab) {
    return int32_t(uint32_t(cab[16]) | uint32_t(cab[17]) << 8 | uint32_t(cab[18]) << 16 | uint32_t(cab[19]) << 24);
}

}  // namespace

// For each length and thread count, checks the chunk count and the table layout, then reads the
// cabinet back through the probe.
TEST(Cabinet, CompressorWritesChunksThatTileTheInputAndDecompressBack) {
    struct Case {
        size_t length;
        int threads;
        int32_t chunks;
    };
    // More threads than bytes, or than a reader accepts, still give a
    // cabinet that reads back.
    const Case cases[] = {{0, 4, 1}, {1, 8, 1}, {5, 8, 5}, {100000, 1, 1}, {100000, 3, 3}, {100000, 300, 256},
                          {1 << 20, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes on " << c.threads << " threads");
        Bytes in = sampleData(c.length, unsigned(c.length));
        Bytes cab = compressWith(in, c.threads);
        ASSERT_GE(cab.size(), 20u);
        EXPECT_EQ(0, std::memcmp(cab.data(), "ZuvarAD", 8));
        ASSERT_EQ(c.chunks, chunkCount(cab));
        // Output offsets start at 0, and streams start right after the table.
        int64_t nextOut = 0, nextIn = 20 + 32 * int64_t(c.chunks);
        for (int i = 0; i < c.chunks; ++i) {
            size_t at = 20 + 32 * size_t(i);
            EXPECT_EQ(nextOut, get64(cab, at));
            // Chunk i starts at length*i/chunks: 100000 bytes in 3 chunks start at 0, 33333 and
            // 66666.
            EXPECT_EQ(int64_t(c.length) * i / c.chunks, get64(cab, at));
            EXPECT_EQ(nextIn, get64(cab, at + 16));
            nextOut += get64(cab, at + 8);
            nextIn += get64(cab, at + 24);
        }
        // The chunks cover the input with no gap, and the last stream ends the cabinet.
        EXPECT_EQ(int64_t(c.length), nextOut);
        EXPECT_EQ(int64_t(cab.size()), nextIn);

        std::unique_ptr<SolidDecompressor> d(probeSolidDecompressor(cab.data(), int64_t(cab.size())));
        ASSERT_NE(nullptr, d);
        uint8_t* block = nullptr;
        int64_t size = -1;
        ASSERT_EQ(0, d->decompress(cab.data(), int64_t(cab.size()), &block, &size));
        ASSERT_EQ(int64_t(c.length), size);
        // The compare is skipped for empty input, since no bytes are there to compare.
        EXPECT_TRUE(c.length == 0 || std::memcmp(block, in.data(), c.length) == 0);
        std::free(block);
    }
}

// Compresses 3 MiB on six threads and decompresses it with several worker counts in each reading
// mode.
TEST(Cabinet, StripesAreCompressedAndDecompressedInParallelToTheSameBytes) {
    for (Reading way : {Reading::Memory, Reading::Pieces, Reading::Covered}) {
        SCOPED_TRACE(readingName(way));
        reading = way;
        Bytes in = sampleData(3 << 20, 11);
        Bytes cab = compressWith(in, 6);
        ASSERT_EQ(6, chunkCount(cab));
        // Each chunk is exactly zlib's stream of its stripe, whichever worker
        // made it.
        for (int i = 0; i < 6; ++i) {
            size_t at = 20 + 32 * size_t(i);
            int64_t uoff = get64(cab, at), usize = get64(cab, at + 8), coff = get64(cab, at + 16),
                    csize = get64(cab, at + 24);
            Bytes stripe(in.begin() + uoff, in.begin() + uoff + usize);
            // Same level as the compressor, so each chunk must equal zlib's own stream for that
            // stripe.
            Bytes expected = zlibCompress(stripe);
            ASSERT_EQ(int64_t(expected.size()), csize);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cab.begin() + coff)) << i;
        }
        OrvoUtils::ThreadManager* manager = OrvoUtils::createThreadManager();
        ASSERT_NE(nullptr, manager);
        // Sixteen workers is more than the six chunks.
        for (int workers : {2, 4, 16}) {
            Result r = decompress(cab, manager, workers);
            ASSERT_EQ(0, r.code);
            EXPECT_EQ(in, r.block);
        }
        // A damaged chunk fails the same way in parallel as on one thread.
        Bytes damaged = cab;
        // Flips byte 20 of chunk 4's stream. Both runs must fail with -29, the codec failure code,
        // and log the same text.
        damaged[size_t(get64(cab, 20 + 32 * 4 + 16)) + 20] ^= 0xff;
        LogCapture serialLog, parallelLog;
        EXPECT_EQ(-29, decompress(damaged, nullptr, 1, &serialLog).code);
        EXPECT_EQ(-29, decompress(damaged, manager, 4, &parallelLog).code);
        EXPECT_EQ(serialLog.all, parallelLog.all);
        OrvoUtils::destroyThreadManager(manager);
    }
    reading = Reading::Memory;
}

// Each case changes one header field of a valid cabinet, and the probe must then refuse it.
TEST(Cabinet, ProbeRecognisesOnlyCabinetsItReads) {
    ThreeChunks three;
    Bytes good = buildCabinet(three.chunks);
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    };
    const Case cases[] = {{"magic", 0, 0x6176755b},  {"magic terminator", 4, 0x01444172}, {"kind", 8, 101},
                          {"version", 12, 0x20121112}, {"no chunks", 16, 0},               {"257 chunks", 16, 257},
                          {"negative count", 16, -1}};
    for (const Case& c : cases) {
        Bytes b = good;
        put32(b, c.at, c.value);
        std::unique_ptr<SolidDecompressor> d(probeSolidDecompressor(b.data(), int64_t(b.size())));
        EXPECT_EQ(nullptr, d) << c.what;
    }
    std::unique_ptr<SolidDecompressor> d(probeSolidDecompressor(good.data(), int64_t(good.size())));
    EXPECT_NE(nullptr, d);
    // The probe reads no byte past the length it is given.
    for (int64_t n : {0, 8, 19}) {
        std::unique_ptr<SolidDecompressor> shortOne(probeSolidDecompressor(good.data(), n));
        EXPECT_EQ(nullptr, shortOne) << n;
    }
    // Exactly 20 bytes pass, so the probe looks at the header only and not at the table after it.
    std::unique_ptr<SolidDecompressor> exact(probeSolidDecompressor(good.data(), 20));
    EXPECT_NE(nullptr, exact);
    Bytes maxChunks = good;
    // 256 chunks is accepted, while 257 is refused above.
    put32(maxChunks, 16, 256);
    std::unique_ptr<SolidDecompressor> most(probeSolidDecompressor(maxChunks.data(), int64_t(maxChunks.size())));
    EXPECT_NE(nullptr, most);
}

// Corrupts one table field at a time and checks the code and log line, in each reading mode.
TEST(Cabinet, DamagedChunkTablesGiveTheirCodesBeforeAnythingIsWritten) {
    for (Reading way : {Reading::Memory, Reading::Pieces, Reading::Covered}) {
        SCOPED_TRACE(readingName(way));
        reading = way;
        ThreeChunks three;
        const std::vector<TestChunk>& ok = three.chunks;
        ASSERT_EQ(0, decompress(buildCabinet(ok)).code);
        int64_t header = 20 + 32 * 3;
        // The end of the last stream, which is also the end of the cabinet buildCabinet makes.
        int64_t end = ok[2].coff + ok[2].csize;

        struct Case {
            const char* what;
            int chunk;
            int field;  // 0 uoff, 1 usize, 2 coff, 3 csize
            int64_t value;
            int code;
            std::string message;
        };
        std::string off2 = std::to_string(ok[2].coff);
        // Example: setting chunk 1's uncompressed offset to 9999 makes it share byte 9999 with
        // chunk 0's range 0..10000, giving -24. Chunk 2 at 20001 leaves a one-byte gap, so the
        // accounted 30000 bytes differ from the 30001 reported and the code is -25. An empty
        // message means only the code is checked.
        const Case cases[] = {
            {"compressed offset inside the table", 1, 2, header - 1, -22,
             "ERROR: Decompressor: Compressed offset is less than total header size (corrupted header - 1)"},
            {"compressed offset negative", 0, 2, -5, -22,
             "ERROR: Decompressor: Compressed offset is less than total header size (corrupted header - 0)"},
            {"uncompressed offset negative", 2, 0, -1, -23,
             "ERROR: Decompressor: Uncompressed offset is negative (corrupted header - 2)"},
            {"uncompressed size negative", 1, 1, -10000, -23,
             "ERROR: Decompressor: Uncompressed size is negative or too large (corrupted header - 1)"},
            {"uncompressed end overflows", 2, 1, INT64_MAX - 100, -23,
             "ERROR: Decompressor: Uncompressed size is negative or too large (corrupted header - 2)"},
            {"uncompressed size huge", 2, 1, int64_t(1) << 62, -29,
             "ERROR: Decompressor (chunk 2): Uncompressing data failed (size: 4611686018427387904 B; msg: corrupted "
             "compressed data)"},
            {"uncompressed ranges share one byte", 1, 0, 9999, -24,
             "ERROR: Decompressor: Overlapping offset/size ranges (corrupted header - 0 1)"},
            {"uncompressed ranges equal", 2, 0, 10000, -24,
             "ERROR: Decompressor: Overlapping offset/size ranges (corrupted header - 1 2)"},
            {"compressed ranges share one byte", 1, 2, ok[1].coff - 1, -24,
             "ERROR: Decompressor: Overlapping offset/size ranges (corrupted header - 0 1)"},
            {"gap in the uncompressed ranges", 2, 0, 20001, -25,
             "ERROR: Decompressor: Accounted size (30000) differs from uncompressed size (30001) as reporterd "
             "(corrupted header)"},
            {"compressed offset past the end", 2, 2, end + 1, -27,
             "ERROR: Decompressor (chunk 2): Seeking compressed offset failed (Error: -12) : (off: " +
                 std::to_string(end + 1) + ")"},
            {"compressed offset huge", 1, 2, INT64_MAX, -27,
             "ERROR: Decompressor (chunk 1): Seeking compressed offset failed (Error: -12) : (off: 9223372036854775807)"},
            {"compressed size past the end", 2, 3, ok[2].csize + 1, -28,
             "ERROR: Decompressor (chunk 2): Reading compressed data failed (Error: -11) : (off: " + off2 +
                 ", size: " + std::to_string(ok[2].csize + 1) + ", read: " + std::to_string(ok[2].csize) + ")"},
            {"compressed size negative", 0, 3, -1, -28, ""},
            {"compressed size zero", 0, 3, 0, -28, ""},
            {"compressed size huge", 0, 3, INT64_MAX, -28, ""},
            {"more output than the stream can hold", 2, 1, ok[2].csize * 1040, -29, ""},
            {"stream inflates to fewer bytes", 2, 1, 10001, -29,
             "ERROR: Decompressor (chunk 2): Uncompressing data failed (size: 10001 B; msg: unknown error)"},
            {"stream inflates to more bytes", 2, 1, 9999, -29,
             "ERROR: Decompressor (chunk 2): Uncompressing data failed (size: 9999 B; msg: output buffer is not big "
             "enough)"},
        };
        for (const Case& c : cases) {
            // Only the table changes; the streams are written from the unchanged chunks, so a
            // moved offset points at bytes that are not its stream.
            std::vector<TestChunk> chunks = ok;
            TestChunk& t = chunks[size_t(c.chunk)];
            int64_t* fields[] = {&t.uoff, &t.usize, &t.coff, &t.csize};
            *fields[c.field] = c.value;
            // Streams stay where the writer put them.
            Bytes cab = buildCabinet(ok);
            for (int i = 0; i < 3; ++i) {
                size_t at = 20 + 32 * size_t(i);
                put64(cab, at, chunks[size_t(i)].uoff);
                put64(cab, at + 8, chunks[size_t(i)].usize);
                put64(cab, at + 16, chunks[size_t(i)].coff);
                put64(cab, at + 24, chunks[size_t(i)].csize);
            }
            LogCapture log;
            EXPECT_EQ(c.code, decompress(cab, nullptr, 1, &log).code) << c.what;
            if (!c.message.empty()) {
                EXPECT_TRUE(log.has(c.message)) << c.what << "\n" << log.all;
            }
            // Only the codec's own failures come after the block is allocated;
            // every check of the table comes before.
            bool codecRan = std::string(c.what).find("stream inflates") == 0;
            // Only the cases named "stream inflates" reach the allocation log line. Other -29
            // cases, such as a size of 2^62 or 1040 times the compressed size, fail before
            // anything is allocated.
            EXPECT_EQ(codecRan, log.all.find("Allocating memory") != std::string::npos) << c.what;
        }
    }
    reading = Reading::Memory;
}

// A successful run logs exactly two lines, the allocation and the start, and no more.
TEST(Cabinet, DecompressionLogsItsSteps) {
    for (Reading way : {Reading::Memory, Reading::Pieces, Reading::Covered}) {
        SCOPED_TRACE(readingName(way));
        reading = way;
        ThreeChunks three;
        LogCapture log;
        Result r = decompress(buildCabinet(three.chunks), nullptr, 1, &log);
        ASSERT_EQ(0, r.code);
        EXPECT_EQ(three.content, r.block);
        std::vector<std::string> expected = {"Decompressor: Allocating memory for uncompressed cabinet (30000 B)",
                                             "Decompressor: Starting decompression ... (3 chunks)"};
        EXPECT_EQ(expected, log.lines());
    }
    reading = Reading::Memory;
}

// Each block changes one stream or size so that the table checks pass and the failure comes from
// inflating.
TEST(Cabinet, StreamsThatDoNotMatchTheirTableFailInTheCodec) {
    for (Reading way : {Reading::Memory, Reading::Pieces, Reading::Covered}) {
        SCOPED_TRACE(readingName(way));
        reading = way;
        ThreeChunks three;
        // The last chunk inflates to one byte fewer than its table says.
        {
            std::vector<TestChunk> chunks = three.chunks;
            // 9999 bytes compressed, while the table still claims 10000.
            Bytes part(three.content.begin() + 20000, three.content.end() - 1);
            chunks[2].stream = zlibCompress(part);
            chunks[2].csize = int64_t(chunks[2].stream.size());
            chunks[2].usize = 10000;
            EXPECT_EQ(-29, decompress(buildCabinet(chunks)).code);
        }
        // One byte more than its table says.
        {
            std::vector<TestChunk> chunks = three.chunks;
            Bytes part(three.content.begin() + 20000, three.content.end());
            part.push_back('x');
            chunks[2].stream = zlibCompress(part);
            chunks[2].csize = int64_t(chunks[2].stream.size());
            EXPECT_EQ(-29, decompress(buildCabinet(chunks)).code);
        }
        // Damaged deflate data: only a check sum is sure to show it.
        if (way != Reading::Covered) {
            Bytes cab = buildCabinet(three.chunks);
            cab[size_t(three.chunks[1].coff) + 10] ^= 0xff;
            cab[size_t(three.chunks[1].coff) + 11] ^= 0xff;
            EXPECT_EQ(-29, decompress(cab).code);
        }
        // A damaged check sum: its data are whole.
        {
            Bytes cab = buildCabinet(three.chunks);
            // The last byte of a zlib stream belongs to its Adler-32 trailer, so only the check
            // sum changes. Covered mode does not verify it and succeeds; the other modes fail with
            // -29.
            cab[size_t(three.chunks[1].coff + three.chunks[1].csize - 1)] ^= 0x01;
            EXPECT_EQ(way == Reading::Covered ? 0 : -29, decompress(cab).code);
        }
        // A damaged stream header.
        {
            Bytes cab = buildCabinet(three.chunks);
            // The low four bits of zlib's first header byte give the compression method; flipping
            // bit 2 makes it one zlib does not accept.
            cab[size_t(three.chunks[0].coff)] ^= 0x04;
            EXPECT_EQ(-29, decompress(cab).code);
        }
        // A stream cut short.
        {
            std::vector<TestChunk> chunks = three.chunks;
            // Drops the last five bytes of the stream from its size, so the stream ends early.
            chunks[2].csize -= 5;
            EXPECT_EQ(-29, decompress(buildCabinet(chunks)).code);
        }
    }
    reading = Reading::Memory;
}

// Calls the decompressor directly: a buffer shorter than the header or the table gives -11, and a
// wrong version or count gives -21.
TEST(Cabinet, HeaderAndTableMustFitTheData) {
    ThreeChunks three;
    Bytes cab = buildCabinet(three.chunks);
    ZlibSolidDecompressor d;
    uint8_t* block = nullptr;
    int64_t size = 0;
    EXPECT_EQ(-11, d.decompress(cab.data(), 19, &block, &size));
    // 115 bytes is one less than the header plus a three-entry table.
    EXPECT_EQ(-11, d.decompress(cab.data(), 20 + 32 * 3 - 1, &block, &size));
    EXPECT_EQ(-11, d.decompress(nullptr, 0, &block, &size));
    Bytes other = cab;
    put32(other, 12, 0x20121112);
    EXPECT_EQ(-21, decompress(other).code);
    // Restores the version each time, so only the count is wrong.
    for (int32_t count : {0, 257, -3}) {
        put32(other, 12, 0x20121111);
        put32(other, 16, count);
        EXPECT_EQ(-21, decompress(other).code) << count;
    }
    // No failing call writes the output pointer.
    EXPECT_EQ(nullptr, block);
}

// The decompressor places each chunk by its offsets, not by its place in the table or in the file.
TEST(Cabinet, ChunksAreFoundByTheirOffsetsInAnyOrder) {
    for (Reading way : {Reading::Memory, Reading::Pieces, Reading::Covered}) {
        SCOPED_TRACE(readingName(way));
        reading = way;
        ThreeChunks three;
        // Table order differs from the order of the streams and of the output.
        std::vector<TestChunk> shuffled = {three.chunks[2], three.chunks[0], three.chunks[1]};
        Result r = decompress(buildCabinet(shuffled));
        ASSERT_EQ(0, r.code);
        EXPECT_EQ(three.content, r.block);

        // Streams placed back to front, with a gap before the first.
        std::vector<TestChunk> moved = three.chunks;
        // Leaves a 7-byte gap after the table and lays the streams out in the order 2, 1, 0.
        int64_t at = 20 + 32 * 3 + 7;
        for (int i = 2; i >= 0; --i) {
            moved[size_t(i)].coff = at;
            at += moved[size_t(i)].csize;
        }
        r = decompress(buildCabinet(moved));
        ASSERT_EQ(0, r.code);
        EXPECT_EQ(three.content, r.block);
    }
    reading = Reading::Memory;
}

// Checks the edge cases of the overlap rule for ranges that end where another starts, and for
// zero-length chunks.
TEST(Cabinet, TouchingRangesAreAcceptedAndEmptyChunksFollowTheOverlapRule) {
    for (Reading way : {Reading::Memory, Reading::Pieces, Reading::Covered}) {
        SCOPED_TRACE(readingName(way));
        reading = way;
        Bytes empty = zlibCompress({});
        Bytes a = sampleData(100, 1);
        Bytes za = zlibCompress(a);
        int64_t header = 20 + 32 * 2;
        // Compressed streams that touch, output ranges that touch.
        std::vector<TestChunk> touching = {{0, 100, header, int64_t(za.size()), za},
                                           {100, 100, header + int64_t(za.size()), int64_t(za.size()), za}};
        Result r = decompress(buildCabinet(touching));
        ASSERT_EQ(0, r.code);
        ASSERT_EQ(200u, r.block.size());
        EXPECT_TRUE(std::equal(a.begin(), a.end(), r.block.begin() + 100));

        // A cabinet of one empty chunk is an empty block.
        std::vector<TestChunk> one = {{0, 0, 20 + 32, int64_t(empty.size()), empty}};
        r = decompress(buildCabinet(one));
        EXPECT_EQ(0, r.code);
        EXPECT_TRUE(r.block.empty());

        // An empty chunk at the end of another one conflicts with it.
        std::vector<TestChunk> atEnd = {{0, 100, header, int64_t(za.size()), za},
                                        {100, 0, header + int64_t(za.size()), int64_t(empty.size()), empty}};
        EXPECT_EQ(-24, decompress(buildCabinet(atEnd)).code);
    }
    reading = Reading::Memory;
}

TEST(Cabinet, CompressorRefusesBadSettingsAndUnknownKinds) {
    // Only kind 100 is known.
    EXPECT_EQ(nullptr, createSolidCompressor(99));
    std::unique_ptr<SolidCompressor> c(createSolidCompressor(100));
    ASSERT_NE(nullptr, c);
    // Zero threads is refused with -2, and after that failed init, unavailable() reports -1.
    EXPECT_EQ(-2, c->init(0, 6));
    EXPECT_EQ(-1, c->unavailable());
    EXPECT_EQ(0, c->init(2, 6));
    // A negative length is refused with -1.
    EXPECT_EQ(-1, c->append("x", -1));
}

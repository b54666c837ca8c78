/*
 * Tests the Payload reader. Hand-built streams of 616-byte file headers, each followed by its
 * stored bytes, are put behind a 72-byte payload header. For solid payloads the stream is first
 * packed into a cabinet by the solid compressor. The payload is then loaded from memory or opened
 * from a file at an offset. Each kind of damage must yield its own negative code. Extraction goes
 * through findAlias, findPayloadFile, extractFile and contentOf, and the later tests drive
 * initialize with a thread manager and a LoadWatch whose check and progress callbacks run during
 * the load.
 */
#include "installer/engine/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "installer/engine/cabinet.h"
#include "utils/threadmanager.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

using namespace payloadtest;

namespace {

// One header of a hand-made stream and the bytes stored behind it.
struct Entry {
    std::string alias;
    std::string name;
    // Length of the file's content; for a duplicate it is 0.
    int64_t size;
    // Number of bytes written after the header: the zlib output for non-solid entries, the raw
    // content for solid ones.
    int64_t stored;
    // FlagDuplicate marks an entry whose name field holds the alias of another entry instead of a
    // file name.
    int32_t flags;
    Bytes data;
    uint32_t tag = payload::FileTag;
};

// Solid entries keep their raw bytes because the whole stream is compressed later as one cabinet.
// Non-solid entries are deflated one by one at level 6. Empty content is left empty in both forms,
// so its stored size is 0. For example, "first file" solid gives size 10 and stored 10.
Entry plain(const std::string& alias, const std::string& content, bool solid) {
    Bytes raw(content.begin(), content.end());
    Entry e{alias, alias + ".txt", int64_t(raw.size()), 0, 0, raw};
    if (!solid && !raw.empty()) {
        // compressBound gives the worst-case output length; room is then shrunk to what compress2
        // actually wrote.
        uLongf room = compressBound(raw.size());
        e.data.resize(room);
        compress2(e.data.data(), &room, raw.data(), raw.size(), 6);
        e.data.resize(room);
    }
    e.stored = int64_t(e.data.size());
    return e;
}

// The target goes into the name field; lookup follows it to the entry with that alias, possibly
// through further duplicates.
Entry duplicate(const std::string& alias, const std::string& target) {
    return Entry{alias, target, 0, 0, payload::FlagDuplicate, {}};
}

// Builds the uncompressed file stream. Each header is serialised by PayloadFileHeader::write into
// its own 616 bytes, and the entry's data follows it directly. The stream ends with a 616-byte
// block that starts with a fixed four-byte tag and is otherwise zero; the load fails with -9 if
// that block is cut short.
Bytes stream(const std::vector<Entry>& entries) {
    Bytes out;
    for (const Entry& e : entries) {
        PayloadFileHeader h{};
        h.tag = e.tag;
        h.size = e.size;
        h.storedSize = e.stored;
        h.flags = e.flags;
        // Copying at most size-1 bytes keeps the last byte of each zero-initialised field a NUL.
        std::strncpy(h.name, e.name.c_str(), sizeof h.name - 1);
        std::strncpy(h.alias, e.alias.c_str(), sizeof h.alias - 1);
        size_t at = out.size();
        out.resize(at + 616);
        h.write(out.data() + at);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    size_t at = out.size();
    out.resize(at + 616, 0);
    out[at] = 0x13;
    out[at + 1] = 0x00;
    out[at + 2] = 0x28;
    out[at + 3] = 0x63;
    return out;
}

// Writes the three magic values low byte first into the first 12 bytes; the rest of the 72-byte
// header stays zero. A non-solid stream follows as it is. A solid one is split into `chunks`
// chunks at level 6, and the cabinet buffer returned by compress is freed here after being copied.
Bytes payloadOf(const Bytes& fileStream, bool solid, int chunks = 3) {
    Bytes out(72, 0);
    const uint32_t magic[3] = {0x321f72ab, 0x489eb1ad, 0x6bdaf312};
    // Byte 4*i+1 is therefore the second-lowest byte of magic i, which the magic tests flip.
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            out[size_t(4 * i + b)] = uint8_t(magic[i] >> (8 * b));
    if (!solid) {
        out.insert(out.end(), fileStream.begin(), fileStream.end());
        return out;
    }
    std::unique_ptr<SolidCompressor> c(createSolidCompressor(100));
    EXPECT_EQ(0, c->init(chunks, 6));
    EXPECT_EQ(0, c->append(fileStream.data(), int64_t(fileStream.size())));
    uint8_t* cab = nullptr;
    int64_t size = 0, unsize = 0;
    EXPECT_EQ(0, c->compress(&cab, &size, &unsize));
    out.insert(out.end(), cab, cab + size);
    std::free(cab);
    return out;
}

// Payload::load gets its own heap copy, one byte longer than the data; the copy is not freed here.
int load(Payload& p, const Bytes& bytes) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    return p.load(copy, int64_t(bytes.size()));
}

std::string extracted(Payload& p, const char* alias, int* rc) {
    int64_t size = -1;
    // size starts at -1, so the failure path can check that findPayloadFile reset it to 0.
    OrvoUtils::ByteBuffer buffer;
    *rc = p.findPayloadFile(alias, &size, &buffer, nullptr);
    if (*rc != 0) {
        EXPECT_EQ(0, size);
        return "";
    }
    // The buffer must hold size+1 bytes, with a zero right after the content.
    EXPECT_EQ(0, buffer.data[size]) << "a NUL follows the content";
    return std::string(reinterpret_cast<const char*>(buffer.data), size_t(size));
}

// Indices are relied on later: 0 install.xml, 1 alpha, 2 beta (5003 bytes), 3 empty (size 0), 4
// alpha-copy, which duplicates alpha.
std::vector<Entry> sampleEntries(bool solid) {
    return {plain("install.xml", "<ZelanGroupInstallation/>", solid), plain("alpha", "first file", solid),
            plain("beta", std::string(5000, 'b') + "end", solid), plain("empty", "", solid),
            duplicate("alpha-copy", "alpha")};
}

// The sample's solid entries and noise, so that the cabinet is longer than
// a file header.
std::vector<Entry> noisyEntries(unsigned seed) {
    // 3000 bytes from a seeded mt19937 compress poorly, so the stream, and with it each chunk,
    // stays large.
    std::vector<Entry> entries = sampleEntries(true);
    std::mt19937 rng(seed);
    std::string noise;
    for (int i = 0; i < 3000; ++i)
        noise += char(rng());
    entries.push_back(plain("noise", noise, true));
    return entries;
}

// Out of line: inlined into a copy, g++ 12 warns of an overflow that cannot happen.
__attribute__((noinline)) void put64(Bytes& b, size_t at, int64_t v) {
    // Stores v little-endian in 8 bytes at position at.
    for (int i = 0; i < 8; ++i)
        b[at + size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
}

// Stores v little-endian in 4 bytes at position at.
void put32(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// Reads back what put64 wrote, starting from the high byte.
int64_t get64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return int64_t(v);
}

}  // namespace

TEST(Payload, PythonWrittenPayloadsLoadAndExtractEveryFile) {
    // Payloads written by the Python tool in two solid chunk counts and in non-solid form must all
    // extract byte for byte.
    testsupport::TempRoot temp;
    std::vector<SourceFile> files = makeSourceFolder(temp.file("src"));
    ASSERT_GT(files.size(), 10u);
    writeText(temp.file("install.xml"), "<ZelanGroupInstallation><Dialogs/></ZelanGroupInstallation>\n");
    for (const char* form : {"--solid 4", "--solid 1", "--nonsolid"}) {
        SCOPED_TRACE(form);
        std::string bin = temp.file("payload.bin");
        // Paths are single-quoted because run passes the command through a shell.
        Output w = run(pythonTool() + " write '" + bin + "' '" + temp.file("src") + "' --xml '" +
                       temp.file("install.xml") + "' " + form);
        ASSERT_EQ(0, w.status) << w.text;
        // Behind a stand-in program, so that the offset matters.
        Bytes packed(1234, 0x90);
        Bytes body = readFile(bin);
        packed.insert(packed.end(), body.begin(), body.end());
        writeFile(bin, packed);

        Payload p;
        ASSERT_EQ(0, p.initialize(bin.c_str(), 1234, 0));
        EXPECT_EQ(std::string(form) != "--nonsolid", p.isSolid());
        std::vector<std::string> paths;
        for (const SourceFile& f : files)
            paths.push_back(f.path);
        // Reference digests come from md5sum as 32 hex characters, compared with the 16-byte md5
        // in each header and with the digest filled in by extraction.
        std::map<std::string, std::string> digests = md5sums(paths);
        EXPECT_STREQ(bin.c_str(), p.packagePath());
        int rc;
        EXPECT_EQ("<ZelanGroupInstallation><Dialogs/></ZelanGroupInstallation>\n",
                  extracted(p, "install.xml", &rc));
        for (const SourceFile& f : files) {
            SCOPED_TRACE(f.alias);
            Bytes source = readFile(f.path);
            int index = p.findAlias(f.alias.c_str());
            ASSERT_GE(index, 0);
            ASSERT_EQ(32u, digests[f.path].size());
            EXPECT_EQ(digests[f.path], hex(p.file(index).header.md5, 16));
            int64_t size = -1;
            OrvoUtils::ByteBuffer buffer;
            uint8_t digest[16] = {};
            rc = p.findPayloadFile(f.alias.c_str(), &size, &buffer, digest);
            // An empty source file yields -2 and size 0, not an empty buffer.
            if (source.empty()) {
                EXPECT_EQ(-2, rc);
                EXPECT_EQ(0, size);
                continue;
            }
            ASSERT_EQ(0, rc);
            ASSERT_EQ(int64_t(source.size()), size);
            EXPECT_EQ(0, std::memcmp(source.data(), buffer.data, source.size()));
            EXPECT_EQ(digests[f.path], hex(digest, 16));
        }
    }
}

TEST(Payload, DamagedPayloadsGiveTheirCodes) {
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "non-solid");
        std::vector<Entry> entries = sampleEntries(solid);
        Bytes good = stream(entries);
        // The stream's first header and install.xml's data come before alpha's header, so patches
        // at second hit the second entry.
        size_t second = 616 + entries[0].data.size();  // header of "alpha"
        Payload p;
        // The same Payload is reused below; each failed load must also clear what this successful
        // load set up.
        ASSERT_EQ(0, load(p, payloadOf(good, solid)));
        ASSERT_EQ(5, p.fileCount());

        struct Case {
            const char* what;
            size_t at;
            int width;  // 4 or 8 bytes, 1 for a fill of the field
            int64_t value;
            int code;
        };
        // Patches used here: tag at header offset 0, size at 4, stored size at 12, name from 40,
        // alias from 340. Widths 4 and 8 write little-endian values; width 1 fills value bytes
        // with 'x' so that no terminator remains.
        const Case cases[] = {
            {"unknown tag of the first header", 0, 4, 0x63280021, -8},
            {"unknown tag of a later header", second, 4, 0, -8},
            {"negative stored size", second + 12, 8, -616, -9},
            {"stored size past the end", second + 12, 8, 1 << 20, -9},
            {"huge stored size", second + 12, 8, INT64_MAX, -9},
            {"negative size", second + 4, 8, -1, -9},
            {"name without terminator", second + 40, 1, 300, -9},
            {"alias without terminator", second + 340, 1, 236, -9},
        };
        for (const Case& c : cases) {
            Bytes s = good;
            if (c.width == 4)
                put32(s, c.at, int32_t(c.value));
            else if (c.width == 8)
                put64(s, c.at, c.value);
            else
                std::memset(s.data() + c.at, 'x', size_t(c.value));
            // Every damaged header is rejected while loading, and hasData and fileCount show no
            // state left over.
            EXPECT_EQ(c.code, load(p, payloadOf(s, solid))) << c.what;
            EXPECT_FALSE(p.hasData());
            EXPECT_EQ(0, p.fileCount());
        }
        // A stream cut anywhere before its end header is complete.
        for (size_t cut : {size_t(0), size_t(100), second + 50, good.size() - 616, good.size() - 1}) {
            Bytes s(good.begin(), good.begin() + long(cut));
            // For solid payloads the cut stream is compressed whole, so the cabinet is sound and
            // only the stream inside it is short.
            EXPECT_EQ(-9, load(p, payloadOf(s, solid))) << "cut at " << cut;
        }
        // The magic numbers, in order.
        for (int i = 0; i < 3; ++i) {
            Bytes b = payloadOf(good, solid);
            // Changing magic i gives -5, -6 or -7, so the magics are checked in order.
            b[size_t(4 * i + 1)] ^= 1;
            EXPECT_EQ(-5 - i, load(p, b));
        }
        Bytes tooShort = payloadOf(good, solid);
        // One byte short of the 72-byte payload header gives -4.
        tooShort.resize(71);
        EXPECT_EQ(-4, load(p, tooShort));
    }

    // A solid stream whose header stores fewer bytes than the file's size.
    std::vector<Entry> entries = sampleEntries(true);
    // In a solid stream the stored bytes are the content itself, so a size one larger than the
    // stored size is rejected.
    entries[1].size += 1;
    Payload p;
    EXPECT_EQ(-9, load(p, payloadOf(stream(entries), true)));
}

TEST(Payload, DamagedCabinetsGiveTheDecompressorsCodes) {
    // The cabinet begins right after the 72-byte payload header. The patches use kind at +8,
    // version at +12, chunk count at +16, and a table from +20 with 32-byte rows holding an output
    // offset at 0 and a compressed offset at 16.
    Bytes good = payloadOf(stream(noisyEntries(5)), true, 3);
    const size_t cab = 72;
    auto patched = [&](size_t at, int64_t value, int width) {
        Bytes b = good;
        if (width == 8)
            put64(b, at, value);
        else
            put32(b, at, int32_t(value));
        return b;
    };
    // The output offset of the third chunk, which sits in row 2 at +64.
    int64_t thirdOffset = get64(good, cab + 20 + 64);
    struct Case {
        const char* what;
        Bytes bytes;
        int code;
    };
    // Cutting the last 10 bytes leaves the final chunk reaching past the end (-28).
    Bytes truncated(good.begin(), good.end() - 10);
    const Case cases[] = {
        // Not a cabinet the probe takes: read as a plain stream, whose first
        // tag is then the cabinet's magic text.
        {"257 chunks", patched(cab + 16, 257, 4), -8},
        {"other version", patched(cab + 12, 0x20121112, 4), -8},
        {"other kind", patched(cab + 8, 101, 4), -8},
        {"overlapping output", patched(cab + 20 + 32, 1, 8), -24},
        {"compressed offset in the table", patched(cab + 20 + 16, 20, 8), -22},
        {"negative output offset", patched(cab + 20 + 64, -1, 8), -23},
        {"gap in the output", patched(cab + 20 + 64, thirdOffset + 5, 8), -25},
        {"chunk past the end", truncated, -28},
        {"table past the end", Bytes(good.begin(), good.begin() + cab + 20 + 40), -11},
    };
    for (const Case& c : cases) {
        Payload p;
        EXPECT_EQ(c.code, load(p, c.bytes)) << c.what;
        EXPECT_FALSE(p.hasData());
    }
    Bytes flipped = good;
    // A byte inside the last chunk's compressed data; only the chunk check sums catch this (-29).
    flipped[flipped.size() - 20] ^= 0x55;
    Payload p;
    EXPECT_EQ(-29, load(p, flipped));
}

TEST(Payload, FilesAreOpenedAndBoundedByTheirOffset) {
    testsupport::TempRoot temp;
    Bytes good = payloadOf(stream(sampleEntries(false)), false);
    std::string path = temp.file("p.bin");
    // 100 bytes of 'P' come before the payload, so only offset 100 finds the magic.
    Bytes withProgram(100, 'P');
    withProgram.insert(withProgram.end(), good.begin(), good.end());
    writeFile(path, withProgram);
    int64_t size = int64_t(withProgram.size());

    struct Case {
        int64_t offset;
        int code;
    };
    // An offset below 0 or past the end gives -3. Exactly at the end, or with only 71 bytes left,
    // the header does not fit (-4). Offsets 99 and 0 start on 'P' bytes and fail on the first
    // magic (-5).
    const Case cases[] = {{100, 0}, {-1, -3}, {size + 1, -3}, {size, -4}, {size - 71, -4}, {99, -5}, {0, -5}};
    for (const Case& c : cases) {
        Payload p;
        EXPECT_EQ(c.code, p.initialize(path.c_str(), c.offset, 0)) << c.offset;
        EXPECT_EQ(c.code == 0, p.hasData());
    }

    Payload p;
    // Without uninstall mode, a missing file and a null path both give -2; with it, both give -1.
    EXPECT_EQ(-2, p.initialize(temp.file("missing.bin").c_str(), 0, 0));
    EXPECT_EQ(-2, p.initialize(nullptr, 0, 0));
    EXPECT_EQ(-1, p.initialize(nullptr, 0, payload::ModeUninstall));
    // Uninstall mode opens the file as the action log and reads nothing else.
    EXPECT_EQ(-1, p.initialize(temp.file("missing.log").c_str(), 0, payload::ModeUninstall));
    writeText(temp.file("action.log"), "log line\r\n");
    EXPECT_EQ(0, p.initialize(temp.file("action.log").c_str(), 0, payload::ModeUninstall | payload::ModeBackup));
    EXPECT_EQ(3, p.mode());
    EXPECT_FALSE(p.hasData());
    // The open log is handed to the caller, who reads from it and closes it.
    FILE* logFile = p.takeActionLog();
    ASSERT_NE(nullptr, logFile);
    char line[32] = {};
    EXPECT_NE(nullptr, fgets(line, sizeof line, logFile));
    EXPECT_STREQ("log line\r\n", line);
    fclose(logFile);
}

TEST(Payload, AliasesDuplicatesAndExtractionFailures) {
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "non-solid");
        // Indices: A 0, B 1, A 2, D 3, D2 4, X 5, Y 6, Z 7, lost 8, zero 9.
        std::vector<Entry> entries = {
            plain("A", "first A", solid),
            plain("B", "bee", solid),
            plain("A", "second A", solid),
            duplicate("D", "B"),
            duplicate("D2", "D"),
            duplicate("X", "Y"),
            duplicate("Y", "X"),
            duplicate("Z", "Z"),
            duplicate("lost", "nothing"),
            plain("zero", "", solid),
        };
        Payload p;
        ASSERT_EQ(0, load(p, payloadOf(stream(entries), solid)));
        int rc;
        // Of two headers with one alias, the later one (index 2) is found.
        EXPECT_EQ(2, p.findAlias("A"));
        EXPECT_EQ("second A", extracted(p, "A", &rc));
        // A duplicate resolves to its target's index, not its own.
        EXPECT_EQ(1, p.findAlias("D"));
        EXPECT_EQ("bee", extracted(p, "D", &rc));
        EXPECT_EQ("bee", extracted(p, "D2", &rc));
        // X and Y refer to each other, Z to itself, lost to an alias that does not exist. Lookup
        // is exact, so "a" does not match "A"; all of these give -1.
        for (const char* alias : {"X", "Y", "Z", "lost", "none", "a"}) {
            EXPECT_EQ(-1, p.findAlias(alias)) << alias;
            extracted(p, alias, &rc);
            EXPECT_EQ(-1, rc) << alias;
        }
        extracted(p, "zero", &rc);
        EXPECT_EQ(-2, rc);

        int64_t size = 7;
        OrvoUtils::ByteBuffer out;
        // Extracting by a duplicate's own index fails, and size is reset from 7 to 0.
        EXPECT_EQ(-1, p.extractFile(3, &size, &out, nullptr)) << "a duplicate's own index";
        EXPECT_EQ(0, size);
        EXPECT_EQ(-1, p.extractFile(-1, &size, &out, nullptr));
        EXPECT_EQ(-1, p.extractFile(p.fileCount(), &size, &out, nullptr));
        // After freeMemory no index extracts, and out is left with no data.
        p.freeMemory();
        EXPECT_EQ(-1, p.extractFile(0, &size, &out, nullptr));
        EXPECT_EQ(nullptr, out.data);
    }
}

TEST(Payload, NonSolidDataThatDoesNotInflateFailsItsExtraction) {
    std::vector<Entry> entries = {plain("good", "content that is fine", false), plain("bad", std::string(300, 'q'), false),
                                  plain("big", "small", false)};
    // One byte flipped in the middle and one near the start corrupt the deflate data, yet the load
    // still succeeds; the damage shows up only when that file is extracted.
    entries[1].data[entries[1].data.size() / 2] ^= 0xff;
    entries[1].data[2] ^= 0xff;
    // An inflated length short of the header's size also fails with -1.
    entries[2].size = int64_t(1) << 40;  // more than its data can inflate to
    Payload p;
    ASSERT_EQ(0, load(p, payloadOf(stream(entries), false)));
    int rc;
    EXPECT_EQ("content that is fine", extracted(p, "good", &rc));
    extracted(p, "bad", &rc);
    EXPECT_EQ(-1, rc);
    extracted(p, "big", &rc);
    EXPECT_EQ(-1, rc);
}

TEST(Payload, RandomDamageNeverCrashes) {
    // A fixed seed makes every round repeat identically.
    std::mt19937_64 rng(20240611);
    for (bool solid : {false, true}) {
        std::vector<Entry> entries = sampleEntries(solid);
        entries.push_back(plain("more", std::string(2000, 'm') + "tail", solid));
        // Four chunks, so the cabinet table has four rows.
        const Bytes good = payloadOf(stream(entries), solid, 4);
        int loaded = 0;
        for (int round = 0; round < 1500; ++round) {
            Bytes b = good;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // A third of the edits hit the payload header and the
                // cabinet's table, where the sizes are.
                size_t at = size_t(rng() % (rng() % 3 == 0 ? std::min<size_t>(b.size(), 72 + 20 + 4 * 32) : b.size()));
                switch (rng() % 4) {
                    case 0:  // one byte
                        b[at] = uint8_t(rng());
                        break;
                    case 1:  // a whole little-endian field, often a size
                        if (at + 8 <= b.size())
                            put64(b, at, int64_t(rng()) >> (rng() % 64));
                        break;
                    case 2:  // cut
                        b.resize(at);
                        break;
                    default:  // a bit
                        b[at] ^= uint8_t(1u << (rng() % 8));
                }
                // Once cut to nothing, no index is left to edit.
                if (b.empty())
                    break;
            }
            Payload p;
            int rc = load(p, b);
            // Only the load codes defined for each kind of damage may appear; anything else, or a
            // crash, fails.
            ASSERT_TRUE(rc == 0 || rc == -4 || (rc <= -5 && rc >= -11) || (rc <= -21 && rc >= -29)) << rc;
            if (rc != 0)
                continue;
            ++loaded;
            for (int i = 0; i < p.fileCount(); ++i) {
                int64_t size = 0;
                OrvoUtils::ByteBuffer out;
                int x = p.extractFile(i, &size, &out, nullptr);
                // Whatever loads must also extract, fail or report a zero size, but nothing else.
                ASSERT_TRUE(x == 0 || x == -1 || x == -2);
                x = p.findPayloadFile(p.file(i).header.alias, &size, &out, nullptr);
                ASSERT_TRUE(x == 0 || x == -1 || x == -2);
            }
        }
        // Some damage must leave the payload loadable, so the extraction checks actually run.
        EXPECT_GT(loaded, 0);
    }
}

TEST(Payload, AliasesThatWouldLeaveTheDestinationAreRecognised) {
    struct Case {
        const char* alias;
        bool inside;
    };
    // Either slash separates components. Only a whole ".." component escapes, so "..file" and
    // "a/..b/c" pass. A leading slash, a leading backslash, a drive letter and the empty alias all
    // fail.
    const Case cases[] = {{"file.txt", true},   {"sub/file", true},     {"sub\\file", true},   {"..file", true},
                          {"a/..b/c", true},    {"./x", true},          {"", false},           {"..", false},
                          {"../x", false},      {"a/../../x", false},   {"a\\..\\x", false},   {"x/..", false},
                          {"/etc/passwd", false}, {"\\x", false},       {"C:x", false},        {"c:\\x", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, aliasStaysInside(c.alias)) << c.alias;
    EXPECT_FALSE(aliasStaysInside(nullptr));
}

TEST(Payload, LoadingAndExtractionWriteTheirLogLines) {
    testsupport::TempRoot temp;
    std::string path = temp.file("p.bin");
    // A non-solid payload still logs the decompression steps, in this order.
    Bytes nonSolid = payloadOf(stream(sampleEntries(false)), false);
    writeFile(path, nonSolid);
    LogCapture log;
    Payload p;
    p.setLog(&log);
    ASSERT_EQ(0, p.initialize(path.c_str(), 0, 0));
    std::vector<std::string> expected = {
        "Allocating memory for the compressed cabinet (" + std::to_string(nonSolid.size()) + " B)",
        "Seeking file offset 0",
        "Reading compressed cabinet into memory",
        "Checking compressed cabinet version compatibility",
        "Starting decompression of data ...",
        "Finished decompression. Initializing file headers ...",
        "Finished file headers initialization."};
    EXPECT_EQ(expected, log.lines());

    // Extraction warnings; a duplicate is followed in the log only from
    // debug level 3 on.
    log.clear();
    int64_t size;
    OrvoUtils::ByteBuffer out;
    // Index 4 is the duplicate, 3 is the empty file, and 9 is out of range.
    EXPECT_EQ(-1, p.extractFile(4, &size, &out, nullptr));
    EXPECT_EQ(-2, p.extractFile(3, &size, &out, nullptr));
    EXPECT_EQ(-1, p.extractFile(9, &size, &out, nullptr));
    // At level 2 following a duplicate writes nothing; at level 3 findAlias logs the step.
    p.setDebugLevel(2);
    EXPECT_EQ(0, p.findPayloadFile("alpha-copy", &size, &out, nullptr));
    p.setDebugLevel(3);
    EXPECT_EQ(1, p.findAlias("alpha-copy"));
    p.freeMemory();
    EXPECT_EQ(-1, p.extractFile(0, &size, &out, nullptr));
    expected = {"WARNING: Attempted to Decompress file duplicate",
                "WARNING: Attempted to Decompress file with 0 size",
                "WARNING: Attempted to Decompress from non-existing memory (Invalid file index)",
                "FindAlias of duplicate file alpha-copy -> alpha",
                "WARNING: Attempted to Decompress from non-existing memory (No decompressed cabinet)"};
    EXPECT_EQ(expected, log.lines());

    // Failures name their cause.
    log.clear();
    EXPECT_EQ(-2, p.initialize(temp.file("none.bin").c_str(), 0, 0));
    EXPECT_EQ(-1, p.initialize(temp.file("none.log").c_str(), 0, payload::ModeUninstall));
    expected = {"ERROR: Failed to open " + temp.file("none.bin") + " for decompressing!",
                "ERROR: Failed to open the installation log file (" + temp.file("none.log") + ")"};
    EXPECT_EQ(expected, log.lines());

    Bytes solid = payloadOf(stream(sampleEntries(true)), true, 2);
    // Row 1 of the two-row table gets output offset 1. The decompressor's own message names the
    // chunks involved, followed by a line with the code it returned.
    put64(solid, 72 + 20 + 32, 1);  // second chunk's output overlaps the first
    writeFile(path, solid);
    log.clear();
    EXPECT_EQ(-24, p.initialize(path.c_str(), 0, 0));
    EXPECT_TRUE(log.has("ERROR: Decompressor: Overlapping offset/size ranges (corrupted header - 0 1)")) << log.all;
    EXPECT_TRUE(log.has("ERROR: The solid decompressor failed decompressing the data (-24)!")) << log.all;
}

namespace {

// Runs initialize on bytes written to a file, on two workers, with an
// integrity check that passes or not.
int initializeChecked(const testsupport::TempRoot& temp, const Bytes& bytes, bool checkPasses,
                      OrvoUtils::ThreadManager* workers) {
    // Reading the payload from this file on two workers. check ignores the byte counter and simply
    // returns the given outcome.
    std::string path = temp.file("checked.bin");
    writeFile(path, bytes);
    Payload p;
    p.setWorkers(workers, 2);
    Payload::LoadWatch watch;
    watch.check = [checkPasses](std::atomic<int64_t>*) { return checkPasses; };
    int rc = p.initialize(path.c_str(), 0, 0, &watch);
    // Data is kept only when initialize returns 0.
    EXPECT_EQ(rc == 0, p.hasData());
    return rc;
}

}  // namespace

// A package read from its file gives what one loaded into memory gives, and
// a failed integrity check wins over whatever else is wrong with it.
TEST(Payload, LoadsFromTheFileAsFromMemoryAndAFailedCheckWins) {
    testsupport::TempRoot temp;
    // Noise keeps the chunks large enough for the patches at fixed positions.
    Bytes good = payloadOf(stream(noisyEntries(11)), true, 3);
    Bytes flippedMagic = good;
    flippedMagic[1] ^= 1;
    Bytes badTable = good;
    // Sets row 0's compressed offset to 20, the case that gives -22 in the earlier test.
    put64(badTable, 72 + 20 + 16, 20);
    Bytes flippedChunk = good;
    flippedChunk[flippedChunk.size() - 20] ^= 0x55;
    Bytes shortChunk(good.begin(), good.end() - 10);
    struct Case {
        const char* what;
        Bytes bytes;
        // Damaged compressed data never passes a real integrity check: the
        // chunks' own check sums are then left out, so only a failing check
        // is tried.
        bool checkCanPass;
    };
    const Case cases[] = {{"whole", good, true},
                          {"wrong magic", flippedMagic, true},
                          {"table out of place", badTable, true},
                          {"damaged chunk", flippedChunk, false},
                          {"chunk past the end", shortChunk, true},
                          {"not solid", payloadOf(stream(sampleEntries(false)), false), true},
                          {"too short", Bytes(good.begin(), good.begin() + 40), true}};
    OrvoUtils::ThreadManager* workers = OrvoUtils::createThreadManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Payload inMemory;
        // The in-memory load gives the code that loading from the file with a passing check must
        // repeat.
        int expected = load(inMemory, c.bytes);
        if (c.checkCanPass) {
            EXPECT_EQ(expected, initializeChecked(temp, c.bytes, true, workers));
        }
        // A failing check gives IntegrityFailed whatever else is wrong, even bad magic or a
        // payload too short for its header.
        EXPECT_EQ(Payload::IntegrityFailed, initializeChecked(temp, c.bytes, false, workers));
    }
    // Without a check (a payload named with -bin) the chunks' check sums
    // find the damage.
    {
        std::string path = temp.file("unchecked.bin");
        writeFile(path, flippedChunk);
        Payload p;
        p.setWorkers(workers, 2);
        // With no watch the damaged chunk is found by its check sum instead.
        EXPECT_EQ(-29, p.initialize(path.c_str(), 0, 0, nullptr));
    }
    // Without a thread manager the failing check still decides the result.
    EXPECT_EQ(Payload::IntegrityFailed, initializeChecked(temp, good, false, nullptr));
    OrvoUtils::destroyThreadManager(workers);
}

// The watch hears how far the load is while the check still runs: the
// check here ends only once it has been told so twice.
TEST(Payload, ProgressIsReportedWhileTheCheckRuns) {
    testsupport::TempRoot temp;
    std::string path = temp.file("p.bin");
    writeFile(path, payloadOf(stream(sampleEntries(true)), true, 3));
    OrvoUtils::ThreadManager* workers = OrvoUtils::createThreadManager();
    Payload p;
    p.setWorkers(workers, 4);
    std::mutex lock;
    std::condition_variable told;
    std::vector<int> percents;
    Payload::LoadWatch watch;
    // The check reports 500 of its 1000 bytes, then blocks until progress has given two positive
    // percents, or for at most 60 seconds. initialize must therefore report progress while the
    // check is still running.
    watch.checkBytes = 1000;
    watch.check = [&](std::atomic<int64_t>* bytesRead) {
        bytesRead->fetch_add(500);
        std::unique_lock<std::mutex> guard(lock);
        // wait_for releases lock while waiting, so progress can append and notify.
        return told.wait_for(guard, std::chrono::seconds(60), [&] {
            return std::count_if(percents.begin(), percents.end(), [](int percent) { return percent > 0; }) >= 2;
        });
    };
    // Each report is stored under the same lock the check waits on, and every waiter is woken.
    watch.progress = [&](int percent) {
        std::lock_guard<std::mutex> guard(lock);
        percents.push_back(percent);
        told.notify_all();
    };
    EXPECT_EQ(0, p.initialize(path.c_str(), 0, 0, &watch));
    // Half the check and all of the small payload, never all of it.
    ASSERT_GE(std::count_if(percents.begin(), percents.end(), [](int percent) { return percent > 0; }), 2);
    for (int percent : percents) {
        EXPECT_GE(percent, 0);
        EXPECT_LT(percent, 100);
    }
    int rc = 0;
    EXPECT_EQ("first file", extracted(p, "alpha", &rc));
    OrvoUtils::destroyThreadManager(workers);
}

// Files of a solid payload are handed out where they lie, without a copy.
TEST(Payload, ContentOfASolidPayloadIsHandedOutInPlace) {
    testsupport::TempRoot temp;
    for (bool solid : {true, false}) {
        std::string path = temp.file("p.bin");
        writeFile(path, payloadOf(stream(sampleEntries(solid)), solid, 3));
        Payload p;
        ASSERT_EQ(0, p.initialize(path.c_str(), 0, 0));
        // A solid payload gives a pointer into the decompressed data; non-solid content is only
        // available through extraction, so contentOf returns null.
        int beta = p.findAlias("beta");
        ASSERT_GE(beta, 0);
        if (!solid) {
            EXPECT_EQ(nullptr, p.contentOf(beta));
            continue;
        }
        const uint8_t* content = p.contentOf(beta);
        ASSERT_NE(nullptr, content);
        EXPECT_EQ(std::string(5000, 'b') + "end",
                  std::string(reinterpret_cast<const char*>(content), size_t(p.file(beta).header.size)));
        // The empty file, the duplicate's own index 4, an index out of range and anything after
        // freeMemory all give null.
        EXPECT_EQ(nullptr, p.contentOf(p.findAlias("empty")));
        EXPECT_EQ(nullptr, p.contentOf(4)) << "the duplicate's own entry";
        EXPECT_EQ(nullptr, p.contentOf(99));
        p.freeMemory();
        EXPECT_EQ(nullptr, p.contentOf(beta));
    }
}

// Thousands of aliases looked up at once, side by side on the workers: the
// same files as one by one, duplicates followed, the last of two headers
// with one alias found, and a circle of duplicates reported as findAlias
// reports it.
TEST(Payload, ManyAliasesAtOnceFindWhatEachAloneFinds) {
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "non-solid");
        std::vector<Entry> entries;
        const int count = 6000;
        for (int i = 0; i < count; ++i) {
            // Files are spread over seven directories. Every i with i%3 == 1 is a duplicate of
            // i-1; for example, d4/f4 refers to d3/f3.
            std::string alias = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            if (i % 3 == 1)
                entries.push_back(duplicate(alias, "d" + std::to_string((i - 1) % 7) + "/f" + std::to_string(i - 1)));
            else
                entries.push_back(plain(alias, "content " + std::to_string(i), solid));
        }
        // A second header for d0/f0 at index 6000 (count), which lookups must prefer.
        entries.push_back(plain("d0/f0", "the later d0/f0", solid));
        entries.push_back(duplicate("X", "Y"));
        entries.push_back(duplicate("Y", "X"));
        entries.push_back(duplicate("lost", "nothing"));
        std::vector<std::string> names;
        // Names go from the last file down to the first, so names[0] is index 5999 and names[5999]
        // is d0/f0. The four extra names follow.
        for (int i = count - 1; i >= 0; --i)
            names.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i));
        for (const char* more : {"X", "lost", "none", ""})
            names.push_back(more);
        std::vector<const char*> aliases;
        for (const std::string& name : names)
            aliases.push_back(name.c_str());

        OrvoUtils::ThreadManager* workers = OrvoUtils::createThreadManager();
        Payload p;
        LogCapture log;
        p.setLog(&log);
        p.setWorkers(workers, 4);
        ASSERT_EQ(0, load(p, payloadOf(stream(entries), solid)));
        log.clear();
        // Filled with -7, which findAlias never returns, so any slot findAliases leaves unwritten
        // shows up as a mismatch.
        std::vector<int> together(aliases.size(), -7);
        p.findAliases(aliases.data(), int(aliases.size()), together.data());
        std::vector<std::string> logged = log.lines();
        // With no workers, findAlias runs one name at a time, and its results and log lines are
        // compared with the batch's.
        p.setWorkers(nullptr, 1);
        log.clear();
        for (size_t k = 0; k < aliases.size(); ++k)
            EXPECT_EQ(p.findAlias(aliases[k]), together[k]) << aliases[k];
        EXPECT_EQ(log.lines(), logged);
        // Only the circle gives a log line; the missing aliases "lost", "none" and "" give -1 in
        // silence.
        EXPECT_EQ(std::vector<std::string>{"ERROR: The duplicates of X refer to each other in a circle"}, logged);
        EXPECT_EQ(count, together[names.size() - 5]) << "the later d0/f0";
        EXPECT_EQ(count - 1, together[0]);
        // names[1] is f5998, a duplicate of f5997 at index 5997.
        EXPECT_EQ(count - 3, together[1]) << "a duplicate followed to its file";
        // The empty alias matches no entry.
        EXPECT_EQ(-1, together[names.size() - 1]);
        OrvoUtils::destroyThreadManager(workers);
    }
}

// The cache file reader: trailer, then chunks, then records, so that record
// data replaces what chunks set for the same fields.
#include <cerrno>
#include <cstring>
#include <new>

#include "cacheloader/cache/cachefile.h"
#include "cacheloader/cache/channelcodec.h"
#include "cacheloader/cache/fileversion.h"
#include "cacheloader/cache/particlegroup.h"
#include "cacheloader/foundation/dvnlog.h"
#include "platform/system.h"
#include "utils/textconv.h"

using DVNUtils::dvnLog;
using Group = DravoniFrameData::PGroup;
using namespace QuvFormat;

namespace {

// Logged when a channel's data does not fit its word area or fails to decode. The channel is then
// left empty and loading goes on.
const char invalidCacheFile[] = "Invalid cache file!!!\n";
const char cutAfterRecords[] = "Data follows the records, but no trailer ends the file: it is cut short!\n";

// Every count and size taken from the file is checked against the bytes the
// file still holds before anything is allocated for it.
class QuvReader {
public:
    // The reader fills frame in place. It does not close file, which is left to ImportQuv.
    QuvReader(DravoniFrameData& frame, std::FILE* file, bool headerOnly)
        : frame(frame), file(file), headerOnly(headerOnly) {}

    // This order lets records overwrite what chunks set. A negative 32-bit chunk offset ends
    // reading before any other parsing.
    void read() {
        readTrailer();
        if (negativeOffset)
            return;
        if (hasTrailer)
            readChunks();
        readRecords();
    }

private:
    // The value is read as sizeof(T) raw bytes, and message goes to readOrThrow for its failure
    // report.
    template <typename T>
    T value(const char* message) {
        T v;
        readOrThrow(&v, sizeof v, 1, file, message);
        return v;
    }

    int64_t position() const { return std::ftell(file); }
    // fileSize comes from readTrailer, so this is meaningful only after that call.
    int64_t remaining() const { return fileSize - position(); }

    // n items of itemBytes each must still be in the file.
    void requireBytes(int64_t n, int64_t itemBytes, const char* message) {
        // Dividing avoids overflowing n times itemBytes. For example, 1,000,000,000 items of 24
        // bytes with 1000 bytes left gives 1000/24 = 41 < n, which throws.
        if (n < 0 || (itemBytes > 0 && n > remaining() / itemBytes)) {
            if (message)
                dvnLog("%s", message);
            throw IOErrException();
        }
    }

    // The size is checked before the seek, so a length past the end throws instead of moving the
    // position beyond the file.
    void skip(int64_t n, const char* message) {
        requireBytes(n, 1, message);
        seekOrThrow(file, n, SEEK_CUR, message);
    }

    void readText(DVNUtils::DvnString& text, const char* message) {
        if (!text.Read(file)) {
            if (message)
                dvnLog("%s", message);
            throw IOErrException();
        }
    }

    // Sizes the group array for n groups, each taking at least minBytes of
    // the file.
    void sizeGroups(int32_t n, int64_t minBytes, const char* message) {
        // A huge count in a short file throws here, before SetSize allocates for it.
        requireBytes(n, minBytes, message);
        if (!frame.groups.SetSize(n))
            throw IOErrException();
    }

    // A group's particle count: never negative, and for a group that holds
    // channel data already (a table read before this one) the count that
    // data was read for, so that the count never promises particles the
    // data does not have.
    void setCount(Group& group, int32_t count) {
        bool holds = false;
        for (int c = 0; c < frameChannelCount && !holds; ++c)
            holds = group.holdsData(c);
        // If a particle chunk earlier filled channels for 8 particles and a later table says 10,
        // this throws.
        if (count < 0 || (holds && count != group.count))
            throw IOErrException();
        group.count = count;
    }

    // The file is read from its end: the magic in the last 8 bytes, the version in the 4 before
    // them, then the chunk offset. From version 4 the offset is 8 bytes at fileSize-20, otherwise
    // 4 bytes at fileSize-16. With other magic, hasTrailer stays false and the version is left
    // untouched.
    void readTrailer() {
        seekOrThrow(file, 0, SEEK_END, "Failed to seek to EOF!\n");
        fileSize = position();
        seekOrThrow(file, fileSize - 8, SEEK_SET, "Failed while seeking to quva2 magic!\n");
        char magic[8];
        readOrThrow(magic, 1, 8, file, "Failed reading quva2 magic!\n");
        if (std::memcmp(magic, trailerMagic, 8) != 0)
            return;
        seekOrThrow(file, fileSize - 12, SEEK_SET, "Failed to seek to quva2 version!\n");
        frame.version = value<int32_t>("Failed reading quva2 version!\n");
        if (frame.version > 3) {
            seekOrThrow(file, fileSize - 20, SEEK_SET, "Failed seeking to marker chunk!\n");
            chunkArea = value<int64_t>("Failed reading quva2 data offset!\n");
        } else {
            seekOrThrow(file, fileSize - 16, SEEK_SET, "Failed seeking to marker chunk!\n");
            chunkArea = value<int32_t>("Failed reading quva2 data offset!\n");
            // Only the 32-bit form can flag a negative offset. ImportQuv then returns 3 and logs
            // nothing.
            if (chunkArea < 0) {
                negativeOffset = true;
                return;
            }
        }
        hasTrailer = true;
    }

    void readChunks() {
        // An offset outside the file has no chunks to read.
        if (chunkArea < 0 || chunkArea > fileSize)
            throw IOErrException();
        // The 4 bytes at the offset are passed over before the first chunk id.
        seekOrThrow(file, chunkArea + 4, SEEK_SET, nullptr);
        const bool wideSizes = frame.version > 3;
        for (;;) {
            const int32_t id = value<int32_t>("Failed reading chunk id!\n");
            if (id == chunkAreaEnd)
                return;
            // From version 4 on, chunk sizes are 64-bit like the offset. A negative size throws.
            const int64_t size = wideSizes ? value<int64_t>("Failed reading chunk size!\n")
                                           : value<int32_t>("Failed reading chunk size!\n");
            if (size < 0)
                throw IOErrException();
            switch (id) {
            case ChunkGroupTable:
                readGroupTable();
                // Before version 3, the group table ends the chunk area.
                if (frame.version < 3)
                    return;
                break;
            case ChunkInfoText:
                readText(frame.infoText, nullptr);
                break;
            // In header-only mode, particle data is skipped by its chunk size.
            case ChunkParticleGroups:
                if (headerOnly)
                    skip(size, nullptr);
                else
                    readParticleGroups();
                break;
            // Entries whose channel is out of range are still read through, so the next entry
            // stays aligned. They are just not stored.
            case ChunkRanges:
            case ChunkOffsets:
                readChannelTable(id);
                break;
            default:
                skip(size, nullptr);
                break;
            }
        }
    }

    void readGroupTable() {
        const int32_t n = value<int32_t>(nullptr);
        sizeGroups(n, 16, nullptr);
        for (int32_t g = 0; g < n; ++g) {
            Group& group = frame.groups.data[g];
            readText(group.name, nullptr);
            setCount(group, value<int32_t>(nullptr));
            group.channelMask = value<uint32_t>(nullptr);
            group.type = value<int32_t>(nullptr);
        }
        readOrThrow(&frame.particleBox, sizeof frame.particleBox, 1, file, nullptr);
        // One int32 after the box is read and dropped.
        value<int32_t>("Failed reading chunk id!\n");
        // Once tableRead is set, later particle records no longer widen the box, and in
        // header-only mode they skip their data.
        tableRead = true;
    }

    void readParticleGroups() {
        const int32_t n = value<int32_t>(nullptr);
        // Any groups from the group table are dropped and rebuilt from this chunk.
        frame.groups.Clear();
        sizeGroups(n, 24, nullptr);
        for (int32_t g = 0; g < n; ++g) {
            Group& group = frame.groups.data[g];
            group.frame = &frame;
            readText(group.name, nullptr);
            group.type = value<int32_t>(nullptr);
            setCount(group, value<int32_t>(nullptr));
            group.groupValue = value<int64_t>(nullptr);
            group.channelMask = 0;
            const int32_t entries = value<int32_t>(nullptr);
            for (int32_t k = 0; k < entries; ++k) {
                const int32_t channel = value<int32_t>(nullptr);
                const int32_t method = value<int32_t>(nullptr);
                const int32_t bytes = value<int32_t>(nullptr);
                const char* message = "Failed to load compressed particle data!\n";
                // The byte count is checked before the channel number, so both the skip and the
                // read stay inside the file. A negative count throws.
                requireBytes(bytes, 1, message);
                if (channel < 0 || channel >= frameChannelCount) {
                    skip(bytes, message);
                    continue;
                }
                Group::Channel& record = group.records[channel];
                record.method = method;
                record.symbolIds = false;
                record.decoded.Clear();
                // An allocation failure throws bad_alloc, which ImportQuv turns into code 4.
                if (!record.compressed.SetSize(bytes, nullptr, true))
                    throw std::bad_alloc();
                readOrThrow(record.compressed.data, 1, static_cast<size_t>(bytes), file, message);
                // The data is stored for any valid channel, but its mask bit is set only when
                // hasChannel agrees.
                if (group.hasChannel(channel))
                    group.channelMask |= 1u << channel;
            }
        }
    }

    void readChannelTable(int32_t id) {
        const int32_t n = value<int32_t>(nullptr);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t channel = value<int32_t>(nullptr);
            const bool kept = channel >= 0 && channel < frameChannelCount;
            if (id == ChunkRanges) {
                const float lo = value<float>(nullptr);
                const float hi = value<float>(nullptr);
                if (kept) {
                    frame.rangeMin[channel] = lo;
                    frame.rangeMax[channel] = hi;
                }
            } else {
                const int64_t offset = value<int64_t>(nullptr);
                if (kept)
                    frame.channelOffsets[channel] = offset;
            }
        }
    }

    // Records are always read from the start of the file, after any chunks.
    void readRecords() {
        seekOrThrow(file, 0, SEEK_SET, "no hdr\n");
        char tag[4];
        if (std::fread(tag, 1, 4, file) != 4 || std::memcmp(tag, fileTag, 4) != 0) {
            dvnLog("no hdr\n");
            throw IOErrException();
        }
        for (;;) {
            const int32_t record = value<int32_t>("0\n");
            // An id outside the record range ends the list. An id inside the range that has no
            // case is ignored, and it reads nothing beyond the id.
            if (record < RecordMask || record > RecordParticlesCoded) {
                // A file without trailer is its records and nothing more.
                // Bytes after them are what is left of a chunk area whose
                // trailer was cut off: its particles would be lost unseen.
                if (!hasTrailer && remaining() != 0) {
                    dvnLog("%s", cutAfterRecords);
                    throw IOErrException();
                }
                return;
            }
            readRecord(record);
        }
    }

    void readTransform(OrvoUtils::Transform& t, const char* message) { readOrThrow(&t, sizeof t, 1, file, message); }

    void readRecord(int32_t record) {
        switch (record) {
        case RecordMask:
            frame.channelMask = value<uint32_t>("1\n");
            // FlagBackup follows the MaskBackup bit on each mask record, being set or cleared.
            if (frame.channelMask & DravoniFrameData::MaskBackup)
                frame.flags |= DravoniFrameData::FlagBackup;
            else
                frame.flags &= ~DravoniFrameData::FlagBackup;
            break;
        case RecordTransform:
            readTransform(frame.gridTransform, "2\n");
            break;
        case RecordGrid:
            readGrid();
            break;
        case RecordFrameNumber:
            frame.frameNumber = value<int32_t>("4\n");
            break;
        case RecordTimeStep:
            frame.timeStep = value<float>("7\n");
            break;
        case RecordAuxTransform:
            readTransform(frame.auxTransforms[0], "6\n");
            break;
        case RecordParticlesRaw:
        case RecordParticlesCoded:
            readParticles(record == RecordParticlesCoded);
            break;
        case RecordFrameTimeFloat:
            frame.SetFrameTime(value<float>("20\n"));
            break;
        case RecordStep:
            frame.SetStepNumber(value<int32_t>("21\n"));
            // The step record carries an int32 followed by a float.
            frame.record9Value = value<float>("22\n");
            break;
        case RecordTimes:
            frame.SetFrameTime(value<double>("24\n"));
            frame.SetSecondTime(value<double>("25\n"));
            break;
        // Every aux transform is read in turn, followed by 8 bytes of aux value.
        case RecordAux: {
            for (auto& t : frame.auxTransforms)
                readTransform(t, "11\n");
            unsigned char aux[8];
            readOrThrow(aux, 1, 8, file, "x111\n");
            frame.SetAuxValue(aux);
            break;
        }
        case RecordInfoBlock: {
            const int32_t n = value<int32_t>("12\n");
            requireBytes(n, 1, "12\n");
            // Only the first infoBlockSize bytes are kept, and the rest of the block is skipped.
            const int32_t kept = n < infoBlockSize ? n : infoBlockSize;
            readOrThrow(frame.infoBlock, 1, static_cast<size_t>(kept), file, "12\n");
            if (n > kept)
                skip(n - kept, "12\n");
            break;
        }
        default:
            break;
        }
    }

    void readGrid() {
        readOrThrow(frame.dims, sizeof(int32_t), 3, file, "3\n");
        // A side below zero, or more voxels than 64 bits count: a host
        // multiplying the sides would overflow.
        if (frame.VoxelCount() < 0) {
            dvnLog("DravoniFrameData::ImportQuv dimensions describe no grid!\n");
            throw IOErrException();
        }
        const int32_t ints = value<int32_t>("4\n");
        if (ints < 0) {
            dvnLog("DravoniFrameData::ImportQuv bad comprDataSzInts!");
            throw IOErrException();
        }
        // Earlier grid data is freed first, so a later grid record replaces an earlier one.
        DVNUtils::freeArray(frame.comprData);
        frame.comprData = nullptr;
        frame.comprDataSzInts = 0;
        if (headerOnly) {
            // The byte length is formed in 64 bits, and skip checks it against the file.
            skip(static_cast<int64_t>(ints) * 4, "x41\n");
            return;
        }
        requireBytes(ints, 4, "x41\n");
        frame.comprData = DVNUtils::newArray<int>(static_cast<size_t>(ints));
        // A null result counts as failure only when ints is above zero.
        if (!frame.comprData && ints > 0)
            throw std::bad_alloc();
        frame.comprDataSzInts = ints;
        readOrThrow(frame.comprData, 4, static_cast<size_t>(ints), file, "x41\n");
    }

    // A word area of wordCount uint32s comes first. Then each group gives per-channel offsets, in
    // words, into it.
    void readParticles(bool coded) {
        const int32_t wordCount = value<int32_t>("9\n");
        const char* areaMessage = coded ? "13\n" : "x91\n";
        requireBytes(wordCount, 4, areaMessage);
        // The area is skipped only in header-only mode after a table. Otherwise it is loaded and
        // the channels are filled as in a full read.
        const bool skipped = headerOnly && tableRead;
        DVNUtils::DvnArray<uint32_t, int64_t> area;
        if (skipped) {
            skip(static_cast<int64_t>(wordCount) * 4, areaMessage);
        } else {
            if (!area.SetSize(wordCount, nullptr, true))
                throw std::bad_alloc();
            readOrThrow(area.data, 4, static_cast<size_t>(wordCount), file, areaMessage);
        }
        const int32_t n = value<int32_t>("11\n");
        // 4 + 4 + 4 × frameChannelCount + 4 bytes is the least each group can take.
        sizeGroups(n, 4 + 4 + 4 * frameChannelCount + 4, "11\n");
        for (int32_t g = 0; g < n; ++g) {
            Group& group = frame.groups.data[g];
            group.frame = &frame;
            readText(group.name, nullptr);
            setCount(group, value<int32_t>("12\n"));
            int32_t offsets[frameChannelCount];
            // The offsets are read even when data is skipped, to keep the stream aligned. A
            // negative offset means the channel has no data.
            readOrThrow(offsets, 4, frameChannelCount, file, "13\n");
            if (!skipped)
                for (int c = 0; c < frameChannelCount; ++c)
                    if (offsets[c] >= 0)
                        fillChannel(group, c, area, offsets[c], coded);
            // With a table, the box came from readGroupTable.
            if (!tableRead)
                widenParticleBox(group);
            readSubRecords(group);
        }
        tableRead = true;
    }

    // A channel whose values lie outside the word area is left without data.
    void fillChannel(Group& group, int channel, const DVNUtils::DvnArray<uint32_t, int64_t>& area, int64_t offset,
                     bool coded) {
        Group::Channel& record = group.records[channel];
        record.compressed.Clear();
        record.decoded.Clear();
        // The count is in 32-bit words. For example, 1000 particles of a 3-word channel give 3000
        // words, or 12000 bytes.
        const int64_t values = static_cast<int64_t>(group.count) * particleChannelIntCount(channel);
        if (values == 0)
            return;
        // available counts the words from offset to the end of the area. An offset past the area
        // gives available <= 0 and an empty channel.
        const int64_t available = area.count - offset;
        if (available <= 0 || (!coded && values > available) ||
            (coded && !ChannelCodec::particleStreamHolds(area.data + offset, available * 4, values))) {
            dvnLog(invalidCacheFile);
            return;
        }
        if (!record.decoded.SetSize(values * 4, nullptr, true))
            throw std::bad_alloc();
        uint32_t* out = reinterpret_cast<uint32_t*>(record.decoded.data);
        if (!coded) {
            std::memcpy(out, area.data + offset, static_cast<size_t>(values) * 4);
            return;
        }
        // The decoder writes one component after another. The loop below interleaves them per
        // particle: 2 particles of 3 words, [x0 x1 y0 y1 z0 z1], become [x0 y0 z0 x1 y1 z1].
        DVNUtils::DvnArray<uint32_t, int64_t> byComponent;
        if (!byComponent.SetSize(values, nullptr, true))
            throw std::bad_alloc();
        if (!ChannelCodec::decodeParticleStream(group, channel, area.data + offset, available * 4, byComponent.data,
                                                values)) {
            dvnLog(invalidCacheFile);
            // A failed decode leaves the channel empty instead of partly filled.
            record.decoded.Clear();
            return;
        }
        const int words = particleChannelIntCount(channel);
        const int64_t particles = group.count;
        for (int64_t j = 0; j < particles; ++j)
            for (int i = 0; i < words; ++i)
                out[j * words + i] = byComponent.data[j + i * particles];
    }

    // The box is widened even when bad particles are counted. They are only logged.
    void widenParticleBox(Group& group) {
        int bad = 0;
        uniteBoxes(frame.particleBox, ChannelCodec::particleBox(frame, group, &bad));
        if (bad > 0)
            dvnLog("#bad particles found in group %s, count:%d\n", group.name.CStr(), bad);
    }

    // Sub-records carry no size, so an unknown one cannot be passed over, and it throws.
    void readSubRecords(Group& group) {
        for (;;) {
            switch (value<int32_t>("14\n")) {
            case SubEnd:
                return;
            case SubType:
                group.type = value<int32_t>("15\n");
                break;
            case SubIds: {
                const int32_t n = value<int32_t>("16\n");
                if (headerOnly) {
                    // A negative n throws through requireBytes.
                    skip(n, "x162\n");
                    break;
                }
                requireBytes(n, 1, "x161\n");
                DVNUtils::DvnArray<char, int64_t> stream;
                if (!stream.SetSize(n, nullptr, true))
                    throw std::bad_alloc();
                readOrThrow(stream.data, 1, static_cast<size_t>(n), file, "x161\n");
                keepIds(group, stream);
                break;
            }
            case SubGroupValue:
                group.groupValue = value<int64_t>("18\n");
                break;
            default:
                dvnLog("19\n");
                throw IOErrException();
            }
        }
    }

    // The ID stream is kept as it is until the IDs are first used (the
    // group decodes it then): a few bytes of it may stand for the IDs of
    // millions of particles.
    void keepIds(Group& group, const DVNUtils::DvnArray<char, int64_t>& stream) {
        Group::Channel& record = group.records[ParticleId];
        record.compressed.Clear();
        record.decoded.Clear();
        record.symbolIds = false;
        const int64_t particles = group.count;
        if (particles == 0)
            return;
        // The stream must hold particles × 2 entries before it is kept. Otherwise the ID channel
        // stays empty.
        if (!ChannelCodec::symbolStreamHolds(stream.data, stream.count, particles * 2)) {
            dvnLog(invalidCacheFile);
            return;
        }
        if (!record.compressed.SetSize(stream.count, nullptr, true))
            throw std::bad_alloc();
        std::memcpy(record.compressed.data, stream.data, static_cast<size_t>(stream.count));
        // symbolIds marks the compressed bytes as the kept ID stream.
        record.method = MethodRaw;
        record.symbolIds = true;
    }

    DravoniFrameData& frame;
    std::FILE* file;
    const bool headerOnly;
    int64_t fileSize = 0;
    int64_t chunkArea = 0;
    bool hasTrailer = false;
    bool tableRead = false;

public:
    // This is public so ImportQuv can tell a negative offset (3) apart from a broken file (4).
    bool negativeOffset = false;
};

// Only an EINVAL failure is retried: up to 30 attempts with 200 ms sleeps between them, which is
// 29 sleeps or about 5.8 s. With noRetry there is one attempt.
std::FILE* openForReading(const char* path, bool noRetry) {
    for (int attempt = 1;; ++attempt) {
        // errno is cleared each time, so an earlier EINVAL is not taken for this attempt's.
        errno = 0;
        std::FILE* file = OrvoUtils::uniFOpen(path, "rb");
        if (file || noRetry || errno != EINVAL || attempt == 30)
            return file;
        platform::sleepMilliseconds(200);
    }
}

}  // namespace

// Returns 0 on success. It returns 3 for an empty path, a failed open or a negative chunk offset,
// and 4 for a broken file or a failed allocation.
int DravoniFrameData::ImportQuv(const char* filePath, bool noRetry, bool headerOnly, FileVersion* read) {
    Reset(headerOnly);
    DVNUtils::freeArray(comprData);
    comprData = nullptr;
    comprDataSzInts = 0;
    frameNumber = 0;
    if (!filePath || !*filePath)
        return 3;
    std::FILE* file = openForReading(filePath, noRetry);
    if (!file)
        return 3;
    // The file being read, whatever the path names by the end of it.
    if (read)
        *read = fileVersionOf(file);
    QuvReader reader(*this, file, headerOnly);
    const char* failure = nullptr;
    try {
        reader.read();
    } catch (const IOErrException&) {
        failure = "DravoniFrameData::ImportQuv broken file. File is: %s\n";
    } catch (const std::bad_alloc&) {
        failure = "DravoniFrameData::ImportQuv bad memory allocation. File is: %s\n";
    }
    // The file is closed on every outcome of reading, before the result is examined.
    std::fclose(file);
    if (reader.negativeOffset)
        return 3;
    if (failure) {
        dvnLog(failure, filePath);
        // Only the grid data is released. Fields read before the failure keep their values.
        DVNUtils::freeArray(comprData);
        comprData = nullptr;
        comprDataSzInts = 0;
        return 4;
    }
    // Header-only reads leave a one-int array holding 0 instead of grid data.
    if (headerOnly) {
        DVNUtils::freeArray(comprData);
        comprDataSzInts = 0;
        comprData = DVNUtils::newArray<int>(1);
        if (!comprData)
            return 4;
        comprData[0] = 0;
        comprDataSzInts = 1;
    }
    return 0;
}

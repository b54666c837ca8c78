// The cache file writer: exactly the layout the reader reads, version 5.
// The file is written beside its target without a name and put in its
// place only when complete, so a reader never sees a partial frame and a
// writer killed half-way leaves nothing.
#include <climits>
#include <cstring>
#include <string>

#include "cacheloader/cache/cachefile.h"
#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/framepath.h"
#include "cacheloader/cache/particlegroup.h"
#include "cacheloader/cache/pathhelpers.h"
#include "cacheloader/foundation/dvnlog.h"
#include "platform/faultpoints.h"
#include "platform/files.h"

using DVNUtils::dvnLog;
using Group = DravoniFrameData::PGroup;
using namespace QuvFormat;

namespace {

class QuvWriter {
public:
    QuvWriter(DravoniFrameData& frame, platform::File& file, uint32_t maskValue)
        : frame(frame), file(file), maskValue(maskValue) {}

    void write() {
        put(fileTag, 4);
        writeRecords();
        const int64_t chunkArea = file.position();
        putInt(chunkAreaTag);
        writeGroupTable();
        {
            ChunkWriter chunk(ChunkInfoText, file);
            putText(frame.infoText);
            chunk.Close();
        }
        if (frame.groups.count > 0)
            writeParticleGroups();
        if (frame.HasAnyGridChannel())
            writeChannelTables();
        putInt(chunkAreaEnd);
        put(&chunkArea, 8);
        putInt(version);
        put(trailerMagic, 8);
    }

private:
    void put(const void* data, int64_t length) { WriteCacheData(data, length, file); }
    void putInt(int32_t v) { put(&v, 4); }
    void putFloat(float v) { put(&v, 4); }
    void putText(const DVNUtils::DvnString& text) {
        putInt(text.Length());
        put(text.CStr(), text.Length());
    }
    void seekTo(int64_t position) {
        if (file.seek(position, 0) != 0)
            throw IOErrException();
    }
    // Overwrites an int32 placeholder and returns to the end of the file.
    void patchInt(int64_t at, int32_t v) {
        const int64_t end = file.position();
        seekTo(at);
        putInt(v);
        seekTo(end);
    }

    void writeRecords() {
        putInt(RecordMask);
        put(&maskValue, 4);
        putInt(RecordTransform);
        put(&frame.gridTransform, sizeof frame.gridTransform);
        putInt(RecordGrid);
        put(frame.dims, sizeof frame.dims);
        writeGridBlocks();
        putInt(RecordFrameNumber);
        putInt(frame.frameNumber);
        putInt(RecordTimeStep);
        putFloat(frame.timeStep);
        putInt(RecordStep);
        putInt(frame.StepNumber());
        putFloat(frame.record9Value);
        putInt(RecordTimes);
        const double times[2] = {frame.FrameTime(), frame.SecondTime()};
        put(times, sizeof times);
        putInt(RecordAux);
        put(frame.auxTransforms, sizeof frame.auxTransforms);
        unsigned char aux[8];
        frame.AuxValue(aux);
        put(aux, 8);
        putInt(RecordInfoBlock);
        putInt(infoBlockSize);
        put(frame.infoBlock, infoBlockSize);
        putInt(0);
    }

    // The size written is the size of what follows: the new blocks of the
    // frame, or the blocks it holds when it has no new ones.
    void writeGridBlocks() {
        int64_t total = 0;
        for (const auto& blocks : frame.writeBlocks)
            total += blocks.count;
        const bool newBlocks = total > 0;
        if (!newBlocks)
            total = frame.comprData ? frame.comprDataSzInts : 0;
        if (total > INT32_MAX)
            throw IOErrException();
        dvnLog("Channels data size in file is %d elements.\n", static_cast<int>(total));
        putInt(static_cast<int32_t>(total));
        for (int c = 0; c < frameChannelCount; ++c)
            frame.channelOffsets[c] = -1;
        if (newBlocks) {
            int64_t offset = 0;
            for (int c = 0; c < frameChannelCount; ++c) {
                const auto& blocks = frame.writeBlocks[c];
                if (blocks.count <= 0)
                    continue;
                frame.channelOffsets[c] = offset;
                put(blocks.data, static_cast<int64_t>(blocks.count) * 4);
                offset += static_cast<int64_t>(blocks.count) * 4;
            }
            return;
        }
        if (total == 0)
            return;
        // Blocks kept from a file before version 5 hold three-dimensional
        // streams; a version 5 trailer would have them decoded as
        // one-dimensional ones.
        if (frame.version < 5 || frame.version == 0x7FFFFFFF)
            version = 4;
        put(frame.comprData, total * 4);
        for (int c = 0; c < frameChannelCount; ++c) {
            int64_t at = 0;
            int64_t ints = 0;
            bool damaged = false;
            if (findChannelBlock(frame.comprData, total, c, &at, &ints, &damaged))
                frame.channelOffsets[c] = (at - 2) * 4;
        }
    }

    void writeGroupTable() {
        {
            ChunkWriter chunk(ChunkGroupTable, file);
            putInt(frame.groups.count);
            for (int32_t g = 0; g < frame.groups.count; ++g) {
                Group& group = frame.groups.data[g];
                uint32_t mask = 0;
                for (int c = 0; c < frameChannelCount; ++c)
                    if (group.hasChannel(c))
                        mask |= 1u << c;
                if (group.type == DravoniFrameData::groupTypeGridVelocity && (maskValue & 0x70u))
                    mask |= 1u << ParticleVelocity;
                putText(group.name);
                putInt(group.count);
                put(&mask, 4);
                putInt(group.type);
            }
            put(&frame.particleBox, sizeof frame.particleBox);
            chunk.Close();
        }
        putInt(afterGroupTable);
    }

    // A channel held only decoded is written as it is (method 0), and so is
    // the ID stream of a particle record, which no method of the chunk
    // holds.
    void writeParticleGroups() {
        ChunkWriter chunk(ChunkParticleGroups, file);
        putInt(frame.groups.count);
        for (int32_t g = 0; g < frame.groups.count; ++g) {
            Group& group = frame.groups.data[g];
            putText(group.name);
            putInt(group.type);
            putInt(group.count);
            put(&group.groupValue, 8);
            const int64_t countAt = file.position();
            putInt(0);
            int32_t written = 0;
            for (int c = 0; c < frameChannelCount; ++c) {
                const Group::Channel& record = group.records[c];
                if (record.symbolIds && record.compressed.count > 0)
                    group.decompressChannel(c, false);
                const bool compressed = record.compressed.count > 0 && !record.symbolIds;
                const auto& bytes = compressed ? record.compressed : record.decoded;
                if (bytes.count <= 0)
                    continue;
                if (bytes.count > INT32_MAX)
                    throw IOErrException();
                putInt(c);
                putInt(compressed ? record.method : static_cast<int32_t>(MethodRaw));
                putInt(static_cast<int32_t>(bytes.count));
                put(bytes.data, bytes.count);
                ++written;
            }
            patchInt(countAt, written);
        }
        chunk.Close();
    }

    void writeChannelTables() {
        {
            ChunkWriter chunk(ChunkRanges, file);
            const int64_t countAt = file.position();
            putInt(0);
            int32_t n = 0;
            for (int c = 0; c < frameChannelCount; ++c) {
                if ((c != GridSpeed && !frame.hasChannel(c)) || frame.rangeMax[c] < frame.rangeMin[c])
                    continue;
                putInt(c);
                putFloat(frame.rangeMin[c]);
                putFloat(frame.rangeMax[c]);
                ++n;
            }
            patchInt(countAt, n);
            chunk.Close();
        }
        ChunkWriter chunk(ChunkOffsets, file);
        const int64_t countAt = file.position();
        putInt(0);
        int32_t n = 0;
        for (int c = 0; c < frameChannelCount; ++c) {
            if (!frame.hasChannel(c))
                continue;
            putInt(c);
            put(&frame.channelOffsets[c], 8);
            ++n;
        }
        patchInt(countAt, n);
        chunk.Close();
    }

    DravoniFrameData& frame;
    platform::File& file;
    const uint32_t maskValue;
    int32_t version = writtenVersion;
};

// A new file beside the target, that no one else writes; its short name
// fits wherever the target's does. It is written through the descriptor that
// made it: its name may lead elsewhere by the time it would be opened again.
// It has no name at all (where the file system allows) until it is whole,
// and then the target's own where nothing is there.
// It takes the permissions of a regular file at the target, less set-id
// bits and write permission for everyone; a link there lends it none.
int openBeside(const char* path, platform::File& file, std::string* temporary) {
    return file.createSibling(path, -1, temporary,
                              platform::OpenUnnamed | platform::OpenNoRiskyKeptBits |
                                  platform::OpenNoKeptBitsThroughLink);
}

// A new file made with a name that did not take the target's place.
void removeTemporary(const std::string& temporary) {
    if (!temporary.empty())
        platform::removeFile(temporary.c_str());
}

}  // namespace

int DravoniFrameData::WriteCacheFile(const char* filePath, uint32_t maskValue) {
    if (!filePath || !*filePath)
        return 10;
    platform::File file;
    std::string temporary;
    if (openBeside(filePath, file, &temporary) != 0) {
        DVNUtils::createDirectoriesForPath(filePath);
        if (openBeside(filePath, file, &temporary) != 0)
            return 10;
    }
    platform::faultPoint("cache file: begun beside its place");
    resetCacheWriteError();
    bool thrown = false;
    try {
        QuvWriter(*this, file, maskValue).write();
    } catch (const IOErrException&) {
        thrown = true;
    }
    int error = cacheWriteError();
    if (!thrown && !error)
        error = file.flush();
    // Whole and on the disk: only now does the new file get a name, so that
    // a writer killed before leaves nothing behind.
    bool placed = false;
    if (!thrown && !error && !platform::faultPoint("cache file: written beside its place")) {
        error = file.putInPlace(filePath, temporary);
        placed = error == 0;
    }
    const int closed = file.close();
    if (!error)
        error = closed;
    if (thrown || error) {
        if (thrown)
            dvnLog("Exception has been thrown while writing the simulation cache file!\n");
        if (error)
            dvnLog("File error code: %d\n", error);
    }
    // Once in its place the name is no longer the new file's.
    if (!placed)
        removeTemporary(temporary);
    return placed && !error ? 0 : 10;
}

int DravoniFrameData::SaveFrame(const char* pattern, uint32_t maskValue) {
    const DVNUtils::DvnString file = DVNUtils::makeFramePath(pattern, frameNumber, "");
    dvnLog("Save Frame %d\n", frameNumber);
    const int dot = DVNUtils::findLastChar(file.CStr(), '.');
    int result = 10;
    if (dot >= 0 && std::strcmp(file.CStr() + dot + 1, "vdb") == 0) {
        DVNUtils::createDirectoriesForPath(file.CStr());
        result = CacheIO::ExportViaVDBModule(file.CStr(), this, static_cast<int>(maskValue));
    } else {
        for (int attempt = 0; attempt < 6; ++attempt) {
            dvnLog("Save Frame Try %d\n", attempt);
            result = WriteCacheFile(file.CStr(), maskValue);
            if (result == 0)
                break;
        }
    }
    dvnLog("Save Frame Result %d\n", result);
    return result;
}

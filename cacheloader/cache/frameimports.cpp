// Frames imported through the run-time modules, written through the OpenVDB
// module, and header-only loads by the file's extension.
#include <cstring>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/foundation/dvnlog.h"

using DVNUtils::dvnLog;

namespace CacheIO {

namespace {

// Error results of this file, with 0 meaning success. A nonzero code returned by a module passes
// through unchanged, so callers can also see values not listed here.
const int resultNullFrame = 1;
const int resultNotUsable = 2;
const int resultNotOpened = 3;
const int resultBroken = 4;
const int resultNoMapping = 9;
const int resultNotWritten = 10;

// What the module put into the frame is checked before a host reads it: a
// channel that holds fewer values than the grid is dropped.
int finishImport(DravoniFrameData* frame) {
    const int64_t voxels = frame->VoxelCount();
    // A negative voxel count is treated as a broken grid; the channels are then not checked at
    // all.
    if (voxels < 0) {
        dvnLog("[ERROR] Module import gave a grid of %d x %d x %d\n", frame->dims[0], frame->dims[1], frame->dims[2]);
        return resultBroken;
    }
    for (int c = 0; c < frameChannelCount; ++c) {
        SharedFloatArray*& holder = frame->channels[c];
        // Only partly filled channels are dropped. A null channel, an empty one, or one holding at
        // least the voxel count is kept. Example: a 10×10×10 grid has 1000 voxels, so a channel of
        // 600 values is released and its mask bit cleared.
        if (holder && holder->count > 0 && holder->count < voxels) {
            dvnLog("[ERROR] Module import gave channel %d %lld of %lld values\n", c,
                   static_cast<long long>(holder->count), static_cast<long long>(voxels));
            releaseSharedFloats(holder);
            frame->channelMask &= ~(1u << c);
        }
    }
    // Runs after the drops above, so losing one velocity component here also discards the other
    // two.
    frame->KeepVelocityIfComplete();
    // The compression data becomes a single zero int with no damaged blocks. If that allocation
    // fails, the old block stays and the import reports broken.
    int* block = DVNUtils::newArray<int>(1);
    if (!block)
        return resultBroken;
    block[0] = 0;
    DVNUtils::freeArray(frame->comprData);
    frame->comprData = block;
    frame->comprDataSzInts = 1;
    frame->damagedBlocks = 0;
    return 0;
}

template <typename Call>
int callImport(Call call) {
    // Any exception from the module is turned into resultBroken, and the frame is left as the
    // module had filled it.
    try {
        return call();
    } catch (...) {
        dvnLog("[ERROR] Module import failed with an exception\n");
        return resultBroken;
    }
}

// The steps before a module's import: the frame reset, the module usable,
// the mapping parsed, the path no pipe. 0 when the import may be called.
int prepareImport(const char* path, DravoniFrameData* frame, bool headerOnly, const ModuleUse& module,
                  const char* mapping, const char* format, GridMappingArray& entries) {
    // The reset comes before any check, so even a refused import leaves the frame reset.
    frame->Reset(headerOnly);
    if (!module.entry())
        return resultNotUsable;
    ParseMappingString(mapping, entries);
    // A null or empty mapping that parses to no entries refuses the import.
    if (entries.count == 0) {
        dvnLog("Trying to import %s files with no mappings specified!\n", format);
        return resultNoMapping;
    }
    return ModuleMayOpen(path) ? 0 : resultNotOpened;
}

}  // namespace

int ImportViaF3DModule(const char* path, DravoniFrameData* frame, const char* mapping, bool headerOnly) {
    if (!frame)
        return resultNullFrame;
    const ModuleUse module(ModuleField3D);
    GridMappingArray entries;
    if (const int rc = prepareImport(path, frame, headerOnly, module, mapping, "F3D", entries))
        return rc;
    const int rc = callImport(
        [&] { return module.entry()->ImportFrameF3D(path, frame, headerOnly, entries.data, entries.count); });
    // Checking and clean-up run only when the module reports success.
    return rc != 0 ? rc : finishImport(frame);
}

int ImportViaVDBModule(const char* path, DravoniFrameData* frame, const char* mapping, bool headerOnly,
                       int64_t maxVoxels) {
    if (!frame)
        return resultNullFrame;
    const ModuleUse module(ModuleOpenVDB);
    GridMappingArray entries;
    if (const int rc = prepareImport(path, frame, headerOnly, module, mapping, "VDB", entries))
        return rc;
    // Space the module may use during the call; nothing is read back.
    unsigned char scratch[8] = {};
    const int rc = callImport([&] {
        return module.entry()->ImportFrameVDB(path, frame, scratch, headerOnly, entries.data, entries.count,
                                              maxVoxels);
    });
    return rc != 0 ? rc : finishImport(frame);
}

int ExportViaVDBModule(const char* path, DravoniFrameData* frame, int value) {
    const ModuleUse use(ModuleOpenVDB);
    const ModuleEntryPoints* module = use.entry();
    if (!module || !module->ExportFrame || !ModuleMayOpen(path))
        return resultNotWritten;
    try {
        // The module's own result is returned unchanged.
        return module->ExportFrame(path, frame, value);
    } catch (...) {
        dvnLog("[ERROR] Module export failed with an exception\n");
        return resultNotWritten;
    }
}

int LoadFrameHeader(const char* path, DravoniFrameData* frame, const char* mapping, int64_t maxVoxels) {
    if (!frame)
        return resultNullFrame;
    // The extension is the text after the last dot, and the match is case-sensitive. Example:
    // "dir.v/file" gives "v/file" and "a.VDB" gives "VDB"; both, like a path with no dot or a null
    // path, end as resultNotOpened.
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    const char* extension = dot ? dot + 1 : "";
    if (std::strcmp(extension, "quv") == 0)
        return frame->ImportQuv(path, true, true);
    if (std::strcmp(extension, "f3d") == 0)
        return ImportViaF3DModule(path, frame, mapping, true);
    if (std::strcmp(extension, "vdb") == 0)
        return ImportViaVDBModule(path, frame, mapping, true, maxVoxels);
    return resultNotOpened;
}

}  // namespace CacheIO

void DravoniFrameData::KeepVelocityIfComplete() {
    // A component counts as present when its array holds values or its mask bit is set.
    int present = 0;
    for (int c = GridVelocityX; c <= GridVelocityZ; ++c)
        if ((channels[c] && channels[c]->count > 0) || hasChannel(c))
            ++present;
    // Velocity is kept only whole. Example: with X and Y present but Z missing, present is 2, so
    // all three bits are cleared and all three arrays released.
    if (present == 3)
        return;
    for (int c = GridVelocityX; c <= GridVelocityZ; ++c) {
        channelMask &= ~(1u << c);
        releaseSharedFloats(channels[c]);
    }
}

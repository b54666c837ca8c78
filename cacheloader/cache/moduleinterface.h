// The entry points of the run-time import modules (field3dio, openvdbio),
// looked up by these exact names. A module implements them extern "C",
// builds with this library's headers and compiler (frames, mapping records
// and strings are written in place, and blocks are shared with the one C++
// heap), and lets no exception out.
#pragma once

#include <cstdint>

#include "cacheloader/cache/channelmapping.h"
#include "cacheloader/quvloader.h"

class DravoniFrameData;

namespace CacheIO {

// 0: ready.
using InitializeProc = int (*)();
// 0: the module takes the manager and keeps it until ReleaseThreadManager.
using SetThreadManagerProc = int (*)(OrvoUtils::ThreadManager* manager);
using ReleaseThreadManagerProc = void (*)();
// The frame arrives reset. 0: dimensions, transform, channel mask and (unless
// headerOnly) the channel holders are filled; any other value is the load
// result.
using ImportFrameF3DProc = int (*)(const char* path, DravoniFrameData* frame, bool headerOnly,
                                   GridMapping* mappings, int mappingCount);
// scratch: 8 bytes the module may use during the call. maxVoxels as the host
// gave it, -1 for none.
using ImportFrameVDBProc = int (*)(const char* path, DravoniFrameData* frame, void* scratch, bool headerOnly,
                                   GridMapping* mappings, int mappingCount, int64_t maxVoxels);
// Appends one record per grid of the file.
using GetAvailableChannelsProc = void (*)(const char* path, AvailableChannelArray* grids);
// 0: written. channels: the channel bit set the writer was given.
using ExportFrameProc = int (*)(const char* path, DravoniFrameData* frame, int channels);

}  // namespace CacheIO

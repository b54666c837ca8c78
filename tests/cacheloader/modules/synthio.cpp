// A stand-in import module that reads a small text format instead of a
// simulation program's files, and fails on demand: built once per failure,
// chosen by SYNTHIO_FAILURE (none, entry: an entry point left out, start:
// Initialize fails, manager: the thread manager is refused).
//
// File format, one item a line:
//   grid NAME FLAG BASE   a grid whose voxel i holds BASE + i ("short" after
//                         it: only half of them)
//   dims X Y Z
//   throw                 the reader throws (caught at the boundary)
//   replaced-by PATH      once the import has read the file, the file at
//                         PATH is renamed over it, as a writer that replaces
//                         the file while it is read would
//   wait-for PIPE         the import goes on only once something has opened
//                         the pipe at PIPE to write and closed it again
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/moduleinterface.h"

#define SYNTHIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Grid {
    std::string name;
    int flag = 0;
    float base = 0.0f;
    bool halfFilled = false;  // fills fewer values than the grid holds
};

struct SynthFile {
    std::vector<Grid> grids;
    int dims[3] = {0, 0, 0};
    std::string replacedBy;
    std::string waitFor;
};

OrvoUtils::ThreadManager* heldManager = nullptr;

bool readFile(const char* path, SynthFile* out) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "grid") {
            Grid grid;
            std::string size;
            words >> grid.name >> grid.flag >> grid.base >> size;
            grid.halfFilled = size == "short";
            out->grids.push_back(grid);
        } else if (kind == "dims") {
            words >> out->dims[0] >> out->dims[1] >> out->dims[2];
        } else if (kind == "replaced-by") {
            words >> out->replacedBy;
        } else if (kind == "wait-for") {
            words >> out->waitFor;
        } else if (kind == "throw") {
            throw std::runtime_error("synthetic failure");
        }
    }
    return true;
}

}  // namespace

SYNTHIO_EXPORT int Initialize() {
#if SYNTHIO_FAILURE_START
    return 1;
#else
    return 0;
#endif
}

SYNTHIO_EXPORT int SetThreadManager(OrvoUtils::ThreadManager* manager) {
#if SYNTHIO_FAILURE_MANAGER
    (void)manager;
    return 1;
#else
    heldManager = manager;
    return 0;
#endif
}

SYNTHIO_EXPORT void ReleaseThreadManager() { heldManager = nullptr; }

// Whether the module holds a manager now; for the tests.
SYNTHIO_EXPORT OrvoUtils::ThreadManager* SynthHeldManager() { return heldManager; }

#if !SYNTHIO_FAILURE_ENTRY
SYNTHIO_EXPORT void GetAvailableChannels(const char* path, CacheIO::AvailableChannelArray* grids) {
    try {
        SynthFile file;
        if (!path || !grids || !readFile(path, &file))
            return;
        for (const Grid& grid : file.grids)
            grids->Append(CacheIO::AvailableChannels(grid.name.c_str(), static_cast<uint8_t>(grid.flag)));
    } catch (...) {
    }
}
#endif

SYNTHIO_EXPORT int ImportFrameF3D(const char* path, DravoniFrameData* frame, bool headerOnly,
                                  CacheIO::GridMapping* mappings, int mappingCount) {
    try {
        SynthFile file;
        if (!path || !frame || !readFile(path, &file))
            return 3;
        if (!file.waitFor.empty()) {
            // Opening waits for the writer; reading, until it has closed.
            std::ifstream pipe(file.waitFor);
            std::string rest;
            std::getline(pipe, rest, '\0');
        }
        if (!file.replacedBy.empty() && std::rename(file.replacedBy.c_str(), path) != 0)
            return 3;
        std::memcpy(frame->dims, file.dims, sizeof file.dims);
        const int64_t voxels = int64_t(file.dims[0]) * file.dims[1] * file.dims[2];
        for (int m = 0; m < mappingCount; ++m) {
            const int channel = mappings[m].channel;
            for (const Grid& grid : file.grids) {
                if (grid.name != mappings[m].name.CStr() || channel < 0 || channel >= frameChannelCount)
                    continue;
                frame->channelMask |= 1u << channel;
                if (headerOnly)
                    continue;
                SharedFloatArray* holder = new SharedFloatArray;
                const int64_t count = grid.halfFilled ? voxels / 2 : voxels + 4;
                holder->SetSize(count, nullptr, true);
                for (int64_t i = 0; i < count; ++i)
                    holder->data[i] = (grid.base + float(i)) * mappings[m].scale;
                frame->channels[channel] = holder;
            }
        }
        return 0;
    } catch (...) {
        return 4;
    }
}

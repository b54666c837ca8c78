// Frames through the run-time modules, and a frame's header alone.
//
// The modules are found and loaded, but frames are not imported or exported
// through them yet: a Field3D or OpenVDB frame answers "module not usable",
// and an export fails.
#include <cstring>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"

namespace CacheIO {

int ImportViaF3DModule(const char*, DravoniFrameData* frame, const char*, bool headerOnly) {
    frame->Reset(headerOnly);
    return 2;
}

int ImportViaVDBModule(const char*, DravoniFrameData* frame, const char*, bool headerOnly, int64_t) {
    frame->Reset(headerOnly);
    return 2;
}

int ExportViaVDBModule(const char*, DravoniFrameData*, int) { return 10; }

int LoadFrameHeader(const char* path, DravoniFrameData* frame, const char* mapping, int64_t maxVoxels) {
    if (!frame)
        return 1;
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    const char* extension = dot ? dot + 1 : "";
    if (std::strcmp(extension, "quv") == 0)
        return frame->ImportQuv(path, true, true);
    if (std::strcmp(extension, "f3d") == 0)
        return ImportViaF3DModule(path, frame, mapping, true);
    if (std::strcmp(extension, "vdb") == 0)
        return ImportViaVDBModule(path, frame, mapping, true, maxVoxels);
    return 3;
}

}  // namespace CacheIO

// The exported functions that open and release frames, and those that set
// the library up for a host.
#include <memory>
#include <mutex>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/fileversion.h"
#include "cacheloader/cache/framelist.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/cache/versiontexts.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/quvloader.h"

namespace {

// Set-up and release run whole, one at a time, whichever threads call them.
std::mutex setUpLock;

}  // namespace

unsigned int DravoniFDSDKGetVersionNumber() { return quvVersionNumber; }

int initalizeQuvaLoader(const char* searchPaths, const char* suffix, int value) {
    std::lock_guard<std::mutex> guard(setUpLock);
    return CacheIO::LoadModules(CacheIO::ModuleField3D | CacheIO::ModuleOpenVDB, searchPaths, suffix, value);
}

// A manager that no module took is taken back at once, so that a host that
// sees 0 may free it. Modules that refused it are set aside and their bits
// left out.
int initalizeQuvaLoader(const char* searchPaths, const char* suffix, int value, OrvoUtils::ThreadManager* manager) {
    std::lock_guard<std::mutex> guard(setUpLock);
    const int usable =
        CacheIO::LoadModules(CacheIO::ModuleField3D | CacheIO::ModuleOpenVDB, searchPaths, suffix, value);
    if (usable == 0 || !manager)
        return usable;
    if (!DVNUtils::pushThreadManager(manager))
        return 0;
    if (CacheIO::SetModulesThreadManager(manager) != 1) {
        CacheIO::ReleaseModulesThreadManager();
        DVNUtils::popThreadManager();
        return 0;
    }
    return CacheIO::UsableModules();
}

void finalizeQuvaLoader() {
    std::lock_guard<std::mutex> guard(setUpLock);
    DVNUtils::popThreadManager();
    CacheIO::ReleaseModulesThreadManager();
}

namespace {

IQuv* openFrame(const char* path, const char* mapping, int64_t maxVoxels, bool headerOnly) {
    if (!mapping)
        mapping = "";
    if (!path || !*path)
        return nullptr;
    const bool shared = maxVoxels == -1 && !headerOnly;
    if (shared) {
        if (DravoniFrameData* frame = DravoniFrame::AcquireShared(path, mapping, fileVersionOf(path)))
            return frame;
    }
    std::unique_ptr<DravoniFrameData> frame(new (std::nothrow) DravoniFrameData);
    // The load stores the path, and the stamp and version of the file it
    // read.
    if (!frame || frame->LoadFile(path, mapping, 0.0, maxVoxels, true, headerOnly) != 0)
        return nullptr;
    frame->mapping.Assign(mapping);
    if (!shared)
        return frame.release();
    // Another thread may have listed the same file while this one loaded it.
    DravoniFrameData* listed = DravoniFrame::ListOrShare(frame.get());
    if (listed != frame.get())
        return listed;
    return frame.release();
}

}  // namespace

// No exception leaves the library: a frame that cannot be made is null.
IQuv* newIQuvWithChannelsMappingMaxVox(const char* path, const char* mapping, int64_t maxVoxels, bool headerOnly) {
    try {
        return openFrame(path, mapping, maxVoxels, headerOnly);
    } catch (...) {
        return nullptr;
    }
}

IQuv* newIQuvWithChannelsMapping(const char* path, const char* mapping) {
    return newIQuvWithChannelsMappingMaxVox(path, mapping, -1, false);
}

IQuv* newIQuvMaxVox(const char* path, int64_t maxVoxels, bool headerOnly) {
    try {
        const DVNUtils::DvnString mapping = CacheIO::GenerateDefaultMappings(path);
        return openFrame(path, mapping.CStr(), maxVoxels, headerOnly);
    } catch (...) {
        return nullptr;
    }
}

IQuv* newIQuv(const char* path) { return newIQuvMaxVox(path, -1, false); }

void deleteIQuv(IQuv* frame) { DravoniFrame::Release(frame); }

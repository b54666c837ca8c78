// The run-time module layer and the channel mapping texts as they stand while
// neither is part of the library: no module is ever usable, so Field3D and
// OpenVDB files answer "module not usable", every mapping is empty, and only
// the library's own files open.
#include <cstring>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"

namespace CacheIO {

namespace {
int storedValue = 0;
}  // namespace

int LoadModules(int, const char*, const char*, int value) {
    storedValue = value;
    return 0;
}

int SetModulesThreadManager(OrvoUtils::ThreadManager*) { return 0; }

void ReleaseModulesThreadManager() {}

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

DVNUtils::DvnString GenerateDefaultMappings(const char*) { return DVNUtils::DvnString(); }

}  // namespace CacheIO

namespace {

// At most size - 1 characters and a NUL; 1 when all of text fitted.
int copyOut(char* buffer, int size, const char* text) {
    const size_t length = std::strlen(text);
    if (size > 0) {
        const size_t n = std::min<size_t>(length, static_cast<size_t>(size - 1));
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return static_cast<int64_t>(length) < size ? 1 : 0;
}

}  // namespace

int quvComposeChannelMappingsString(char* buf, int bufSize, int*, const char* const*, int) {
    return copyOut(buf, bufSize, "");
}

int quvDecomposeChannelMappingsString(int*, char*, int, const char*, int) { return -1; }

int quvGenerateDefaultChannelMappings(char* buf, int bufSize, const char*) { return copyOut(buf, bufSize, ""); }

int quvGet3rdPartyChannelName(char*, int, int*, const char*, int) { return -1; }

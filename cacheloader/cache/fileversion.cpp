/*
 * Builds a FileVersion from the platform's file information, by path or by open stream, so that
 * two readings of a file can be compared with ==.
 */
#include "cacheloader/cache/fileversion.h"

#include "platform/files.h"

namespace {

FileVersion versionOf(const platform::FileInfo& info) {
    FileVersion v;
    v.known = info.exists;
    v.volume = info.volumeId;
    v.file = info.fileId;
    v.size = info.size;
    v.modified = info.modified;
    v.modifiedNs = info.modifiedNs;
    v.changed = info.changed;
    v.changedNs = info.changedNs;
    return v;
}

}  // namespace

FileVersion fileVersionOf(const char* path) {
    // A null or empty path gives an unknown version, which compares equal to nothing.
    return path && *path ? versionOf(platform::fileInfo(path)) : FileVersion();
}

FileVersion fileVersionOf(std::FILE* stream) { return versionOf(platform::stdioFileInfo(stream)); }

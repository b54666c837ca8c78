// What tells one content of a file from another: the file itself (its
// volume and number), its size, its modification time and its change time
// to the nanosecond. A file replaced by another, or rewritten, has a new
// version: also one rewritten in place with its modification time set
// back, or made anew under a number the file system gave again, as no user
// can set the change time back.
#pragma once

#include <cstdint>
#include <cstdio>

struct FileVersion {
    bool known = false;  // false when the file cannot be examined
    uint64_t volume = 0;
    uint64_t file = 0;
    int64_t size = 0;
    int64_t modified = 0;  // seconds since 1970, the frames' file stamp
    int64_t modifiedNs = 0;
    int64_t changed = 0;
    int64_t changedNs = 0;

    bool operator==(const FileVersion& other) const {
        return known && other.known && volume == other.volume && file == other.file && size == other.size &&
               modified == other.modified && modifiedNs == other.modifiedNs && changed == other.changed &&
               changedNs == other.changedNs;
    }
    bool operator!=(const FileVersion& other) const { return !(*this == other); }
};

// The file a path names now (links followed).
FileVersion fileVersionOf(const char* path);
// The file under an open stream.
FileVersion fileVersionOf(std::FILE* stream);

// The full names of the files and folders that match a wildcard pattern.
#pragma once

#include "foundation/charstring.h"
#include "foundation/containers.h"

namespace OrvoUtils {

class FileList {
public:
    FileList() = default;
    explicit FileList(const char* pattern) { find(pattern); }
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;
    ~FileList() { clear(); }

    // Replaces the list with the pattern's matches, each as the pattern's
    // folder part followed by the name; "." and names beginning with ".."
    // are left out. False, with the list unchanged, when nothing is found.
    bool find(const char* pattern);
    int getCount() const { return count; }
    bool isEmpty() const { return count == 0; }
    // Null outside 0..count-1.
    const char* get(int i) const;
    // The name at the cursor, moving it on; null at the end.
    const char* next();
    void rewind() { cursor = 0; }
    // Byte-wise ascending, a missing name first.
    void sort();
    void clear();

private:
    PArray<char*> names;
    int count = 0;
    int cursor = 0;
};

}  // namespace OrvoUtils

// A list of owned, terminated texts, such as the lines of a file being edited.
#pragma once

#include <cstdio>

#include "foundation/containers.h"

namespace OrvoUtils {

class StringList {
public:
    StringList();
    ~StringList();
    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;

    void clear();
    int getCount() const { return items.count; }
    // i must lie in 0..count-1.
    const char* get(int i) const { return items.items[i]; }

    // The stored copy; a missing text is stored as an empty one.
    const char* add(const char* text);
    // Inserts before entry i (i == count appends); null when i is outside 0..count.
    const char* insert(int i, const char* text);
    void set(int i, const char* text);
    void removeAt(int i);

    // Every entry followed by a line feed.
    void print(FILE* stream) const;
    // Replaces the list with the lines of the stream, in pieces of at most
    // 4095 characters; a line feed that ends a piece is dropped.
    void readLines(FILE* stream);

private:
    PArray<char*> items;
};

}  // namespace OrvoUtils

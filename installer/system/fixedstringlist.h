// The engine's error list: the messages of everything that failed during a
// run, shown under a heading at its end. Entries are texts of at most 1559
// characters.
#pragma once

#include "foundation/containers.h"

class InstallerUI;

class FixedStringList {
public:
    enum { EntrySize = 1560 };

    FixedStringList();
    ~FixedStringList();
    FixedStringList(const FixedStringList&) = delete;
    FixedStringList& operator=(const FixedStringList&) = delete;

    // Appends a copy cut to 1559 characters; a null text is ignored. The text
    // may be an entry of this list.
    void add(const char* text);
    int count() const { return entries.Count(); }
    // 1 with the entry copied when the buffer of *length bytes holds it and
    // its terminator; otherwise 0 with the bytes needed (length + 1) in
    // *length. An index out of range gives 0, *length untouched.
    int get(int index, char* buffer, int* length) const;
    // Takes out the n entries from first on (what lies outside the list is
    // left alone); the later ones move up.
    void remove(int first, int n);
    // The heading (may be null) and every entry to the UI's detail lines.
    void reportTo(InstallerUI* ui, const char* heading) const;

private:
    struct Entry {
        char text[EntrySize];
    };
    PArray<Entry> entries;
};

// Operations on arrays of counted strings, an atomic flag and small helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "foundation/charstring.h"
#include "foundation/containers.h"

// Exact comparison; null strings (and strings without text) equal each
// other but not the empty text.
bool sameString(const OrvoUtils::CharString& a, const OrvoUtils::CharString& b);

// Index of the first item equal to the probe, or -1. Null strings (and
// strings without text) equal each other but not the empty text.
int findString(const PArray<OrvoUtils::CharString>& array, const OrvoUtils::CharString& probe);

// Removes item i (0 <= i < count) by shifting the later items down; the old
// last slot keeps a second reference to its string until it is overwritten
// or the array freed. Returns the new count; an i at or past the count
// changes nothing.
int removeStringAt(PArray<OrvoUtils::CharString>& array, int i);

// Makes the destination share the source's strings; returns their count.
int copyStrings(PArray<OrvoUtils::CharString>& destination, const PArray<OrvoUtils::CharString>& source);

// Sorts items lo..hi (inclusive) in place; only the handles move. Null
// strings come first; texts compare byte by byte as signed bytes, so bytes
// 0x80 and above sort before the terminator and before ASCII. Not stable.
void sortCharStrings(OrvoUtils::CharString* items, int lo, int hi);

class AtomicInt {
public:
    AtomicInt() : value(0) {}
    AtomicInt(const AtomicInt&) = delete;
    AtomicInt& operator=(const AtomicInt&) = delete;

    // Stores the new value and returns the previous one (full barrier).
    int32_t exchange(int32_t newValue) { return value.exchange(newValue); }
    int32_t get() const { return value.load(); }

private:
    std::atomic<int32_t> value;
};

// Closes the held file, if any, and leaves the holder null.
void closeFileHandle(FILE** holder);

// Empties n consecutive 200-byte texts.
void clearTextTable(char (*table)[200], int n);

// Address of UTF-16 unit i of the held text.
char16_t* wideCharAt(char16_t* const* holder, int i);

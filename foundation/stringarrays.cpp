/*
 * Compares, searches, removes from, copies and sorts arrays of counted strings, plus small file,
 * text-table and UTF-16 helpers. The sort orders items with sortsBefore and moves them only
 * through swapHandles, which exchanges the raw handle bytes rather than assigning strings. Removal
 * and copying, by contrast, move items by plain assignment.
 */
#include "foundation/stringarrays.h"

#include <cstring>

using OrvoUtils::CharString;

bool sameString(const CharString& a, const CharString& b) {
    const char* x = a.c_str();
    const char* y = b.c_str();
    // When either text is missing, the two match only if both pointers are null.
    if (!x || !y)
        return x == y;
    return std::strcmp(x, y) == 0;
}

namespace {

// Strings without text first, then texts byte by byte as signed bytes.
bool sortsBefore(const CharString& a, const CharString& b) {
    const char* x = a.c_str();
    const char* y = b.c_str();
    // A missing text sorts before any text, even the empty one; two missing texts are equivalent,
    // so neither sorts before the other.
    if (!x || !y)
        return !x && y;
    for (;; ++x, ++y) {
        // Example: "a\x80" against "a" differs at the second byte, where -128 < 0, so "a\x80"
        // sorts first.
        signed char cx = static_cast<signed char>(*x);
        signed char cy = static_cast<signed char>(*y);
        if (cx != cy)
            return cx < cy;
        // Equal bytes through the terminator mean equal strings, which do not sort before each
        // other.
        if (cx == 0)
            return false;
    }
}

// A string is one pointer to its body: moving the pointer bytes swaps two
// strings without touching their counts.
void swapHandles(CharString& a, CharString& b) {
    static_assert(sizeof(CharString) == sizeof(void*), "a string is one handle");
    unsigned char held[sizeof(CharString)];
    std::memcpy(held, static_cast<void*>(&a), sizeof held);
    std::memcpy(static_cast<void*>(&a), static_cast<void*>(&b), sizeof held);
    std::memcpy(static_cast<void*>(&b), held, sizeof held);
}

}  // namespace

int findString(const PArray<CharString>& array, const CharString& probe) {
    for (int i = 0; i < array.count; ++i)
        if (sameString(array.items[i], probe))
            return i;
    return -1;
}

int removeStringAt(PArray<CharString>& array, int i) {
    if (i < 0 || i >= array.count)
        return array.count;
    --array.count;
    for (int k = i; k < array.count; ++k)
        array.items[k] = array.items[k + 1];
    return array.count;
}

int copyStrings(PArray<CharString>& destination, const PArray<CharString>& source) {
    int n = source.count;
    destination.Resize(0);
    destination.Resize(n);
    for (int k = 0; k < n; ++k)
        destination.items[k] = source.items[k];
    return n;
}

void sortCharStrings(CharString* items, int lo, int hi) {
    while (lo < hi) {
        // Ranges of at most ten items use selection sort: each pass swaps the smallest remaining
        // item into slot p.
        if (hi - lo < 10) {
            for (int p = lo; p < hi; ++p) {
                int candidate = p;
                for (int q = p + 1; q <= hi; ++q)
                    if (sortsBefore(items[q], items[candidate]))
                        candidate = q;
                if (candidate != p)
                    swapHandles(items[candidate], items[p]);
            }
            return;
        }
        // The middle item becomes the pivot at hi, so the left scan stops at hi at the latest,
        // since the pivot does not sort before itself.
        swapHandles(items[lo + (hi - lo) / 2], items[hi]);
        const CharString& pivot = items[hi];
        int i = lo;
        int j = hi - 1;
        for (;;) {
            while (sortsBefore(items[i], pivot))
                ++i;
            while (j > lo && sortsBefore(pivot, items[j]))
                --j;
            if (i >= j)
                break;
            swapHandles(items[i], items[j]);
            ++i;
            --j;
        }
        // Puts the pivot at slot i, between the partitions, so neither later range includes it.
        if (i != hi)
            swapHandles(items[i], items[hi]);
        // Recursing only into the smaller side keeps the depth logarithmic.
        if (i - lo < hi - i) {
            sortCharStrings(items, lo, i - 1);
            lo = i + 1;
        } else {
            sortCharStrings(items, i + 1, hi);
            hi = i - 1;
        }
    }
}

// Calling it again on the same holder does nothing, since the first call leaves it null.
void closeFileHandle(FILE** holder) {
    if (*holder)
        std::fclose(*holder);
    *holder = nullptr;
}

// Only the first byte of each text is zeroed; the rest keeps its old bytes.
void clearTextTable(char (*table)[200], int n) {
    for (int k = 0; k < n; ++k)
        table[k][0] = '\0';
}

char16_t* wideCharAt(char16_t* const* holder, int i) { return *holder + i; }

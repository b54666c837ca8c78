// The library's growable array and its never-throwing allocation.
//
// The run-time modules receive DvnArray objects and fill them in place, so
// the object layout (vtable, data, count, capacity, growDivisor) and the
// element sizes are a memory contract with them; both sides allocate blocks
// from the one heap of the shared C++ run-time library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "cacheloader/foundation/dvnlog.h"

namespace DVNUtils {

// Blocks are made only when the machine has the memory available. A file of
// a few bytes may describe gigabytes (one constant value for a whole grid,
// in as many channels or particle groups as it likes); the system promises
// more memory than it has, and ends the host with the out-of-memory killer
// once the values fill it. Blocks of this size or more are weighed one by
// one against the memory available at that moment, which falls as the
// blocks made before are filled, less what blocks let through (on any
// thread) still lack of being filled; smaller ones together, whenever those
// a thread made since it last looked add up to this size.
const size_t checkedBlockBytes = size_t(8) << 20;

// Whether a block of this many bytes may be made now (above). A refusal is
// logged unless quiet. A block of checkedBlockBytes or more let through
// counts as taken from then on: blockMade must follow, with the block made
// or null, and it stays taken as far as it is not filled until it is
// freed (blockFreed).
bool memoryAvailableFor(size_t bytes, bool quiet = false) noexcept;
void blockMade(const void* block, size_t bytes) noexcept;
void blockFreed(const void* block) noexcept;
// How many blocks were refused, or not given by the system, in this
// process so far: a step that failed while this stayed the same failed
// for its data, not for want of memory.
uint64_t memoryShortfalls() noexcept;
// For tests: the memory taken as available instead of the machine's, which
// falls by every block let through, as the machine's does once they are
// filled; -1 asks the machine again.
void setAvailableMemoryForTests(int64_t bytes) noexcept;

// A raw block of count elements (nothing constructed), or null when the
// memory is not there (memoryAvailableFor) or the byte size overflows.
// Never throws; logs only a block larger than the memory available.
// Released with freeArray.
template <typename T>
T* newArray(size_t count) noexcept {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T))
        return nullptr;
    size_t bytes = count * sizeof(T);
    if (!memoryAvailableFor(bytes))
        return nullptr;
    T* block;
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        block = static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T)), std::nothrow));
    else
        block = static_cast<T*>(::operator new(bytes, std::nothrow));
    blockMade(block, bytes);
    return block;
}

template <typename T>
void freeArray(T* block) noexcept {
    if (!block)
        return;
    blockFreed(block);
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(static_cast<void*>(block), std::align_val_t(alignof(T)));
    else
        ::operator delete(static_cast<void*>(block));
}

// An array of count default-constructed elements, released with delete[];
// false (and null) when it cannot be made. Only an exception (from the
// allocation or a constructor) is logged.
template <typename T>
bool newArray(T*& out, size_t count) noexcept {
    out = nullptr;
    if (count > std::numeric_limits<size_t>::max() / sizeof(T) || !memoryAvailableFor(count * sizeof(T)))
        return false;
    try {
        out = new (std::nothrow) T[count];
    } catch (...) {
        out = nullptr;
        blockMade(nullptr, count * sizeof(T));
        dvnLog("[ERROR] newArray failed to allocate %.0f\n",
               static_cast<double>(static_cast<float>(static_cast<uint64_t>(count))));
        return false;
    }
    blockMade(out, count * sizeof(T));
    return out != nullptr;
}

// count zero-filled ints, released with freeZeroedArray; false (and null)
// when they cannot be had. Each stage of a failure is logged.
bool newZeroedArray(int*& out, int64_t count) noexcept;
void freeZeroedArray(int* block) noexcept;

// A growable array. S is the size type (int32_t, int64_t or uint64_t); the
// third parameter is 0 in every instance. Elements are relocated bitwise.
template <typename T, typename S = int32_t, int Unused = 0>
class DvnArray {
    static_assert(std::is_integral<S>::value && sizeof(S) >= 4, "DvnArray sizes are 32 or 64 bits");

public:
    DvnArray() noexcept : data(nullptr), count(0), capacity(0), growDivisor(4) {}

    // A deep copy with a block of exactly the other's count; empty (without
    // a block) when the other is empty or the block cannot be had.
    DvnArray(const DvnArray& other) : data(nullptr), count(0), capacity(0), growDivisor(4) {
        if (other.count <= 0)
            return;
        T* block = newArray<T>(static_cast<size_t>(other.count));
        if (!block)
            return;
        data = block;
        capacity = other.count;
        for (S i = 0; i < other.count; ++i) {
            new (static_cast<void*>(data + i)) T(other.data[i]);
            count = i + 1;
        }
    }
    DvnArray& operator=(const DvnArray&) = delete;

    virtual ~DvnArray() { Clear(); }

    // Non-zero when a must be placed after b; the default moves nothing.
    virtual int Compare(const T* a, const T* b) {
        (void)a;
        (void)b;
        return 0;
    }

    // Grows or shrinks to newSize elements. New elements are copies of *fill,
    // or default-constructed (types with a constructor) or raw storage (types
    // without). A failed growth empties the array and returns false.
    bool SetSize(S newSize, const T* fill = nullptr, bool exact = false) {
        if constexpr (std::is_signed<S>::value) {
            if (newSize < 0) {
                dvnLog("[ERROR] DvnArray SetSize() with a negative newsz!\n");
                return false;
            }
        }
        if (newSize == count)
            return true;
        if (newSize < count) {
            destroy(newSize, count);
            count = newSize;
            return true;
        }
        // A fill value inside the block would move with it.
        ptrdiff_t fillIndex = indexOf(fill);
        if (newSize > capacity) {
            S newCapacity = exact ? newSize : grownCapacity(newSize);
            T* block = newArray<T>(static_cast<size_t>(newCapacity));
            if (!block) {
                Clear();
                return false;
            }
            if (count > 0)
                std::memcpy(static_cast<void*>(block), static_cast<const void*>(data),
                            static_cast<size_t>(count) * sizeof(T));
            freeArray(data);
            data = block;
            capacity = newCapacity;
            if (fillIndex >= 0)
                fill = data + fillIndex;
        }
        // count follows each new element, so that a throwing constructor
        // leaves only constructed elements counted.
        if (fill || !std::is_trivially_default_constructible<T>::value) {
            for (S i = count; i < newSize; ++i) {
                if (fill)
                    new (static_cast<void*>(data + i)) T(*fill);
                else
                    new (static_cast<void*>(data + i)) T();
                count = i + 1;
            }
        }
        count = newSize;
        return true;
    }

    bool Append(const T& value) {
        if (count == std::numeric_limits<S>::max()) {
            dvnLog("[ERROR] DvnArray Append() on a full array!\n");
            return false;
        }
        ptrdiff_t valueIndex = indexOf(&value);
        if (!SetSize(count + 1))
            return false;
        data[count - 1] = valueIndex >= 0 ? data[valueIndex] : value;
        return true;
    }

    void Clear() {
        destroy(0, count);
        freeArray(data);
        data = nullptr;
        count = 0;
        capacity = 0;
    }

    // Sorts length elements (0: all) from start with Compare: a merge sort,
    // stable for ranges longer than 6; a range of up to 6 is sorted by
    // exchange. scratch, when given, holds at least length elements.
    void Sort(int start = 0, int length = 0, T* scratch = nullptr) {
        static_assert(std::is_trivially_copyable<T>::value, "Sort copies elements bitwise");
        if (length == 0)
            length = static_cast<int>(std::min<S>(count, static_cast<S>(std::numeric_limits<int>::max())));
        if (start < 0 || length < 0 || static_cast<int64_t>(start) + length > static_cast<int64_t>(count)) {
            dvnLog("[ERROR] DvnArray Sort() outside the array!\n");
            return;
        }
        T* range = data + start;
        if (length <= 6) {
            exchangeSort(range, length);
            return;
        }
        T* own = nullptr;
        if (!scratch) {
            own = newArray<T>(static_cast<size_t>(length));
            if (!own) {
                // Without scratch memory: the standard stable sort, which
                // falls back to merging in place.
                std::stable_sort(range, range + length, [this](const T& a, const T& b) { return Compare(&b, &a) != 0; });
                return;
            }
            scratch = own;
        }
        mergeSort(range, length, scratch);
        freeArray(own);
    }

    T* data;
    S count;
    S capacity;
    S growDivisor;

private:
    ptrdiff_t indexOf(const T* p) const {
        if (!p || !data || p < data || p >= data + count)
            return -1;
        return p - data;
    }

    // newSize plus a quarter (at least 8), kept within the size type.
    S grownCapacity(S newSize) const {
        S margin = growDivisor > 0 ? static_cast<S>(newSize / growDivisor) : 0;
        if (margin < 8)
            margin = 8;
        if (newSize > std::numeric_limits<S>::max() - margin)
            return std::numeric_limits<S>::max();
        return newSize + margin;
    }

    void destroy(S from, S to) {
        if constexpr (!std::is_trivially_destructible<T>::value)
            for (S i = from; i < to; ++i)
                data[i].~T();
    }

    void exchangeSort(T* e, int n) {
        for (int i = 0; i + 1 < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (Compare(&e[i], &e[j]))
                    std::swap(e[i], e[j]);
    }

    // Stable for every length: short runs are sorted by insertion.
    void insertionSort(T* e, int n) {
        for (int i = 1; i < n; ++i) {
            T item = e[i];
            int j = i;
            while (j > 0 && Compare(&e[j - 1], &item)) {
                e[j] = e[j - 1];
                --j;
            }
            e[j] = item;
        }
    }

    // Sorts into `into`, which holds the same elements as `from`; `from`
    // serves as the scratch block. The two swap roles at every level, so
    // nothing is copied back.
    void mergeInto(T* from, T* into, int n) {
        if (n <= 6) {
            insertionSort(into, n);
            return;
        }
        const int half = n / 2;
        mergeInto(into, from, half);
        mergeInto(into + half, from + half, n - half);
        int left = 0;
        int right = half;
        int out = 0;
        while (left < half && right < n)
            into[out++] = Compare(&from[left], &from[right]) ? from[right++] : from[left++];
        while (left < half)
            into[out++] = from[left++];
        while (right < n)
            into[out++] = from[right++];
    }

    void mergeSort(T* e, int n, T* scratch) {
        std::memcpy(static_cast<void*>(scratch), static_cast<const void*>(e), static_cast<size_t>(n) * sizeof(T));
        mergeInto(scratch, e, n);
    }
};

// The layout the modules rely on (g++, x86-64): the vtable pointer, then
// data, count, capacity and growDivisor packed in that order.
namespace layout {
using Int32Sized = DvnArray<int>;
using Int64Sized = DvnArray<char, int64_t>;
using Uint64Sized = DvnArray<float, uint64_t>;
}  // namespace layout
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(layout::Int32Sized) == 32 && offsetof(layout::Int32Sized, data) == 8 &&
                  offsetof(layout::Int32Sized, count) == 16 && offsetof(layout::Int32Sized, capacity) == 20 &&
                  offsetof(layout::Int32Sized, growDivisor) == 24,
              "DvnArray<T, int32_t> layout");
static_assert(sizeof(layout::Int64Sized) == 40 && offsetof(layout::Int64Sized, data) == 8 &&
                  offsetof(layout::Int64Sized, count) == 16 && offsetof(layout::Int64Sized, capacity) == 24 &&
                  offsetof(layout::Int64Sized, growDivisor) == 32,
              "DvnArray<T, int64_t> layout");
static_assert(sizeof(layout::Uint64Sized) == 40 && offsetof(layout::Uint64Sized, growDivisor) == 32,
              "DvnArray<T, uint64_t> layout");
#pragma GCC diagnostic pop

}  // namespace DVNUtils

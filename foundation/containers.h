// Growable arrays and lists, holders of heap objects, and small records.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/charstring.h"

// Growable array. Slots beyond the count stay alive until the block is
// replaced or freed. A positive step rounds a grown block up to a multiple
// of it; with none the block doubles. Plain data (trivially copyable, no
// constructor of its own) lives in a zeroed, unconstructed block; every
// other element is default-constructed in each new slot. Trivially copyable items move byte
// for byte, others with their assignment.
template <class T>
class PArray {
public:
    int count;
    int grow;
    int capacity;
    T* items;

    explicit PArray(int growStep = 0) : count(0), grow(growStep), capacity(0), items(nullptr) {}

    // Fill constructor for byte-copied records.
    PArray(int n, const T& prototype, int growStep) : PArray(growStep) {
        if (n < 1)
            return;
        int cap = growStep < 1 ? n : n + growStep - n % growStep;
        items = allocate(cap);
        capacity = cap;
        for (int i = 0; i < n; ++i)
            items[i] = prototype;
        count = n;
    }

    PArray(const PArray& other) : PArray(other.grow) { *this = other; }

    // Empties this array and refills it with copies of the other's items.
    PArray& operator=(const PArray& other) {
        if (this == &other)
            return *this;
        Resize(0);
        Resize(other.count);
        for (int i = 0; i < other.count; ++i)
            items[i] = other.items[i];
        return *this;
    }

    ~PArray() { Free(); }

    void Resize(int n, bool exact = false) {
        if (n < 0)
            n = 0;
        if (n <= capacity) {
            count = n;
            return;
        }
        int cap;
        if (exact)
            cap = n;
        else if (grow >= 1)
            cap = steppedCapacity(n);
        else if (capacity <= 0)
            cap = n;
        else {
            long long c = capacity;
            while (c < n)
                c *= 2;
            cap = c > 0x7fffffff ? n : static_cast<int>(c);
        }
        T* block = allocate(cap);
        copyItems(block, items, count);
        release(items, capacity);
        items = block;
        capacity = cap;
        count = n;
    }

    void Free() {
        release(items, capacity);
        items = nullptr;
        count = 0;
        capacity = 0;
    }

    void Add(const T& item) {
        // The item may live in our own block, which Resize may replace.
        T copy(item);
        Resize(count + 1);
        items[count - 1] = copy;
    }

    T& operator[](int i) { return items[i]; }
    const T& operator[](int i) const { return items[i]; }
    int Count() const { return count; }

private:
    // The next multiple of the step above n; but a block that already holds
    // more than two steps grows by at least half, so that appending stays
    // linear however long the array gets.
    int steppedCapacity(int n) const {
        long long cap = static_cast<long long>(n) + grow - n % grow;
        long long least = static_cast<long long>(capacity) + capacity / 2;
        if (cap < least)
            cap = (least + grow - 1) / grow * grow;
        return cap > 0x7fffffff ? n : static_cast<int>(cap);
    }

    // Records with a default state of their own (colours -1 and the like)
    // are constructed even when they copy byte for byte.
    static constexpr bool plain = std::is_trivially_copyable<T>::value &&
                                  (std::is_trivially_default_constructible<T>::value ||
                                   !std::is_default_constructible<T>::value);

    static T* allocate(int n) {
        if (plain) {
            void* block = std::calloc(static_cast<size_t>(n), sizeof(T));
            if (!block)
                throw std::bad_alloc();
            return static_cast<T*>(block);
        }
        return new T[static_cast<size_t>(n)];
    }

    static void copyItems(T* to, const T* from, int n) {
        if (n <= 0)
            return;
        if constexpr (std::is_trivially_copyable<T>::value)
            std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * static_cast<size_t>(n));
        else
            for (int i = 0; i < n; ++i)
                to[i] = from[i];
    }

    static void release(T* block, int n) {
        (void)n;
        if (!block)
            return;
        if (plain)
            std::free(block);
        else
            delete[] block;
    }
};

// List with a virtual interface; grows by exactly its step. The items are
// not destroyed with the list.
template <class T>
class PList {
public:
    explicit PList(int growStep) : items(nullptr), capacity(0), count(0), grow(growStep) {}
    PList(const PList&) = delete;
    PList& operator=(const PList&) = delete;

    virtual ~PList() {
        std::free(items);
        items = nullptr;
        capacity = 0;
        count = 0;
    }

    virtual T* GetData() { return items; }
    virtual int GetCount() { return count; }

    void Add(const T& item) {
        // The item may live in our own table, which growth frees.
        const T copy = item;
        if (count >= capacity) {
            int step = grow < 1 ? 1 : grow;
            T* table = static_cast<T*>(std::calloc(static_cast<size_t>(count + step), sizeof(T)));
            if (!table)
                throw std::bad_alloc();
            if (count > 0)
                std::memcpy(static_cast<void*>(table), static_cast<const void*>(items), sizeof(T) * static_cast<size_t>(count));
            std::free(items);
            items = table;
            capacity = count + step;
        }
        items[count++] = copy;
    }

    T* Get(int i) { return &items[i]; }
    int Capacity() const { return capacity; }

private:
    static_assert(std::is_trivially_copyable<T>::value, "PList holds plain values");
    T* items;
    int capacity;
    int count;
    int grow;
};

// Sole owner of a heap object with a virtual destructor.
template <class T>
class POwnedObject {
public:
    POwnedObject() : object(nullptr) {}
    explicit POwnedObject(T* o) : object(o) {}
    POwnedObject(const POwnedObject&) = delete;
    POwnedObject& operator=(const POwnedObject&) = delete;
    ~POwnedObject() { Reset(); }

    void Reset() {
        if (object) {
            T* held = object;
            object = nullptr;
            delete held;
        }
    }
    // Setting the object already held keeps it; a replaced one is deleted
    // after the new one is in place.
    void Set(T* o) {
        if (o == object)
            return;
        T* old = object;
        object = o;
        delete old;
    }
    int Check() const { return object ? 0 : -1; }
    T* Get() const { return object; }
    T* operator->() const { return object; }

private:
    T* object;
};

// Shared owner with a separate heap counter (not atomic).
template <class T>
class PSharedObject {
public:
    explicit PSharedObject(T* o = nullptr, bool withoutCounter = false) : object(o), counter(nullptr) {
        if (!withoutCounter)
            counter = new int(1);
    }
    PSharedObject(const PSharedObject& other) : object(other.object), counter(other.counter) {
        if (counter)
            ++*counter;
    }
    ~PSharedObject() { Release(); }

    void Release() {
        if (counter) {
            if (--*counter <= 0) {
                delete object;
                delete counter;
            }
        }
        object = nullptr;
        counter = nullptr;
    }

    void Reset(T* o) {
        Release();
        object = o;
        counter = new int(1);
    }

    PSharedObject& operator=(const PSharedObject& other) {
        if (object == other.object)
            return *this;
        // Take the other's share before giving up ours: it may hang off the
        // object we release.
        T* o = other.object;
        int* c = other.counter;
        if (c)
            ++*c;
        Release();
        object = o;
        counter = c;
        return *this;
    }

    T* Get() const { return object; }
    T* operator->() const { return object; }
    int Count() const { return counter ? *counter : 0; }

private:
    T* object;
    int* counter;
};

namespace OrvoUtils {

struct StringPair {
    CharString first;
    CharString second;
    StringPair() {}
    StringPair(const char* a, const char* b) : first(a), second(b) {}
};

}  // namespace OrvoUtils

struct PStringTriple {
    OrvoUtils::CharString first;
    OrvoUtils::CharString second;
    OrvoUtils::CharString third;
    PStringTriple() : first(""), second(""), third("") {}
    PStringTriple(const char* a, const char* b, const char* c) : first(a), second(b), third(c) {}
};

struct PNameValue {
    OrvoUtils::CharString name;
    int value;
    PNameValue() : value(0) {}
    PNameValue(const char* text, int v) : name(text), value(v) {}
    int getValue() const { return value; }
};

// Handles to shared blocks of bytes or of 4-byte values. Handles made by
// copying or assignment share one block; the last one to let go frees it.
// The counts change atomically, so handles of one block may be released on
// different threads; a single handle belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace OrvoUtils {

// Control block of handles whose data came from its allocation function.
struct Allocator {
    void* (*allocateFunction)(size_t);
    void (*freeFunction)(void*);
    std::atomic<int32_t> refCount;

    // malloc and free of the runtime, one count; null when out of memory.
    static Allocator* createDefault();
};

// Control block made by a producer outside this code. When its last handle
// lets go, the data callback (when set) gets the data, its size in bytes and
// the context, and then the block releases itself.
struct ExternalReleaseBlock {
    void (*releaseBlock)(ExternalReleaseBlock* block);
    std::atomic<int32_t> refCount;
    void (*dataCallback)(void* data, int64_t sizeInBytes, void* context);
    void* context;
};

class ByteBufferShares {
public:
    enum : int32_t { KindEmpty = 0, KindAllocator = 1, KindExternal = 2 };

protected:
    static void addShare(void* control, int32_t kind);
    static void releaseShare(void* data, void* control, int32_t kind, int64_t sizeInBytes);
    // Null data and control when out of memory.
    static void* allocateShared(int64_t sizeInBytes, void** control);
};

template <class T>
class BasicByteBuffer : public ByteBufferShares {
    static_assert(sizeof(T) == 1 || sizeof(T) == 4, "elements are bytes or 4-byte values");

public:
    // Filled in place by the producer of the data; every non-empty handle
    // holds one count of its control block.
    T* data;
    void* control;
    int32_t count;
    int32_t kind;

    BasicByteBuffer() : data(nullptr), control(nullptr), count(0), kind(KindEmpty) {}

    BasicByteBuffer(const BasicByteBuffer& other)
        : data(other.data), control(other.control), count(other.count), kind(other.kind) {
        if (control)
            addShare(control, kind);
    }

    BasicByteBuffer& operator=(const BasicByteBuffer& other) {
        // Take the new share first: on self-assignment, or when both handles
        // share the block, giving ours up first could free it.
        if (other.control)
            addShare(other.control, other.kind);
        T* otherData = other.data;
        void* otherControl = other.control;
        int32_t otherCount = other.count;
        int32_t otherKind = other.kind;
        release();
        data = otherData;
        control = otherControl;
        count = otherCount;
        kind = otherKind;
        return *this;
    }

    ~BasicByteBuffer() { release(); }

    // A block of n elements, not cleared. False, with the handle empty, when
    // n is negative or memory ran out; allocate(0) still owns a control block.
    bool allocate(int32_t n) {
        release();
        if (n < 0)
            return false;
        void* block = allocateShared(static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(T)), &control);
        if (!control)
            return false;
        data = static_cast<T*>(block);
        count = n;
        kind = KindAllocator;
        return true;
    }

    void release() {
        if (control)
            releaseShare(data, control, kind, static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)));
        data = nullptr;
        control = nullptr;
        count = 0;
        kind = KindEmpty;
    }

    // No range test.
    T* elementAt(int32_t i) const {
        static_assert(sizeof(T) == 4, "elementAt addresses the 4-byte form");
        return data + i;
    }
};

using ByteBuffer = BasicByteBuffer<uint8_t>;

}  // namespace OrvoUtils

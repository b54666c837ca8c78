/*
 * Creates, shares and frees the control blocks behind byte buffer handles. allocateShared pairs a
 * malloc-backed Allocator, holding one count, with its data. addShare and releaseShare raise and
 * lower the count picked by kind. The release that drops the last count frees both data and block,
 * or hands them to the external callbacks.
 */
#include "utils/bytebuffer.h"

#include <cstdlib>
#include <new>

namespace OrvoUtils {

Allocator* Allocator::createDefault() {
    void* memory = std::malloc(sizeof(Allocator));
    if (!memory)
        return nullptr;
    // Placement new makes the atomic a live object in raw memory; the count then ends at one, the
    // creator's share.
    Allocator* allocator = new (memory) Allocator;
    allocator->allocateFunction = &std::malloc;
    allocator->freeFunction = &std::free;
    allocator->refCount.store(0);
    allocator->refCount.fetch_add(1);
    return allocator;
}

void ByteBufferShares::addShare(void* control, int32_t kind) {
    if (kind == KindAllocator)
        static_cast<Allocator*>(control)->refCount.fetch_add(1);
    else if (kind == KindExternal)
        static_cast<ExternalReleaseBlock*>(control)->refCount.fetch_add(1);
}

void ByteBufferShares::releaseShare(void* data, void* control, int32_t kind, int64_t sizeInBytes) {
    if (kind == KindAllocator) {
        Allocator* allocator = static_cast<Allocator*>(control);
        // fetch_sub returns the prior value, so only the release moving 1 to 0 frees anything.
        if (allocator->refCount.fetch_sub(1) != 1)
            return;
        // Copied out first because the block holding it is freed.
        void (*freeFunction)(void*) = allocator->freeFunction;
        freeFunction(data);
        allocator->~Allocator();
        freeFunction(allocator);
    } else if (kind == KindExternal) {
        ExternalReleaseBlock* block = static_cast<ExternalReleaseBlock*>(control);
        if (block->refCount.fetch_sub(1) != 1)
            return;
        if (block->dataCallback)
            block->dataCallback(data, sizeInBytes, block->context);
        block->releaseBlock(block);
    }
}

void* ByteBufferShares::allocateShared(int64_t sizeInBytes, void** control) {
    *control = nullptr;
    Allocator* allocator = Allocator::createDefault();
    if (!allocator)
        return nullptr;
    void* data = allocator->allocateFunction(static_cast<size_t>(sizeInBytes));
    // malloc(0) may return null, which still counts as success.
    if (!data && sizeInBytes > 0) {
        void (*freeFunction)(void*) = allocator->freeFunction;
        allocator->~Allocator();
        freeFunction(allocator);
        return nullptr;
    }
    *control = allocator;
    return data;
}

}  // namespace OrvoUtils

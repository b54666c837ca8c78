/*
 * Tests the shared byte-buffer handle: each copy or assignment adds a share to the block's
 * reference count, and release or destruction drops one, so the storage is freed only with the
 * last share. Two kinds of owner are exercised: blocks made by allocate, whose control is an
 * Allocator, and external blocks handed out by a producer, modelled by CountingBlock, which
 * records how often and in what order its data callback and block release run. The tests cover
 * empty handles, repeated release, self-assignment, assignment over the last share, and shares
 * copied and dropped on several threads at once.
 */
#include "utils/bytebuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using OrvoUtils::Allocator;
using OrvoUtils::BasicByteBuffer;
using OrvoUtils::ByteBuffer;
using OrvoUtils::ExternalReleaseBlock;

namespace {

// An external producer's block that counts what the handles do to it.
struct CountingBlock {
    // The shared control block; its context points back at this CountingBlock, so a CountingBlock
    // must stay where it was built while any handle refers to it.
    ExternalReleaseBlock block;
    std::atomic<int> blockReleases{0};
    std::atomic<int> dataCallbacks{0};
    void* lastData = nullptr;
    // Set by the data callback, so -1 means it has not run; the size it receives is in bytes, not
    // elements.
    int64_t lastSize = -1;
    void* lastContext = nullptr;
    int sequence = 0;  // the data callback must come before the block release
    // Values taken from sequence when each callback ran; comparing them shows which came first.
    int callbackStep = -1;
    int releaseStep = -1;

    CountingBlock() {
        block.releaseBlock = [](ExternalReleaseBlock* b) {
            CountingBlock* self = static_cast<CountingBlock*>(b->context);
            self->blockReleases++;
            self->releaseStep = self->sequence++;
        };
        // Starts at one, the count that fill hands to a single handle without adding to it.
        block.refCount.store(1);
        block.dataCallback = [](void* data, int64_t size, void* context) {
            CountingBlock* self = static_cast<CountingBlock*>(context);
            self->dataCallbacks++;
            self->lastData = data;
            self->lastSize = size;
            self->lastContext = context;
            self->callbackStep = self->sequence++;
        };
        block.context = this;
    }

    // The producer's way of handing out its data: one count for the handle.
    template <class T>
    void fill(BasicByteBuffer<T>& handle, T* data, int32_t count) {
        // The fields are set directly instead of copying a handle, so the handle takes over the
        // initial count; calling fill twice on one block would give two handles a single count.
        handle.data = data;
        handle.control = &block;
        handle.count = count;
        handle.kind = ByteBuffer::KindExternal;
    }
};

}  // namespace

TEST(ByteBuffer, EmptyHandlesFreeNothing) {
    ByteBuffer empty;
    EXPECT_EQ(nullptr, empty.data);
    EXPECT_EQ(nullptr, empty.control);
    EXPECT_EQ(0, empty.count);
    EXPECT_EQ(ByteBuffer::KindEmpty, empty.kind);
    // An empty handle has no share to drop, so releasing it twice, copying it and assigning it all
    // leave control null.
    empty.release();
    empty.release();
    ByteBuffer copy(empty);
    copy = empty;
    EXPECT_EQ(nullptr, copy.control);
}

TEST(ByteBuffer, AllocatedBlockLivesUntilTheLastHandle) {
    ByteBuffer first;
    ASSERT_TRUE(first.allocate(64));
    EXPECT_EQ(ByteBuffer::KindAllocator, first.kind);
    EXPECT_EQ(64, first.count);
    // For allocated blocks control points at an Allocator whose refCount is the number of live
    // shares.
    Allocator* allocator = static_cast<Allocator*>(first.control);
    EXPECT_EQ(1, allocator->refCount.load());
    std::memset(first.data, 0x5A, 64);

    ByteBuffer second;
    second = first;
    EXPECT_EQ(2, allocator->refCount.load());
    EXPECT_EQ(first.data, second.data);

    // release drops one share, 2 to 1, and clears only this handle, so the bytes stay readable
    // through second.
    first.release();
    EXPECT_EQ(nullptr, first.data);
    EXPECT_EQ(1, allocator->refCount.load());
    // Still valid: the address sanitizer would report a read of freed memory.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(0x5A, second.data[i]);
    second.release();  // frees data and allocator; the leak checker sees both
    // A second release on a cleared handle changes nothing.
    second.release();
    EXPECT_EQ(nullptr, second.control);

    ByteBuffer none;
    // A zero-size allocation succeeds with count 0, while a negative size fails and leaves the
    // handle empty.
    ASSERT_TRUE(none.allocate(0));
    EXPECT_EQ(ByteBuffer::KindAllocator, none.kind);
    EXPECT_EQ(0, none.count);
    EXPECT_NE(nullptr, none.control) << "allocate(0) still owns its control block";

    ByteBuffer negative;
    EXPECT_FALSE(negative.allocate(-1));
    EXPECT_EQ(nullptr, negative.control);
}

TEST(ByteBuffer, ExternalBlockIsReleasedOnceByTheLastShare) {
    CountingBlock counting;
    static uint32_t values[5] = {1, 2, 3, 4, 5};
    {
        BasicByteBuffer<uint32_t> a;
        counting.fill(a, values, 5);
        EXPECT_EQ(3u, *a.elementAt(2));
        BasicByteBuffer<uint32_t> b(a);  // copy shares
        BasicByteBuffer<uint32_t> c;
        c = b;
        const BasicByteBuffer<uint32_t>& same = c;
        // Self-assignment must not drop the share before re-adding it, or the count could pass
        // through zero; it stays at 3.
        c = same;  // self-assignment keeps the share
        EXPECT_EQ(3, counting.block.refCount.load());
        // Repeated release drops only one share, 3 to 2, and assigning an empty handle over b
        // brings it to 1 without freeing anything.
        a.release();
        a.release();
        b = BasicByteBuffer<uint32_t>();
        EXPECT_EQ(1, counting.block.refCount.load());
        EXPECT_EQ(0, counting.blockReleases.load());
        EXPECT_EQ(values, c.data);
    }  // c goes out of scope: the last share
    // Destroying c, the last share, runs the data callback once and then the block release once; 5
    // uint32 elements reach the callback as 20 bytes.
    EXPECT_EQ(1, counting.blockReleases.load());
    EXPECT_EQ(1, counting.dataCallbacks.load());
    EXPECT_EQ(values, counting.lastData);
    EXPECT_EQ(20, counting.lastSize) << "size in bytes of the 4-byte form";
    EXPECT_EQ(&counting, counting.lastContext);
    EXPECT_LT(counting.callbackStep, counting.releaseStep);
}

TEST(ByteBuffer, AssigningOverTheLastShareReleasesTheOldBlock) {
    CountingBlock oldBlock;
    CountingBlock newBlock;
    static uint8_t oldBytes[3];
    static uint8_t newBytes[7];
    ByteBuffer target;
    oldBlock.fill(target, oldBytes, 3);
    ByteBuffer source;
    newBlock.fill(source, newBytes, 7);

    // target drops its only share of the old block, which is freed with its 3 bytes, and takes a
    // share of the new block, whose count goes from 1 to 2.
    target = source;
    EXPECT_EQ(1, oldBlock.blockReleases.load());
    EXPECT_EQ(3, oldBlock.lastSize);
    EXPECT_EQ(0, newBlock.blockReleases.load());
    EXPECT_EQ(2, newBlock.block.refCount.load());
    EXPECT_EQ(newBytes, target.data);
    EXPECT_EQ(7, target.count);

    // Assigning between two handles of one block keeps it alive.
    target = source;
    // Assigning again from a handle of the same block neither adds nor loses a share.
    EXPECT_EQ(2, newBlock.block.refCount.load());
    target.release();
    source.release();
    EXPECT_EQ(1, newBlock.blockReleases.load());

    // Without a data callback only the block is released.
    CountingBlock quiet;
    // With dataCallback null, the last release calls only releaseBlock.
    quiet.block.dataCallback = nullptr;
    ByteBuffer h;
    quiet.fill(h, newBytes, 7);
    h.release();
    EXPECT_EQ(1, quiet.blockReleases.load());
    EXPECT_EQ(0, quiet.dataCallbacks.load());
}

TEST(ByteBuffer, SharesMayBeReleasedOnDifferentThreads) {
    CountingBlock counting;
    static uint8_t bytes[16];
    ByteBuffer origin;
    counting.fill(origin, bytes, 16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([copy = origin]() mutable {
            for (int i = 0; i < 20000; ++i) {
                ByteBuffer inner(copy);
                ByteBuffer other;
                other = inner;
            }
            copy.release();
        });
    for (std::thread& t : threads)
        t.join();
    // Every worker has released its copy, leaving only origin's share, so nothing has been freed
    // yet.
    EXPECT_EQ(1, counting.block.refCount.load());
    EXPECT_EQ(0, counting.blockReleases.load());
    origin.release();
    EXPECT_EQ(1, counting.blockReleases.load());
    EXPECT_EQ(1, counting.dataCallbacks.load());

    // The same with allocated blocks, the last share dropped on a worker.
    ByteBuffer allocated;
    ASSERT_TRUE(allocated.allocate(100));
    // Eight copies plus the original make 9 shares; releasing the original leaves 8, all dropped
    // on workers, so whichever worker releases last frees the block.
    std::vector<ByteBuffer> shares(8, allocated);
    allocated.release();
    threads.clear();
    for (ByteBuffer& share : shares)
        threads.emplace_back([&share]() {
            for (int i = 0; i < 20000; ++i) {
                ByteBuffer c(share);
            }
            share.release();
        });
    for (std::thread& t : threads)
        t.join();
    // Each share was cleared by its own release on its worker.
    for (const ByteBuffer& share : shares)
        EXPECT_EQ(nullptr, share.control);
}

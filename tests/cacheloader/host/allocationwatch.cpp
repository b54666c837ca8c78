/*
 * Replaces every global operator new and delete form for the test program. Each allocation goes
 * through allocate, which first records the largest size asked for and then refuses sizes above
 * largestAllowedBlock, so refused requests are recorded too. The throwing forms turn a refusal
 * into std::bad_alloc, and the nothrow forms return null. Every delete form calls free, which
 * takes blocks from both malloc and posix_memalign.
 */
#include "tests/cacheloader/host/allocationwatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace hosttest {
namespace {

std::atomic<size_t> largest{0};

void* allocate(size_t size, size_t alignment) noexcept {
    size_t seen = largest.load(std::memory_order_relaxed);
    // A lock-free maximum. On failure compare_exchange_weak reloads seen and the loop tries again,
    // stopping once size is not above seen. For example, with largest at 100 and threads asking
    // for 200 and 150 at once, whichever stores second retries against the new value, and the
    // result is 200.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (size > largestAllowedBlock)
        return nullptr;
    // operator new must return a distinct pointer even for zero bytes, so a zero-byte request asks
    // malloc for 1 byte.
    if (size == 0)
        size = 1;
    // The plain forms pass alignment 0 and take this branch. malloc already gives max_align_t
    // alignment.
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow(size_t size, size_t alignment) {
    void* p = allocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

// The reset and the read are separate calls, so a test brackets the code it measures with them.
size_t largestAllocation() { return largest.load(); }
void resetLargestAllocation() { largest.store(0); }

}  // namespace hosttest

using hosttest::allocate;
using hosttest::allocateOrThrow;

// Alignment 0 marks the default alignment of the forms without align_val_t.
void* operator new(size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](size_t size) { return allocateOrThrow(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(a));
}
// Every form calls free, whether the block came from malloc or from posix_memalign; the size and
// alignment arguments are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

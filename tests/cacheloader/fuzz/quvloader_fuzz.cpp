// libFuzzer target: the input as a cache file, opened and read through the
// library's exports as a host reads a frame (every channel, every group's
// first and last particle in every channel, an ID search), then released.
//
// Besides the sanitizers' faults it finds room made for values that are
// never written: sizes in a file are believed only as far as the data that
// is to fill them can, so every large block the library asks for is filled.
// When a block of largeBlock bytes or more is freed, most of its pages must
// have been written (a page never written is never made resident). Blocks
// above 256 MB are refused, as a host short of memory would refuse them: a
// small file may truly hold a constant channel of any size.
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "cacheloader/quvloader.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=256"; }

namespace {

const size_t largeBlock = size_t(16) << 20;
const size_t pageBytes = 4096;

struct LargeBlock {
    const volatile void* address;
    size_t size;
};

// The hooks run inside the allocator and may not allocate (nor report
// through anything that does): fixed tables, and a report written whole.
std::mutex largeLock;
LargeBlock largeBlocks[64];
std::mutex checkLock;
unsigned char resident[(size_t(256) << 20) / pageBytes + 2];

// Writing a page makes it resident; a page never written stays out.
void checkFilled(const LargeBlock& block) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block.address);
    const uintptr_t first = (begin + pageBytes - 1) / pageBytes * pageBytes;
    const uintptr_t last = (begin + block.size) / pageBytes * pageBytes;
    const size_t pages = last > first ? (last - first) / pageBytes : 0;
    if (pages == 0 || pages > sizeof resident)
        return;
    size_t written = 0;
    {
        std::lock_guard<std::mutex> guard(checkLock);
        if (mincore(reinterpret_cast<void*>(first), last - first, resident) != 0)
            return;
        for (size_t i = 0; i < pages; ++i)
            written += resident[i] & 1;
    }
    if (written * 2 >= pages)
        return;
    char report[160];
    const int n = std::snprintf(report, sizeof report,
                                "room made for %zu bytes, of which only %zu pages of %zu were written\n", block.size,
                                written, pages);
    if (n > 0 && write(2, report, static_cast<size_t>(n)) < 0)
        std::abort();
    std::abort();
}

void onAllocate(const volatile void* address, size_t size) {
    if (size < largeBlock)
        return;
    std::lock_guard<std::mutex> guard(largeLock);
    for (LargeBlock& b : largeBlocks)
        if (!b.address) {
            b = LargeBlock{address, size};
            return;
        }
}

void onFree(const volatile void* address) {
    LargeBlock freed{nullptr, 0};
    {
        std::lock_guard<std::mutex> guard(largeLock);
        for (LargeBlock& b : largeBlocks)
            if (b.address && b.address == address) {
                freed = b;
                b = LargeBlock{nullptr, 0};
                break;
            }
    }
    if (freed.address)
        checkFilled(freed);
}

// The input's file, in a folder of this process's own that goes at exit.
std::string folder;
std::string inputPath() { return folder + "/input.quv"; }

void removeInput() {
    std::remove(inputPath().c_str());
    rmdir(folder.c_str());
}

void readAll(IQuv* frame) {
    int dims[3];
    float transform[12];
    frame->getDims(dims);
    frame->getTransform(transform);
    for (int c = -1; c <= 32; ++c) {
        frame->hasChannel(c);
        frame->getChannel(c);
    }
    unsigned char value[16];
    for (int g = 0; g < frame->getParticleGroupsCount(); ++g) {
        IDravoniFDPrtGroup* group = frame->getParticleGroup(g);
        if (!group)
            std::abort();
        const int count = group->getCount();
        for (int c = 0; c < 32; ++c) {
            group->getValue(0, c, value);
            group->getValue(count - 1, c, value);
        }
        group->findById(count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
    const char* tmp = std::getenv("TMPDIR");
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quvloader-fuzz-XXXXXX";
    if (!mkdtemp(&folder[0]))
        std::abort();
    std::atexit(removeInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = inputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    // A frame left listed would be handed out again for the next input of
    // the same modification second: each is released before the next.
    if (IQuv* frame = newIQuv(path.c_str())) {
        readAll(frame);
        deleteIQuv(frame);
    }
    return 0;
}

/*
 * Thin wrappers over the C allocator and the platform layer. Also a pass that copies process
 * environment variables into the C library's environment when they are missing there or differ.
 */
#include "utils/runtime.h"

#include <cstdlib>
#include <string>

#include "platform/system.h"

namespace OrvoUtils {

void* allocExtra(size_t n) {
    // Refused when n + 4 would overflow size_t.
    if (n > SIZE_MAX - 4)
        return nullptr;
    return std::malloc(n + 4);
}

void* allocExtra(size_t a, size_t b) {
    // Checked so that a * b + 4 fits; a zero count still gets 4 bytes.
    if (a != 0 && b > (SIZE_MAX - 4) / a)
        return nullptr;
    return allocExtra(a * b);
}

void freeExtra(void* block) { std::free(block); }

uint32_t getProcessId() { return platform::currentProcessId(); }

int beginThreadEx(void (*start)(void*), void* argument, unsigned stackSize, platform::ThreadHandle* handle) {
    return platform::startThread(start, argument, static_cast<int64_t>(stackSize), handle);
}

int syncRuntimeEnvironment() {
    int changed = 0;
    for (const std::string& entry : platform::environmentEntries()) {
        if (entry.size() >= 32768)
            continue;
        size_t equals = entry.find('=');
        // Entries with no '=' or starting with one are skipped.
        if (equals == std::string::npos || equals == 0)
            continue;
        std::string name = entry.substr(0, equals);
        std::string value = entry.substr(equals + 1);
        std::string seen;
        if (platform::getEnv(name.c_str(), &seen) && seen == value)
            continue;
        // Empty values are never set or counted.
        if (!value.empty() && platform::setEnv(name.c_str(), value.c_str()) == 0)
            ++changed;
    }
    return changed;
}

}  // namespace OrvoUtils

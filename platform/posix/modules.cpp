/*
 * Loads shared modules through the dynamic loader after mapping their path to a native one, looks
 * up their symbols and frees them, passing the loader's error text back to the caller.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include "platform/systemroot.h"

namespace platform {

namespace {

void takeError(std::string* error) {
    // Taken even when error is null, which clears the loader's pending error.
    const char* text = dlerror();
    if (error)
        *error = text ? text : "";
}

}  // namespace

void* loadModule(const char* path, std::string* error) {
    if (!path || !*path) {
        if (error)
            *error = "no module name";
        return nullptr;
    }
    const std::string native = nativePathForReading(path);
    // RTLD_NOW makes unresolved symbols fail the load here rather than at first call.
    void* module = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        takeError(error);
    return module;
}

void* moduleSymbol(void* module, const char* name) {
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

int freeModule(void* module, std::string* error) {
    if (!module)
        return 0;
    if (dlclose(module) != 0) {
        takeError(error);
        return -1;
    }
    return 0;
}

}  // namespace platform

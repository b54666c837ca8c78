/*
 * Keeps the two import modules as static records, each with its bit, file stem, handle and bound
 * entry points, and drives their life cycle under one ModuleLock. Loading finds a file, maps it,
 * binds its exports, checks the required ones and calls Initialize, and clears the entry points on
 * any failure so the module is not usable while it stays mapped. Loading, thread-manager hand-over
 * and release, and freeing take the lock exclusively; ModuleUse and UsableModules hold it shared.
 * Every call into a module made here catches whatever the module throws.
 */
#include "cacheloader/cache/modules.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/libraryload.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "utils/formatting.h"
#include "utils/listtokenizer.h"

using DVNUtils::dvnLog;

namespace CacheIO {

namespace {

const char moduleExtension[] = ".so";

struct Module {
    int bit;
    const char* name;
    ModuleHandle handle;
    ModuleEntryPoints entry;
};

Module field3dModule{ModuleField3D, "field3dio", {}, {}};
Module openvdbModule{ModuleOpenVDB, "openvdbio", {}, {}};
// Atomic because StoredValue reads it without the lock.
std::atomic<int> storedValue{0};

// Null for any other bit, a combination of both bits too.
Module* moduleOf(int bit) {
    if (bit == ModuleField3D)
        return &field3dModule;
    if (bit == ModuleOpenVDB)
        return &openvdbModule;
    return nullptr;
}

bool isEmpty(const char* text) { return !text || !*text; }

template <typename Proc>
void bindProc(const Module& module, const char* name, Proc& out) {
    // A missing export binds null, which missingEntryPoint then reports.
    out = reinterpret_cast<Proc>(module.handle.GetProc(name));
}

void bindEntryPoints(Module& module) {
    bindProc(module, "Initialize", module.entry.Initialize);
    bindProc(module, "SetThreadManager", module.entry.SetThreadManager);
    bindProc(module, "ReleaseThreadManager", module.entry.ReleaseThreadManager);
    bindProc(module, "GetAvailableChannels", module.entry.GetAvailableChannels);
    // ExportFrame is bound for openvdbio only and is not required; field3dio binds neither VDB
    // entry.
    if (module.bit == ModuleField3D) {
        bindProc(module, "ImportFrameF3D", module.entry.ImportFrameF3D);
    } else {
        bindProc(module, "ImportFrameVDB", module.entry.ImportFrameVDB);
        bindProc(module, "ExportFrame", module.entry.ExportFrame);
    }
}

void clearEntryPoints(Module& module) { module.entry = ModuleEntryPoints(); }

// The first required entry point that is not bound, null when all are.
const char* missingEntryPoint(const Module& module) {
    const ModuleEntryPoints& e = module.entry;
    if (!e.Initialize)
        return "Initialize";
    if (!e.SetThreadManager)
        return "SetThreadManager";
    if (!e.ReleaseThreadManager)
        return "ReleaseThreadManager";
    // The order of the checks decides which name is logged when several are missing.
    if (module.bit == ModuleField3D && !e.ImportFrameF3D)
        return "ImportFrameF3D";
    if (module.bit == ModuleOpenVDB && !e.ImportFrameVDB)
        return "ImportFrameVDB";
    if (!e.GetAvailableChannels)
        return "GetAvailableChannels";
    return nullptr;
}

// A mapped module whose entry points were cleared after a failure counts as not usable.
bool isUsable(const Module& module) { return module.handle.IsLoaded() && !missingEntryPoint(module); }

// Entry points report through their results; anything a module throws all
// the same stops here.
int startModule(Module& module) {
    try {
        return module.entry.Initialize();
    } catch (...) {
        return -1;
    }
}

bool loadModule(Module& module, const char* searchPaths, const char* suffix) {
    // A mapped module is not loaded again: its earlier outcome stands, whatever the search paths
    // now are.
    if (module.handle.IsLoaded())
        return isUsable(module);
    char file[moduleFileBufferSize];
    if (!FindModuleFile(file, module.name, searchPaths, suffix))
        return false;
    std::string error;
    if (!module.handle.Load(file, &error)) {
        dvnLog("[ERROR] Module %s not loaded: %s\n", file, error.c_str());
        return false;
    }
    bindEntryPoints(module);
    if (const char* missing = missingEntryPoint(module)) {
        dvnLog("[ERROR] Module %s is not usable: entry point %s is missing\n", file, missing);
        // The handle stays mapped, so later loads return false at once without logging again.
        clearEntryPoints(module);
        return false;
    }
    const int rc = startModule(module);
    if (rc != 0) {
        dvnLog("[ERROR] Module %s is not usable: Initialize returned %d\n", file, rc);
        clearEntryPoints(module);
        return false;
    }
    return true;
}

// The lock is held shared while a module is in use, exclusively while the
// modules' state changes. When the library unloads, the modules are freed
// (after the frames they filled), and the lock ends after that last use.
struct ModuleState {
    ModuleLock lock;
    // FreeModules takes the lock exclusively, so it waits for any use still under way.
    ~ModuleState() { FreeModules(); }
};
// The priority orders this object's construction, and so its destruction in reverse, among the
// library's prioritised statics.
ModuleState moduleState __attribute__((init_priority(DVN_LOAD_ORDER_MODULES)));
ModuleLock& moduleLock = moduleState.lock;

}  // namespace

int ModuleHandle::Load(const char* path, std::string* error) {
    // An already held module is kept and the new path is ignored.
    if (handle)
        return 0;
    handle = platform::loadModule(path, error);
    return handle ? 1 : 0;
}

void* ModuleHandle::GetProc(const char* name) const { return handle ? platform::moduleSymbol(handle, name) : nullptr; }

void ModuleHandle::Free() {
    // Freeing twice, or with nothing loaded, does nothing.
    if (!handle)
        return;
    platform::freeModule(handle);
    handle = nullptr;
}

bool FindModuleFile(char* buffer, const char* name, const char* searchPaths, const char* suffix) {
    buffer[0] = '\0';
    // Without a suffix the search paths are ignored and the name is left to the system's library
    // search.
    if (isEmpty(suffix)) {
        OrvoUtils::snprintfChecked(buffer, moduleFileBufferSize, "%s%s%s", "", name, moduleExtension);
        return true;
    }
    if (isEmpty(searchPaths)) {
        OrvoUtils::snprintfChecked(buffer, moduleFileBufferSize, "%s%s_%s%s", "", name, suffix, moduleExtension);
        return true;
    }
    OrvoUtils::ListTokenizer folders;
    for (const char* folder = folders.first(searchPaths); folder; folder = folders.next()) {
        const char last = folder[std::strlen(folder) - 1];
        // A folder ending in a slash or backslash gets no extra one: folder /opt/m, name field3dio
        // and suffix 2 give /opt/m/field3dio_2.so.
        const char* format = last == '/' || last == '\\' ? "%s%s%s_%s%s" : "%s/%s%s_%s%s";
        OrvoUtils::snprintfChecked(buffer, moduleFileBufferSize, format, folder, "", name, suffix, moduleExtension);
        if (platform::fileInfo(buffer).exists)
            return true;
    }
    // When no folder has the file the buffer is left empty.
    buffer[0] = '\0';
    return false;
}

int LoadModules(int moduleBits, const char* searchPaths, const char* suffix, int value) {
    std::lock_guard<ModuleLock> guard(moduleLock);
    // The value is stored even when no module is requested or loads.
    storedValue = value;
    int usable = 0;
    for (Module* module : {&field3dModule, &openvdbModule})
        if ((moduleBits & module->bit) && loadModule(*module, searchPaths, suffix))
            usable += module->bit;
    return usable;
}

bool LoadModule(int bit, const char* searchPaths, const char* suffix) {
    std::lock_guard<ModuleLock> guard(moduleLock);
    Module* module = moduleOf(bit);
    return module && loadModule(*module, searchPaths, suffix);
}

// The shared lock is taken before the module is looked up and held for the object's life, so its
// entry points cannot be cleared or unmapped meanwhile.
ModuleUse::ModuleUse(int bit) : lock(moduleLock), points(nullptr) {
    const Module* module = moduleOf(bit);
    if (module && isUsable(*module))
        points = &module->entry;
}

int ModuleCallsWaiting(bool exclusive) { return moduleLock.waiting(exclusive); }

int UsableModules() {
    std::shared_lock<ModuleLock> guard(moduleLock);
    return (isUsable(field3dModule) ? ModuleField3D : 0) + (isUsable(openvdbModule) ? ModuleOpenVDB : 0);
}

bool ModuleMayOpen(const char* path) {
    // A null path, or one the platform does not report as special, is allowed.
    if (!path || !platform::fileInfo(path).isSpecial)
        return true;
    dvnLog("[ERROR] %s is no regular file (a pipe, socket or device): it is not handed to the module\n", path);
    return false;
}

int StoredValue() { return storedValue; }

// A module that refuses the manager is of no use with it: it is set aside
// like one that failed to start, and the others keep the manager.
int SetModulesThreadManager(OrvoUtils::ThreadManager* manager) {
    std::lock_guard<ModuleLock> guard(moduleLock);
    int handed = 0;
    for (Module* module : {&field3dModule, &openvdbModule}) {
        if (!isUsable(*module))
            continue;
        int rc;
        try {
            rc = module->entry.SetThreadManager(manager);
        } catch (...) {
            rc = -1;
        }
        if (rc == 0) {
            ++handed;
            continue;
        }
        dvnLog("[ERROR] Module %s is not usable: SetThreadManager returned %d\n", module->name, rc);
        clearEntryPoints(*module);
    }
    // 1 when at least one module took the manager, 0 when none did or none is usable.
    return handed > 0 ? 1 : 0;
}

void ReleaseModulesThreadManager() {
    std::lock_guard<ModuleLock> guard(moduleLock);
    for (Module* module : {&field3dModule, &openvdbModule}) {
        // Only modules that are usable get the release; anything one throws is ignored.
        if (!isUsable(*module))
            continue;
        try {
            module->entry.ReleaseThreadManager();
        } catch (...) {
        }
    }
}

void FreeModules() {
    std::lock_guard<ModuleLock> guard(moduleLock);
    for (Module* module : {&openvdbModule, &field3dModule}) {
        // The entry points are cleared before the handle is freed, so no bound pointer into
        // unmapped code remains.
        clearEntryPoints(*module);
        module->handle.Free();
    }
}

}  // namespace CacheIO

// The run-time import modules: finding their files, loading them and
// binding their entry points. A module is usable while every required entry
// point is bound and its Initialize succeeded; once loaded, a module stays
// mapped (usable or not) until the library unloads, and is never tried again.
//
// Hosts set the library up from any thread, also while others open frames:
// loading, hand-over, release and freeing change the modules' state one at
// a time, and wait until the uses under way end (ModuleUse); uses that
// begin later wait for them.
#pragma once

#include <shared_mutex>
#include <string>

#include "cacheloader/cache/modulelock.h"
#include "cacheloader/cache/moduleinterface.h"

namespace CacheIO {

const int moduleFileBufferSize = 1024;

class ModuleHandle {
public:
    // 1 when the file was loaded; 0 when a module is held already (nothing
    // changes) or the file cannot be loaded (*error, when given, says why).
    int Load(const char* path, std::string* error = nullptr);
    // Null when no module is held or it lacks the export.
    void* GetProc(const char* name) const;
    void Free();
    bool IsLoaded() const { return handle != nullptr; }

private:
    void* handle = nullptr;
};

struct ModuleEntryPoints {
    InitializeProc Initialize = nullptr;
    SetThreadManagerProc SetThreadManager = nullptr;
    ReleaseThreadManagerProc ReleaseThreadManager = nullptr;
    GetAvailableChannelsProc GetAvailableChannels = nullptr;
    ImportFrameF3DProc ImportFrameF3D = nullptr;  // field3dio
    ImportFrameVDBProc ImportFrameVDB = nullptr;  // openvdbio
    ExportFrameProc ExportFrame = nullptr;        // openvdbio, optional
};

// The module's file name into buffer (moduleFileBufferSize bytes): with
// search folders and a suffix the first existing "<folder>/<name>_<suffix>.so"
// (false when none exists); with a suffix only "<name>_<suffix>.so", without
// a suffix "<name>.so", both for the system's library search.
bool FindModuleFile(char* buffer, const char* name, const char* searchPaths, const char* suffix);

// Loads the one module of the bit (ModuleField3D or ModuleOpenVDB) as
// LoadModules does; true when it is usable.
bool LoadModule(int bit, const char* searchPaths, const char* suffix);
// The entry points of a module while it is usable: they stay bound as long
// as the object lives.
class ModuleUse {
public:
    explicit ModuleUse(int bit);
    ModuleUse(const ModuleUse&) = delete;
    ModuleUse& operator=(const ModuleUse&) = delete;
    // Null when the module is not usable.
    const ModuleEntryPoints* entry() const { return points; }

private:
    std::shared_lock<ModuleLock> lock;
    const ModuleEntryPoints* points;
};

// How many calls wait for the modules now: set-up and release calls
// (exclusive), or uses; for the tests.
int ModuleCallsWaiting(bool exclusive);

// The bits of the usable modules.
int UsableModules();
// A pipe, socket or device is never handed to a module: opening one may
// wait for ever. Anything else, a missing file too, is the module's to
// judge. Logs a refusal. The module opens the path by name after this
// look, so a pipe put in its place in between is still opened: modules are
// given the host's path, whose name they may use, not one of the file
// looked at.
bool ModuleMayOpen(const char* path);
// The value last given to LoadModules.
int StoredValue();
// Unloads both modules (openvdbio first); the library's exit work.
void FreeModules();

}  // namespace CacheIO

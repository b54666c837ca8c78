// The run-time module layer and channel mapping texts, as frames and the
// exported functions call them.
#pragma once

#include <cstdint>

#include "cacheloader/foundation/dvnstring.h"
#include "cacheloader/quvloader.h"

class DravoniFrameData;

namespace CacheIO {

// Module bits.
const int ModuleField3D = 1;
const int ModuleOpenVDB = 2;

// Stores value and loads the modules of moduleBits; the bits of the modules
// usable now.
int LoadModules(int moduleBits, const char* searchPaths, const char* suffix, int value);
// 1 when at least one usable module took the manager and every one did.
int SetModulesThreadManager(OrvoUtils::ThreadManager* manager);
void ReleaseModulesThreadManager();

// Load results as DravoniFrameData::LoadFile gives them (2: module not
// usable, 9: no mapping).
int ImportViaF3DModule(const char* path, DravoniFrameData* frame, const char* mapping, bool headerOnly);
int ImportViaVDBModule(const char* path, DravoniFrameData* frame, const char* mapping, bool headerOnly,
                       int64_t maxVoxels);
// 10 when the module cannot export.
int ExportViaVDBModule(const char* path, DravoniFrameData* frame, int value);
// A frame's header only: dimensions, transform, channels present; 1 for a
// null frame.
int LoadFrameHeader(const char* path, DravoniFrameData* frame, const char* mapping, int64_t maxVoxels);
// The mapping of the grids found in a Field3D or OpenVDB file; empty for
// the library's own format.
DVNUtils::DvnString GenerateDefaultMappings(const char* path);

}  // namespace CacheIO

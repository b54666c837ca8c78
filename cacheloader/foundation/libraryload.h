// What the library does by itself when it is loaded and unloaded: its
// process-wide objects are static objects, made in a fixed order across the
// library's source files while it loads and ended in the reverse order when
// it unloads (dlclose, or the end of the process).
#pragma once

#include "cacheloader/quvloader.h"

namespace DVNUtils {

// init_priority values of the library's static objects: lower ones are made
// first and ended last.
#define DVN_LOAD_ORDER_DEFAULT_THREAD_MANAGER 1000
#define DVN_LOAD_ORDER_MODULES 1100
#define DVN_LOAD_ORDER_FRAME_LIST 1200
#define DVN_LOAD_ORDER_UTILITIES 1300

// The thread manager the library makes for itself while loading; it serves
// only the KD tree. Null when it could not be made.
OrvoUtils::ThreadManager* defaultThreadManager();

// ORVO_USE_THREAD_AFFINITY as it was while the library loaded: every thread
// manager of the library places its workers by it.
bool threadAffinityAtLoad();

}  // namespace DVNUtils

// The memory figures of memoryFigures as the machine's files tell them,
// read below a root: "" for the machine's own /proc and control groups, a
// tree of such files for a test.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace platform {
namespace posix {

// availablePhysical is the least of what the machine has available and the
// room that this process's memory control groups leave it.
MemoryFigures memoryFiguresUnder(const std::string& root);

// The room that this process's memory control groups leave it: of each
// group that sets a limit, its own and every one above it, the limit less
// the memory charged to it, though not its file cache, which the system
// gives up before it kills (version 2: memory.max, memory.current;
// version 1: memory.limit_in_bytes, memory.usage_in_bytes). The least of
// them; UINT64_MAX when none sets a limit or none can be read.
uint64_t memoryGroupRoom(const std::string& root);

}  // namespace posix
}  // namespace platform

// Numbered points in long work at which a test can have the process killed,
// to show what a crash there leaves behind. Without the environment
// variables below nothing happens.
//   ZELAN_FAULT_KILL_AT=N   the process kills itself (SIGKILL) at the Nth point
//   ZELAN_FAULT_TRACE=FILE  each point passed appends "N name" and a line end
#pragma once

namespace platform {

void faultPoint(const char* name);

}  // namespace platform

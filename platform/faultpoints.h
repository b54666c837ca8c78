// Numbered points in long work at which a test can have the process killed,
// to show what a crash there leaves behind. Without the environment
// variables below nothing happens.
//   ZELAN_FAULT_KILL_AT=N   the process kills itself (SIGKILL) at the Nth point
//   ZELAN_FAULT_TRACE=FILE  each point passed appends "N name" and a line end
// Named stop points are apart from them (not counted, not traced):
//   ZELAN_FAULT_STOP_AT=NAME the process stops itself (SIGSTOP) the first
//                           time it passes the stop point of that name, so
//                           that a test acts while it is known to be there;
//                           it goes on when continued (SIGCONT)
#pragma once

namespace platform {

void faultPoint(const char* name);
void stopPoint(const char* name);

}  // namespace platform

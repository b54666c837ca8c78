// Numbered points in long work at which a test can have the process killed,
// stopped, or the step that follows a point fail, to show what a crash, a
// slow step or a refusal there leaves behind. Without the environment variables below nothing
// happens.
//   ZELAN_FAULT_KILL_AT=N        the process kills itself (SIGKILL) at the Nth point
//   ZELAN_FAULT_FAIL_AT=N[,M...] the step after each of these points fails
//                                as if the system had refused it (where the
//                                step can fail: a rename, a write)
//   ZELAN_FAULT_STOP=1           the process stops itself (SIGSTOP) at each
//                                point, for a test that lets it go on step
//                                by step
//   ZELAN_FAULT_TRACE=FILE       each point passed appends "N name" and a line end
//   ZELAN_FAULT_PLATFORM=1       the platform's own points count too (see below)
//   ZELAN_FAULT_SIBLINGS=1       of them, only those between writing a file
//                                beside its place and moving it there
// Named stop points are apart from them (not counted, not traced):
//   ZELAN_FAULT_STOP_AT=NAME     the process stops itself (SIGSTOP) the first
//                                time it passes the stop point of that name, so
//                                that a test acts while it is known to be there;
//                                it goes on when continued (SIGCONT)
#pragma once

namespace platform {

// True when the step that follows is to fail.
bool faultPoint(const char* name);

// A point in the platform's own work (each step of the registry store, an
// event set), passed only with ZELAN_FAULT_PLATFORM=1: without it, the
// numbers of a program's own points stay as they are whatever the platform
// does meanwhile.
bool platformFaultPoint(const char* name);

// A point between writing a file's new content beside its place and moving
// it there (where the platform replaces a file whole, and where the program
// does so itself), passed with ZELAN_FAULT_SIBLINGS=1 or
// ZELAN_FAULT_PLATFORM=1: a kill there leaves that content under a hidden
// name beside the file.
bool siblingFaultPoint(const char* name);

void stopPoint(const char* name);

}  // namespace platform

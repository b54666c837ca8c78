// Diagnostic output: messages for a debugger, and numbered debug log files
// in the temporary folder.
#pragma once

namespace OrvoUtils {

// Formats at most 4095 characters and hands them to the debug output. On this
// system that is standard error, and only while ZELAN_DEBUG_OUTPUT is set to
// something other than "" or "0"; otherwise the message goes nowhere.
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file "orvo_dbg_log_<n>" in the temporary folder: created empty, or
// one message of at most 1023 characters appended as it is (no line end is
// added). The file is private to this user; when the name is taken by
// anything but our own file (a link, another user's file), a unique name
// beside it is used for the rest of the run and debugPrint tells it. A file
// that cannot be opened, or a path that does not fit, is passed over
// silently.
void resetDebugLog(int n);
void appendDebugLog(int n, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace OrvoUtils

// The library log: one printf-style line at a time, appended to the log file
// once the library's log set-up has named one. A message beginning with '#'
// also goes to the debug output, '#' included, whether a file is named or
// not; the file receives it without the '#'. Lines from different threads
// never interleave.
#pragma once

namespace DVNUtils {

void dvnLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names the log file (cut to 511 bytes); null or "" stops writing to a file.
void setDvnLogPath(const char* path);

}  // namespace DVNUtils

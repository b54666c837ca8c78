/*
 * Serialises logging under one mutex. Each dvnLog call reads the path set by setDvnLogPath, then
 * opens, writes and closes the file, so a new path takes effect on the next message.
 */
#include "cacheloader/foundation/dvnlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "utils/debuglog.h"
#include "utils/textconv.h"

namespace DVNUtils {

namespace {

// Constant-initialised, so that the first two calls from different threads
// cannot race to create it.
std::mutex logLock;
char logPath[512];

}  // namespace

void setDvnLogPath(const char* path) {
    std::lock_guard<std::mutex> guard(logLock);
    std::snprintf(logPath, sizeof logPath, "%s", path ? path : "");
}

void dvnLog(const char* format, ...) {
    if (!format)
        return;
    std::lock_guard<std::mutex> guard(logLock);
    std::FILE* file = logPath[0] ? OrvoUtils::uniFOpen(logPath, "a") : nullptr;
    va_list args;
    va_start(args, format);
    if (format[0] == '#') {
        char text[1024];
        va_list copy;
        // The arguments are copied for the debug text because vfprintf consumes the same list
        // again for the file.
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        OrvoUtils::debugPrint("%s", text);
    }
    if (file) {
        std::vfprintf(file, format[0] == '#' ? format + 1 : format, args);
        std::fclose(file);
    }
    va_end(args);
}

}  // namespace DVNUtils

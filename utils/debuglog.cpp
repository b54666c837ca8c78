#include "utils/debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "utils/formatting.h"
#include "utils/systeminfo.h"

namespace OrvoUtils {
namespace {

bool debugOutputEnabled() {
    std::string value;
    return platform::getEnv("ZELAN_DEBUG_OUTPUT", &value) && !value.empty() && value != "0";
}

// The file of log n: "orvo_dbg_log_<n>" in the temporary folder, or the
// unique name beside it that was used when that name was taken by something
// that is not our own file. Empty when the path does not fit its buffer.
std::mutex namesLock;
std::map<int, std::string> usedNames;

std::string debugLogName(int n) {
    {
        std::lock_guard<std::mutex> guard(namesLock);
        auto used = usedNames.find(n);
        if (used != usedNames.end())
            return used->second;
    }
    char folder[1024];
    if (!getTempPath(folder, sizeof folder))
        return std::string();  // opens nothing
    // The temporary folder is a path of this system, so its separator is
    // "/"; the path is opened as it is, never mapped.
    char name[1100];
    if (snprintfChecked(name, sizeof name, "%s%sorvo_dbg_log_%d", folder, "/", n) < 0)
        return std::string();
    return name;
}

// Opens log n privately (never through a link, never another user's file)
// and remembers where it went.
bool openDebugLog(int n, bool append, platform::File* file) {
    std::string name = debugLogName(n);
    std::string opened;
    if (name.empty() || file->openPrivateLog(name.c_str(), append, &opened) != 0)
        return false;
    if (opened != name) {
        std::lock_guard<std::mutex> guard(namesLock);
        usedNames[n] = opened;
        debugPrint("Debug log %d: %s is taken, writing to %s\n", n, name.c_str(), opened.c_str());
    }
    return true;
}

}  // namespace

void debugPrint(const char* format, ...) {
    if (!debugOutputEnabled())
        return;
    char text[4096] = {};
    va_list args;
    va_start(args, format);
    vsnprintfChecked(text, sizeof text, format, args);
    va_end(args);
    platform::writeStream(platform::Stream::Err, text, std::strlen(text));
}

void resetDebugLog(int n) {
    platform::File file;
    openDebugLog(n, false, &file);
}

void appendDebugLog(int n, const char* format, ...) {
    platform::File file;
    if (!openDebugLog(n, true, &file))
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintfChecked(text, sizeof text, format, args);
    va_end(args);
    file.write(text, static_cast<int64_t>(std::strlen(text)));
}

}  // namespace OrvoUtils

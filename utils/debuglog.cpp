#include "utils/debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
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

std::string debugLogName(int n) {
    char folder[1024];
    if (!getTempPath(folder, sizeof folder))
        return std::string();  // opens nothing
    char name[1100];
    snprintfChecked(name, sizeof name, "%s%sorvo_dbg_log_%d", folder, "\\", n);
    return name;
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
    FILE* f = platform::openStdio(debugLogName(n).c_str(), "w");
    if (f)
        std::fclose(f);
}

void appendDebugLog(int n, const char* format, ...) {
    FILE* f = platform::openStdio(debugLogName(n).c_str(), "a");
    if (!f)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintfChecked(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, f);
    std::fclose(f);
}

}  // namespace OrvoUtils

#include "installer/engine/payloadlog.h"

#include <cstdarg>
#include <cstdio>

void payloadLog(PConsole* log, const char* format, ...) {
    if (!log)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    (void)line;
}

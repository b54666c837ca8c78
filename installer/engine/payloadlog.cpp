/*
 * Formats a printf-style line, cut to the console's message limit, and prints it only when a
 * console is set.
 */
#include "installer/engine/payloadlog.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/pconsole.h"

void payloadLog(PConsole* log, const char* format, ...) {
    if (!log)
        return;
    char line[PConsole::MessageMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log->Printf("%s", line);
}

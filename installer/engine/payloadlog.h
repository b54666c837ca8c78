// Log lines of the payload and cabinet code: to the console when one is set.
#pragma once

class PConsole;

void payloadLog(PConsole* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

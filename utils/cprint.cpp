/*
 * Writes text to standard output, turning ANSI colour escapes into console attributes or dropping
 * them. orvoutils_cprint reads the current attributes first and keeps them, with their background
 * bits, in process-wide state. applyEscape builds each new attribute from that state, and the
 * reset escape restores it. After the text, the entry attributes are set back. orvoutils_cprintf
 * formats into a buffer and hands the result to orvoutils_cprint.
 */
#include "utils/cprint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system.h"

namespace {

// Maps one escape, matched as a prefix of a collected sequence, to the foreground bits it sets.
struct ColourRow {
    const char* escape;
    uint16_t foreground;  // console attribute bits: 1 blue, 2 green, 4 red, 8 intensity
};

const ColourRow colourRows[] = {
    {"\x1b[0;31m", 4}, {"\x1b[0;32m", 2}, {"\x1b[0;33m", 6}, {"\x1b[0;34m", 3},
    {"\x1b[1;34m", 0xB}, {"\x1b[0;35m", 5}, {"\x1b[0m", 0},
};
const char resetEscape[] = "\x1b[0m";

// The state read at entry, kept process-wide as the console owner's thread
// is the only caller.
uint16_t savedAttributes = platform::defaultConsoleAttributes;
uint16_t savedBackground = 0;

void writeOut(const char* text, size_t n) {
    if (n)
        platform::writeStream(platform::Stream::Out, text, n);
}

void writeLine(const char* text) {
    std::string line = std::string(text) + "\n";
    writeOut(line.data(), line.size());
}

void applyEscape(const std::string& sequence) {
    for (const ColourRow& row : colourRows) {
        if (std::strncmp(sequence.c_str(), row.escape, std::strlen(row.escape)) != 0)
            continue;
        uint16_t attributes = std::strcmp(row.escape, resetEscape) == 0
                                  ? savedAttributes
                                  : static_cast<uint16_t>(savedBackground | row.foreground);
        platform::setConsoleAttributes(platform::Stream::Out, attributes);
        return;
    }
}

}  // namespace

void orvoutils_cprint(int colour, const char* text) {
    if (!text || !*text)
        return;
    uint16_t attributes = 0;
    if (!platform::consoleAttributes(platform::Stream::Out, &attributes)) {
        writeLine("orvoutils_cprint: Invalid handle!");
        return;
    }
    savedAttributes = attributes;
    // Only bits 4 to 7 are kept, so a colour escape changes the foreground and keeps the entry
    // background; e.g. entry 0x1F with the row of foreground 4 gives 0x10 | 4 = 0x14.
    savedBackground = static_cast<uint16_t>(attributes & 0xF0);

    if (!colour) {
        std::string plain;
        for (const char* p = text; *p; ++p) {
            if (*p != '\x1b') {
                plain += *p;
                continue;
            }
            // An escape runs to the next 'm' and is skipped whole; without a closing 'm' the rest
            // of the text is dropped.
            const char* end = std::strchr(p, 'm');
            if (!end)
                break;
            p = end;
        }
        writeOut(plain.data(), plain.size());
        return;
    }

    std::string pending;
    std::string sequence;
    bool inSequence = false;
    for (const char* p = text; *p; ++p) {
        if (!inSequence && *p != '\x1b') {
            pending += *p;
            continue;
        }
        inSequence = true;
        sequence += *p;
        if (*p == 'm') {
            // Text collected before the escape is written first, so it keeps the colour that was
            // in force before the change.
            writeOut(pending.data(), pending.size());
            pending.clear();
            applyEscape(sequence);
            sequence.clear();
            inSequence = false;
        } else if (sequence.size() >= 64) {
            writeLine("orvoutils_cprint: Incorrect ESC length!");
            break;
        }
    }
    writeOut(pending.data(), pending.size());
    platform::setConsoleAttributes(platform::Stream::Out, savedAttributes);
}

void orvoutils_cprintf(int colour, const char* format, ...) {
    if (!format)
        return;
    char local[2048];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // vsnprintf returns the full length needed, so n of 2048 or more means local was cut; e.g.
    // 3000 characters get a heap buffer of 3001, formatted again from the copy because args was
    // consumed.
    int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof local) {
        va_end(again);
        orvoutils_cprint(colour, local);
        return;
    }
    std::vector<char> heap(static_cast<size_t>(n) + 1);
    std::vsnprintf(heap.data(), heap.size(), format, again);
    va_end(again);
    orvoutils_cprint(colour, heap.data());
}

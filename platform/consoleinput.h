// Answers typed at the console: lines from standard input, unechoed typing
// for secrets, and a wake-up that releases a read blocked in another thread.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum class InputResult {
    Line,   // a line was read (the last one may end without a line feed)
    End,    // standard input has ended before any character of a line
    Error,  // standard input cannot be read
    Woken,  // wakeInputRead was called; the line read so far is dropped
};

// Reads one line of standard input into line, without its line feed and
// without a carriage return right before it. At most maxChars characters are
// kept; the rest of the line is read and dropped, so the next read starts at
// the next line. Nothing beyond the line feed is consumed: a program started
// later still gets the lines that follow.
InputResult readInputLine(std::string* line, size_t maxChars);

// Stops a terminal on standard input from echoing what is typed (line
// editing and the interrupt key keep working); false, and nothing changed,
// when standard input is no terminal.
bool hideInputEcho();
// Puts back the echo that hideInputEcho turned off.
void restoreInputEcho();

// Makes a readInputLine blocked now, or the next one, return Woken. Safe
// from any thread.
void wakeInputRead();

}  // namespace platform

// Process environment, clocks, identities and the console streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A text that does not fit the caller's buffer.
extern const int errTooLong;

// Process environment. getEnv: false when the variable is not set.
bool getEnv(const char* name, std::string* value);
// Sets (or, for a null or empty value, removes) a variable; 0 or an error number.
int setEnv(const char* name, const char* value);
// "NAME=value" entries of the process environment.
std::vector<std::string> environmentEntries();

struct LocalTime {
    int year, month, day;        // month 1..12
    int hour, minute, second;
    int millisecond;
    int weekday;                 // 0 = Sunday
};
LocalTime localTime();
LocalTime localTimeOf(int64_t secondsSince1970);
// The same, false when the time cannot be shown as a local date.
bool convertLocalTime(int64_t secondsSince1970, LocalTime* local);
int64_t secondsSince1970();
// A steady clock in nanoseconds, for measuring intervals.
int64_t monotonicNanoseconds();
// Asks that a large block of this process's memory (from malloc) be made of
// large pages where it can: filling it then takes a few hundred page faults
// instead of one per 4 KiB. Harmless where the system has none.
void adviseLargePages(void* address, int64_t length);
// How many bytes of a block of this process's memory have their pages in
// memory: those its owner wrote to, which the system has charged to the
// process. False when a part of the block is no longer mapped.
bool residentBytes(const void* address, int64_t length, int64_t* resident);
void sleepMilliseconds(int milliseconds);

uint32_t currentThreadId();
uint32_t currentProcessId();

// Absolute path of the running program.
std::string executablePath();
// The executable file of a process (0: this one); false when it cannot be
// examined.
bool processExecutablePath(uint32_t processId, std::string* path);
// This process's arguments as one command line, each argument quoted by the
// Windows rules where it needs it.
std::string commandLine();
// Absolute path of the module (program or shared library) holding address;
// 0, or errNotFound for an address in no module.
int modulePathOf(const void* address, std::string* path);
std::string hostName();
// The simulated machine's name as Windows keeps it: the host's name up to
// its first dot, in upper case; LOCALHOST when the host has none.
std::string computerName();
std::string userName();
// Effective user id 0.
bool isAdministrator();

struct MemoryFigures {
    uint64_t totalPhysical = 0;
    // What the machine has available, and no more than the limits on the
    // memory of this process's group of processes leave it.
    uint64_t availablePhysical = 0;
    uint64_t processResident = 0;
    uint64_t processPeakResident = 0;
    uint64_t totalVirtual = 0;      // the address space this process may use
    uint64_t availableVirtual = 0;  // of that, not yet used
};
MemoryFigures memoryFigures();
int processorCount();
// "Linux, version %i.%i, %s" style parts: kernel major, minor and release text.
void osVersion(int* major, int* minor, std::string* release);

// Opens /dev/null on each of the descriptors of standard input, output and
// error that is closed, so that no file opened later takes one of them
// (console text would then land in it). Call it before anything is opened.
void openStandardStreams();

enum class Stream { Out, Err };
bool isTerminal(Stream stream);
// Writes all bytes to the stream after what the C library holds for it, so
// that both kinds of output keep their order; 0 or an error number.
int writeStream(Stream stream, const void* data, size_t size);
// Width of the terminal in columns, 0 when the stream is not one.
int terminalColumns(Stream stream);
// Columns and rows of the terminal; false when the stream is not one or
// reports no window size.
bool terminalSize(Stream stream, int* columns, int* rows);

// Console character attributes as the engine composes them: bits 0-3 the
// foreground (1 blue, 2 green, 4 red, 8 intensity), bits 4-7 the background.
const uint16_t defaultConsoleAttributes = 0x07;
// The attributes last set on the stream (the default ones at first); false
// when the stream is not open.
bool consoleAttributes(Stream stream, uint16_t* attributes);
// On a terminal that shows colours, writes the ANSI escape that shows the
// attributes; on a dumb terminal or anything else (a file, a pipe) writes
// nothing, so output stays plain.
int setConsoleAttributes(Stream stream, uint16_t attributes);

}  // namespace platform

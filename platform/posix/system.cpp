/*
 * Wraps POSIX calls and Linux /proc files for facts about the process and host and for console
 * output: environment, local and monotonic time, memory advice and residency, process and thread
 * identity, names, and terminal streams. The functions stand alone, except that writeStream
 * flushes the stdio buffer before each write so text printed both ways keeps its order, and
 * setConsoleAttributes stores each stream's attributes, which consoleAttributes returns because a
 * terminal cannot be asked for its colours.
 */
#include "platform/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/memoryfigures.h"
#include "platform/processes.h"

extern char** environ;

namespace platform {

const int errTooLong = ENAMETOOLONG;

// False for a null or empty name or an unset variable; a variable set to empty counts as present.
// value may be null to test presence only.
bool getEnv(const char* name, std::string* value) {
    if (!name || !*name)
        return false;
    const char* v = std::getenv(name);
    if (!v)
        return false;
    if (value)
        *value = v;
    return true;
}

// A null or empty value removes the variable, so an empty one cannot be set this way; a name
// holding '=' is refused before setenv sees it.
int setEnv(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '='))
        return EINVAL;
    if (!value || !*value)
        return unsetenv(name) == 0 ? 0 : errno;
    return setenv(name, value, 1) == 0 ? 0 : errno;
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    // Each entry is copied as environ holds it, "NAME=value"; a null environ gives an empty list.
    for (char** e = environ; e && *e; ++e)
        entries.push_back(*e);
    return entries;
}

bool convertLocalTime(int64_t seconds, LocalTime* lt) {
    time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    // The year must still fit an int once 1900 is added.
    if (!localtime_r(&t, &parts) || parts.tm_year > INT_MAX - 1900)
        return false;
    // tm_year counts from 1900 and tm_mon from 0; millisecond is 0 because only whole seconds come
    // in.
    lt->year = parts.tm_year + 1900;
    lt->month = parts.tm_mon + 1;
    lt->day = parts.tm_mday;
    lt->hour = parts.tm_hour;
    lt->minute = parts.tm_min;
    lt->second = parts.tm_sec;
    lt->millisecond = 0;
    lt->weekday = parts.tm_wday;
    return true;
}

LocalTime localTimeOf(int64_t seconds) {
    // Left unchanged when conversion fails: 1 January 1970, a Thursday, weekday 4 with Sunday 0.
    LocalTime lt = {1970, 1, 1, 0, 0, 0, 0, 4};
    convertLocalTime(seconds, &lt);
    return lt;
}

LocalTime localTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    LocalTime lt = localTimeOf(now.tv_sec);
    // Milliseconds come from the same clock reading as the seconds, so they agree: 999999999 ns
    // gives 999.
    lt.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return lt;
}

int64_t secondsSince1970() { return static_cast<int64_t>(time(nullptr)); }

int64_t monotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void adviseLargePages(void* address, int64_t length) {
    const uintptr_t huge = uintptr_t(2) << 20;
    // Start rounds up and end down to 2 MiB boundaries, so only whole blocks inside the range are
    // advised: address 0x1FF000 and length 0x400000 give start 0x200000 and end 0x400000, one
    // block; a shorter range gives none.
    uintptr_t start = (reinterpret_cast<uintptr_t>(address) + huge - 1) & ~(huge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + uintptr_t(length > 0 ? length : 0)) & ~(huge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

bool residentBytes(const void* address, int64_t length, int64_t* resident) {
    *resident = 0;
    if (length <= 0)
        return true;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = first + static_cast<uintptr_t>(length);
    // The pages the block shares with its neighbours count by its own part
    // of them.
    unsigned char in[4096];
    // mincore needs a page-aligned address, so counting starts at the page holding first; each
    // call covers at most 4096 pages, the size of in. Example with 4096-byte pages, first 100,
    // length 5000: the first resident page counts 3996 bytes, the second 1004.
    for (uintptr_t at = first & ~(page - 1); at < end;) {
        const uintptr_t pages = std::min<uintptr_t>(sizeof in, (end - at + page - 1) / page);
        if (mincore(reinterpret_cast<void*>(at), pages * page, in) != 0)
            return false;
        for (uintptr_t i = 0; i < pages; ++i, at += page)
            if (in[i] & 1)
                *resident += static_cast<int64_t>(std::min(at + page, end) - std::max(at, first));
    }
    return true;
}

void sleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0)
        return;
    struct timespec want = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    // nanosleep writes the time still left into want, so after a signal only the rest is slept.
    // Zero or negative returns at once.
    while (nanosleep(&want, &want) != 0 && errno == EINTR) {
    }
}

// The kernel's thread id, not pthread_self; the main thread's equals the process id.
uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

std::string executablePath() {
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the count it returns; empty on
    // failure.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

bool processExecutablePath(uint32_t processId, std::string* path) {
    // processId 0 stands for this process.
    std::string link = processId == 0 ? std::string("/proc/self/exe") : "/proc/" + std::to_string(processId) + "/exe";
    char buffer[4096];
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return false;
    path->assign(buffer, static_cast<size_t>(n));
    return true;
}

std::string commandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // cmdline holds each argument followed by a NUL; each is quoted by quoteArgument and joined
    // with spaces, and an empty file gives an empty line.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string line;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        if (!line.empty())
            line += ' ';
        line += quoteArgument(all.substr(start, end - start));
        start = end + 1;
    }
    return line;
}

int modulePathOf(const void* address, std::string* path) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return ENOENT;
    // The program itself may be named by its argument 0 or not at all.
    *path = info.dli_fname[0] == '/' ? std::string(info.dli_fname) : executablePath();
    return 0;
}

std::string hostName() {
    // Zeroed, with one byte kept back, so the name stays terminated even when gethostname cuts it
    // short without one.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return std::string();
    return buffer;
}

std::string computerName() {
    std::string host = hostName();
    // The first dot-separated part in ASCII upper case: "node7.lan" gives "NODE7"; an empty name
    // gives "LOCALHOST".
    host = host.substr(0, host.find('.'));
    for (char& c : host)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return host.empty() ? std::string("LOCALHOST") : host;
}

std::string userName() {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    // The password database entry of the effective user; when that lookup fails, USER, then empty.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

bool isAdministrator() { return geteuid() == 0; }

MemoryFigures memoryFigures() { return posix::memoryFiguresUnder(std::string()); }

int processorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // 1 when sysconf fails or reports none.
    return n > 0 ? static_cast<int>(n) : 1;
}

void osVersion(int* major, int* minor, std::string* release) {
    struct utsname u;
    *major = 0;
    *minor = 0;
    if (release)
        release->clear();
    if (uname(&u) != 0)
        return;
    // Fields sscanf cannot read stay 0.
    std::sscanf(u.release, "%d.%d", major, minor);
    if (release)
        *release = u.release;
}

namespace {
// Every stream other than Out means standard error.
int descriptor(Stream s) { return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }
}  // namespace

bool isTerminal(Stream stream) { return isatty(descriptor(stream)) == 1; }

void openStandardStreams() {
    // Each of 0, 1 and 2 that is closed, which only EBADF shows, is opened on /dev/null, so later
    // files cannot take a standard number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: those below are open.
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int writeStream(Stream stream, const void* data, size_t size) {
    // Text printed through the C library may still wait in its buffer.
    std::fflush(stream == Stream::Out ? stdout : stderr);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(descriptor(stream), p + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes reports EIO, so the loop cannot spin.
        if (w <= 0)
            return w < 0 ? errno : EIO;
        done += static_cast<size_t>(w);
    }
    return 0;
}

namespace {
// A terminal that declares itself dumb shows escapes as text.
bool showsColours(Stream stream) {
    const char* term = std::getenv("TERM");
    return isTerminal(stream) && !(term && std::strcmp(term, "dumb") == 0);
}

// Last attributes set, index 0 for standard output and 1 for standard error.
std::atomic<uint16_t> currentAttributes[2] = {{defaultConsoleAttributes}, {defaultConsoleAttributes}};

// ANSI colour numbers count red 1, green 2, blue 4.
int ansiColour(unsigned nibble) { return ((nibble & 4) ? 1 : 0) | ((nibble & 2) ? 2 : 0) | ((nibble & 1) ? 4 : 0); }
}  // namespace

bool consoleAttributes(Stream stream, uint16_t* attributes) {
    // False when the descriptor is closed; otherwise the stored value, even if it never reached a
    // terminal.
    if (fcntl(descriptor(stream), F_GETFD) == -1)
        return false;
    *attributes = currentAttributes[stream == Stream::Out ? 0 : 1].load();
    return true;
}

int setConsoleAttributes(Stream stream, uint16_t attributes) {
    // Stored even when the stream shows no colours, so a later query still returns it.
    currentAttributes[stream == Stream::Out ? 0 : 1].store(attributes);
    if (!showsColours(stream))
        return 0;
    std::string escape = "\x1b[0";
    // Each escape starts from reset 0 so nothing from earlier attributes remains. Example 0x1C:
    // foreground 12 is bright with ANSI red 1, giving ";1;31", and background 1 gives 44, so
    // "\x1b[0;1;31;44m"; background 0 keeps the terminal's own.
    if (attributes != defaultConsoleAttributes) {
        unsigned foreground = attributes & 15u;
        unsigned background = (attributes >> 4) & 15u;
        if (foreground & 8u)
            escape += ";1";
        escape += ";" + std::to_string(30 + ansiColour(foreground));
        if (background)
            escape += ";" + std::to_string(((background & 8u) ? 100 : 40) + ansiColour(background));
    }
    escape += "m";
    return writeStream(stream, escape.data(), escape.size());
}

bool terminalSize(Stream stream, int* columns, int* rows) {
    struct winsize ws;
    // A terminal without a window size (a fresh pty, a serial line) counts
    // as none, so that callers take their fallback width.
    if (!isTerminal(stream) || ioctl(descriptor(stream), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

int terminalColumns(Stream stream) {
    int columns = 0, rows = 0;
    // 0 when the stream has no known size.
    return terminalSize(stream, &columns, &rows) ? columns : 0;
}

}  // namespace platform

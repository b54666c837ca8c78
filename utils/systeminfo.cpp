/*
 * Answers small questions about the running program and system by asking the platform layer and
 * shaping the answers into caller buffers, plain numbers or once-built texts. Texts go out through
 * copyText, which cuts at a whole UTF-8 character, or copyWhole, which refuses to cut a path at
 * all. Memory figures become megabytes rounded up to a fixed multiple, and time values become
 * local time and date texts of the form that parseDateText reads back. alignedAlloc and
 * alignedFree must be used as a pair, since the freeing side reads the malloc pointer stored just
 * below the returned block.
 */
#include "utils/systeminfo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "utils/formatting.h"
#include "utils/numbertext.h"
#include "utils/pathtext.h"

namespace OrvoUtils {

namespace {

// Three-letter names indexed by month 0..11; dateText indexes them with its 1-based month minus
// one, and parseDateText matches them without regard to case.
const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Copies text, cut before a character that does not fit whole; always
// terminated. True when the whole text fitted.
bool copyText(char* buffer, int size, const std::string& text) {
    if (!buffer || size < 1)
        return false;
    size_t n = text.size();
    bool whole = n < static_cast<size_t>(size);
    if (!whole) {
        // A text of exactly size - 1 bytes still fits with its terminator. Example: size 4 and the
        // bytes a, b, C3, A9: 4 is not below 4, so n becomes 3; byte 3 (A9) is a continuation
        // byte, so lead steps back to 2 and only "ab" is copied.
        n = static_cast<size_t>(size - 1);
        // Step back over the continuation bytes of a character that was cut.
        size_t lead = n;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        n = lead;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return whole;
}

// Copies the whole text, or fails with the empty text: a cut path would
// name another file.
bool copyWhole(char* buffer, int size, const std::string& text) {
    if (!buffer || size < 1)
        return false;
    if (text.size() >= static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

int64_t roundedMB(uint64_t bytes, int64_t multiple) {
    // Rounds up to whole MiB first, then up to the multiple: 17 MiB plus one byte gives 18, which
    // with a multiple of 16 becomes 32; zero bytes stay 0.
    int64_t mb = static_cast<int64_t>((bytes + (1u << 20) - 1) >> 20);
    return (mb + multiple - 1) / multiple * multiple;
}

// Gregorian rule: 2000 and 2012 are leap years, 1900 is not.
bool isLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int daysInMonth(int month, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month -1 stands for a date without a month, so any day up to 31 passes.
    if (month < 0)
        return 31;
    // Month 1 is February, as months here count from 0.
    return month == 1 && isLeapYear(year) ? 29 : days[month];
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool equalsFoldedN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // ASCII-only folding: adding 32 maps 'A'..'Z' to 'a'..'z'; every other byte compares as it
        // is.
        char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

bool getProcessModulePath(char* buffer, int size, uint32_t processId) {
    std::string path;
    if (!platform::processExecutablePath(processId, &path))
        path.clear();
    // A failed query leaves the empty text, which copyWhole writes successfully; the emptiness
    // test turns that case into false too.
    return copyWhole(buffer, size, path) && !path.empty();
}

int getModulePath(char* buffer, int size) {
    std::string path = platform::executablePath();
    size_t cut = path.find_last_of("\\/");
    // Keeps everything up to and including the last '\' or '/', so "/opt/app/bin" gives
    // "/opt/app/"; with no separator the whole path is kept. A small buffer cuts the text instead
    // of refusing it, and the result is 1 either way.
    copyText(buffer, size, cut == std::string::npos ? path : path.substr(0, cut + 1));
    return 1;
}

int getModuleFileOfAddress(char* buffer, int size, const void* address) {
    if (!buffer || size < 1)
        return -1;
    // Without an address this function's own address is used, so the answer is the module holding
    // this code.
    const void* where = address ? address : reinterpret_cast<const void*>(&getModuleFileOfAddress);
    std::string path;
    int error = platform::modulePathOf(where, &path);
    if (error != 0) {
        buffer[0] = '\0';
        return error;
    }
    // Error numbers from the platform pass through with the empty text; only a path that does not
    // fit maps to errTooLong.
    return copyWhole(buffer, size, path) ? 0 : platform::errTooLong;
}

bool getTempPath(char* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    std::string folder = platform::tempFolder();
    if (folder.empty())
        folder = "C:\\Temp";
    // stripTrailingSeparators works in place on the string's characters, with the terminator
    // counted in the size, and the string is then resized to the length it returns.
    folder.resize(static_cast<size_t>(stripTrailingSeparators(&folder[0], static_cast<int>(folder.size()) + 1)));
    return copyWhole(buffer, size, folder);
}

const char* getCommandLine() {
    // A function-local static is built on the first call and lives for the rest of the process, so
    // the returned pointer stays valid.
    static const std::string line = platform::commandLine();
    return line.c_str();
}

int getComputerName(char* buffer, int* size) {
    namespace reg = platform::reg;
    reg::Key key;
    reg::Value value;
    if (!buffer || !size || *size < 1 ||
        reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                     reg::View::Native, &key) != 0 ||
        reg::getValue(key, "ComputerName", &value) != 0 ||
        (value.type != reg::TypeString && value.type != reg::TypeExpandString)) {
        if (size)
            *size = 0;
        return -1;
    }
    // Registry string data may carry its terminator and further bytes; only the part before the
    // first NUL is the name.
    std::string name = value.data.substr(0, value.data.find('\0'));
    // Never more than the buffer holds.
    if (name.size() + 1 > static_cast<size_t>(*size)) {
        *size = 0;
        return -1;
    }
    // Only ASCII capitals are folded to lower case; other bytes are copied unchanged.
    for (char& c : name)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<int>(name.size() + 1);
    return 0;
}

bool isRelativePath(const char* text) {
    if (!text || !*text)
        return true;
    // For a one-character text index 1 is its terminator, so these reads stay inside the text. A
    // drive form such as "C:" counts as absolute whether or not a separator follows.
    if (text[1] == ':')
        return false;
    return !((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'));
}

bool isAbsolutePath(const char* text) { return text && !isRelativePath(text); }

void getOsVersionText(char* buffer, int size) {
    int major = 0, minor = 0;
    std::string release;
    platform::osVersion(&major, &minor, &release);
    // An empty release is taken as an unreadable version, and a fixed text stands in.
    if (release.empty()) {
        copyText(buffer, size, "Generic Linux");
        return;
    }
    snprintfChecked(buffer, size, "Linux, version %i.%i, %s", major, minor, release.c_str());
}

const char* getOsVersionTextCached() {
    static char text[256];
    static bool made = false;
    // The buffer is filled on the first call and handed back unchanged on later calls.
    if (!made) {
        getOsVersionText(text, sizeof text);
        made = true;
    }
    return text;
}

int64_t getTotalMemoryMB() { return roundedMB(platform::memoryFigures().totalPhysical, 16); }

int64_t getTotalVirtualMemoryMB() { return roundedMB(platform::memoryFigures().totalVirtual, 4); }

int64_t getAvailableMemoryMB() {
    platform::MemoryFigures m = platform::memoryFigures();
    uint64_t least = m.availablePhysical < m.availableVirtual ? m.availablePhysical : m.availableVirtual;
    return roundedMB(least, 16);
}

int getWorkingSetText(char* buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    buffer[0] = '\0';
    uint64_t resident = platform::memoryFigures().processResident;
    // A resident size of 0 counts as unknown: the buffer keeps the empty text and the result is 0.
    if (resident == 0)
        return 0;
    // The shift truncates to whole MiB, unlike the rounding of the memory totals.
    int n = snprintfChecked(buffer, size, "Working set: %lld MB", static_cast<long long>(resident >> 20));
    return n >= 0 ? 1 : 0;
}

int64_t getWorkingSetMB() {
    uint64_t resident = platform::memoryFigures().processResident;
    return resident ? static_cast<int64_t>(resident >> 20) : -1;
}

bool getConsoleSize(int* columns, int* rows) { return platform::terminalSize(platform::Stream::Out, columns, rows); }

int getConsoleWidth() {
    int columns = 0, rows = 0;
    // Only the width is passed on; it is 0 when no size is known.
    return getConsoleSize(&columns, &rows) ? columns : 0;
}

int timeText(char* buffer, int size, int64_t time) {
    platform::LocalTime lt;
    if (!platform::convertLocalTime(time, &lt)) {
        if (buffer && size >= 1)
            buffer[0] = '\0';
        return 0;
    }
    return snprintfChecked(buffer, size, "%02i:%02i:%02i", lt.hour, lt.minute, lt.second);
}

int dateText(char* buffer, int size, int64_t time) {
    platform::LocalTime lt;
    if (!platform::convertLocalTime(time, &lt)) {
        if (buffer && size >= 1)
            buffer[0] = '\0';
        return 0;
    }
    // lt.month counts from 1, hence the -1 into the name table. Example: 5 January 2014 gives
    // "2014/Jan/5".
    return snprintfChecked(buffer, size, "%i/%s/%i", lt.year, monthNames[lt.month - 1], lt.day);
}

bool parseDateText(const char* text, int* year, int* month, int* day) {
    if (!text || !*text)
        return false;
    const char* p = text;
    while (isBlank(*p))
        ++p;
    const char* start = p;
    // The year is read from at most the first four characters after the leading blanks.
    std::string yearField(start, strnlen(start, 4));
    int32_t y = 0;
    if (!parseInt(&y, yearField.c_str()) || y < 0 || y > 2499)
        return false;
    while (*p && *p != '/' && *p != ' ' && *p != '\t')
        ++p;
    // Skips the rest of the year token, then any mix of '/' and blanks, so "2000/Feb/29" and "2000
    // 2 29" both reach the month.
    while (*p == '/' || isBlank(*p))
        ++p;
    std::string monthField;
    // At most three characters are taken for the month, so "February" is read as "Feb"; the rest
    // of the token is skipped below.
    while (*p && monthField.size() < 3 && *p != '/' && !isBlank(*p))
        monthField += *p++;
    while (*p && *p != '/' && !isBlank(*p))
        ++p;
    while (*p == '/' || isBlank(*p))
        ++p;
    std::string dayField;
    // The day is one or two characters, two only when the second is a digit; nothing after it is
    // looked at.
    if (*p)
        dayField = (p[1] >= '0' && p[1] <= '9') ? std::string(p, 2) : std::string(p, 1);

    int m = -1;
    // Trace of "2012/Feb/29": "Feb" matches index 1, and day 29 passes because 2012 is a leap
    // year, giving 2012, 1, 29. A field that matches no name must be a number 1..12 and is stored
    // 0-based.
    if (!monthField.empty()) {
        for (int i = 0; i < 12 && m < 0; ++i)
            if (monthField.size() == 3 && equalsFoldedN(monthField.c_str(), monthNames[i], 3))
                m = i;
        int32_t number = 0;
        if (m < 0) {
            if (!parseInt(&number, monthField.c_str()) || number < 1 || number > 12)
                return false;
            m = number - 1;
        }
    }
    int32_t d = 0;
    // The outputs are written only after every check has passed, so a failed parse leaves them
    // untouched.
    if (!parseInt(&d, dayField.c_str()) || d < 1 || d > daysInMonth(m, y))
        return false;
    *year = y;
    *month = m;
    *day = d;
    return true;
}

void* alignedAlloc(size_t n) {
    if (n > SIZE_MAX - 256)
        return nullptr;
    // The 256 extra bytes hold the 8-byte saved pointer plus up to 127 bytes of alignment slack.
    // Example: a block at 0x1000 gives (0x1000 + 135) & ~127 = 0x1080, and the malloc pointer is
    // stored at 0x1078.
    char* block = static_cast<char*>(std::malloc(n + 256));
    if (!block)
        return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 8 + 127) & ~static_cast<uintptr_t>(127);
    char* aligned = reinterpret_cast<char*>(at);
    std::memcpy(aligned - 8, &block, sizeof block);
    return aligned;
}

void alignedFree(void* block) {
    if (!block)
        return;
    char* start = nullptr;
    // Reads back the pointer alignedAlloc saved 8 bytes below the block; only blocks from
    // alignedAlloc carry it.
    std::memcpy(&start, static_cast<char*>(block) - 8, sizeof start);
    std::free(start);
}

void replaceBuffer(void** slot, void* block) {
    // Handing in the pointer the slot already holds keeps that block alive instead of freeing it.
    if (*slot != block)
        std::free(*slot);
    *slot = block;
}

void noOperation() {}

}  // namespace OrvoUtils

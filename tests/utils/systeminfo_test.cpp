/*
 * Exercises the system-information utilities from inside the test program: path classification,
 * executable and module paths, the temporary folder, the computer name read from the registry that
 * TempRoot supplies, OS and memory figures, time and date texts, console size, the date parser and
 * 128-byte aligned blocks. Many cases fill a buffer with a marker before the call, so a check can
 * tell freshly written text from leftovers. Buffer-filling calls are tried at, just below and far
 * below the size they need, because the functions differ on text that does not fit: some fail with
 * empty text, others cut and terminate.
 */
#include "utils/systeminfo.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/support/capturestream.h"
#include "tests/support/captureterminal.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

using namespace OrvoUtils;
using testsupport::CaptureTerminal;
using testsupport::ScopedEnv;
using testsupport::TempRoot;

TEST(SystemInfo, PathKinds) {
    struct Case {
        const char* text;
        bool relative;
    };
    // Two leading separators make a path absolute only when both are the same kind, so \\server
    // and //server are absolute while \/mixed is relative like a single leading slash. A drive
    // letter and colon is enough on its own, as C:x shows.
    const Case cases[] = {
        {"C:x", false}, {"C:\\dir", false}, {"\\\\server\\share", false}, {"//server", false},
        {"dir\\file", true}, {"\\file", true}, {"/file", true}, {"", true}, {"\\/mixed", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.relative, isRelativePath(c.text)) << c.text;
        EXPECT_EQ(!c.relative, isAbsolutePath(c.text)) << c.text;
    }
    EXPECT_TRUE(isRelativePath(nullptr));
    EXPECT_FALSE(isAbsolutePath(nullptr));
}

TEST(SystemInfo, ProgramPaths) {
    std::string exe = platform::executablePath();
    char buffer[4096];
    // With 0 as the third argument the call reports the running program, so its text must equal
    // the path from the platform layer.
    ASSERT_TRUE(getProcessModulePath(buffer, sizeof buffer, 0));
    EXPECT_EQ(exe, buffer);
    // When the third argument names nothing, the call fails and the buffer holds empty text rather
    // than the path left by the previous call.
    EXPECT_FALSE(getProcessModulePath(buffer, sizeof buffer, 0x7ffffff0u));
    EXPECT_STREQ("", buffer);

    // The module path is the directory with its trailing slash: everything up to and including the
    // last '/' of the executable path.
    EXPECT_EQ(1, getModulePath(buffer, sizeof buffer));
    EXPECT_EQ(exe.substr(0, exe.rfind('/') + 1), buffer);
    char small[5];
    std::memset(small, 'x', sizeof small);
    // Unlike getProcessModulePath, this call still returns 1 when the text does not fit: with 5
    // bytes it keeps 4 characters and a terminator, and the 'x' fill shows the cut text is
    // terminated.
    EXPECT_EQ(1, getModulePath(small, sizeof small));
    EXPECT_EQ(exe.substr(0, 4), small) << "cut to size - 1 and terminated";

    EXPECT_EQ(0, getModuleFileOfAddress(buffer, sizeof buffer, nullptr));
    EXPECT_EQ(exe, buffer) << "the utilities are linked into the test program";
    EXPECT_EQ(0, getModuleFileOfAddress(buffer, sizeof buffer, reinterpret_cast<const void*>(&gnu_get_libc_version)));
    EXPECT_NE(nullptr, std::strstr(buffer, "/libc.so")) << buffer;
    // A zero size or a null buffer is an argument error, -1, kept apart from the positive code for
    // a path that does not fit.
    EXPECT_EQ(-1, getModuleFileOfAddress(buffer, 0, nullptr));
    EXPECT_EQ(-1, getModuleFileOfAddress(nullptr, 10, nullptr));
    EXPECT_NE(nullptr, std::strstr(getCommandLine(), "utils_tests"));
}

// A path that does not fit is a failure with the empty text, never a
// shorter path that names another file.
TEST(SystemInfo, ProgramPathsThatDoNotFitFail) {
    std::string exe = platform::executablePath();
    int whole = static_cast<int>(exe.size()) + 1;
    std::string buffer(exe.size() + 8, 'x');
    // At one short, five short and a single byte, getProcessModulePath returns false and
    // getModuleFileOfAddress a positive code, and both leave buffer[0] as the terminator.
    for (int size : {whole - 1, whole - 5, 1}) {
        buffer.assign(buffer.size(), 'x');
        EXPECT_FALSE(getProcessModulePath(&buffer[0], size, 0)) << size;
        EXPECT_EQ('\0', buffer[0]) << size;
        buffer.assign(buffer.size(), 'x');
        EXPECT_GT(getModuleFileOfAddress(&buffer[0], size, nullptr), 0) << size;
        EXPECT_EQ('\0', buffer[0]) << size;
    }
    buffer.assign(buffer.size(), 'x');
    // Size 0 leaves no room even for a terminator, so the buffer keeps its fill.
    EXPECT_FALSE(getProcessModulePath(&buffer[0], 0, 0));
    EXPECT_EQ('x', buffer[0]) << "nothing written for size 0";
    EXPECT_FALSE(getProcessModulePath(nullptr, 100, 0));
    // Exactly size + 1 bytes is the least that both functions accept.
    ASSERT_TRUE(getProcessModulePath(&buffer[0], whole, 0));
    EXPECT_EQ(exe, buffer.c_str());
    ASSERT_EQ(0, getModuleFileOfAddress(&buffer[0], whole, nullptr));
    EXPECT_EQ(exe, buffer.c_str());
}

TEST(SystemInfo, AddressInNoModuleFails) {
    int onStack = 0;
    std::unique_ptr<int> onHeap(new int(0));
    const void* addresses[] = {&onStack, onHeap.get(), reinterpret_cast<const void*>(0x10)};
    for (const void* address : addresses) {
        char buffer[4096] = "x";
        // An address in no module gives the same kind of result as a path that does not fit: a
        // positive code and empty text.
        EXPECT_GT(getModuleFileOfAddress(buffer, sizeof buffer, address), 0) << address;
        EXPECT_STREQ("", buffer) << address;
    }
}

TEST(SystemInfo, TempPath) {
    struct Case {
        const char* tmpdir;
        const char* path;
    };
    // Trailing slashes are dropped, but the root keeps its one slash so it is still a path.
    const Case cases[] = {{"/var/tmp///", "/var/tmp"}, {"/", "/"}, {"/tmp/x", "/tmp/x"}};
    for (const Case& c : cases) {
        ScopedEnv tmp("TMPDIR", c.tmpdir);
        char buffer[64];
        EXPECT_TRUE(getTempPath(buffer, sizeof buffer));
        EXPECT_STREQ(c.path, buffer) << c.tmpdir;
    }
    // A long folder whose cut form names an existing ancestor.
    std::string folder = "/tmp/" + std::string(250, 'a') + "/" + std::string(56, 'b');
    // 5 + 250 + 1 + 56 = 312 characters, so 313 bytes is the least size that holds the folder with
    // its terminator; 312 and 260 must fail with empty text.
    ASSERT_EQ(312u, folder.size());
    ScopedEnv tmp("TMPDIR", folder.c_str());
    char buffer[400];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(getTempPath(buffer, 260));
    EXPECT_STREQ("", buffer);
    EXPECT_FALSE(getTempPath(buffer, 312));
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(getTempPath(buffer, 313));
    EXPECT_EQ(folder, buffer);
    EXPECT_FALSE(getTempPath(buffer, 0));
    EXPECT_FALSE(getTempPath(nullptr, 100));
}

TEST(SystemInfo, ComputerNameFromTheRegistry) {
    // TempRoot supplies the registry the name comes from, seeded so the first call already
    // succeeds.
    TempRoot t;
    namespace reg = platform::reg;
    char buffer[64];
    int size = sizeof buffer;
    ASSERT_EQ(0, getComputerName(buffer, &size)) << "the name is seeded with the registry";
    reg::Key key;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                              reg::View::Native, &key));
    ASSERT_EQ(0, reg::setString(key, "ComputerName", "BUILD-HOST7"));
    size = sizeof buffer;
    ASSERT_EQ(0, getComputerName(buffer, &size));
    // The stored name comes back in lower case, and size becomes the length plus the terminator:
    // 11 characters give 12.
    EXPECT_STREQ("build-host7", buffer);
    EXPECT_EQ(12, size);
    char small[4];
    size = sizeof small;
    // A name that does not fit, like a missing value, gives -1 and sets size to 0 rather than to
    // the size it would need.
    EXPECT_EQ(-1, getComputerName(small, &size));
    EXPECT_EQ(0, size);
    ASSERT_EQ(0, reg::deleteValue(key, "ComputerName"));
    size = sizeof buffer;
    EXPECT_EQ(-1, getComputerName(buffer, &size));
    EXPECT_EQ(0, size);
}

TEST(SystemInfo, Figures) {
    char text[128];
    getOsVersionText(text, sizeof text);
    EXPECT_EQ(0, std::strncmp(text, "Linux, version ", 15)) << text;
    EXPECT_STREQ(text, getOsVersionTextCached());
    EXPECT_EQ(getOsVersionTextCached(), getOsVersionTextCached());

    int64_t total = getTotalMemoryMB();
    EXPECT_GT(total, 0);
    // Memory figures are whole megabytes rounded to multiples of 16, virtual memory to multiples
    // of 4, and the available figure must not exceed the total.
    EXPECT_EQ(0, total % 16);
    EXPECT_EQ(0, getTotalVirtualMemoryMB() % 4);
    EXPECT_EQ(0, getAvailableMemoryMB() % 16);
    EXPECT_LE(getAvailableMemoryMB(), total);

    int64_t mb = getWorkingSetMB();
    EXPECT_GE(mb, 0);
    // The text call returns 1 when the text fits and 0 when it does not, as for 8 bytes.
    ASSERT_EQ(1, getWorkingSetText(text, sizeof text));
    EXPECT_EQ(0, std::strncmp(text, "Working set: ", 13)) << text;
    char small[8];
    EXPECT_EQ(0, getWorkingSetText(small, sizeof small));
}

TEST(SystemInfo, TimeAndDateTexts) {
    platform::LocalTime lt;
    // The expected texts are built from platform::convertLocalTime for the same instant, so the
    // checks hold in any local time zone.
    ASSERT_TRUE(platform::convertLocalTime(1389000000, &lt));
    char buffer[32];
    char expected[32];
    snprintf(expected, sizeof expected, "%02i:%02i:%02i", lt.hour, lt.minute, lt.second);
    EXPECT_EQ(8, timeText(buffer, sizeof buffer, 1389000000));
    EXPECT_STREQ(expected, buffer);
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    snprintf(expected, sizeof expected, "%i/%s/%i", lt.year, months[lt.month - 1], lt.day);
    EXPECT_EQ(static_cast<int>(std::strlen(expected)), dateText(buffer, sizeof buffer, 1389000000));
    EXPECT_STREQ(expected, buffer);
    char small[4];
    // With 4 bytes the time is cut to 3 characters plus terminator and the call reports -1 instead
    // of the length.
    EXPECT_EQ(-1, timeText(small, sizeof small, 1389000000));
    EXPECT_EQ(3u, std::strlen(small));
    // Times whose year does not fit an int, or only before adding 1900.
    for (int64_t time : {int64_t(INT64_MAX), int64_t(67768033004482104), int64_t(67768036191676799), int64_t(INT64_MIN)}) {
        // Out-of-range times give 0 and empty text; the 'x' fill shows the buffer is still
        // written.
        std::strcpy(buffer, "x");
        EXPECT_EQ(0, timeText(buffer, sizeof buffer, time)) << time;
        EXPECT_STREQ("", buffer);
        std::strcpy(buffer, "x");
        EXPECT_EQ(0, dateText(buffer, sizeof buffer, time)) << time;
        EXPECT_STREQ("", buffer);
    }
}

TEST(SystemInfo, ConsoleSize) {
    int columns = -1, rows = -1;
    {
        CaptureTerminal out;  // a terminal that reports no window size
        EXPECT_FALSE(getConsoleSize(&columns, &rows));
        EXPECT_EQ(0, getConsoleWidth()) << "as for a non-terminal";
        out.setSize(100, 30);
        ASSERT_TRUE(getConsoleSize(&columns, &rows));
        EXPECT_EQ(100, columns);
        EXPECT_EQ(30, rows);
        EXPECT_EQ(100, getConsoleWidth());
    }
    // With descriptor 1 captured by a CaptureStream instead of a terminal, the console calls give
    // no size and width 0.
    testsupport::CaptureStream file(1);
    EXPECT_FALSE(getConsoleSize(&columns, &rows));
    EXPECT_EQ(0, getConsoleWidth());
}

TEST(SystemInfo, DateParser) {
    struct Case {
        const char* text;
        bool valid;
        int year, month, day;
    };
    // Months come back zero-based, names match in any case and in full or three-letter form, and
    // fields may be split by '/', a space or a tab but not by a run mixing them, as the
    // tab-space-slash case shows. Text after the day is ignored. Years need four digits and 2600
    // is out of range; 1900 is no leap year, 2000 and 2016 are.
    const Case cases[] = {
        {"2012/Feb/29", true, 2012, 1, 29},
        {"2000 2 29", true, 2000, 1, 29},
        {"  2014/january/5", true, 2014, 0, 5},
        {"2014/DEC/31", true, 2014, 11, 31},
        {"2014/12/5x", true, 2014, 11, 5},
        {"2014\tJan\t5", true, 2014, 0, 5},
        {"2014\t 2/\t29", false, 0, 0, 0},
        {"2016\t2\t29", true, 2016, 1, 29},
        {"1900/Feb/29", false, 0, 0, 0},
        {"2013/02/29", false, 0, 0, 0},
        {"14/Jan/5", false, 0, 0, 0},
        {"2600/Jan/1", false, 0, 0, 0},
        {"2014/Foo/1", false, 0, 0, 0},
        {"2014/13/1", false, 0, 0, 0},
        {"2014/Apr/31", false, 0, 0, 0},
        {"2014/Apr/0", false, 0, 0, 0},
        {"2014", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int y = -7, m = -7, d = -7;
        EXPECT_EQ(c.valid, parseDateText(c.text, &y, &m, &d)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.year, y) << c.text;
            EXPECT_EQ(c.month, m) << c.text;
            EXPECT_EQ(c.day, d) << c.text;
        } else {
            EXPECT_EQ(-7, y) << "outputs untouched: " << c.text;
        }
    }
    int y, m, d;
    EXPECT_FALSE(parseDateText(nullptr, &y, &m, &d));
}

TEST(SystemInfo, AlignedBlocks) {
    // Even size 0 yields a non-null block, and each block starts on a 128-byte boundary; writing
    // all n bytes checks that the block has that room.
    for (size_t n : {size_t(0), size_t(1), size_t(127), size_t(4096)}) {
        void* block = alignedAlloc(n);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 128) << n;
        std::memset(block, 0xAB, n);
        alignedFree(block);
    }
    alignedFree(nullptr);
    EXPECT_EQ(nullptr, alignedAlloc(SIZE_MAX - 10));

    void* slot = malloc(4);
    void* next = malloc(8);
    // replaceBuffer stores the new pointer in the slot, and passing the pointer the slot already
    // holds leaves the slot as it is, so one free releases the block it names.
    replaceBuffer(&slot, next);
    EXPECT_EQ(next, slot);
    replaceBuffer(&slot, slot);
    EXPECT_EQ(next, slot);
    free(slot);
    noOperation();
}

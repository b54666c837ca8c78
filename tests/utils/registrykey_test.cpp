/*
 * Exercises RegistryKey and RegistryValue against the platform::reg store. Each test holds a
 * TempRoot while it seeds keys and values through reg calls, then reads them back through the
 * wrappers. RegistryKey::open and readRegistryValue report into an ErrorRef chain, whose first
 * code and text are checked. The typed getters return 0 on a matching type and 1 otherwise,
 * leaving their output untouched. The last test pins value sizes, name limits, case folding and
 * the classes-root view to how the Windows registry answers.
 */
#include "utils/registrykey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/system.h"
#include "tests/support/temproot.h"

using namespace OrvoUtils;
using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

// Creates the key under the current-user hive in the native view. A failure is recorded, but the
// test goes on with the returned handle.
reg::Key makeKey(const char* path) {
    reg::Key key;
    EXPECT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::CurrentUser), path, reg::View::Native, &key));
    return key;
}

// Null error text becomes an empty string, so the comparisons below still work.
std::string chainText(const ErrorRef& e) { return errorText(e).c_str() ? errorText(e).c_str() : ""; }

}  // namespace

TEST(RegistryKey, OpenFailures) {
    TempRoot t;
    RegistryKey user(reg::rootKey(reg::Hive::CurrentUser));
    RegistryKey empty;
    RegistryKey key;
    ErrorRef e;
    // Three failures have distinct first codes: -1 for an empty sub-key path, -2 for a base that
    // is neither opened nor predefined, and errNotFound for a path that does not exist. A failed
    // open leaves no open flags.
    key.open(e, user, "", RegistryKey::FlagRead);
    EXPECT_EQ(-1, errorCodeAt(e, 0));
    EXPECT_EQ("[OrvoUtils::RegistryKey::open] Can not key with empty sub key path", chainText(e));
    key.open(e, empty, "Software", RegistryKey::FlagRead);
    EXPECT_EQ(-2, errorCodeAt(e, 0));
    EXPECT_EQ("[OrvoUtils::RegistryKey::open] Can not open a key with invalid base key (not opened or is not predefined)",
              chainText(e));
    key.open(e, user, "Software\\Missing", RegistryKey::FlagRead);
    EXPECT_EQ(platform::errNotFound, errorCodeAt(e, 0));
    EXPECT_EQ("[OrvoUtils::RegistryKey::open] Failed to open registry sub key: Software\\Missing", chainText(e));
    EXPECT_EQ(0, key.getOpenFlags());

    makeKey("Software\\Here\\Below");
    // Sub-key names match regardless of case, and getOpenFlags reports the flags as passed, here 5
    // for read plus the 64-bit view.
    key.open(e, user, "software\\HERE", RegistryKey::FlagRead | RegistryKey::Flag64BitView);
    EXPECT_FALSE(e.isError());
    EXPECT_EQ(5, key.getOpenFlags());
    RegistryKey below;
    below.open(e, key, "below", RegistryKey::FlagRead);
    EXPECT_FALSE(e.isError()) << "an opened holder is a valid base";
    // Closing returns the flags to 0 and makes the holder invalid as a base, so the second open of
    // "below" fails with -2.
    key.close();
    EXPECT_EQ(0, key.getOpenFlags());
    below.open(e, key, "below", RegistryKey::FlagRead);
    EXPECT_EQ(-2, errorCodeAt(e, 0)) << "a closed holder is not";
}

TEST(RegistryValue, ReadsAndTypedGetters) {
    TempRoot t;
    reg::Key stored = makeKey("Software\\Values");
    ASSERT_EQ(0, reg::setDword(stored, "Max", 0xffffffffu));
    ASSERT_EQ(0, reg::setString(stored, "Text", "h\xc3\xa9llo"));
    // The stored bytes hold a terminator after "ab", so the string read back stops there.
    ASSERT_EQ(0, reg::setValue(stored, "Cut", reg::TypeString, "ab\0cd", 5));
    ASSERT_EQ(0, reg::setString(stored, "Empty", ""));
    ASSERT_EQ(0, platform::setEnv("ZELAN_T_REGHOME", "/home/z"));
    // The expand-string value is expanded when read, so the variable set above must still exist;
    // it is cleared only after the string checks.
    ASSERT_EQ(0, reg::setString(stored, "Exp", "%ZELAN_T_REGHOME%\\x", reg::TypeExpandString));
    // The empty text ends the multi-string, so "hidden" is never read back and getMultiString
    // yields two entries.
    std::string multi = reg::multiStringData({"one", "two", "", "hidden"});
    ASSERT_EQ(0, reg::setValue(stored, "Multi", reg::TypeMultiString, multi.data(), multi.size()));
    std::string q = reg::qwordData(0x1122334455667788ull);
    ASSERT_EQ(0, reg::setValue(stored, "Q", reg::TypeQword, q.data(), q.size()));
    ASSERT_EQ(0, reg::setValue(stored, "Bin", reg::TypeBinary, "\x01\x02\x03", 3));

    RegistryKey user(reg::rootKey(reg::Hive::CurrentUser));
    RegistryKey key;
    ErrorRef e;
    key.open(e, user, "Software\\Values", RegistryKey::FlagRead);
    ASSERT_FALSE(e.isError());
    RegistryValue v;

    readRegistryValue(e, key, "max", v);
    ASSERT_FALSE(e.isError());
    EXPECT_EQ(reg::TypeDword, v.getType());
    // A dword of 0xffffffff reads back through getQword zero-extended as 4294967295 and through
    // getDword as -1. getString refuses the type with 1 and keeps "unchanged".
    int64_t wide = 0;
    EXPECT_EQ(0, v.getQword(&wide));
    EXPECT_EQ(4294967295LL, wide);
    int32_t dword = 0;
    EXPECT_EQ(0, v.getDword(&dword));
    EXPECT_EQ(-1, dword);
    CharString text("unchanged");
    EXPECT_EQ(1, v.getString(&text));
    EXPECT_STREQ("unchanged", text.c_str());

    struct Case {
        const char* name;
        const char* text;
    };
    // Value names are matched regardless of case, as the lower-case names here show.
    const Case strings[] = {{"text", "h\xc3\xa9llo"}, {"cut", "ab"}, {"empty", ""}, {"exp", "/home/z\\x"}};
    for (const Case& c : strings) {
        readRegistryValue(e, key, c.name, v);
        ASSERT_FALSE(e.isError()) << c.name;
        EXPECT_EQ(0, v.getString(&text)) << c.name;
        EXPECT_STREQ(c.text, text.c_str()) << c.name;
    }
    platform::setEnv("ZELAN_T_REGHOME", nullptr);

    readRegistryValue(e, key, "Multi", v);
    PArray<CharString> texts;
    EXPECT_EQ(0, v.getMultiString(&texts));
    ASSERT_EQ(2, texts.Count());
    EXPECT_STREQ("two", texts[1].c_str());
    EXPECT_EQ(1, v.getDword(&dword));

    readRegistryValue(e, key, "Q", v);
    EXPECT_EQ(0, v.getQword(&wide));
    EXPECT_EQ(0x1122334455667788LL, wide);
    EXPECT_EQ(1, v.getDword(&dword));

    readRegistryValue(e, key, "Bin", v);
    // The block handed back by getBinary is released with std::free after the check.
    unsigned char* block = static_cast<unsigned char*>(std::malloc(1));
    int blockSize = 0;
    EXPECT_EQ(0, v.getBinary(&block, &blockSize));
    ASSERT_EQ(3, blockSize);
    EXPECT_EQ(0, std::memcmp(block, "\x01\x02\x03", 3));
    std::free(block);

    // A missing value puts errNotFound first in the chain, with the value name in the text.
    readRegistryValue(e, key, "Absent", v);
    EXPECT_EQ("[OrvoUtils::readRegistryValue] Error in registry query (Absent)", chainText(e));
    EXPECT_EQ(platform::errNotFound, errorCodeAt(e, 0));

    // A default value has type 0 and no string to give.
    RegistryValue fresh;
    EXPECT_EQ(0, fresh.getType());
    EXPECT_EQ(1, fresh.getString(&text));
}

TEST(RegistryValue, WriteOnlyKeyAndOversizedNumbers) {
    TempRoot t;
    reg::Key stored = makeKey("Software\\Odd");
    // A dword whose stored data claims 12 bytes must not spill past the
    // 8-byte number.
    ASSERT_EQ(0, reg::setValue(stored, "Long", reg::TypeDword, "0123456789AB", 12));
    // A 16-byte qword is stored as well. For both oversized values, both numeric getters return 1
    // and keep the seeded 7.
    ASSERT_EQ(0, reg::setValue(stored, "LongQ", reg::TypeQword, "0123456789ABCDEF", 16));

    RegistryKey user(reg::rootKey(reg::Hive::CurrentUser));
    RegistryKey writeOnly;
    ErrorRef e;
    writeOnly.open(e, user, "Software\\Odd", RegistryKey::FlagWrite);
    ASSERT_FALSE(e.isError());
    RegistryValue v;
    // A key opened for writing only cannot be read: readRegistryValue fails with -1.
    readRegistryValue(e, writeOnly, "Long", v);
    EXPECT_EQ(-1, errorCodeAt(e, 0));
    EXPECT_EQ("[OrvoUtils::readRegistryValue] Invalid registry key", chainText(e));

    RegistryKey key;
    key.open(e, user, "Software\\Odd", RegistryKey::FlagRead);
    for (const char* name : {"Long", "LongQ"}) {
        readRegistryValue(e, key, name, v);
        ASSERT_FALSE(e.isError()) << name;
        int32_t dword = 7;
        int64_t qword = 7;
        EXPECT_EQ(1, v.getDword(&dword)) << name;
        EXPECT_EQ(1, v.getQword(&qword)) << name;
        EXPECT_EQ(7, dword);
        EXPECT_EQ(7, qword);
    }
}

TEST(RegistryValue, QueryNeverCopiesMoreThanTheBufferHolds) {
    TempRoot t;
    reg::Key key = makeKey("Software\\Q");
    std::string data(100, 'z');
    ASSERT_EQ(0, reg::setValue(key, "Long", reg::TypeDword, data.data(), data.size()));
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t type = 0;
    size_t size = 0;
    // The buffer is too small for 100 bytes, so errMoreData comes back with the needed size and
    // the type. No byte of the buffer is written, as the '#' fill proves.
    EXPECT_EQ(reg::errMoreData, queryRegistryValue(key, "long", &type, buffer, sizeof buffer, &size));
    EXPECT_EQ(100u, size);
    EXPECT_EQ(static_cast<uint32_t>(reg::TypeDword), type);
    EXPECT_EQ(std::string(8, '#'), std::string(buffer, 8));
    ASSERT_EQ(0, reg::setDword(key, "Short", 0x01020304));
    EXPECT_EQ(0, queryRegistryValue(key, "short", &type, buffer, sizeof buffer, &size));
    EXPECT_EQ(4u, size);
    // A fitting dword is copied with its size of 4, low byte first.
    EXPECT_EQ(0x04, buffer[0]);
}

// Where the callers depend on how the Windows registry answers, the store
// answers the same.
TEST(RegistryValue, AnswersAsTheWindowsRegistryDoes) {
    TempRoot t;
    const reg::Key hklm = reg::rootKey(reg::Hive::LocalMachine);
    std::string e255, e256, v16383;
    for (int i = 0; i < 255; ++i)
        e255 += "\xc3\xa9";  // é
    e256 = e255 + "\xc3\xa9";
    for (int i = 0; i < 16383; ++i)
        v16383 += "\xe2\x82\xac";  // €
    reg::Key keyOf;
    // Created under the local-machine hive; the cases below write their values into this key.
    ASSERT_EQ(0, reg::createKey(hklm, "Software\\Sizes", reg::View::Native, &keyOf));

    struct Case {
        const char* what;
        std::function<int(size_t*)> run;
        int result;
        size_t size;  // of a successful query
    };
    // The lambdas capture by reference and run in table order, and the typed reads after the loop
    // rely on "Ete" written by the third case. Sizes are bytes of UTF-16 text with terminators:
    // six units plus one make 14 bytes. "ab" and "c" with their terminators and the closing empty
    // text make six units, or 12 bytes.
    const Case cases[] = {
        {"a size query without a buffer succeeds",
         [&](size_t* size) {
             reg::setDword(keyOf, "D", 7);
             return queryRegistryValue(keyOf, "D", nullptr, nullptr, 0, size);
         },
         0, 4},
        {"an empty string is its terminator",
         [&](size_t* size) {
             reg::setString(keyOf, "Empty", "");
             return queryRegistryValue(keyOf, "Empty", nullptr, nullptr, 0, size);
         },
         0, 2},
        {"string sizes are UTF-16 units with the terminator",
         [&](size_t* size) {
             reg::setString(keyOf, "Ete", "\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80");
             return queryRegistryValue(keyOf, "Ete", nullptr, nullptr, 0, size);
         },
         0, 2 * (6 + 1)},
        {"a multi-string ends with an empty text",
         [&](size_t* size) {
             std::string multi = reg::multiStringData({"ab", "c"});
             reg::setValue(keyOf, "M", reg::TypeMultiString, multi.data(), multi.size());
             return queryRegistryValue(keyOf, "M", nullptr, nullptr, 0, size);
         },
         0, 2 * 6},
        {"a key name of 255 non-ASCII characters fits",
         [&](size_t*) {
             // The limit counts characters, not UTF-8 bytes: the 255 two-byte characters here make
             // 510 bytes and still fit, while 256 fail with errInvalid.
             reg::Key k;
             return reg::createKey(hklm, ("Software\\Uninstall\\" + e255).c_str(), reg::View::Native, &k);
         },
         0, 0},
        {"a key name of 256 characters does not",
         [&](size_t*) {
             reg::Key k;
             return reg::createKey(hklm, ("Software\\" + e256).c_str(), reg::View::Native, &k);
         },
         platform::errInvalid, 0},
        {"a value name of 16383 non-ASCII characters fits",
         [&](size_t*) { return reg::setString(keyOf, v16383.c_str(), "x"); }, 0, 0},
        {"a value name of 16384 characters does not",
         [&](size_t*) { return reg::setString(keyOf, (v16383 + "x").c_str(), "x"); }, platform::errInvalid, 0},
        {"a key path that starts with a separator fails",
         [&](size_t*) {
             reg::Key k;
             return reg::openKey(hklm, "\\Software", reg::View::Native, &k);
         },
         platform::errInvalid, 0},
        {"non-ASCII names fold as on Windows",
         [&](size_t* size) {
             reg::Key lower, upper;
             reg::createKey(hklm, "Software\\\xc3\xa9t\xc3\xa9", reg::View::Native, &lower);
             reg::setString(lower, "\xc3\xa0", "1");
             // Opening with the upper-case forms of both non-ASCII names must find the key and the
             // value written through the lower-case ones.
             if (int rc = reg::openKey(hklm, "SOFTWARE\\\xc3\x89T\xc3\x89", reg::View::Native, &upper))
                 return rc;
             return queryRegistryValue(upper, "\xc3\x80", nullptr, nullptr, 0, size);
         },
         0, 4},
        {"HKEY_CLASSES_ROOT shows HKLM\\Software\\Classes",
         [&](size_t* size) {
             reg::Key viaRoot, viaMachine;
             reg::createKey(reg::rootKey(reg::Hive::ClassesRoot), ".zel", reg::View::Native, &viaRoot);
             // The unnamed default value "Zelan.File" is 10 units plus a terminator, hence 22
             // bytes when read back through HKLM\Software\Classes with the extension in another
             // case.
             reg::setString(viaRoot, "", "Zelan.File");
             if (int rc = reg::openKey(hklm, "Software\\Classes\\.ZEL", reg::View::Native, &viaMachine))
                 return rc;
             return queryRegistryValue(viaMachine, "", nullptr, nullptr, 0, size);
         },
         0, 2 * 11},
    };
    for (const Case& c : cases) {
        size_t size = 0;
        // lastProblem is streamed, so a failing case shows the store's own explanation.
        EXPECT_EQ(c.result, c.run(&size)) << c.what << ": " << reg::lastProblem();
        EXPECT_EQ(c.size, size) << c.what;
    }

    // The Windows form reads back through the typed getters.
    RegistryKey machine(hklm), key;
    ErrorRef e;
    key.open(e, machine, "Software\\Sizes", RegistryKey::FlagRead);
    RegistryValue v;
    readRegistryValue(e, key, "Ete", v);
    ASSERT_FALSE(e.isError());
    // getSize reports the 14 stored bytes, while getString returns the text as UTF-8.
    EXPECT_EQ(14, v.getSize());
    CharString text;
    EXPECT_EQ(0, v.getString(&text));
    EXPECT_STREQ("\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80", text.c_str());
    std::vector<std::string> names;
    // The classes root is expected to list only the key created by the last case.
    ASSERT_EQ(0, reg::listSubKeys(reg::rootKey(reg::Hive::ClassesRoot), &names));
    EXPECT_EQ(std::vector<std::string>{".zel"}, names);
}

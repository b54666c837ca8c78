#include "utils/registrykey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/system.h"
#include "tests/support/temproot.h"

using namespace OrvoUtils;
using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

reg::Key makeKey(const char* path) {
    reg::Key key;
    EXPECT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::CurrentUser), path, reg::View::Native, &key));
    return key;
}

std::string chainText(const ErrorRef& e) { return errorText(e).c_str() ? errorText(e).c_str() : ""; }

}  // namespace

TEST(RegistryKey, OpenFailures) {
    TempRoot t;
    RegistryKey user(reg::rootKey(reg::Hive::CurrentUser));
    RegistryKey empty;
    RegistryKey key;
    ErrorRef e;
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
    key.open(e, user, "software\\HERE", RegistryKey::FlagRead | RegistryKey::Flag64BitView);
    EXPECT_FALSE(e.isError());
    EXPECT_EQ(5, key.getOpenFlags());
    RegistryKey below;
    below.open(e, key, "below", RegistryKey::FlagRead);
    EXPECT_FALSE(e.isError()) << "an opened holder is a valid base";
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
    ASSERT_EQ(0, reg::setValue(stored, "Cut", reg::TypeString, "ab\0cd", 5));
    ASSERT_EQ(0, reg::setString(stored, "Empty", ""));
    ASSERT_EQ(0, platform::setEnv("ZELAN_T_REGHOME", "/home/z"));
    ASSERT_EQ(0, reg::setString(stored, "Exp", "%ZELAN_T_REGHOME%\\x", reg::TypeExpandString));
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
    unsigned char* block = static_cast<unsigned char*>(std::malloc(1));
    int blockSize = 0;
    EXPECT_EQ(0, v.getBinary(&block, &blockSize));
    ASSERT_EQ(3, blockSize);
    EXPECT_EQ(0, std::memcmp(block, "\x01\x02\x03", 3));
    std::free(block);

    readRegistryValue(e, key, "Absent", v);
    EXPECT_EQ("[OrvoUtils::readRegistryValue] Error in registry query (Absent)", chainText(e));
    EXPECT_EQ(platform::errNotFound, errorCodeAt(e, 0));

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
    ASSERT_EQ(0, reg::setValue(stored, "LongQ", reg::TypeQword, "0123456789ABCDEF", 16));

    RegistryKey user(reg::rootKey(reg::Hive::CurrentUser));
    RegistryKey writeOnly;
    ErrorRef e;
    writeOnly.open(e, user, "Software\\Odd", RegistryKey::FlagWrite);
    ASSERT_FALSE(e.isError());
    RegistryValue v;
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

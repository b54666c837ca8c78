// Registry search over a seeded registry in a temporary system root.
#include "installer/system/registrysearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/temproot.h"

namespace reg = platform::reg;
using testsupport::TempRoot;

namespace {

// Keys are imported in this order. The wildcard test relies on that order: Product1, Product2 and
// Other under Vendor. Types holds one value of each kind that readRegistryValueText must handle.
// Under Uninstall, Publisher values differ in case and in type. WOW6432Node is what the 32-bit
// view sees.
const char* const seed =
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product1]\n"
    "\"Path\"=REG_SZ \"C:\\\\P1\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product2]\n"
    "\"Path\"=REG_SZ \"C:\\\\P2\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Other]\n"
    "\"Path\"=REG_SZ \"C:\\\\Other\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product1\\A1]\n"
    "\"V\"=REG_SZ \"p1a1\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product1\\A2]\n"
    "\"V\"=REG_SZ \"p1a2\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product2\\A1]\n"
    "\"V\"=REG_SZ \"p2a1\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product2\\B1]\n"
    "\"V\"=REG_SZ \"p2b1\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Preferred]\n"
    "\"Path\"=REG_SZ \"C:\\\\Preferred\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Types]\n"
    "\"Dword\"=REG_DWORD 0x000000ff\n"
    "\"Big\"=REG_DWORD 0xffffffff\n"
    "\"Bytes\"=REG_BINARY hex:01,ab\n"
    "\"Empty\"=REG_SZ \"\"\n"
    "\"Expand\"=REG_EXPAND_SZ \"%ZELAN_SEARCH_TEST%\\\\bin\"\n"
    "\"Multi\"=REG_MULTI_SZ \"a\\0b\\0\"\n"
    "\"ShortDword\"=REG_DWORD hex:01,02\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Uninstall\\Alpha Tool]\n"
    "\"Publisher\"=REG_SZ \"Maker Ltd\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Uninstall\\Beta Tool]\n"
    "\"Publisher\"=REG_SZ \"maker ltd\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Uninstall\\Gamma]\n"
    "\"Publisher\"=REG_SZ \"Maker Ltd\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Uninstall\\Delta]\n"
    "\"Publisher\"=REG_DWORD 0x00000001\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Vendor\\Product3]\n"
    "\"Path\"=REG_SZ \"C:\\\\P3 32-bit\"\n"
    "\n";

class RegistrySearch : public ::testing::Test {
protected:
    void SetUp() override {
        int badLine = 0;
        // On failure, badLine reports which seed line the import rejected.
        ASSERT_EQ(0, reg::importKeys(seed, &badLine)) << "line " << badLine;
        // Feeds the Types\Expand value, whose text refers to this variable.
        platform::setEnv("ZELAN_SEARCH_TEST", "C:\\A long tools folder");
    }
    void TearDown() override { platform::setEnv("ZELAN_SEARCH_TEST", nullptr); }

    // Starts a list with one entry holding the pattern, expands it in place, and returns the
    // resulting paths. The EXPECT_EQ inside only reports a nonzero result; the list is returned
    // either way.
    std::vector<std::string> expand(const char* pattern, bool view32 = false) {
        PArray<RegistrySearchResult> list(16);
        RegistrySearchResult start = {};
        strCopyBounded(start.path, pattern, sizeof start.path);
        list.Add(start);
        EXPECT_EQ(0, expandRegistryWildcards(reg::rootKey(reg::Hive::LocalMachine), list, '*', view32));
        std::vector<std::string> paths;
        for (int i = 0; i < list.Count(); ++i)
            paths.push_back(list[i].path);
        return paths;
    }

    // Kept for the lifetime of each test.
    TempRoot root;
};

}  // namespace

TEST_F(RegistrySearch, WildcardsExpandToMatchingKeysInTheirOrder) {
    using V = std::vector<std::string>;
    // Both products match. Product2, the last key found, comes first.
    EXPECT_EQ((V{"Software\\Vendor\\Product2", "Software\\Vendor\\Product1"}), expand("Software\\Vendor\\Product*"));
    // The wildcard prefix is compared with case, so "product" matches neither key.
    EXPECT_EQ((V{}), expand("Software\\Vendor\\product*"));  // the prefix's case counts
    // The last match comes first, the others follow in the registry's order.
    EXPECT_EQ((V{"Software\\Vendor\\Product2", "Software\\Vendor\\Other", "Software\\Vendor\\Product1"}),
              expand("Software\\Vendor\\*"));
    // The order of expansions over two levels is not fixed here, so only the set of paths is
    // compared.
    V both = expand("Software\\Vendor\\Product*\\A*");
    std::sort(both.begin(), both.end());
    EXPECT_EQ((V{"Software\\Vendor\\Product1\\A1", "Software\\Vendor\\Product1\\A2", "Software\\Vendor\\Product2\\A1"}),
              both);
    // A wildcard stands for the end of a name: what follows it is appended.
    EXPECT_EQ((V{"Software\\Vendor\\Product2\\B1x", "Software\\Vendor\\Product2\\A1x"}),
              expand("Software\\Vendor\\Product2\\*x"));
    // With view32 the search reads the 32-bit view, where Vendor holds only Product3.
    EXPECT_EQ((V{"Software\\Vendor\\Product3"}), expand("Software\\Vendor\\Product*", true));
    // A pattern without a wildcard comes back unchanged.
    EXPECT_EQ((V{"Software\\Vendor\\Other"}), expand("Software\\Vendor\\Other"));
    // A missing key gives an empty list but still returns 0.
    EXPECT_EQ((V{}), expand("Software\\Missing\\*"));
}

TEST_F(RegistrySearch, FindsAValueBehindWildcards) {
    // 64 bytes is enough for every Path value in the seed. The last check shrinks the size to 2 to
    // force errMoreData.
    char buffer[64];
    struct Case {
        const char* rootName;
        const char* pattern;
        const char* preferred;
        bool view32;
        int expected;
        const char* text;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\Product*", nullptr, false, 0, "C:\\P2"},
        {"hkey_local_machine", "Software/Vendor//Product*", "", false, 0, "C:\\P2"},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\Product*", "Software\\Preferred", false, 0, "C:\\Preferred"},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\Product*", "Software\\NotThere", false, 0, "C:\\P2"},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\Product*", nullptr, true, 0, "C:\\P3 32-bit"},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\Zed*", nullptr, false, platform::errNotFound, ""},
        {"HKLM", "Software\\Vendor\\Product*", nullptr, false, registrySearchRefused, ""},
        {nullptr, "Software\\Vendor\\Product*", nullptr, false, registrySearchRefused, ""},
        {"HKEY_LOCAL_MACHINE", nullptr, nullptr, false, registrySearchRefused, ""},
        {"HKEY_LOCAL_MACHINE", "S*\\*\\*\\*\\*\\*\\*\\*\\*", nullptr, false, registrySearchTooLarge, ""},
    };
    for (const Case& c : cases) {
        // Cleared each time so that only a successful case is judged by its text.
        buffer[0] = '\0';
        EXPECT_EQ(c.expected,
                  findRegistryValue(c.rootName, c.pattern, "Path", buffer, sizeof buffer, c.preferred, '*', c.view32))
            << (c.pattern ? c.pattern : "(null)");
        if (c.expected == 0) {
            EXPECT_STREQ(c.text, buffer);
        }
    }
    // A null value name is refused, as are a null pattern and a null or abbreviated hive.
    EXPECT_EQ(registrySearchRefused, findRegistryValue("HKEY_LOCAL_MACHINE", "Software", nullptr, buffer,
                                                       sizeof buffer, nullptr, '*', false));
    // A value longer than the buffer allows is an error, not a cut text.
    EXPECT_EQ(reg::errMoreData,
              findRegistryValue("HKEY_LOCAL_MACHINE", "Software\\Vendor\\Product*", "Path", buffer, 2, nullptr, '*',
                                false));
}

TEST_F(RegistrySearch, ValuesReadAsText) {
    struct Case {
        const char* name;
        int size;
        int expected;
        const char* text;
    } cases[] = {
        {"Dword", 64, 0, "ff"},
        {"Big", 64, 0, "ffffffff"},
        {"Bytes", 64, 0, "01ab"},
        {"Bytes", 5, 0, "01ab"},
        {"Bytes", 4, -1, ""},
        {"Empty", 64, 0, ""},
        {"Expand", 64, 0, "C:\\A long tools folder\\bin"},
        {"Expand", 24, -1, ""},  // the value fits, its expansion does not
        {"Expand", 23, reg::errMoreData, "untouched"},
        {"Multi", 64, -1, ""},
        {"ShortDword", 64, -1, ""},
        {"Missing", 64, platform::errNotFound, "untouched"},
    };
    for (const Case& c : cases) {
        char buffer[64] = "untouched";
        EXPECT_EQ(c.expected, readRegistryValueText("HKEY_LOCAL_MACHINE", "Software\\Types", c.name, buffer, c.size,
                                                    false))
            << c.name << " in " << c.size;
        EXPECT_STREQ(c.text, buffer) << c.name;
    }
    char buffer[8];
    EXPECT_EQ(platform::errNotFound,
              readRegistryValueText("HKEY_LOCAL_MACHINE", "Software\\Nope", "Dword", buffer, sizeof buffer, false));
    EXPECT_EQ(registrySearchRefused,
              readRegistryValueText("HKEY_LOCAL_MACHIN", "Software\\Types", "Dword", buffer, sizeof buffer, false));

    // The two bytes 0x01 and 0xab, the same data as the seeded Bytes value.
    const unsigned char bytes[] = {1, 171};
    // Null data, zero length, a null or empty buffer, and a REG_QWORD value are all refused with
    // -1.
    EXPECT_EQ(-1, registryValueToText(buffer, sizeof buffer, nullptr, 2, reg::TypeBinary));
    EXPECT_EQ(-1, registryValueToText(buffer, sizeof buffer, bytes, 0, reg::TypeBinary));
    EXPECT_EQ(-1, registryValueToText(nullptr, 8, bytes, 2, reg::TypeBinary));
    EXPECT_EQ(-1, registryValueToText(buffer, 0, bytes, 2, reg::TypeBinary));
    EXPECT_EQ(-1, registryValueToText(buffer, sizeof buffer, bytes, 2, reg::TypeQword));
}

TEST_F(RegistrySearch, FindsKeysByAStringValue) {
    PArray<OrvoUtils::CharString> found(8);
    // The path's slashes and trailing separator are accepted. Publisher must equal "Maker Ltd"
    // exactly and with case, so Beta Tool's "maker ltd" and Delta's DWORD are left out. The
    // matches come in registry order.
    EXPECT_EQ(2, findRegistryKeys(&found, "HKEY_LOCAL_MACHINE", "Software/Uninstall/", "Publisher", "Maker Ltd", false));
    ASSERT_EQ(2, found.Count());
    EXPECT_STREQ("Software\\Uninstall\\Alpha Tool", found[0].c_str());
    EXPECT_STREQ("Software\\Uninstall\\Gamma", found[1].c_str());
    // The whole value is compared, so the prefix "Maker" matches nothing.
    EXPECT_EQ(0, findRegistryKeys(&found, "HKEY_LOCAL_MACHINE", "Software\\Uninstall", "Publisher", "Maker", false));
    // The 32-bit view has no Uninstall key.
    EXPECT_EQ(0, findRegistryKeys(&found, "HKEY_LOCAL_MACHINE", "Software\\Uninstall", "Publisher", "Maker Ltd", true));
    // An abbreviated hive gives 0 matches, not an error code.
    EXPECT_EQ(0, findRegistryKeys(&found, "HKCU", "Software\\Uninstall", "Publisher", "Maker Ltd", false));
    EXPECT_EQ(0, findRegistryKeys(nullptr, "HKEY_LOCAL_MACHINE", "Software\\Uninstall", "Publisher", "x", false));
    // The calls that found nothing neither cleared found nor added to it.
    EXPECT_EQ(2, found.Count());
}

TEST_F(RegistrySearch, ExpansionStopsAtItsLimit) {
    PArray<RegistrySearchResult> full(16);
    RegistrySearchResult any = {};
    strCopyBounded(any.path, "Software\\Vendor\\*", sizeof any.path);
    // Fills the list to exactly maxRegistryCandidates entries, so any further expansion would go
    // beyond the limit.
    for (int i = 0; i < maxRegistryCandidates; ++i)
        full.Add(any);
    // Both the single-key enumeration and the full expansion refuse to grow a list that is already
    // full.
    EXPECT_EQ(registrySearchTooLarge,
              enumerateRegistryKeys(reg::rootKey(reg::Hive::LocalMachine), any, full, '*', false));
    EXPECT_EQ(registrySearchTooLarge, expandRegistryWildcards(reg::rootKey(reg::Hive::LocalMachine), full, '*', false));
}

TEST_F(RegistrySearch, CreatesASubKeyBelowAnExistingKey) {
    // Slashes in the parent path are accepted. The openKey that follows confirms the new key
    // exists in the native view.
    EXPECT_EQ(0, createRegistrySubKey("HKEY_LOCAL_MACHINE", "Software/Vendor", "New"));
    reg::Key key;
    EXPECT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Vendor\\New", reg::View::Native, &key));
    // The parent is not created: a missing parent gives errNotFound.
    EXPECT_EQ(platform::errNotFound, createRegistrySubKey("HKEY_LOCAL_MACHINE", "Software\\Nope", "New"));
    // An empty key name and an unknown hive name are both refused.
    EXPECT_EQ(registrySearchRefused, createRegistrySubKey("HKEY_LOCAL_MACHINE", "Software", ""));
    EXPECT_EQ(registrySearchRefused, createRegistrySubKey("Machine", "Software", "New"));
}

// Random patterns of names, wildcards and separators: every search ends
// with a result it documents.
TEST_F(RegistrySearch, RandomPatternsNeverMisbehave) {
    // The wildcard and the backslash appear twice each, so they come up more often than the other
    // pieces.
    const char* pieces[] = {"Software", "Vendor", "Product", "Product1", "A", "*", "*", "\\", "\\", "/", "x", ""};
    // A fixed seed makes every run test the same 400 patterns.
    std::mt19937 random(110);
    for (int round = 0; round < 400; ++round) {
        std::string pattern;
        // Between 0 and 11 pieces, so empty patterns are tested too.
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            pattern += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        char buffer[32];
        // Half of the calls use the pattern itself as the preferred path.
        int rc = findRegistryValue("HKEY_LOCAL_MACHINE", pattern.c_str(), "V", buffer, sizeof buffer,
                                   random() % 2 ? pattern.c_str() : nullptr, '*', random() % 2);
        EXPECT_TRUE(rc == 0 || rc == registrySearchTooLarge || rc == platform::errNotFound ||
                    rc == platform::errInvalid)
            << pattern << " gave " << rc;
        if (rc == 0) {
            // Every seeded V value starts with 'p', so a success must have read one of them.
            EXPECT_EQ('p', buffer[0]) << pattern;
        }
        PArray<OrvoUtils::CharString> keys(4);
        // Whatever the pattern, the search for keys never returns a negative count.
        EXPECT_GE(findRegistryKeys(&keys, "HKEY_LOCAL_MACHINE", pattern.c_str(), "V", "p1a1", random() % 2), 0);
        // Emptied after each round so the array does not grow across the 400 rounds.
        keys.Free();
    }
}

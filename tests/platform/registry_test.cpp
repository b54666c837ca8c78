/*
 * Exercises the registry API against a store that each test starts with a TempRoot. Keys and
 * values are created with createKey and the set calls, then read back through openKey and getValue
 * under other letter cases. They are also listed, deleted, and placed in the 32-bit view. The text
 * side is tested separately: formatData and parseData convert each value type to and from text,
 * parseValueLine and formatValueLine handle whole lines, and exportKeys, exportRegistry and
 * importKeys carry the whole store through text and back.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

// Creates or opens path under the hive's root key. A nonzero result fails the test without
// stopping it, and the key is returned as createKey left it.
reg::Key create(const char* path, reg::Hive hive = reg::Hive::LocalMachine, reg::View view = reg::View::Native) {
    reg::Key key;
    EXPECT_EQ(0, reg::createKey(reg::rootKey(hive), path, view, &key)) << path;
    return key;
}

std::string exportAll() {
    std::string all;
    // lastProblem is streamed on failure, so the store's own explanation appears in the report.
    EXPECT_EQ(0, reg::exportRegistry(&all)) << reg::lastProblem();
    return all;
}

}  // namespace

TEST(Registry, ValuesRoundTripWithTheirTypesAndNamesFoldCase) {
    TempRoot t;
    reg::Key key = create("Software\\Zelan Test\\Sub");
    // The length 6 keeps the embedded zero byte, at which a plain literal would stop.
    const std::string binary("\x00\xff\x10 \"\\", 6);
    // The text ends in non-ASCII UTF-8 bytes, which must come back unchanged.
    ASSERT_EQ(0, reg::setString(key, "Text", "C:\\Program Files\\\xc3\xa9"));
    ASSERT_EQ(0, reg::setString(key, "Expand", "%SystemRoot%\\x", reg::TypeExpandString));
    ASSERT_EQ(0, reg::setDword(key, "Ver", 0xffffffffu));
    // qwordData gives the 8-byte form of the number. The case table compares raw bytes, so "ver"
    // expects four 0xff bytes rather than a number.
    std::string q = reg::qwordData(0x0102030405060708ull);
    ASSERT_EQ(0, reg::setValue(key, "Big", reg::TypeQword, q.data(), q.size()));
    // The empty middle string checks that multi-string data keeps empty entries instead of ending
    // at them.
    std::string multi = reg::multiStringData({"one", "", "three"});
    ASSERT_EQ(0, reg::setValue(key, "List", reg::TypeMultiString, multi.data(), multi.size()));
    ASSERT_EQ(0, reg::setValue(key, "Blob", reg::TypeBinary, binary.data(), binary.size()));
    // A null name sets the key's default value, which reads back under the empty name.
    ASSERT_EQ(0, reg::setString(key, nullptr, "default"));

    reg::Key other;
    // The key is opened again by a path in other case, so the reads below also check that key
    // paths fold case.
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "SOFTWARE\\zelan test\\SUB", reg::View::Native, &other));
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
    };
    const Case cases[] = {
        {"text", reg::TypeString, "C:\\Program Files\\\xc3\xa9"},
        {"EXPAND", reg::TypeExpandString, "%SystemRoot%\\x"},
        {"ver", reg::TypeDword, std::string("\xff\xff\xff\xff", 4)},
        {"big", reg::TypeQword, q},
        {"list", reg::TypeMultiString, multi},
        {"blob", reg::TypeBinary, binary},
        {"", reg::TypeString, "default"},
    };
    for (const Case& c : cases) {
        reg::Value v;
        ASSERT_EQ(0, reg::getValue(other, c.name, &v)) << c.name;
        EXPECT_EQ(c.type, v.type) << c.name;
        EXPECT_EQ(c.data, v.data) << c.name;
    }
    EXPECT_EQ((std::vector<std::string>{"one", "", "three"}), reg::multiStringTexts(multi));

    // Listing: sorted by folded name, the first spelling kept on overwrite.
    ASSERT_EQ(0, reg::setDword(other, "VER", 7));
    std::vector<reg::Value> values;
    ASSERT_EQ(0, reg::listValues(key, &values));
    std::vector<std::string> names;
    for (const reg::Value& v : values)
        names.push_back(v.name);
    // The default's empty name sorts first. Ver keeps the spelling it was created with although
    // "VER" was written last.
    EXPECT_EQ((std::vector<std::string>{"", "Big", "Blob", "Expand", "List", "Text", "Ver"}), names);
    // Ver sorts last, and its data is the 7 written through "VER".
    EXPECT_EQ(reg::dwordData(7), values.back().data);

    std::vector<std::string> subKeys;
    create("Software\\Zelan Test\\alpha");
    create("Software\\Zelan Test\\Beta");
    // This path names the existing Sub in other case, so it adds deeper under Sub and the list
    // stays at three entries.
    create("Software\\ZELAN TEST\\sub\\deeper");
    ASSERT_EQ(0, reg::listSubKeys(create("software\\zelan test"), &subKeys));
    // The names sort by folded case, alpha, Beta, Sub, and each keeps the spelling it was created
    // with.
    EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "Sub"}), subKeys);
    std::string stored;
    ASSERT_EQ(0, reg::storedPath(other, &stored));
    // storedPath gives the spelling the key was created with, not the one other was opened by.
    EXPECT_EQ("Software\\Zelan Test\\Sub", stored);
}

// The names of one key or value in any spelling give one comparable text,
// non-ASCII letters too; other names give others.
TEST(Registry, EverySpellingOfANameComparesAsOne) {
    TempRoot t;
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Path", "PATH", true},
        {"Zelan Test", "zelan test", true},
        {"\xc3\x84rger", "\xc3\xa4RGER", true},  // Ä and ä
        {"Path", "Path ", false},
        {"a\\b", "A\\B", true},  // a value's name may hold a backslash
        {"x", "y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(c.same, reg::comparableName(c.a) == reg::comparableName(c.b));
        // As the store itself finds them.
        reg::Key key = create("Software\\Zelan Names");
        ASSERT_EQ(0, reg::setString(key, c.a, "1"));
        reg::Value v;
        EXPECT_EQ(c.same ? 0 : platform::errNotFound, reg::getValue(key, c.b, &v));
        ASSERT_EQ(0, reg::deleteValue(key, c.a));
    }
}

TEST(Registry, MissingKeysValuesAndBadNames) {
    TempRoot t;
    reg::Key root = reg::rootKey(reg::Hive::CurrentUser);
    reg::Key key;
    EXPECT_EQ(platform::errNotFound, reg::openKey(root, "Nope\\Deeper", reg::View::Native, &key));
    EXPECT_FALSE(key.valid);
    key = create("A", reg::Hive::CurrentUser);
    reg::Value v;
    EXPECT_EQ(platform::errNotFound, reg::getValue(key, "x", &v));
    EXPECT_EQ(platform::errNotFound, reg::deleteValue(key, "x"));
    EXPECT_EQ(platform::errInvalid, reg::createKey(root, "bad\nname", reg::View::Native, &key));
    EXPECT_EQ(platform::errInvalid, reg::createKey(root, std::string(256, 'k').c_str(), reg::View::Native, &key));
    // A default-constructed Key is not valid, and a write through it is errInvalid.
    EXPECT_EQ(platform::errInvalid, reg::setString(reg::Key(), "x", "y"));
    // An empty path names root itself, and a hive's root key cannot be deleted.
    EXPECT_EQ(platform::errAccessDenied, reg::deleteKey(root, "", reg::View::Native));

    // Names that look like the store's own files or escapes are ordinary keys.
    for (const char* name : {".key", ".values", "..", "%41", "a/b", "C:"}) {
        reg::Key odd;
        ASSERT_EQ(0, reg::createKey(root, name, reg::View::Native, &odd)) << name;
        ASSERT_EQ(0, reg::setString(odd, name, name)) << name;
    }
    std::vector<std::string> names;
    ASSERT_EQ(0, reg::listSubKeys(root, &names));
    // Each odd name comes back exactly as given. Folded order puts '%' and '.' before letters, "A"
    // before "a/b" because it is a prefix of it, and "C:" last.
    EXPECT_EQ((std::vector<std::string>{"%41", "..", ".key", ".values", "A", "a/b", "C:"}), names);
    reg::Key odd;
    ASSERT_EQ(0, reg::openKey(root, "%41", reg::View::Native, &odd));
    // Reading %41 back unchanged as both the value name and its data shows that no escape decoding
    // takes place.
    ASSERT_EQ(0, reg::getValue(odd, "%41", &v));
    EXPECT_EQ("%41", v.data);
}

TEST(Registry, KeyWithSubKeysCannotBeDeleted) {
    TempRoot t;
    reg::Key parent = create("Software\\V");
    reg::Key child = create("Software\\V\\P1");
    ASSERT_EQ(0, reg::setDword(child, "Ver", 255));
    // The whole store is exported before and after the refused delete, so a partial change
    // anywhere would show.
    std::string before = exportAll();
    // The path in lower case still finds Software\V, and its child P1 makes the delete fail with
    // errNotEmpty.
    EXPECT_EQ(platform::errNotEmpty, reg::deleteKey(reg::rootKey(reg::Hive::LocalMachine), "software\\v", reg::View::Native));
    EXPECT_EQ(before, exportAll());

    EXPECT_EQ(0, reg::deleteKey(parent, "p1", reg::View::Native));
    // child was opened before the delete. Afterwards it refers to no key, and writes through it
    // fail with errNotFound.
    EXPECT_FALSE(reg::keyExists(child));
    EXPECT_EQ(platform::errNotFound, reg::setDword(child, "Ver", 1)) << "a deleted key takes no values";
    // An empty path deletes parent itself; a second attempt finds nothing to delete.
    EXPECT_EQ(0, reg::deleteKey(parent, "", reg::View::Native));
    EXPECT_EQ(platform::errNotFound, reg::deleteKey(parent, "", reg::View::Native));
}

TEST(Registry, ThirtyTwoBitViewOfSoftware) {
    TempRoot t;
    reg::Key hklm = reg::rootKey(reg::Hive::LocalMachine);
    reg::Key key = create("Software\\App", reg::Hive::LocalMachine, reg::View::Bits32);
    ASSERT_EQ(0, reg::setString(key, "Where", "32"));

    reg::Key native;
    // A key made in the 32-bit view of HKLM\Software does not exist at the native path.
    EXPECT_EQ(platform::errNotFound, reg::openKey(hklm, "Software\\App", reg::View::Native, &native));
    ASSERT_EQ(0, reg::openKey(hklm, "SOFTWARE\\wow6432node\\app", reg::View::Native, &native));
    reg::Value v;
    ASSERT_EQ(0, reg::getValue(native, "where", &v));
    EXPECT_EQ("32", v.data);
    std::string stored;
    ASSERT_EQ(0, reg::storedPath(key, &stored));
    // storedPath gives the WOW6432Node spelling the store uses, although the key was opened as
    // Software\App.
    EXPECT_EQ("Software\\WOW6432Node\\App", stored);

    // A key opened in the 32-bit view keeps it for its sub-keys; other hives
    // are not redirected.
    reg::Key sub;
    // The sub-key is asked for with View::Native from a key opened in the 32-bit view, yet it
    // lands under WOW6432Node.
    ASSERT_EQ(0, reg::createKey(key, "Sub", reg::View::Native, &sub));
    EXPECT_TRUE(reg::keyExists(create("Software\\WOW6432Node\\App\\Sub")));
    reg::Key user = create("Software\\Same", reg::Hive::CurrentUser, reg::View::Bits32);
    ASSERT_EQ(0, reg::storedPath(user, &stored));
    // Under CurrentUser the 32-bit view leaves the path as given.
    EXPECT_EQ("Software\\Same", stored);
}

TEST(RegistryText, DataFormsRoundTrip) {
    struct Case {
        uint32_t type;
        std::string data;
        const char* text;
    };
    // Strings print quoted, with escapes for quote, backslash, tab, newline, carriage return and
    // zero. Other control bytes and 0x7f print as \x plus two hex digits, and higher bytes pass
    // through. Multi-strings print one quoted part per zero-terminated entry and fall back to hex
    // when the data lacks the final zero. DWORD and QWORD print as little-endian hex numbers, so
    // ff 00 00 00 gives 0x000000ff. Five bytes of DWORD data are not a number and print as hex.
    const Case cases[] = {
        {reg::TypeString, "plain", "\"plain\""},
        {reg::TypeString, "", "\"\""},
        {reg::TypeString, std::string("q\"b\\t\tn\nr\rz\0e\x01\x7f\xc3\xa9", 17), "\"q\\\"b\\\\t\\tn\\nr\\rz\\0e\\x01\\x7f\xc3\xa9\""},
        {reg::TypeExpandString, "%A%", "\"%A%\""},
        {reg::TypeMultiString, std::string("a\0\0b\0", 5), "\"a\" \"\" \"b\""},
        {reg::TypeMultiString, "", ""},
        {reg::TypeMultiString, "no end", "hex:6e,6f,20,65,6e,64"},
        {reg::TypeDword, std::string("\xff\0\0\0", 4), "0x000000ff"},
        {reg::TypeDword, "12345", "hex:31,32,33,34,35"},
        {reg::TypeQword, std::string("\x01\0\0\0\0\0\0\x80", 8), "0x8000000000000001"},
        {reg::TypeBinary, std::string("\0\xff", 2), "hex:00,ff"},
        {reg::TypeBinary, "", "hex:"},
        {reg::TypeNone, "x", "hex:78"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, reg::formatData(c.type, c.data)) << c.text;
        std::string back;
        EXPECT_TRUE(reg::parseData(c.type, c.text, &back)) << c.text;
        EXPECT_EQ(c.data, back) << c.text;
    }
    std::string out;
    // A DWORD also parses from plain decimal and gives the same 4 bytes as dwordData(255).
    EXPECT_TRUE(reg::parseData(reg::TypeDword, "255", &out));
    EXPECT_EQ(reg::dwordData(255), out);
    // 0x100000000 and 4294967296 are both 2^32, one past the largest 32-bit value.
    for (const char* bad : {"0x100000000", "4294967296", "-1", "0x", "12a", ""})
        EXPECT_FALSE(reg::parseData(reg::TypeDword, bad, &out)) << bad;
    // Refused forms: no quotes, no closing quote, text after the closing quote, an unknown escape,
    // and \x with one hex digit.
    for (const char* bad : {"unquoted", "\"open", "\"x\" trailing", "\"bad \\q escape\"", "\"\\x4\""})
        EXPECT_FALSE(reg::parseData(reg::TypeString, bad, &out)) << bad;
    // Hex needs two digits per byte and single commas between bytes, with none at the end.
    for (const char* bad : {"hex:1", "hex:zz", "hex:01,", "hex:01,,02"})
        EXPECT_FALSE(reg::parseData(reg::TypeBinary, bad, &out)) << bad;

    uint32_t type = 0;
    // Type names match without regard to case; reg_expand_sz is type 2.
    EXPECT_TRUE(reg::typeFromName("reg_expand_sz", &type));
    EXPECT_EQ(2u, type);
    // A bare number is accepted as a type, and typeName prints an unnamed type such as 13 as its
    // number.
    EXPECT_TRUE(reg::typeFromName("13", &type));
    EXPECT_EQ("13", reg::typeName(13));
    EXPECT_FALSE(reg::typeFromName("REG_WHATEVER", &type));

    reg::Value v;
    // An unquoted @ names the default value, which is read as the empty name.
    EXPECT_TRUE(reg::parseValueLine("@=REG_SZ \"d\"", &v));
    EXPECT_EQ("", v.name);
    // A quoted "@" is an ordinary value named @ and formats back quoted, so it is not taken for
    // the default. REG_MULTI_SZ with nothing after it is empty data.
    EXPECT_TRUE(reg::parseValueLine("\"@\"=REG_MULTI_SZ", &v));
    EXPECT_EQ("@", v.name);
    EXPECT_EQ("\"@\"=REG_MULTI_SZ", reg::formatValueLine(v));
    // Refused lines: an empty quoted name, REG_SZ or REG_DWORD with no data, a missing '=', and an
    // unquoted name other than @.
    for (const char* bad : {"\"\"=REG_SZ \"x\"", "\"n\"=REG_SZ", "\"n\"REG_SZ \"x\"", "n=REG_SZ \"x\"", "\"n\"=REG_DWORD"})
        EXPECT_FALSE(reg::parseValueLine(bad, &v)) << bad;
}

TEST(Registry, ExportImportRoundTrip) {
    TempRoot t;
    reg::Key key = create("Software\\Exp\\Empty Key");
    key = create("Software\\Exp\\Values");
    ASSERT_EQ(0, reg::setString(key, "", "def"));
    ASSERT_EQ(0, reg::setString(key, "Quote \"and\" tab\t", "line\nbreak"));
    std::string multi = reg::multiStringData({"x", "y"});
    ASSERT_EQ(0, reg::setValue(key, "M", reg::TypeMultiString, multi.data(), multi.size()));
    // A value set on the Users root itself exports under a bare [HKEY_USERS] header.
    ASSERT_EQ(0, reg::setString(reg::rootKey(reg::Hive::Users), "AtRoot", "r"));
    create("Software\\App32", reg::Hive::LocalMachine, reg::View::Bits32);

    std::string text;
    // Exporting from Software\Exp gives the key and every sub-key below it. Each header is
    // followed by its values in folded-name order and then a blank line; the empty key still gets
    // its header.
    ASSERT_EQ(0, reg::exportKeys(create("software\\exp"), &text));
    EXPECT_EQ(
        "[HKEY_LOCAL_MACHINE\\Software\\Exp]\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Exp\\Empty Key]\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Exp\\Values]\n"
        "@=REG_SZ \"def\"\n"
        "\"M\"=REG_MULTI_SZ \"x\" \"y\"\n"
        "\"Quote \\\"and\\\" tab\\t\"=REG_SZ \"line\\nbreak\"\n\n",
        text);

    std::string all = exportAll();
    EXPECT_NE(std::string::npos, all.find("[HKEY_USERS]\n\"AtRoot\"=REG_SZ \"r\"\n"));
    EXPECT_NE(std::string::npos, all.find("[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\App32]\n"));

    // fresh starts another, empty store. Equal exports after the import mean the import rebuilt
    // everything.
    TempRoot fresh;
    std::string crlf;
    // Line ends become CR LF and a comment line is put first, so importKeys must accept both.
    for (char c : all)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(0, reg::importKeys("; a comment\n" + crlf));
    EXPECT_EQ(all, exportAll());
}

TEST(Registry, ImportChecksEverythingBeforeChangingAnything) {
    TempRoot t;
    std::string before = exportAll();
    int bad = 0;
    EXPECT_EQ(platform::errInvalid, reg::importKeys("[HKCU\\A]\n\"x\"=REG_DWORD 1\n[HKCU\\B]\n\"y\"=REG_DWORD nope\n", &bad));
    EXPECT_EQ(4, bad);
    EXPECT_EQ(platform::errInvalid, reg::importKeys("\"x\"=REG_SZ \"no key yet\"\n", &bad));
    EXPECT_EQ(1, bad);
    // An unknown hive name is refused as well.
    EXPECT_EQ(platform::errInvalid, reg::importKeys("[HKEY_NOWHERE\\A]\n", &bad));
    EXPECT_EQ(before, exportAll());
}

TEST(Registry, FirstUseSeedsTheSystemEnvironment) {
    TempRoot t;
    reg::Key env;
    // The Environment key opens in a new store without being created first, so the store fills it
    // on first use.
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                              "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", reg::View::Native, &env));
    struct Case {
        const char* name;
        uint32_t type;
        const char* value;
    };
    const Case cases[] = {
        {"ProgramFiles", reg::TypeString, "C:\\Program Files"},
        {"programfiles(x86)", reg::TypeString, "C:\\Program Files (x86)"},
        {"SystemDrive", reg::TypeString, "C:"},
        {"windir", reg::TypeExpandString, "%SystemRoot%"},
        {"PUBLIC", reg::TypeString, "C:\\Users\\Public"},
    };
    for (const Case& c : cases) {
        reg::Value v;
        ASSERT_EQ(0, reg::getValue(env, c.name, &v)) << c.name;
        EXPECT_EQ(c.type, v.type) << c.name;
        EXPECT_EQ(c.value, v.data) << c.name;
    }
    // Seeding happens once: a removed variable stays removed.
    ASSERT_EQ(0, reg::deleteValue(env, "PUBLIC"));
    reg::Value v;
    EXPECT_EQ(platform::errNotFound, reg::getValue(env, "PUBLIC", &v));
}

TEST(RegistryText, DamagedLinesNeverCrashTheParsers) {
    const std::string lines[] = {
        "\"Quote \\\"and\\\" tab\\t\"=REG_SZ \"line\\nbreak\\x01\"",
        "@=REG_MULTI_SZ \"a\" \"\" \"b\"",
        "\"Ver\"=REG_DWORD 0x000000ff",
        "\"Big\"=REG_QWORD 0x0102030405060708",
        "\"Bin\"=REG_BINARY hex:00,ff,10",
        "\"N\"=13 hex:01",
    };
    // pool holds the characters that matter to the line grammar, so many edited lines still parse.
    const char pool[] = "\"\\@=x0,: hex\tREG_SZ\n";
    uint32_t seed = 12345;
    // A linear congruential step with a fixed seed gives the same 20000 edited lines on every run.
    // The low 8 bits of the state are dropped.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        // Each round takes one sample line and applies one to three edits: insert a pool
        // character, delete one, or cut the line at a random point.
        std::string line = lines[next() % 6];
        for (int edits = 1 + next() % 3; edits > 0; --edits) {
            size_t at = next() % (line.size() + 1);
            switch (next() % 3) {
            case 0: line.insert(at, 1, pool[next() % (sizeof pool - 1)]); break;
            case 1: if (at < line.size()) line.erase(at, 1); break;
            default: line = line.substr(0, at); break;
            }
        }
        reg::Value v;
        if (reg::parseValueLine(line.c_str(), &v)) {
            ++parsed;
            // Whatever parses prints back to a line that reads the same.
            reg::Value again;
            ASSERT_TRUE(reg::parseValueLine(reg::formatValueLine(v).c_str(), &again)) << line;
            EXPECT_EQ(v.data, again.data) << line;
            EXPECT_EQ(v.name, again.name) << line;
        }
    }
    // At least some edited lines must parse, or the round trip above was never exercised.
    EXPECT_GT(parsed, 0);
}

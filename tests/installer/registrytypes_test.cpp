// Registry values of every type a packager writes, and empty ones, installed
// by the packed program, updated by the next version and removed by the
// registered uninstall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/machine.h"

namespace {

namespace reg = platform::reg;

const char* const product = "Zelan Types";
const std::string log = "C:\\Program Files\\Zelan Types\\install.log";
const char* const typesKey = "Software\\Zelan\\Types";

// One AddValue of the product: its value name, its other attributes as
// written, its text (null: an element without text, <AddValue/>), and the
// value as zelanctl shows it. "{v}" in the text and the value is the
// version that wrote it.
struct Row {
    const char* name;
    const char* attributes;
    const char* text;
    const char* stored;
};

const Row rows[] = {
    {"Plain", "", "text {v}", "REG_SZ \"text {v}\""},
    {"Expandable", R"(Type="REG_EXPAND_SZ" Expand="1")", "%SystemRoot%\\bin;[INSTALLDIR]\\{v}",
     "REG_EXPAND_SZ \"%SystemRoot%\\\\bin;C:\\\\Program Files\\\\Zelan Types\\\\{v}\""},
    // One string a line; an empty line is no string.
    {"List", R"(Type="REG_MULTI_SZ")", "first {v}\nC:\\second\n\nthird", "REG_MULTI_SZ \"first {v}\" \"C:\\\\second\" \"third\""},
    {"Large", R"(Type="REG_QWORD")", "1f0000000{v}", "REG_QWORD 0x0000001f0000000{v}"},
    {"Lower case", R"(Type="reg_qword")", "{v}", "REG_QWORD 0x000000000000000{v}"},
    {"Count", R"(Type="REG_DWORD")", "1{v}", "REG_DWORD 0x0000001{v}"},
    {"Blob", R"(Type="REG_BINARY")", "0a{v}f", "REG_BINARY hex:0a,{v}f"},
    // A type the registry has no place for: an empty text value.
    {"Resources", R"(Type="REG_RESOURCE_LIST")", "00ff", "REG_SZ \"\""},
    // Empty values, each as an empty text expanded writes it.
    {"Marker", "", "", "REG_SZ \"\""},
    {"Closed", "", nullptr, "REG_SZ \"\""},
    {"Expanded marker", R"(Expand="1")", "[EMPTY]", "REG_SZ \"\""},
    {"Empty path", R"(Type="REG_EXPAND_SZ")", "", "REG_EXPAND_SZ \"\""},
    {"Empty list", R"(Type="REG_MULTI_SZ")", "", "REG_MULTI_SZ"},
    {"Empty count", R"(Type="REG_DWORD")", "", "REG_DWORD 0x00000000"},
    {"Expanded count", R"(Type="REG_DWORD" Expand="1")", "[EMPTY]", "REG_DWORD 0x00000000"},
    {"Empty large", R"(Type="REG_QWORD")", "", "REG_QWORD 0x0000000000000000"},
    {"Empty blob", R"(Type="REG_BINARY")", "", "REG_BINARY hex:"},
};

std::string withVersion(std::string text, int version) {
    for (size_t at = text.find("{v}"); at != std::string::npos; at = text.find("{v}", at))
        text.replace(at, 3, std::to_string(version));
    return text;
}

class RegistryTypes : public machine::Machine {
protected:
    // The product of that version, writing every row.
    std::string pack(int version) {
        std::string changes;
        for (const Row& row : rows) {
            std::string element = std::string("  <AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"") + typesKey +
                                  "\" Value=\"" + row.name + "\" " + row.attributes;
            changes += row.text ? element + ">" + withVersion(row.text, version) + "</AddValue>\n" : element + "/>\n";
        }
        std::string xml = machine::product(product, version, "Types", "", R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>)",
                                           "\n <AdditionalInstall><Registry>\n" + changes +
                                               " </Registry></AdditionalInstall>");
        const std::string defaults = R"(<Value Name="INSTALL_ERROR" DataType="value">0</Value>)";
        xml.replace(xml.find(defaults), defaults.size(), defaults + R"(<Value Name="EMPTY" DataType="value"></Value>)");
        std::string files = root.file("types" + std::to_string(version));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "version " + std::to_string(version) + "\n");
        return machine::Machine::pack(files, xml);
    }

    // The value as zelanctl shows it, or why it cannot be read.
    static std::string stored(const char* name) {
        reg::Key key;
        reg::Value value;
        if (int rc = reg::openKey(reg::rootKey(reg::Hive::LocalMachine), typesKey, reg::View::Native, &key))
            return "no key: " + reg::failureReason(rc);
        if (int rc = reg::getValue(key, name, &value))
            return "no value: " + reg::failureReason(rc);
        std::string data = reg::formatData(value.type, value.data);
        return reg::typeName(value.type) + (data.empty() ? "" : " " + data);
    }

    void expectEveryRow(int version) {
        for (const Row& row : rows)
            EXPECT_EQ(withVersion(row.stored, version), stored(row.name)) << row.name << " of version " << version;
    }
};

}  // namespace

// Each row is written as its type, an empty one as the empty value; the
// update writes its own data in their place, and the uninstall takes them
// all, with the key they made, leaving the machine as it was.
TEST_F(RegistryTypes, EveryTypeInstallsUpdatesAndUninstalls) {
    const std::string first = pack(1);
    const std::string second = pack(2);
    const machine::Snapshot before = snapshot();

    programrun::Outcome o = install(first);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
    expectEveryRow(1);

    o = install(second);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
    expectEveryRow(2);

    o = uninstallRun(second, log, product);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("no key: " + reg::failureReason(platform::errNotFound), stored("Plain"));
    std::vector<std::string> left;
    for (const std::string& change : machine::differences(before, snapshot()))
        if (change.find("/Common Files/ZelanGroup") == std::string::npos)
            left.push_back(change);
    EXPECT_EQ("", machine::joined(left));
}

// What the description asks for and cannot be made as written (a number of
// its type that is none, a type the registry has no place for, a root key
// or a KeyCount that is none) leaves the run going and installed, and is
// said at its end; the text given is not shown.
TEST_F(RegistryTypes, ADescriptionsMistakeIsSaidAtTheEndOfTheRun) {
    const std::string changes = R"(
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Types" Value="Negative" Type="REG_DWORD">-1</AddValue>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Types" Value="Too large" Type="REG_DWORD">100000000</AddValue>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Types" Value="Words" Type="REG_QWORD">secret words</AddValue>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Types" Value="Resources" Type="REG_RESOURCE_LIST">00ff</AddValue>
  <AddValue Place="HKEY_NOWHERE" Path="Software\Zelan\Types" Value="Lost">text</AddValue>
  <RemoveKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Types" KeyCount="none"/>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Types" Value="Plain">text</AddValue>)";
    const std::string xml =
        machine::product(product, 1, "Types", "", R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>)",
                         "\n <AdditionalInstall><Registry>" + changes + "\n </Registry></AdditionalInstall>");
    const std::string files = root.file("mistakes");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    payloadtest::writeText(files + "/readme.txt", "version 1\n");
    programrun::Outcome o = install(machine::Machine::pack(files, xml));
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
    const std::string lead = "WARNING: Registry action ";
    const std::string at = " (Place: HKEY_LOCAL_MACHINE|Path: Software\\Zelan\\Types|Value: ";
    EXPECT_EQ(lead + "not made: AddValue" + at + "Negative): its text is no hexadecimal number that a REG_DWORD holds\n" +
                  lead + "not made: AddValue" + at +
                  "Too large): its text is no hexadecimal number that a REG_DWORD holds\n" + lead +
                  "not made: AddValue" + at + "Words): its text is no hexadecimal number that a REG_QWORD holds\n" +
                  lead + "made: AddValue" + at +
                  "Resources): its type REG_RESOURCE_LIST is unknown: an empty REG_SZ value is written\n" + lead +
                  "not made: AddValue (Place: HKEY_NOWHERE|Path: Software\\Zelan\\Types|Value: Lost): the root key is "
                  "unknown\n" +
                  lead + "not made: RemoveKey" + at + "(null)): its KeyCount is no number of 1 or more\n",
              o.err.substr(0, o.err.find("\nWARNING: " + std::string(product)) + 1));
    for (const char* name : {"Negative", "Too large", "Words"})
        EXPECT_EQ("no value: " + reg::failureReason(platform::errNotFound), stored(name)) << name;
    EXPECT_EQ("REG_SZ \"\"", stored("Resources"));
    EXPECT_EQ("REG_SZ \"text\"", stored("Plain"));
}

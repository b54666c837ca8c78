// An installation again, or an update, over the product's earlier
// installation uninstalls that installation before its files go in, whatever
// the description's ShouldUninstall says (left out, an empty value, "0" or
// "1"): the user's originals that the earlier log holds come back at the
// last uninstall, and what only the earlier version made goes with it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/usersfile.h"
#include "tests/support/sanitizers.h"

namespace {

using machine::Snapshot;
namespace reg = platform::reg;

const char* const product = "Zelan Tool";
// The user's file that the product replaces with BackupExisting, and the
// user's value under Software\Zelan that it writes over.
const std::string sharedFile = "drive_c/Shared/shared.cfg";
const std::string usersOriginal = "USER ORIGINAL\n";
const char* const usersData = "the user's";

// What a description says of ShouldUninstall: its edits of the product's.
struct Shape {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
};

// The description's value set as the first page is entered.
Shape valueSetTo(const char* what, const std::string& value) {
    return {what,
            {{"<Welcome>", "<Welcome><Trigger EvaluateOn=\"Start\" Type=\"VarChange\" Variable=\"SHOULD_UNINSTALL\" "
                           "Value=\"" + value + "\"/>"}}};
}

class EarlierInstallation : public usersfile::Originals {
protected:
    void SetUp() override {
        Originals::SetUp();
        ASSERT_EQ(0, platform::makeFolder(at("drive_c/Shared").c_str()));
        putUsersFile(sharedFile, usersOriginal);
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, "UsersValue", usersData));
    }

    // The product of that version as shape describes it. Version 1 alone
    // has only1.txt and the key Software\Zelan\Tool\Only1; every version
    // ships the program its registration runs.
    std::string packed(const Shape& shape, int version) {
        const std::string v = std::to_string(version);
        const std::string files = root.file("tool" + v + "-" + std::to_string(++packs));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", std::string(product) + " version " + v + "\n");
        payloadtest::writeText(files + "/shared.cfg", "the product's settings " + v + "\n");
        payloadtest::writeText(files + "/only1.txt", "only in version 1\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
        std::string xml = machine::product(product, version, "Tool", "",
                                           R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>
  <FN Dest="C:\Shared" BackupExisting="1">shared.cfg</FN>)" +
                                               std::string(version == 1 ? R"(<FN Dest="[INSTALLDIR]">only1.txt</FN>)"
                                                                        : ""));
        const std::string end = "</Registry></AdditionalInstall>";
        xml.replace(xml.find(end), end.size(),
                    R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="UsersValue">the product's )" +
                        v + "</AddValue>" +
                        (version == 1
                             ? R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Tool\Only1" Value="Since">1</AddValue>)"
                             : "") +
                        end);
        for (const auto& edit : shape.edits) {
            const size_t at = xml.find(edit.first);
            EXPECT_NE(std::string::npos, at) << edit.first;
            if (at != std::string::npos)
                xml.replace(at, edit.first.size(), edit.second);
        }
        return Machine::pack(files, xml);
    }

    static std::string usersValue() {
        reg::Key key;
        reg::Value value;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key) != 0 ||
            reg::getValue(key, "UsersValue", &value) != 0)
            return "(none)";
        return value.data.substr(0, value.data.find('\0'));
    }

    // An unattended installation that goes through and leaves the
    // product's data in the user's file and value.
    void installs(const std::string& setup, int version) {
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ("", o.err);
        EXPECT_EQ("the product's settings " + std::to_string(version) + "\n", read(at(sharedFile)));
        EXPECT_EQ("the product's " + std::to_string(version), usersValue());
        EXPECT_EQ(exists("drive_c/Program Files/Zelan Tool/only1.txt"), version == 1);
    }

    // The uninstall as the product's registration names it, run as a user
    // runs it: both stages end with 0 and it says it is done.
    void uninstallsAsRegistered() {
        programrun::Outcome o = registeredUninstall(product);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic uninstallation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
        EXPECT_EQ("", o.err);
    }

    int packs = 0;
};

}  // namespace

// Installed twice, or version 1 then version 2, then the registered
// uninstall: the user's file and value hold what they held before the
// product came, and the machine is as it was, version 1's own file and
// key gone with the rest.
TEST_F(EarlierInstallation, IsUninstalledFirstWhateverShouldUninstallSays) {
    std::vector<Shape> shapes = {
        {"no ShouldUninstall role", {{"<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>", ""}}},
        {"a role without a variable", {{"<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>", "<ShouldUninstall/>"}}},
        valueSetTo("its variable emptied", ""),
        valueSetTo("its variable set to 0", "0"),
        {"its variable 1, as the installer sets it", {}},
    };
    // A sanitizer build takes the role left out, the case as it was found.
    if (testsupport::sanitized)
        shapes.resize(1);
    const Snapshot before = snapshot();
    keep("before");
    for (const Shape& shape : shapes) {
        const std::string setups[] = {packed(shape, 1), packed(shape, 2)};
        for (int second : {1, 2}) {
            SCOPED_TRACE(std::string(shape.what) + (second == 1 ? ", installed twice" : ", updated to version 2"));
            back("before");
            installs(setups[0], 1);
            installs(setups[second - 1], second);
            uninstallsAsRegistered();
            expectUsersFile(sharedFile, usersOriginal);
            EXPECT_EQ(usersData, usersValue());
            expectAsBefore(before);
        }
    }
}

// Without the role, as with it: an earlier installation whose uninstall is
// refused (the description its log names is gone) stops the update before
// it changes anything, and says so. With the description back, the same
// update goes through, and the uninstall gives the user's data back.
TEST_F(EarlierInstallation, OneThatCannotBeUninstalledStopsTheUpdateBeforeItChangesAnything) {
    const Shape unnamed = {"no ShouldUninstall role", {{"<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>", ""}}};
    const std::string first = packed(unnamed, 1);
    const std::string second = packed(unnamed, 2);
    const Snapshot before = snapshot();
    installs(first, 1);
    const std::string description = at("drive_c/Program Files/Zelan Tool/install.xml");
    const std::string kept = root.file("install.xml.kept");
    ASSERT_EQ(0, platform::renamePath(description.c_str(), kept.c_str()));
    const Snapshot installed = snapshot();
    programrun::Outcome o = install(second);
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(usersfile::contains(o.err, "ERROR: The earlier installation of Zelan Tool could not be uninstalled: "
                                           "Zelan Tool is not installed over it. The uninstall description "
                                           "C:\\Program Files\\Zelan Tool\\install.xml cannot be read"))
        << o.err;
    EXPECT_EQ("", machine::joined(kit::unexpected(machine::differences(installed, snapshot()))));

    ASSERT_EQ(0, platform::renamePath(kept.c_str(), description.c_str()));
    installs(second, 2);
    uninstallsAsRegistered();
    expectUsersFile(sharedFile, usersOriginal);
    EXPECT_EQ(usersData, usersValue());
    expectAsBefore(before);
}

// The README's demo product (tools/demo) installed by the real program on
// the console, as a user who tries the demo by hand meets it, and the demo
// itself (tools/demo.sh) as the README has it run.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

// Page texts are shown as written, never expanded: a variable reference in
// one would reach the user as it stands.
TEST(DemoProduct, ItsPagesShowNoVariableReferences) {
    testsupport::TempRoot root;
    const std::string demo = ZELAN_SOURCE_DIR "/tools/demo";
    const std::string program = root.file("demo-installer");
    payloadtest::Output packed = payloadtest::run(payloadtest::packTool() + " -in='" + demo + "/files' -xml='" + demo +
                                                  "/install.xml' -exe='" + programrun::program + "' -out='" + program +
                                                  "'");
    ASSERT_EQ(0, packed.status) << packed.text;
    // The folder question is answered with its default.
    const std::string input = "\n";
    programrun::Outcome o = programrun::run(
        {program, "-gui=0"}, {{"ZELAN_SYSTEM_ROOT", root.root()}, {"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}},
        &input);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.out.find("Folder [C:\\Program Files\\Zelan Demo]:")) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("Zelan Demo is installed.\n")) << o.out;
    std::smatch reference;
    EXPECT_FALSE(std::regex_search(o.out, reference, std::regex("\\[\\$?[A-Za-z_][A-Za-z0-9_]*\\]")))
        << reference.str() << " in\n" << o.out;
}

// The demo installs and uninstalls its product on a new machine, whose
// folders (C:\\Program Files and the others every machine has) were there
// before: the uninstall says it went well and the machine is as before, but
// for the deferred clean-up log.
TEST(DemoProduct, TheDemoLeavesTheNewMachineAsItWas) {
    testsupport::TempRoot root;
    payloadtest::Output o = payloadtest::run("TMPDIR='" + root.path() + "' bash '" ZELAN_SOURCE_DIR "/tools/demo.sh' '" +
                                             payloadtest::binaryDir() + "' 2>&1");
    EXPECT_EQ(0, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("Automatic uninstallation was successful!\n")) << o.text;
    const std::string differs = "== what differs from the root before the installation\n";
    size_t from = o.text.find(differs);
    size_t to = o.text.find("== writing a demo cache frame");
    ASSERT_NE(std::string::npos, from) << o.text;
    ASSERT_NE(std::string::npos, to) << o.text;
    std::istringstream lines(o.text.substr(from + differs.size(), to - from - differs.size()));
    for (std::string line; std::getline(lines, line);) {
        bool told = line.compare(0, 1, "(") == 0 || std::regex_match(line, std::regex("[0-9,]+[acd][0-9,]+"));
        EXPECT_TRUE(told || line.find("/Common Files/ZelanGroup") != std::string::npos) << line << "\n" << o.text;
    }
}

// A job count that build.sh cannot pass on as it stands (a leading 0 is
// octal to the shell and 00 no limit to ninja) stops it before it does
// anything, with what it takes.
TEST(BuildScript, AJobCountItCannotUseStopsIt) {
    for (const char* value : {"0", "00", "08", "010", "two", "-1", "10000", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        payloadtest::Output o =
            payloadtest::run(std::string("ZELAN_JOBS='") + value + "' bash " ZELAN_SOURCE_DIR "/build.sh demo 2>&1");
        EXPECT_EQ(2, o.status) << o.text;
        EXPECT_EQ(std::string("build.sh: ZELAN_JOBS must be a number of processors from 1 to 9999, not \"") + value + "\"\n",
                  o.text);
    }
}

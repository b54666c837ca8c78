// The README's demo product (tools/demo) installed by the real program on
// the console, as a user who tries the demo by hand meets it.
#include <gtest/gtest.h>

#include <regex>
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

// The sample product of the end-to-end tests (tests/e2e/product), packed
// into a copy of the real installer program, with a fresh system root to
// install it into.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/installer/programrun.h"
#include "tests/support/actionloglines.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

namespace e2e {

const std::string productFolder = ZELAN_SOURCE_DIR "/tests/e2e/product";
// The same kind of product with a colour theme, sub-dialogs, images and
// every kind of text.
const std::string themedProductFolder = ZELAN_SOURCE_DIR "/tests/e2e/themed";

struct SampleProduct {
    // Changes a test makes before the product is packed: files written into
    // the source folder, the description edited.
    using Change = std::function<void(const std::string& source, std::string& description)>;

    // extraFileSets: more FileSet elements, put after the product's own;
    // folder: the product's description and files.
    explicit SampleProduct(const std::string& extraFileSets = "", const std::string& folder = productFolder,
                           const Change& change = nullptr)
        : source(root.file("src")), program(root.file("sample")) {
        payloadtest::Output copied = payloadtest::run("cp -r '" + folder + "/files' '" + source + "' && mkdir '" +
                                                      source + "/bin' && cp /usr/bin/ls '" + source + "/bin/tool'");
        EXPECT_EQ(0, copied.status) << copied.text;
        std::string xml;
        EXPECT_EQ(0, platform::readWholeFile((folder + "/install.xml").c_str(), &xml));
        xml.insert(xml.find("  <Dialogs>"), extraFileSets);
        if (change)
            change(source, xml);
        description = root.file("install.xml");
        payloadtest::writeText(description, xml);
        payloadtest::Output packed =
            payloadtest::run(payloadtest::packTool() + " -in='" + source + "' -xml='" + description + "' -exe='" +
                             programrun::program + "' -out='" + program + "'");
        EXPECT_EQ(0, packed.status) << packed.text;
    }

    // The environment of every run: the test's system root and temporary
    // folder, no debug level from outside.
    std::map<std::string, std::string> environment() const {
        return {{"ZELAN_SYSTEM_ROOT", root.root()}, {"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}};
    }
    programrun::Outcome run(std::vector<std::string> arguments, const std::string* input = nullptr) const {
        arguments.insert(arguments.begin(), program);
        return programrun::run(arguments, environment(), input);
    }
    // A shell command line that runs the program in this environment.
    std::string shellCommand(const std::vector<std::string>& arguments) const {
        std::string line = "env";
        for (const auto& change : environment())
            if (change.second.empty())
                line += " -u " + change.first;
        for (const auto& change : environment())
            if (!change.second.empty())
                line += " " + testsupport::shellQuote(change.first + "=" + change.second);
        line += " " + testsupport::shellQuote(program);
        for (const std::string& a : arguments)
            line += " " + testsupport::shellQuote(a);
        return line;
    }

    // A path of the installed system, such as "drive_c/Zelan Sample".
    std::string installed(const std::string& path) const { return root.root() + "/" + path; }

    // The lines of the action log at folder (below the system root),
    // without their CR LF.
    std::vector<std::string> actionLog(const std::string& folder) const {
        return testsupport::actionLogLines(installed(folder + "/install.log"));
    }

    // The same, one line after another, each ended by a line feed.
    std::string actionLogText(const std::string& folder) const {
        std::string text;
        for (const std::string& line : actionLog(folder))
            text += line + "\n";
        return text;
    }

    // The text with the test's folder masked.
    std::string masked(std::string text) const {
        for (size_t at = text.find(root.path()); at != std::string::npos; at = text.find(root.path(), at))
            text.replace(at, root.path().size(), "<temp>");
        return text;
    }

    testsupport::TempRoot root;
    std::string source;       // the product's files, as packed
    std::string description;  // its description, as packed
    std::string program;      // the packed installer
};

// The folder holds exactly the product's files of the main file set (and
// the extras when they were chosen), byte for byte, and its description.
inline void expectInstalledFiles(const SampleProduct& p, const std::string& folder, bool extras) {
    payloadtest::Output diff =
        payloadtest::run("diff -r -x install.log -x install.bak -x install.xml -x licence.rtf -x extras '" + p.source +
                         "' '" + p.installed(folder) + "'");
    EXPECT_EQ(0, diff.status) << diff.text;
    if (extras) {
        EXPECT_EQ(0, payloadtest::run("cmp '" + p.source + "/extras/more.txt' '" +
                                      p.installed(folder + "/extras/deep/more.txt") + "'")
                         .status);
    }
    EXPECT_EQ(0, payloadtest::run("cmp '" + p.description + "' '" + p.installed(folder + "/install.xml") + "'").status);
    EXPECT_FALSE(platform::fileInfo(p.installed(folder + "/licence.rtf").c_str()).exists);
    EXPECT_EQ(extras, platform::fileInfo(p.installed(folder + "/extras").c_str()).exists);
}

}  // namespace e2e

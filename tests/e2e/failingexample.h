// The reference's example product failing as a person meets it: its
// modification file has no whole pair, so the copy fails once the product's
// files, its action log, backup and uninstall program, the shortcut, the
// Path entry and the registry values are in place; and the machine as the
// installation tests compare it, to show that nothing of it stays.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/systemenv.h"
#include "tests/e2e/referencepage.h"
#include "tests/e2e/sampleproduct.h"
#include "tests/installer/kitproduct.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"

namespace failingexample {

const char* const productFolder = "drive_c/Program Files/Zelan Example";

// The example with page put before its RevertInstallation page, or, when
// withoutRevert, without that page; and the list that it modifies on the
// machine.
inline std::unique_ptr<e2e::SampleProduct> product(const std::string& page, bool withoutRevert = false) {
    const std::string reference = referencepage::page();
    std::string example = referencepage::exampleDescription(reference);
    const std::string licence = referencepage::fencedAfter(reference, "The example's `licence.zmd`:");
    const std::string list = referencepage::fencedAfter(reference, "With the list there as");
    EXPECT_FALSE(example.empty() || licence.empty() || list.empty()) << "an example of docs/description.md is missing";
    const size_t revert = example.find("    <RevertInstallation");
    EXPECT_NE(std::string::npos, revert);
    if (withoutRevert)
        example.erase(revert, example.find('\n', revert) + 1 - revert);
    example.insert(revert, page);
    auto p = std::make_unique<e2e::SampleProduct>(
        "", e2e::productFolder, [&](const std::string& source, std::string& description) {
            description = example;
            const std::map<std::string, std::string> given = {
                {"licence.zmd", licence}, {"tools.mod", "1\n# The Zelan tools, one folder a line:\n"}};
            referencepage::writeExampleFiles(example, source, given, programrun::program);
        });
    EXPECT_EQ(0, payloadtest::run("mkdir -p '" + p->installed("drive_c/ProgramData/Zelan") + "'").status);
    payloadtest::writeText(p->installed("drive_c/ProgramData/Zelan/tools.txt"), list);
    return p;
}

// The machine's files, registry, system environment and firewall.
struct MachineState : machine::Machine {
    using machine::Machine::snapshotOf;
};

// The machine of the product before its run, with the folders that any
// run makes first.
inline machine::Snapshot machineBefore(const e2e::SampleProduct& p) {
    EXPECT_EQ(0, platform::makeSystemFolders());
    return MachineState::snapshotOf(p.root.root());
}

// What changed on the product's machine since before, apart from what an
// installation keeps there on purpose.
inline std::string changes(const machine::Snapshot& before, const e2e::SampleProduct& p) {
    return machine::joined(kit::unexpected(machine::differences(before, MachineState::snapshotOf(p.root.root()))));
}

// The text's last line that is not empty; of a debug log, without its
// counter and time.
inline std::string lastLine(std::string text, bool debugLog = false) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string line = text.substr(text.find_last_of('\n') + 1);
    const size_t time = debugLog ? line.find("]    ") : std::string::npos;
    return time == std::string::npos ? line : line.substr(time + 5);
}

}  // namespace failingexample

// Compares a text with a golden file of the source tree. With
// ZELAN_UPDATE_GOLDEN set the file is written from the text instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// path: the golden file; on a difference the text is kept beside the build
// as <name>.actual.
inline void expectGolden(const std::string& path, const std::string& actual) {
    if (std::getenv("ZELAN_UPDATE_GOLDEN"))
        std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    if (actual == expected.str())
        return;
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::string out = std::string(ZELAN_BINARY_DIR) + "/" + name + ".actual";
    std::ofstream(out, std::ios::binary) << actual;
    ADD_FAILURE() << "the text differs from " << path << "; see " << out;
}

}  // namespace testsupport

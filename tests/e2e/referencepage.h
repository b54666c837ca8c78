// The packagers' reference, docs/description.md, as the tests read its
// examples: the page, and the fenced blocks it gives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"

namespace referencepage {

inline std::string page() {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(ZELAN_SOURCE_DIR "/docs/description.md", &text));
    return text;
}

// The fenced block that comes first after lead on the page, with its last
// line end; "" when there is none.
inline std::string fencedAfter(const std::string& page, const std::string& lead) {
    size_t at = page.find(lead);
    size_t fence = at == std::string::npos ? at : page.find("\n```", at);
    size_t start = fence == std::string::npos ? fence : page.find('\n', fence + 1);
    size_t end = start == std::string::npos ? start : page.find("\n```", start);
    return end == std::string::npos ? std::string() : page.substr(start + 1, end - start);
}

// The page's example: the fenced XML block that holds a whole description.
// Searched block by block: a regular expression over the whole page recurses
// once per character and overflows the stack of a sanitizer build.
inline std::string exampleDescription(const std::string& page) {
    const std::string open = "```xml\n";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        size_t start = at + open.size();
        size_t end = page.find("```", start);
        if (end == std::string::npos)
            break;
        std::string block = page.substr(start, end - start);
        if (block.find("<ZelanGroupInstallation>") != std::string::npos)
            return block;
    }
    return std::string();
}

// The texts of the elements with this tag: the payload files they name.
inline std::vector<std::string> elementTexts(const std::string& xml, const std::string& tag) {
    std::regex element("<" + tag + "(?: [^>]*)?>([^<]+)</" + tag + ">");
    std::vector<std::string> texts;
    for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it)
        texts.push_back((*it)[1].str());
    return texts;
}

// The files that the example description xml names, written into folder:
// each of given with its content there, uninstall.exe a copy of the
// program, the others a line of their own that ends with mark.
inline void writeExampleFiles(const std::string& xml, const std::string& folder,
                              const std::map<std::string, std::string>& given, const std::string& program,
                              const std::string& mark = "") {
    namespace fs = std::filesystem;
    std::vector<std::string> named = elementTexts(xml, "FN");
    for (const std::string& more : elementTexts(xml, "PlainEditText"))
        named.push_back(more);
    for (const std::string& name : named) {
        if (name == "install.xml")
            continue;
        fs::create_directories(fs::path(folder + "/" + name).parent_path());
        if (name == "uninstall.exe") {
            ASSERT_EQ(0, platform::copyFileContent(program.c_str(), (folder + "/" + name).c_str(), false));
        } else {
            const std::string text = given.count(name) ? given.at(name) : "This is " + name + "." + mark + "\n";
            ASSERT_EQ(0, platform::writeFileAtomic((folder + "/" + name).c_str(), text.data(), text.size())) << name;
        }
    }
}

}  // namespace referencepage

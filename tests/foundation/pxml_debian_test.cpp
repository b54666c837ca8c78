// Real XML files shipped by Debian packages, read by our parser and by expat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/pxml.h"
#include "platform/files.h"
#include "tests/foundation/xmltable.h"
#include "tests/support/temproot.h"

using OrvoUtils::ErrorRef;
using testsupport::TempRoot;
using xmltable::Row;

namespace {

// A source is either a folder scanned for one suffix or a single file, as the null suffix marks.
struct Source {
    const char* folder;
    const char* suffix;   // null: folder is a file
};

// Files come from whichever of these packages are installed; sources that are missing are skipped.
const Source sources[] = {
    {"/usr/share/xml/iso-codes", ".xml"},          // iso-codes
    {"/usr/share/X11/xkb/rules", ".xml"},          // xkb-data
    {"/usr/share/mime/packages", ".xml"},          // shared-mime-info
    {"/etc/fonts/fonts.conf", nullptr},            // fontconfig
    {"/usr/share/fontconfig/conf.avail", ".conf"},
};

// Collects the existing files from each source. A folder that cannot be listed is skipped, and a
// name must be longer than the suffix, so a bare ".xml" is not taken.
std::vector<std::string> debianFiles() {
    std::vector<std::string> files;
    for (const Source& s : sources) {
        if (!s.suffix) {
            if (platform::fileInfo(s.folder).exists)
                files.push_back(s.folder);
            continue;
        }
        std::vector<std::string> names;
        if (platform::listFolder(s.folder, &names) != 0)
            continue;
        std::string suffix = s.suffix;
        for (const std::string& n : names)
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                files.push_back(std::string(s.folder) + "/" + n);
    }
    return files;
}

// True only when the shell command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

// Renders one row on a single line for failure messages: name, parent index, attributes and any
// text.
std::string describe(const Row& r) {
    std::string s = r.name + " parent " + std::to_string(r.parent);
    for (const auto& a : r.attributes)
        s += " " + a.first + "=\"" + a.second + "\"";
    if (r.hasText)
        s += " text \"" + r.text + "\"";
    return s;
}

// Empty when equal, else the first difference.
std::string difference(const std::vector<Row>& ours, const std::vector<Row>& theirs) {
    // A difference in counts is reported before any element comparison, since index-wise
    // comparison needs equal sizes.
    if (ours.size() != theirs.size())
        return "element counts " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        if (!(ours[i] == theirs[i]))
            return "element " + std::to_string(i) + ": " + describe(ours[i]) + " | " + describe(theirs[i]);
    return "";
}

std::string textOf(const ErrorRef& e) { return OrvoUtils::errorText(e).c_str(); }

}  // namespace

TEST(PXMLDebianFiles, SameElementsAsExpatAndRoundTrip) {
    // Skips rather than fails when xmllint is missing or none of the sources is present.
    if (!run("command -v xmllint >/dev/null 2>&1"))
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    std::vector<std::string> files = debianFiles();
    if (files.empty())
        GTEST_SKIP() << "none of iso-codes, xkb-data, shared-mime-info, fontconfig is installed";
    TempRoot t;
    std::string plain = t.file("plain.xml");
    std::string rewritten = t.file("rewritten.xml");
    int compared = 0;
    size_t elements = 0;
    for (const std::string& file : files) {
        // Attaches the file path to every failure reported inside this iteration.
        SCOPED_TRACE(file);
        // Sources that libxml2 itself rejects are no reference. Character
        // references, which our parser keeps as written, come out as UTF-8.
        if (!run("xmllint --dropdtd --encode UTF-8 " + shellQuoted(file) + " > " + shellQuoted(plain) + " 2>/dev/null"))
            continue;
        std::string content;
        ASSERT_EQ(0, platform::readWholeFile(plain.c_str(), &content));
        xmltable::ExpatTable expat;
        std::string expatError;
        // expat's rows from the normalized file are the reference for our parser's rows.
        ASSERT_TRUE(expat.parse(content, &expatError)) << expatError;

        PXML doc;
        ErrorRef e;
        // The file is parsed strictly with every check enabled, from the same normalized copy that
        // expat read.
        doc.ParseFileStrict(e, plain.c_str(), PXML::AllChecks);
        ASSERT_FALSE(e) << textOf(e);
        std::vector<Row> ours = xmltable::rowsOf(doc);
        EXPECT_EQ("", difference(ours, expat.rows));

        // Written out, accepted by libxml2, and read back unchanged.
        ASSERT_EQ(0, doc.WriteFile(rewritten.c_str()));
        EXPECT_TRUE(run("xmllint --noout " + shellQuoted(rewritten)));
        PXML again;
        again.ParseFileStrict(e, rewritten.c_str(), PXML::AllChecks);
        ASSERT_FALSE(e) << textOf(e);
        EXPECT_EQ("", difference(xmltable::rowsOf(again), ours));
        ++compared;
        elements += ours.size();
    }
    // At least one file must be compared; otherwise xmllint rejected every source.
    EXPECT_GT(compared, 0);
    std::printf("compared %d files, %zu elements\n", compared, elements);
}

TEST(PXMLDebianFiles, DoctypeIsRejected) {
    const char* path = "/etc/fonts/fonts.conf";
    std::string content;
    // Skips unless fonts.conf exists and still carries a DOCTYPE.
    if (platform::readWholeFile(path, &content) != 0 || content.find("<!DOCTYPE") == std::string::npos)
        GTEST_SKIP() << "fontconfig's fonts.conf with a DOCTYPE is not installed";
    PXML doc;
    ErrorRef e;
    doc.ParseFileStrict(e, path, PXML::AllChecks);
    // The parser rejects the DOCTYPE as an invalid tag name, and after the failure the document
    // holds no elements.
    EXPECT_EQ(0u, textOf(e).find("Invalid characters in tagname: !DOCTYPE")) << textOf(e);
    EXPECT_EQ(0, doc.Count());
}

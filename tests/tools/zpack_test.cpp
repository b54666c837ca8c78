// The packer and the payload loader end to end, run the way a user runs
// them, and checked against the second (Python) reader and writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

using namespace payloadtest;

namespace {

std::string q(const std::string& path) { return "'" + path + "'"; }

// A description whose file set names one file under an alias of its own.
const char* const Description =
    "<ZelanGroupInstallation>\n"
    " <FileSet Name=\"Main\">\n"
    "  <FN Dest=\"[INSTALLDIR]\" Alias=\"readme.txt\">deep/er/note.txt</FN>\n"
    "  <FN Dest=\"[INSTALLDIR]\">bin/ls</FN>\n"
    "  <FN Dest=\"[INSTALLDIR]\" Alias=\"licensesGPL\">licenses\\GPL</FN>\n"
    " </FileSet>\n"
    "</ZelanGroupInstallation>\n";

// The file lines of a listing (paydump's or payload.py's), without the first
// line that names the form.
std::vector<std::string> fileLines(const std::string& listing) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::map<std::string, std::vector<std::string>> byAlias(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string f;
        while (std::getline(in, f, '\t'))
            fields.push_back(f);
        out[fields[0]] = fields;
    }
    return out;
}

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Packs src (with install.xml) onto a copy of the self-loading program, runs
// it to extract everything and checks every file against its source: bytes,
// header digest against md5sum, and the Python reader's view of the packed
// program.
void packLoadAndCompare(const testsupport::TempRoot& temp, const std::vector<SourceFile>& files, const char* form) {
    std::string packed = temp.file("packed");
    std::string out = temp.file("out");
    run("rm -rf " + q(packed) + " " + q(out));
    Output pack = run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(temp.file("install.xml")) + " " +
                      form + " -exe=" + q(dumpTool()) + " -out=" + q(packed));
    ASSERT_EQ(0, pack.status) << pack.text;

    Output dump = run(q(packed) + " -extract=" + q(out));
    ASSERT_EQ(0, dump.status) << dump.text;
    EXPECT_EQ(std::string(form) == "-nonsolid" ? "nonsolid" : "solid", dump.text.substr(0, dump.text.find('\n')));
    auto listed = byAlias(fileLines(dump.text));
    ASSERT_EQ(files.size() + 2, listed.size());
    EXPECT_EQ(readFile(temp.file("src/deep/er/note.txt")), readFile(out + "/readme.txt"));
    EXPECT_EQ("2", listed["readme.txt"][4]);
    EXPECT_EQ(md5sum(temp.file("install.xml")), listed["install.xml"][5]);
    EXPECT_EQ(readFile(temp.file("install.xml")), readFile(out + "/install.xml"));
    std::vector<std::string> paths;
    for (const SourceFile& f : files) {
        paths.push_back(f.path);
        paths.push_back(out + "/" + f.alias);
    }
    std::map<std::string, std::string> digests = md5sums(paths);
    for (const SourceFile& f : files) {
        SCOPED_TRACE(f.alias);
        ASSERT_EQ(1u, listed.count(f.alias));
        ASSERT_EQ(32u, digests[f.path].size());
        EXPECT_EQ(digests[f.path], listed[f.alias][5]);
        EXPECT_EQ(digests[f.path], digests[out + "/" + f.alias]);
    }

    Output python = run(pythonTool() + " exe " + q(packed));
    ASSERT_EQ(0, python.status) << python.text;
    EXPECT_EQ(fileLines(dump.text), fileLines(python.text));
}

}  // namespace

TEST(Packing, PackedProgramsLoadTheirOwnPayloadAndExtractEveryFile) {
    testsupport::TempRoot temp;
    std::vector<SourceFile> files = makeSourceFolder(temp.file("src"));
    writeText(temp.file("install.xml"), Description);
    for (const char* form : {"-threads=5", "-nonsolid"}) {
        SCOPED_TRACE(form);
        packLoadAndCompare(temp, files, form);
    }
}

TEST(Packing, LargeFilesPackAndExtractIntact) {
    if (underSanitizer())
        GTEST_SKIP() << "the 200 MB round trip runs in the normal build only; the sanitizer build checks the same "
                        "code on the smaller folders";
    testsupport::TempRoot temp;
    std::vector<SourceFile> files = makeSourceFolder(temp.file("src"), 200 << 20);
    writeText(temp.file("install.xml"), Description);
    for (const char* form : {"-threads=8", "-nonsolid"}) {
        SCOPED_TRACE(form);
        packLoadAndCompare(temp, files, form);
    }
}

TEST(Packing, BothWritersAgreeByteForByteAndReadEachOther) {
    testsupport::TempRoot temp;
    std::vector<SourceFile> files = makeSourceFolder(temp.file("src"));
    writeText(temp.file("install.xml"), Description);
    std::string src = q(temp.file("src"));
    std::string xml = q(temp.file("install.xml"));
    struct Form {
        const char* cpp;
        const char* python;
    };
    const Form forms[] = {{"-threads=1", "--solid 1"}, {"-threads=6", "--solid 6"}, {"-nonsolid", "--nonsolid"}};
    for (const Form& f : forms) {
        SCOPED_TRACE(f.cpp);
        std::string ours = temp.file("ours.bin");
        std::string theirs = temp.file("theirs.bin");
        ASSERT_EQ(0, run(packTool() + " -in=" + src + " -xml=" + xml + " -alias=licence=licensesGPL " + f.cpp +
                         " -bin=" + q(ours))
                         .status);
        Output w = run(pythonTool() + " write " + q(theirs) + " " + src + " --xml " + xml +
                       " --alias licence=licensesGPL " + f.python);
        ASSERT_EQ(0, w.status) << w.text;
        EXPECT_EQ(readFile(ours), readFile(theirs));

        // Each side reads the other's payload (and checks every digest).
        Output pythonReads = run(pythonTool() + " read " + q(ours));
        ASSERT_EQ(0, pythonReads.status) << pythonReads.text;
        Output cppReads = run(q(dumpTool()) + " -bin=" + q(theirs) + " -extract=" + q(temp.file("x")));
        ASSERT_EQ(0, cppReads.status) << cppReads.text;
        EXPECT_EQ(fileLines(pythonReads.text), fileLines(cppReads.text));
        EXPECT_EQ(md5sum(temp.file("src/licenses/GPL-3")), md5sum(temp.file("x/licence")));
    }
}

TEST(Packing, TheOffsetSlotIsPatchedOnceAndTheRecordGuardsThePayload) {
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    std::string packed = temp.file("packed");
    ASSERT_EQ(0, run(packTool() + " -in=" + q(temp.file("src")) + " -exe=" + q(dumpTool()) + " -out=" + q(packed))
                     .status);

    // The unpacked program holds the slot exactly once; the packed one holds
    // the program's length in its first four bytes.
    Bytes program = readFile(dumpTool());
    Bytes image = readFile(packed);
    const char pattern[] = "_BINARYIMAGEOFFSET_";
    auto find = [&](const Bytes& b, const Bytes::const_iterator from) {
        return std::search(from, b.end(), pattern, pattern + sizeof pattern);
    };
    auto slot = find(program, program.begin());
    ASSERT_NE(program.end(), slot);
    EXPECT_EQ(program.end(), find(program, slot + 1));
    size_t at = size_t(slot - program.begin());
    uint32_t offset = uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
                      uint32_t(image[at + 3]) << 24;
    EXPECT_EQ(program.size(), offset);
    EXPECT_EQ(0, std::memcmp(image.data() + at + 4, pattern + 4, 16));
    EXPECT_EQ(0, std::memcmp(image.data() + image.size() - 23, "v2sum: ", 7));

    Output unpacked = run(q(dumpTool()));
    EXPECT_EQ(1, unpacked.status);
    EXPECT_NE(std::string::npos, unpacked.text.find("carries no payload")) << unpacked.text;

    // One changed byte anywhere in the payload fails the record, before
    // anything is unpacked.
    for (size_t pos : {size_t(offset), size_t(offset) + 100, image.size() - 40}) {
        Bytes damaged = image;
        damaged[pos] ^= 0x20;
        writeFile(packed, damaged);
        Output o = run(q(packed));
        EXPECT_EQ(1, o.status) << pos;
        EXPECT_NE(std::string::npos, o.text.find("checksum")) << o.text;
    }

    // The same damage in a payload given with -bin (which has no record)
    // reaches the loader, which reports its code.
    Bytes payloadOnly(image.begin() + offset, image.end());
    payloadOnly[4] ^= 1;
    writeFile(temp.file("p.bin"), payloadOnly);
    Output o = run(q(dumpTool()) + " -bin=" + q(temp.file("p.bin")));
    EXPECT_EQ(1, o.status);
    EXPECT_NE(std::string::npos, o.text.find("failed (-6)")) << o.text;
}

TEST(Packing, AliasesThatLeadOutsideTheFolderAreNotExtracted) {
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo data > " + q(temp.file("src/file")));
    std::string bin = temp.file("p.bin");
    ASSERT_EQ(0, run(packTool() + " -in=" + q(temp.file("src")) + " -alias=../escaped=file -alias=/abs=file" +
                     " -alias=sub/inside=file -bin=" + q(bin))
                     .status);
    run("mkdir -p " + q(temp.file("deep/out")));
    Output o = run(q(dumpTool()) + " -bin=" + q(bin) + " -extract=" + q(temp.file("deep/out")));
    EXPECT_EQ(3, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("../escaped leads outside")) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("/abs leads outside")) << o.text;
    EXPECT_TRUE(readFile(temp.file("deep/escaped")).empty());
    Bytes plainFile = readFile(temp.file("deep/out/file"));
    EXPECT_EQ("data\n", std::string(plainFile.begin(), plainFile.end()));
    Bytes inside = readFile(temp.file("deep/out/sub/inside"));
    EXPECT_EQ("data\n", std::string(inside.begin(), inside.end()));
}

TEST(Packing, BadInputsAreRefusedWithAMessage) {
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo x > " + q(temp.file("src/f")));
    std::string src = q(temp.file("src"));
    writeText(temp.file("broken.xml"), "<ZelanGroupInstallation><FileSet>");
    writeText(temp.file("missing.xml"),
              "<ZelanGroupInstallation><FileSet Name=\"S\"><FN Alias=\"g\">no/such</FN></FileSet>"
              "</ZelanGroupInstallation>");
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"", 2, "usage"},
        {"-in=" + src, 2, "usage"},
        {"-in=" + q(temp.file("none")) + " -bin=" + q(temp.file("o")), 1, "cannot list"},
        {"-in=" + src + " -alias=a=missing -bin=" + q(temp.file("o")), 1, "cannot add the alias a"},
        {"-in=" + src + " -xml=" + q(temp.file("broken.xml")) + " -bin=" + q(temp.file("o")), 1,
         "cannot read the description"},
        {"-in=" + src + " -xml=" + q(temp.file("missing.xml")) + " -bin=" + q(temp.file("o")), 1,
         "cannot add the alias g"},
        // A program without the slot cannot carry a payload.
        {"-in=" + src + " -exe=" + q(packTool().substr(1, packTool().size() - 2)) + " -out=" + q(temp.file("o")), 1,
         "no single unpacked payload offset slot"},
    };
    for (const Case& c : cases) {
        Output o = run(packTool() + " " + c.args);
        EXPECT_EQ(c.status, o.status) << c.args;
        EXPECT_NE(std::string::npos, o.text.find(c.message)) << o.text;
    }
    // Two paths that give one alias.
    run("mkdir -p " + q(temp.file("src/a")) + " && echo y > " + q(temp.file("src/a/b")) + " && echo z > " +
        q(temp.file("src/ab")));
    Output o = run(packTool() + " -in=" + src + " -bin=" + q(temp.file("o")));
    EXPECT_EQ(1, o.status);
    EXPECT_NE(std::string::npos, o.text.find("two files with the alias ab")) << o.text;
}

TEST(Packing, TheInstallerProgramCarriesOneSlotAndPacks) {
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    std::string installer = payloadtest::binaryDir() + "/installer/installer";
    const char pattern[] = "_BINARYIMAGEOFFSET_";
    Bytes program = readFile(installer);
    auto slot = std::search(program.begin(), program.end(), pattern, pattern + sizeof pattern);
    ASSERT_NE(program.end(), slot);
    EXPECT_EQ(program.end(), std::search(slot + 1, program.end(), pattern, pattern + sizeof pattern));
    std::string packed = temp.file("packed-installer");
    Output o = run(packTool() + " -in=" + q(temp.file("src")) + " -exe=" + q(installer) + " -out=" + q(packed));
    EXPECT_EQ(0, o.status) << o.text;
}

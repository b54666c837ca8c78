// The packer and the payload loader end to end, run the way a user runs
// them, and checked against the second (Python) reader and writer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temproot.h"

using namespace payloadtest;

namespace {

// Wraps a path in single quotes so that the shell behind run() takes it as one word, spaces
// included; every command string below is built this way.
std::string q(const std::string& path) { return "'" + path + "'"; }

// Turns a file's bytes into a string so it can be compared with literal text such as "data\n".
std::string readText(const std::string& path) {
    Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

// A description whose file set names one file under an alias of its own.
const char* const Description =
    "<ZelanGroupInstallation>\n"
    " <FileSet Name=\"Main\">\n"
    "  <FN Dest=\"[INSTALLDIR]\" Alias=\"readme.txt\">deep/er/note.txt</FN>\n"
    "  <FN Dest=\"[INSTALLDIR]\">bin/ls</FN>\n"
    "  <FN Dest=\"[INSTALLDIR]\" Alias=\"licensesGPL\">licenses\\GPL</FN>\n"
    " </FileSet>\n"
    "</ZelanGroupInstallation>\n";

// paydump's column headings, the line after the form.
const char* const Headings = "alias\tname\tsize\tstored\tflags\tmd5";

// The file lines of a listing (paydump's or payload.py's), without the first
// line that names the form and without paydump's headings.
std::vector<std::string> fileLines(const std::string& listing) {
    // Given "solid\nalias\tname…\nx\t…\n", the first getline drops "solid", the headings line is
    // skipped, and only "x\t…" is kept.
    std::vector<std::string> lines;
    std::istringstream in(listing);
    std::string line;
    std::getline(in, line);
    // Headings are dropped wherever they appear, not only on the second line, so paydump's
    // listings and payload.py's listings reduce to the same lines.
    while (std::getline(in, line))
        if (line != Headings)
            lines.push_back(line);
    return lines;
}

// A description that names no file: every installer needs one.
std::string bareDescription(const testsupport::TempRoot& temp) {
    // Writes the same file on every call, so calling this twice in one test just rewrites it and
    // returns the same path.
    writeText(temp.file("bare.xml"), "<ZelanGroupInstallation/>\n");
    return temp.file("bare.xml");
}

// Splits each listing line on TAB and keys it by its first field. The field indexes used in the
// tests follow Headings: 0 alias, 1 name, 2 size, 3 stored, 4 flags, 5 md5.
std::map<std::string, std::vector<std::string>> byAlias(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string f;
        while (std::getline(in, f, '\t'))
            fields.push_back(f);
        // A later line with the same alias replaces an earlier one, so the map's size counts
        // distinct aliases, not lines.
        out[fields[0]] = fields;
    }
    return out;
}

// Packs src (with install.xml) onto a copy of the self-loading program, runs
// it to extract everything and checks every file against its source: bytes,
// header digest against md5sum, and the Python reader's view of the packed
// program.
void packLoadAndCompare(const testsupport::TempRoot& temp, const std::vector<SourceFile>& files, const char* form) {
    // The packed program and the extraction folder share fixed names in temp, so each call starts
    // by clearing them.
    std::string packed = temp.file("packed");
    std::string out = temp.file("out");
    // The tests call this once per form with the same temp root; removing the earlier run's output
    // keeps a file left over from that run from making a comparison pass.
    run("rm -rf " + q(packed) + " " + q(out));
    // -exe names paydump itself, so the packed result is paydump carrying a payload, and running
    // it reads that payload back.
    Output pack = run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(temp.file("install.xml")) + " " +
                      form + " -exe=" + q(dumpTool()) + " -out=" + q(packed));
    ASSERT_EQ(0, pack.status) << pack.text;

    // With no -bin, the packed program reads the payload appended to itself.
    Output dump = run(q(packed) + " -extract=" + q(out));
    ASSERT_EQ(0, dump.status) << dump.text;
    // The first output line names the form: "nonsolid" only for -nonsolid, and "solid" for any
    // -threads=N.
    EXPECT_EQ(std::string(form) == "-nonsolid" ? "nonsolid" : "solid", dump.text.substr(0, dump.text.find('\n')));
    // fileLines drops the form line and the headings, so only file lines reach byAlias.
    auto listed = byAlias(fileLines(dump.text));
    // The listing holds two entries beyond the folder's own files; install.xml and readme.txt are
    // the ones looked up below.
    ASSERT_EQ(files.size() + 2, listed.size());
    // The files the description names come back where they lay in the
    // packed folder, whatever their alias; the others under their alias.
    EXPECT_EQ(readFile(temp.file("src/deep/er/note.txt")), readFile(out + "/deep/er/note.txt"));
    // Field 4 is the flags column; readme.txt, an alias of deep/er/note.txt, shows 2, as the other
    // alias-of-a-copy entries in these tests do.
    EXPECT_EQ("2", listed["readme.txt"][4]);
    // The alias readme.txt gets no file of its own in the extraction folder.
    EXPECT_FALSE(platform::fileInfo((out + "/readme.txt").c_str()).exists);
    // The packer adds the description itself; its md5 column (field 5) must match md5sum's digest
    // of the source, and its bytes must come back unchanged.
    EXPECT_EQ(md5sum(temp.file("install.xml")), listed["install.xml"][5]);
    EXPECT_EQ(readFile(temp.file("install.xml")), readFile(out + "/install.xml"));
    const std::string src = temp.file("src") + "/";
    // Maps a source file to where extraction puts it. The three files that the description names
    // keep their relative path; every other file lands at its alias.
    auto extracted = [&](const SourceFile& f) {
        // f.path begins with the src folder and a slash, so this cuts it to the path relative to
        // the folder.
        std::string relative = f.path.substr(src.size());
        // The description writes licenses\GPL with a backslash, and here it is compared as
        // licenses/GPL, so the backslash must be taken as a folder separator.
        bool described = relative == "deep/er/note.txt" || relative == "bin/ls" || relative == "licenses/GPL";
        return out + "/" + (described ? relative : f.alias);
    };
    // Source and extracted paths go into one md5sums call; the digests come back keyed by path.
    std::vector<std::string> paths;
    for (const SourceFile& f : files) {
        paths.push_back(f.path);
        paths.push_back(extracted(f));
    }
    std::map<std::string, std::string> digests = md5sums(paths);
    for (const SourceFile& f : files) {
        SCOPED_TRACE(f.alias);
        // Each source file's alias must appear in the listing; if it were missing, listed[f.alias]
        // below would insert an empty entry and fields[5] would be out of range.
        ASSERT_EQ(1u, listed.count(f.alias));
        // A missing file would give an empty digest, and two empty digests compare equal;
        // requiring 32 hex characters keeps that case from passing.
        ASSERT_EQ(32u, digests[f.path].size());
        EXPECT_EQ(digests[f.path], listed[f.alias][5]);
        EXPECT_EQ(digests[f.path], digests[extracted(f)]);
    }
    // The headings must sit right after the form line, a check fileLines cannot make because it
    // drops them.
    EXPECT_EQ(std::string(Headings), dump.text.substr(dump.text.find('\n') + 1, std::strlen(Headings)));

    // The Python reader's exe mode reads the same packed program. Its form line is dropped by
    // fileLines, so only the file lines are compared.
    Output python = run(pythonTool() + " exe " + q(packed));
    ASSERT_EQ(0, python.status) << python.text;
    EXPECT_EQ(fileLines(dump.text), fileLines(python.text));
}

}  // namespace

// Runs the full round trip in both forms over one source folder: solid with five threads, and
// non-solid.
TEST(Packing, PackedProgramsLoadTheirOwnPayloadAndExtractEveryFile) {
    testsupport::TempRoot temp;
    std::vector<SourceFile> files = makeSourceFolder(temp.file("src"));
    writeText(temp.file("install.xml"), Description);
    // The folder and description are made once; packLoadAndCompare clears its own outputs between
    // the forms.
    for (const char* form : {"-threads=5", "-nonsolid"}) {
        SCOPED_TRACE(form);
        packLoadAndCompare(temp, files, form);
    }
}

TEST(Packing, LargeFilesPackAndExtractIntact) {
    // The check fixes sanitized for the whole binary, so this test is skipped in the sanitizer
    // build.
    if (testsupport::sanitized)
        GTEST_SKIP() << "the 200 MB round trip runs in the normal build only; the sanitizer build checks the same "
                        "code on the smaller folders";
    testsupport::TempRoot temp;
    // The second argument is 200 << 20, that is 209715200 bytes; the same description is reused,
    // so the same three described paths are expected.
    std::vector<SourceFile> files = makeSourceFolder(temp.file("src"), 200 << 20);
    writeText(temp.file("install.xml"), Description);
    for (const char* form : {"-threads=8", "-nonsolid"}) {
        SCOPED_TRACE(form);
        packLoadAndCompare(temp, files, form);
    }
}

// Both writers get the same folder, description, alias and form and must produce identical payload
// bytes. Then each reads the other's output.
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
    // The C++ flag and the Python flag for the same form: -threads=N pairs with --solid N, and
    // -nonsolid with --nonsolid.
    const Form forms[] = {{"-threads=1", "--solid 1"}, {"-threads=6", "--solid 6"}, {"-nonsolid", "--nonsolid"}};
    for (const Form& f : forms) {
        SCOPED_TRACE(f.cpp);
        std::string ours = temp.file("ours.bin");
        std::string theirs = temp.file("theirs.bin");
        // -bin writes the bare payload with no program in front. The alias licence=licensesGPL
        // follows the NEW=EXISTING form and names an alias rather than a path.
        ASSERT_EQ(0, run(packTool() + " -in=" + src + " -xml=" + xml + " -alias=licence=licensesGPL " + f.cpp +
                         " -bin=" + q(ours))
                         .status);
        // write takes the output file first, then the source folder.
        Output w = run(pythonTool() + " write " + q(theirs) + " " + src + " --xml " + xml +
                       " --alias licence=licensesGPL " + f.python);
        ASSERT_EQ(0, w.status) << w.text;
        // Payloads compared whole, for each thread count separately.
        EXPECT_EQ(readFile(ours), readFile(theirs));

        // Each side reads the other's payload (and checks every digest).
        Output pythonReads = run(pythonTool() + " read " + q(ours));
        // The Python reader must accept the C++ payload, digests included.
        ASSERT_EQ(0, pythonReads.status) << pythonReads.text;
        // Every form extracts into the same folder x, so a later form overwrites the files of an
        // earlier one.
        Output cppReads = run(q(dumpTool()) + " -bin=" + q(theirs) + " -extract=" + q(temp.file("x")));
        ASSERT_EQ(0, cppReads.status) << cppReads.text;
        // Both readers, each reading the payload made by the other writer, must list the same file
        // lines.
        EXPECT_EQ(fileLines(pythonReads.text), fileLines(cppReads.text));
        // licence, the alias of the alias licensesGPL, must extract the same bytes as
        // src/licenses/GPL-3.
        EXPECT_EQ(md5sum(temp.file("src/licenses/GPL-3")), md5sum(temp.file("x/licence")));
    }
}

TEST(Packing, TheOffsetSlotIsPatchedOnceAndTheRecordGuardsThePayload) {
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    std::string packed = temp.file("packed");
    // The bare description keeps the payload small; this test is about the slot and the record,
    // not about file placement.
    ASSERT_EQ(0, run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(bareDescription(temp)) +
                     " -exe=" + q(dumpTool()) + " -out=" + q(packed))
                     .status);

    // The unpacked program holds the slot exactly once; the packed one holds
    // the program's length in its first four bytes.
    Bytes program = readFile(dumpTool());
    // The packed image begins with the program's own bytes, so the slot lies at the same offset in
    // both.
    Bytes image = readFile(packed);
    // sizeof pattern counts the terminating NUL, so the search matches 20 bytes and a longer
    // string that starts with these letters does not count.
    const char pattern[] = "_BINARYIMAGEOFFSET_";
    // from lets the second search start past the first match.
    auto find = [&](const Bytes& b, const Bytes::const_iterator from) {
        return std::search(from, b.end(), pattern, pattern + sizeof pattern);
    };
    auto slot = find(program, program.begin());
    ASSERT_NE(program.end(), slot);
    // A search from one byte after the first slot must find nothing, so the program holds exactly
    // one slot.
    EXPECT_EQ(program.end(), find(program, slot + 1));
    // The slot's offset, valid in both the program and the image.
    size_t at = size_t(slot - program.begin());
    // The four patched bytes are read as a little-endian number: bytes F0 A3 12 00 give
    // 0x0012A3F0.
    uint32_t offset = uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
                      uint32_t(image[at + 3]) << 24;
    // The stored number equals the program's length, which is where the payload starts in the
    // image.
    EXPECT_EQ(program.size(), offset);
    // Only the first four bytes are patched; the other 16 (pattern characters 4 to 18 and the NUL)
    // stay as they were.
    EXPECT_EQ(0, std::memcmp(image.data() + at + 4, pattern + 4, 16));
    // The image ends with a record that starts 23 bytes before its end, tagged "v2sum: ".
    EXPECT_EQ(0, std::memcmp(image.data() + image.size() - 23, "v2sum: ", 7));

    // Without a payload of its own, paydump asks for one.
    for (const char* args : {"", " -extract=x"}) {
        Output unpacked = run(q(dumpTool()) + args);
        // 81 is the length of the expected text, up to "usage: paydump ".
        EXPECT_EQ(2, unpacked.status);
        EXPECT_EQ("paydump: this program carries no payload: name one with -bin=FILE\nusage: paydump ",
                  unpacked.text.substr(0, 81))
            << unpacked.text;
    }
    // A program without a payload named with -bin is a failure of input, so the status is 1, not
    // 2.
    Output unpacked = run(q(dumpTool()) + " -bin=" + q(dumpTool()));
    EXPECT_EQ(1, unpacked.status);
    EXPECT_NE(std::string::npos, unpacked.text.find("is a program that carries no payload")) << unpacked.text;

    // Given with -bin, the packed program is read through its slot, as it
    // reads itself.
    Output itself = run(q(packed));
    // Run with no arguments, the packed program lists its payload; paydump -bin on the same file
    // must print exactly the same text.
    ASSERT_EQ(0, itself.status) << itself.text;
    Output throughSlot = run(q(dumpTool()) + " -bin=" + q(packed));
    EXPECT_EQ(0, throughSlot.status) << throughSlot.text;
    EXPECT_EQ(itself.text, throughSlot.text);

    // One changed byte anywhere in the payload fails the record, before
    // anything is unpacked.
    for (size_t pos : {size_t(offset), size_t(offset) + 100, image.size() - 40}) {
        // Each damaged copy starts from the intact image, so exactly one byte differs from it at a
        // time. The positions are the payload's first byte, a byte 100 into it, and a byte 40
        // before the end, which is 17 bytes before the record.
        Bytes damaged = image;
        // Flips one bit of the byte.
        damaged[pos] ^= 0x20;
        // The damaged image overwrites packed, which both readers then open.
        writeFile(packed, damaged);
        // The packed program reading itself and paydump reading it through -bin must both catch
        // the damage.
        for (const std::string& reader : {q(packed), q(dumpTool()) + " -bin=" + q(packed)}) {
            Output o = run(reader);
            // pos is streamed into the failure message so a failing position can be told apart.
            EXPECT_EQ(1, o.status) << pos;
            EXPECT_NE(std::string::npos, o.text.find("checksum")) << o.text;
        }
    }

    // The same damage in a payload given with -bin (which has no record)
    // reaches the loader, which reports its code.
    Bytes payloadOnly(image.begin() + offset, image.end());
    // These are the payload's bytes from the slot's offset to the image's end; flipping the low
    // bit of byte 4 changes what the loader sees.
    payloadOnly[4] ^= 1;
    writeFile(temp.file("p.bin"), payloadOnly);
    // Read as a bare payload with -bin, the file gets past the record check; the error comes from
    // the loader, which reports code -6.
    Output o = run(q(dumpTool()) + " -bin=" + q(temp.file("p.bin")));
    EXPECT_EQ(1, o.status);
    // The loader's code appears in the message as "failed (-6)".
    EXPECT_NE(std::string::npos, o.text.find("failed (-6)")) << o.text;
}

// The program is searched a piece (a mebibyte) at a time: a slot that
// straddles two pieces, or lies at either end, is found and patched; a
// second slot anywhere, even split over two pieces, is refused.
TEST(Packing, TheSlotIsFoundWhereverItLiesInTheProgram) {
    // A real folder is still packed; only the -exe program is made up.
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    // The NUL is part of the slot, so the pattern is 20 bytes long.
    const std::string pattern = std::string("_BINARYIMAGEOFFSET_") + '\0';
    // size is 2 MiB plus 100, that is 2097252 bytes, or 0x00200064, so the program spans three
    // pieces and the last one is short.
    const size_t mib = 1 << 20, size = 2 * mib + 100;
    // slots holds the offsets where the pattern is written; packs says whether zpack must accept
    // the program.
    struct Case {
        std::vector<size_t> slots;
        bool packs;
    } cases[] = {
        {{mib - 7}, true},
        {{mib - pattern.size()}, true},
        {{mib - pattern.size() + 1}, true},
        {{mib - 1}, true},
        {{2 * mib - 1}, true},
        {{0}, true},
        {{size - pattern.size()}, true},
        {{100, mib - 3}, false},
        {{mib - 10, 2 * mib - 10}, false},
        {{}, false},
    };
    // The cases cover: a slot that straddles the first boundary (mib-7); one that ends exactly on
    // it (mib-20); one that crosses it by one byte (mib-19); one that has only its first byte
    // before it (mib-1); the same at the second boundary; the first byte of the program; and the
    // last 20 bytes. Refused are two slots (the second one straddling), two slots that each
    // straddle, and none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots.empty() ? std::string("none") : std::to_string(c.slots.front()));
        // Any bytes will do as -exe: the packer only searches them for the slot and copies them.
        Bytes program(size, 'x');
        for (size_t at : c.slots)
            std::copy(pattern.begin(), pattern.end(), program.begin() + long(at));
        // The program and packed paths are reused for every case and overwritten each time.
        const std::string exe = temp.file("program"), packed = temp.file("packed");
        writeFile(exe, program);
        Output o = run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(bareDescription(temp)) +
                       " -exe=" + q(exe) + " -out=" + q(packed));
        // A program with no slot or with two is refused with the same message and status 1.
        if (!c.packs) {
            EXPECT_EQ(1, o.status) << o.text;
            EXPECT_NE(std::string::npos, o.text.find("no single unpacked payload offset slot")) << o.text;
            continue;
        }
        ASSERT_EQ(0, o.status) << o.text;
        // The program's bytes but the slot's first four, which give its size.
        Bytes image = readFile(packed);
        // The payload is appended, so the image must be longer than the program.
        ASSERT_GT(image.size(), size);
        // expected is the program's bytes with the four bytes at the slot replaced by size in
        // little-endian order: 0x00200064 becomes 64 00 20 00.
        Bytes expected = program;
        const size_t at = c.slots.front();
        for (int i = 0; i < 4; ++i)
            expected[at + size_t(i)] = uint8_t(size >> (8 * i));
        // std::equal walks only expected's length, so the payload after the program is not
        // compared.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
    }
}

// A description too large for the memory the packer may have is refused
// with a message, not a crash. The sanitizers' shadow memory needs more
// address room than such a limit leaves.
TEST(Packing, ADescriptionLargerThanTheMemoryLeftIsRefused) {
    // ulimit -v also caps the sanitizers' address room, so this test runs only in the normal
    // build.
    if (testsupport::sanitized)
        GTEST_SKIP() << "a limit of address room stops the sanitizers first";
    // -bin writes a bare payload, so no program is involved.
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    const std::string xml = temp.file("large.xml");
    // truncate makes an 800 MiB file of zeros without writing them, more than the limit below lets
    // the packer hold.
    ASSERT_EQ(0, run("truncate -s 800M " + q(xml)).status);
    // ulimit -v counts KiB, so 600000 is about 586 MiB; exec makes the limited shell become the
    // packer, so the limit is the packer's.
    Output o = run("ulimit -v 600000 && exec " + packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(xml) +
                   " -bin=" + q(temp.file("o")));
    // The packer must end with status 1 and its message rather than crash.
    EXPECT_EQ(1, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("zpack: out of memory")) << o.text;
    // The output must not exist after a refused run.
    EXPECT_FALSE(platform::fileInfo(temp.file("o").c_str()).exists);
}

TEST(Packing, AliasesThatLeadOutsideTheFolderAreNotExtracted) {
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo data > " + q(temp.file("src/file")));
    std::string bin = temp.file("p.bin");
    ASSERT_EQ(0, run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(bareDescription(temp)) +
                     " -alias=../escaped=file -alias=/abs=file -alias=sub/inside=file -bin=" + q(bin))
                     .status);
    run("mkdir -p " + q(temp.file("deep/out")));
    // deep/out is two levels down, so ../escaped would land at deep/escaped, inside temp, where
    // the check below can see it.
    Output o = run(q(dumpTool()) + " -bin=" + q(bin) + " -extract=" + q(temp.file("deep/out")));
    // Status 3 is paydump's result when some entries are refused and others are written.
    EXPECT_EQ(3, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("../escaped leads outside")) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("/abs leads outside")) << o.text;
    // No file may appear where ../escaped leads.
    EXPECT_TRUE(readFile(temp.file("deep/escaped")).empty());
    EXPECT_EQ("data\n", readText(temp.file("deep/out/file")));
    // sub/inside stays inside the folder, so it is written with its subfolder created.
    EXPECT_EQ("data\n", readText(temp.file("deep/out/sub/inside")));
}

TEST(Packing, BadInputsAreRefusedWithAMessage) {
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo x > " + q(temp.file("src/f")) + " && mkfifo " +
        q(temp.file("fifo")));
    // src already carries -xml with the bare description, so "-in=" + src gives both options.
    std::string src = q(temp.file("src")) + " -xml=" + q(bareDescription(temp));
    // out starts with a space so that it can follow any option; out.substr(1) drops that space
    // when out stands alone.
    std::string out = " -bin=" + q(temp.file("o"));
    // The FileSet is never closed, so this description cannot be read.
    writeText(temp.file("broken.xml"), "<ZelanGroupInstallation><FileSet>");
    // The description names no/such, which the folder lacks; the file is only warned about.
    writeText(temp.file("missing.xml"),
              "<ZelanGroupInstallation><FileSet Name=\"S\"><FN Alias=\"g\">no/such</FN></FileSet>"
              "</ZelanGroupInstallation>");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // The expected statuses: 2 for a mistake in the command line, which prints usage; 1 for a
    // failure found while running; 0 for a run that only warns. The message only has to appear
    // somewhere in the output.
    const Case cases[] = {
        {"", 2, "usage"},
        {"-in=" + src, 2, "usage"},
        {"-in=" + q(temp.file("none")) + " -xml=" + q(temp.file("bare.xml")) + " -bin=" + q(temp.file("o")), 1,
         "cannot list"},
        // An installer without its description would install nothing.
        {"-in=" + q(temp.file("src")) + " -bin=" + q(temp.file("o")), 2,
         "zpack: -xml=install.xml is missing: an installer without its description installs nothing\nusage: "},
        {"-in=" + src + " -alias=a=missing -bin=" + q(temp.file("o")), 1, "cannot add the alias a"},
        {"-in=" + src + " -xml=" + q(temp.file("broken.xml")) + " -bin=" + q(temp.file("o")), 1,
         "cannot read the description"},
        // A file the description names but the folder lacks is left to the
        // installer's OkIfMissing.
        {"-in=" + src + " -xml=" + q(temp.file("missing.xml")) + " -bin=" + q(temp.file("o")), 0,
         "warning: the description names no/such, which is not in"},
        {"-in=" + src + " -bin=" + q(temp.file("no/such/o")), 1,
         "the output folder " + temp.file("no/such") + " does not exist"},
        {"-in=" + src + " -bin=" + q(temp.file("src")), 1, "-bin names a folder"},
        {"-in=" + src + " -bin=" + q(temp.file("fifo")), 1, "-bin names no regular file: " + temp.file("fifo")},
        {"-in=" + src + " -level=abc" + out, 2, "-level must be a whole number from 0 to 9, not \"abc\""},
        {"-in=" + src + " -level=10" + out, 2, "-level must be a whole number from 0 to 9, not \"10\""},
        {"-in=" + src + " -level=-1" + out, 2, "-level must be a whole number from 0 to 9"},
        {"-in=" + src + " -threads=abc" + out, 2, "-threads must be a whole number from 1 to 256, not \"abc\""},
        {"-in=" + src + " -threads=0" + out, 2, "-threads must be a whole number from 1 to 256"},
        {"-in=" + src + " -threads=257" + out, 2, "-threads must be a whole number from 1 to 256"},
        {"-in=" + src + " -alias=x" + out, 2, "-alias needs NEW=EXISTING, not \"x\""},
        {"-in=" + src + " -bogus=1" + out, 2, "unknown option -bogus=1"},
        {"-in=" + src + " -solid" + out, 2, "unknown option -solid"},
        {"-in=" + src + " -exe=x", 2, "give -exe=PROGRAM with -out=PACKED, or -bin=PAYLOAD"},
        {out.substr(1), 2, "-in=FOLDER is missing"},
        // A program without the slot cannot carry a payload.
        {"-in=" + src + " -exe=" + q(packTool().substr(1, packTool().size() - 2)) + " -out=" + q(temp.file("o")), 1,
         "no single unpacked payload offset slot"},
    };
    // Each case runs against the same temp root; no case here creates o, except the missing.xml
    // case, which succeeds.
    for (const Case& c : cases) {
        // packTool() comes back already quoted, so it is not passed through q.
        Output o = run(packTool() + " " + c.args);
        EXPECT_EQ(c.status, o.status) << c.args;
        EXPECT_NE(std::string::npos, o.text.find(c.message)) << o.text;
    }
    // The fifo given as -bin is still a special file, so the refusal did not replace it with a
    // regular one.
    EXPECT_TRUE(platform::fileInfo(temp.file("fifo").c_str()).isSpecial);
    for (const std::string& tool : {packTool(), q(dumpTool())}) {
        // Both tools answer -help with status 0 and output that starts with "usage: ".
        Output help = testsupport::runCommand(tool + " -help", false);
        EXPECT_EQ(0, help.status) << tool;
        EXPECT_EQ(0u, help.text.find("usage: ")) << help.text;
    }
    struct DumpCase {
        std::string args;
        const char* message;
    };
    // The paydump option errors all end with status 2.
    const DumpCase dumpCases[] = {
        {"-bin=x -binaryOffset=abc", "-binaryOffset must be a whole number from 0 to 2147483647, not \"abc\""},
        {"-bin=x -binaryOffset=-1", "-binaryOffset must be a whole number from 0 to 2147483647"},
        {"-binaryOffset=0", "-binaryOffset goes with -bin"},
        {"-list", "unknown option -list"},
    };
    for (const DumpCase& c : dumpCases) {
        Output o = run(q(dumpTool()) + " " + c.args);
        EXPECT_EQ(2, o.status) << c.args;
        EXPECT_NE(std::string::npos, o.text.find(c.message)) << o.text;
    }
    // Two paths that give one alias.
    run("mkdir -p " + q(temp.file("src/a")) + " && echo y > " + q(temp.file("src/a/b")) + " && echo z > " +
        q(temp.file("src/ab")));
    // src/a/b and src/ab both give the alias ab, since an alias is the relative path with its
    // folder separators left out (sub/same becomes subsame in another test); the packer refuses
    // the pair.
    Output o = run(packTool() + " -in=" + src + " -bin=" + q(temp.file("o")));
    EXPECT_EQ(1, o.status);
    // Status 1 and a message that names the shared alias.
    EXPECT_NE(std::string::npos, o.text.find("two files with the alias ab")) << o.text;
}

TEST(Packing, TheInstallerProgramCarriesOneSlotAndPacks) {
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    std::string installer = payloadtest::binaryDir() + "/installer/installer";
    // The same 20-byte search as for paydump: the real installer program must hold the slot
    // exactly once.
    const char pattern[] = "_BINARYIMAGEOFFSET_";
    Bytes program = readFile(installer);
    auto slot = std::search(program.begin(), program.end(), pattern, pattern + sizeof pattern);
    ASSERT_NE(program.end(), slot);
    // A second search from past the first slot must find nothing.
    EXPECT_EQ(program.end(), std::search(slot + 1, program.end(), pattern, pattern + sizeof pattern));
    std::string packed = temp.file("packed-installer");
    Output o = run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(bareDescription(temp)) +
                   " -exe=" + q(installer) + " -out=" + q(packed));
    // Packing with the bare description must succeed on the real installer too.
    EXPECT_EQ(0, o.status) << o.text;
}

TEST(Packing, TheOutputNeverReplacesAnInput) {
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo x > " + q(temp.file("src/f")));
    std::string program = temp.file("prog");
    // hard is a second name for the same file, and soft a symbolic link to it, so the packer must
    // compare the files themselves, not the path strings.
    ASSERT_EQ(0, run("cp " + q(dumpTool()) + " " + q(program) + " && ln " + q(program) + " " + q(temp.file("hard")) +
                     " && ln -s prog " + q(temp.file("soft")))
                     .status);
    writeText(temp.file("install.xml"), "<ZelanGroupInstallation/>\n");
    // The program's bytes are kept to show that no refused case changed them.
    const Bytes before = readFile(program);
    std::string src = " -in=" + q(temp.file("src")) + " -xml=" + q(temp.file("install.xml"));
    struct Case {
        std::string args;
        const char* message;
    };
    // Every case is refused with status 1 before anything is written: the program named as -out
    // (directly, through a hard link or through a symbolic link) and the description named as
    // -bin.
    const Case cases[] = {
        {"-exe=" + q(program) + " -out=" + q(program), "-out names the same file as -exe"},
        {"-exe=" + q(program) + " -out=" + q(temp.file("hard")), "-out names the same file as -exe"},
        {"-exe=" + q(program) + " -out=" + q(temp.file("soft")), "-out names the same file as -exe"},
        {"-xml=" + q(temp.file("install.xml")) + " -bin=" + q(temp.file("install.xml")),
         "-bin names the same file as -xml"},
    };
    for (const Case& c : cases) {
        Output o = run(packTool() + src + " " + c.args);
        EXPECT_EQ(1, o.status) << c.args;
        EXPECT_NE(std::string::npos, o.text.find(c.message)) << o.text;
    }
    // Neither input changed.
    EXPECT_EQ(before, readFile(program));
    EXPECT_EQ("<ZelanGroupInstallation/>\n", readText(temp.file("install.xml")));

    // A packing that fails half-way leaves an existing output as it was and
    // no temporary file behind.
    std::string packed = temp.file("packed");
    // An existing output that must survive a failed packing.
    writeText(packed, "old");
    // install.xml is given as -exe; it holds no slot, so the packing fails with status 1.
    Output o = run(packTool() + src + " -exe=" + q(temp.file("install.xml")) + " -out=" + q(packed));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("old", readText(packed));
    std::vector<std::string> names;
    // Any entry of the temp root whose name holds zpack fails the test.
    ASSERT_EQ(0, platform::listFolder(temp.path().c_str(), &names));
    for (const std::string& name : names)
        EXPECT_EQ(std::string::npos, name.find("zpack")) << name;
}

// A bare payload written over a file keeps that file's permissions, less
// set-id bits and write permission for everyone; a link there lends it
// nothing, and what it leads to stays as it was.
TEST(Packing, ABarePayloadKeepsOnlyTheSafePermissionsOfARegularFileAtItsPlace) {
    // A one-file folder keeps each packing quick.
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo x > " + q(temp.file("src/f")));
    const std::string host = temp.file("host");
    const std::string bin = temp.file("payload.bin");
    const std::string args = " -in=" + q(temp.file("src")) + " -xml=" + q(bareDescription(temp)) + " -bin=" + q(bin);
    // The three cases: a setuid file with mode 04777 becomes 0775, losing 04000 and the others'
    // write bit 02; a 0640 file stays 0640; a link to a 06777 host gives a regular file with mode
    // 0644.
    const struct {
        bool link;         // else a file
        mode_t modeThere;  // of the file, or of host
        mode_t modeAfter;
    } cases[] = {
        {false, 04777, 0775},
        {false, 0640, 0640},
        {true, 06777, 0644},
    };
    // The trace names each case, for example "file 4777".
    for (const auto& c : cases) {
        char trace[32];
        std::snprintf(trace, sizeof trace, "%s %04o", c.link ? "link" : "file", static_cast<unsigned>(c.modeThere));
        SCOPED_TRACE(trace);
        // Each case starts with no file at bin.
        platform::removeFile(bin.c_str());
        writeText(host, "host");
        // Only in the link case does host carry modeThere; otherwise it gets 0644 and plays no
        // part.
        ASSERT_EQ(0, chmod(host.c_str(), c.link ? c.modeThere : 0644));
        // In the link case, bin is a symbolic link to host.
        if (c.link) {
            ASSERT_EQ(0, symlink(host.c_str(), bin.c_str()));
        } else {
            writeText(bin, "old");
            ASSERT_EQ(0, chmod(bin.c_str(), c.modeThere));
        }
        Output o = run(packTool() + args);
        ASSERT_EQ(0, o.status) << o.text;
        struct stat st;
        // lstat does not follow links, so a link still left at bin would fail the S_ISREG check.
        ASSERT_EQ(0, lstat(bin.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the permission bits and the set-id and sticky bits are compared; std::oct prints
        // the mode actually found in octal.
        EXPECT_EQ(c.modeAfter, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
        // The link's target keeps its contents, so the payload replaced the link instead of
        // writing through it.
        EXPECT_EQ("host", readText(host));
    }
}

TEST(Packing, OnlyRegularFilesArePackedAndLinksToFoldersAreNotFollowed) {
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // The folder holds a regular file, a fifo, a link up to the folder's parent, a link back to
    // file, and a dangling link.
    ASSERT_EQ(0, run("mkdir -p " + q(src + "/sub") + " && echo data > " + q(src + "/file") + " && mkfifo " +
                     q(src + "/pipe") + " && ln -s .. " + q(src + "/sub/up") + " && ln -s ../file " +
                     q(src + "/sub/same") + " && ln -s nowhere " + q(src + "/dangling"))
                     .status);
    std::string bin = temp.file("p.bin");
    // A pipe read as a file would block for ever; the loop through the
    // link would pack the folder again and again.
    std::string xml = bareDescription(temp);
    // timeout ends a packer that blocks or loops after 60 seconds, and the nonzero status then
    // fails the test.
    Output o = run("timeout 60 " + packTool() + " -in=" + q(src) + " -xml=" + q(xml) + " -bin=" + q(bin));
    ASSERT_EQ(0, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("warning: skipped " + src + "/pipe: not a regular file")) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("warning: skipped " + src + "/sub/up: links to folders are not followed"))
        << o.text;
    EXPECT_NE(std::string::npos, o.text.find("warning: skipped " + src + "/dangling: the link leads nowhere"))
        << o.text;
    // 36 bytes is file's "data\n" (5), the same five bytes through sub/same, and the 26 bytes of
    // the bare description.
    EXPECT_NE(std::string::npos, o.text.find("zpack: 3 files and 0 aliases, 36 bytes in, ")) << o.text;
    Output listing = run(q(dumpTool()) + " -bin=" + q(bin));
    ASSERT_EQ(0, listing.status) << listing.text;
    // Three entries: file, subsame and install.xml.
    auto listed = byAlias(fileLines(listing.text));
    ASSERT_EQ(3u, listed.size()) << listing.text;
    // Flags 0 for the first copy.
    EXPECT_EQ("0", listed["file"][4]);
    EXPECT_EQ("2", listed["subsame"][4]);   // a duplicate of file

    // The second writer skips the same entries and agrees byte for byte.
    std::string theirs = temp.file("theirs.bin");
    // The Python writer gets the same folder and description with --solid 4, which matches
    // -threads=4 below.
    Output w = run("timeout 60 " + pythonTool() + " write " + q(theirs) + " " + q(src) + " --xml " + q(xml) +
                   " --solid 4");
    ASSERT_EQ(0, w.status) << w.text;
    // bin is rewritten in the solid form with four threads so that the two outputs can be
    // compared.
    ASSERT_EQ(0, run(packTool() + " -in=" + q(src) + " -xml=" + q(xml) + " -threads=4 -bin=" + q(bin)).status);
    // The comparison is made with == inside EXPECT_TRUE, which stops a mismatch from printing
    // every byte.
    EXPECT_TRUE(readFile(bin) == readFile(theirs));
}

TEST(Packing, AnAliasOfADuplicateLeadsToTheFirstCopy) {
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // a and b hold the same bytes, so b is a duplicate of a.
    ASSERT_EQ(0, run("mkdir -p " + q(src) + " && echo same > " + q(src + "/a") + " && echo same > " + q(src + "/b"))
                     .status);
    // b is named byDescription, and not/there is marked OkIfMissing.
    writeText(temp.file("install.xml"),
              "<ZelanGroupInstallation><FileSet Name=\"S\">"
              "<FN Alias=\"byDescription\">b</FN><FN OkIfMissing=\"1\">not/there</FN>"
              "</FileSet></ZelanGroupInstallation>\n");
    std::string xml = q(temp.file("install.xml"));
    std::string ours = temp.file("ours.bin"), theirs = temp.file("theirs.bin");
    // again names the alias byOption, not a path, so an alias can lead to another alias.
    Output pack = run(packTool() + " -in=" + q(src) + " -xml=" + xml +
                      " -alias=byOption=b -alias=again=byOption -nonsolid -bin=" + q(ours));
    ASSERT_EQ(0, pack.status) << pack.text;
    // The OkIfMissing entry still draws the packer's warning, but the packing succeeds.
    EXPECT_NE(std::string::npos, pack.text.find("the description names not/there, which is not in")) << pack.text;
    Output w = run(pythonTool() + " write " + q(theirs) + " " + q(src) + " --xml " + xml +
                   " --alias byOption=b --alias again=byOption --nonsolid");
    ASSERT_EQ(0, w.status) << w.text;
    EXPECT_TRUE(readFile(ours) == readFile(theirs));

    // The same file read through -bin and extracted into x.
    Output dump = run(q(dumpTool()) + " -bin=" + q(ours) + " -extract=" + q(temp.file("x")));
    ASSERT_EQ(0, dump.status) << dump.text;
    // Each alias of b, and b itself, must list a as its name (field 1) and flags 2.
    auto listed = byAlias(fileLines(dump.text));
    for (const char* alias : {"b", "byDescription", "byOption", "again"}) {
        SCOPED_TRACE(alias);
        ASSERT_EQ(1u, listed.count(alias));
        EXPECT_EQ("a", listed[alias][1]);
        EXPECT_EQ("2", listed[alias][4]);
    }
    // byDescription is the description's name of b: written once, as b.
    for (const char* name : {"a", "b", "byOption", "again"})
        EXPECT_EQ("same\n", readText(temp.file(std::string("x/") + name))) << name;
    // byDescription is not written under its own name.
    EXPECT_FALSE(platform::fileInfo(temp.file("x/byDescription").c_str()).exists);
}

// A name holding a TAB or a line break would break paydump's lines of
// TAB-separated columns: it is refused, and nothing is written. A link to a
// file outside the folder is packed, and named: the file may be one of this
// machine's that was never meant to ship.
TEST(Packing, NamesThatBreakTheListingAreRefusedAndLinksLeadingOutsideAreNamed) {
    // Each refused case is made from an empty folder and must leave no output.
    testsupport::TempRoot temp;
    const std::string src = temp.file("src");
    const std::string bin = temp.file("p.bin");
    const std::string xml = bareDescription(temp);
    // make runs inside src; options are appended to zpack's command line; says is the start of the
    // expected message.
    const struct {
        const char* what;
        std::string make;     // run in src
        std::string options;  // more options of zpack
        std::string says;
    } refused[] = {
        {"a file name", "printf x > 'a\tb'", "", "cannot pack " + src + "/a\tb: its path holds a TAB"},
        {"a folder name", "mkdir 'd\tir' && printf x > 'd\tir/f'", "",
         "cannot pack " + src + "/d\tir/f: its path holds a TAB"},
        {"a line break", "printf x > 'a\nb'", "", "cannot pack " + src + "/a\nb: its path holds a line break"},
        {"an alias", "printf x > f", " -alias='x\ty=f'", "cannot add the alias x\ty: it holds a TAB"},
    };
    // Each case names the path or alias that holds the character, with the same ending about
    // TAB-separated lines.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // The folder is rebuilt from empty, so the file of one case does not carry over into the
        // next.
        ASSERT_EQ(0, run("rm -rf " + q(src) + " && mkdir " + q(src) + " && cd " + q(src) + " && " + c.make).status);
        Output o = run(packTool() + " -in=" + q(src) + " -xml=" + q(xml) + c.options + " -bin=" + q(bin));
        EXPECT_EQ(1, o.status) << o.text;
        EXPECT_NE(std::string::npos, o.text.find(c.says + ", which would break the TAB-separated lines")) << o.text;
        // A refused name stops the whole packing before bin exists.
        EXPECT_FALSE(platform::fileInfo(bin.c_str()).exists);
    }

    // sub/in leads to a file inside src; out leads to temp's elsewhere, outside src.
    ASSERT_EQ(0, run("rm -rf " + q(src) + " && mkdir -p " + q(src + "/sub") + " && echo mine > " + q(src + "/own") +
                     " && echo theirs > " + q(temp.file("elsewhere")) + " && ln -s ../own " + q(src + "/sub/in") +
                     " && ln -s " + q(temp.file("elsewhere")) + " " + q(src + "/out"))
                     .status);
    Output o = run(packTool() + " -in=" + q(src) + " -xml=" + q(xml) + " -bin=" + q(bin));
    ASSERT_EQ(0, o.status) << o.text;
    // Only the link that leads outside is named, with a warning that the file it leads to is
    // packed.
    EXPECT_NE(std::string::npos,
              o.text.find("warning: " + src + "/out is a link that leads outside " + src +
                          ": the file it leads to is packed\n"))
        << o.text;
    // The link that stays inside draws no message.
    EXPECT_EQ(std::string::npos, o.text.find("sub/in")) << o.text;
    Output dump = run(q(dumpTool()) + " -bin=" + q(bin) + " -extract=" + q(temp.file("x")));
    ASSERT_EQ(0, dump.status) << dump.text;
    // The outside file's contents are packed under the link's name, out.
    EXPECT_EQ("theirs\n", readText(temp.file("x/out")));
    // sub/in is written under its alias subin with the contents of own.
    EXPECT_EQ("mine\n", readText(temp.file("x/subin")));
}

// The help explains every option.
TEST(Packing, TheHelpExplainsEveryOption) {
    // runCommand's second argument is false here, as for the other -help runs.
    Output help = testsupport::runCommand(packTool() + " -help", false);
    ASSERT_EQ(0, help.status);
    // Each option must start a line of the help, indented by two spaces.
    for (const char* option : {"-in=", "-xml=", "-exe=", "-out=", "-bin=", "-alias=", "-nonsolid", "-threads=",
                               "-level="})
        EXPECT_NE(std::string::npos, help.text.find(std::string("\n  ") + option)) << option << "\n" << help.text;
}

TEST(Packing, AFolderThatCannotBeListedIsNamed) {
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // chmod 000 makes locked unreadable; temp is set to 755 so that another user can reach src.
    ASSERT_EQ(0, run("mkdir -p " + q(src + "/open/locked") + " && echo x > " + q(src + "/open/f") + " && chmod 000 " +
                     q(src + "/open/locked") + " && chmod 755 " + q(temp.path()))
                     .status);
    // The administrator lists any folder: drop to nobody for the run.
    std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // Under root, setpriv runs the packer as uid and gid 65534 with no extra groups. The output
    // goes to a fixed path under /tmp, which the listing failure should stop before it is written.
    Output o = run(as + packTool() + " -in=" + q(src) + " -xml=" + q(bareDescription(temp)) +
                   " -bin=/tmp/zpack-never-written.bin");
    // The locked folder gets its mode back before any check, so it is readable again whatever the
    // checks find.
    run("chmod 755 " + q(src + "/open/locked"));
    EXPECT_EQ(1, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("cannot list " + src + "/open/locked: ")) << o.text;
}

TEST(Packing, ProgressShowsOnATerminalOnly) {
    testsupport::TempRoot temp;
    makeSourceFolder(temp.file("src"));
    std::string command = packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(bareDescription(temp)) +
                          " -bin=" + q(temp.file("p.bin"));
    // script gives the packer a terminal.
    Output onTerminal = run("script -qec " + testsupport::shellQuote(command) + " /dev/null");
    // script -qec runs the command under a pseudo-terminal, and its output reaches run() with the
    // carriage returns kept.
    ASSERT_EQ(0, onTerminal.status) << onTerminal.text;
    // The progress lines start with a carriage return so that each one overwrites the last on a
    // terminal.
    EXPECT_NE(std::string::npos, onTerminal.text.find("\rzpack: reading 0 of ")) << onTerminal.text;
    EXPECT_NE(std::string::npos, onTerminal.text.find("\rzpack: compressing ")) << onTerminal.text;
    Output plain = run(command);
    ASSERT_EQ(0, plain.status) << plain.text;
    // Without a terminal, no carriage return appears.
    EXPECT_EQ(std::string::npos, plain.text.find('\r'));
    EXPECT_EQ(0u, plain.text.find("zpack: ")) << plain.text;
    // The plain output is a single line that starts with "zpack: ".
    EXPECT_EQ(1, std::count(plain.text.begin(), plain.text.end(), '\n')) << plain.text;
}

// A payload that is not solid cannot hold a file of 2 GiB or more: such a
// file is refused at once, before anything is read or written. A solid one
// takes it.
TEST(Packing, AFileOf2GiBOrMoreIsRefusedForAPayloadThatIsNotSolid) {
    // The test needs no description of its own; the bare one is used.
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // truncate makes huge.bin exactly 2 GiB, 2^31 bytes, the smallest size refused, without
    // writing its zeros.
    ASSERT_EQ(0, run("mkdir -p " + q(src) + " && echo small > " + q(src + "/small.txt") + " && truncate -s 2G " +
                     q(src + "/huge.bin"))
                     .status);
    std::string out = temp.file("payload.bin");
    Output o =
        run(packTool() + " -in=" + q(src) + " -xml=" + q(bareDescription(temp)) + " -nonsolid -bin=" + q(out));
    // Status 1, with a message that points to the solid form.
    EXPECT_EQ(1, o.status);
    EXPECT_NE(std::string::npos,
              o.text.find(src + "/huge.bin is 2 GiB or more: only a solid payload can hold it (pack without -nonsolid)"))
        << o.text;
    // The size is checked before any output is created.
    EXPECT_FALSE(platform::fileInfo(out.c_str()).exists);
}

// The packer reads the files as it compresses them: its memory stays far
// below the size of the product (it used to hold the product three times).
TEST(Packing, MemoryStaysFarBelowTheProductsSize) {
    // No sanitizer skip here: only the memory check below depends on the build.
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // 96 MiB split into two halves: random bytes, which barely compress, and a repeated phrase,
    // which compresses well.
    const int64_t productBytes = int64_t(96) << 20;
    ASSERT_EQ(0, run("mkdir -p " + q(src) + " && head -c " + std::to_string(productBytes / 2) + " /dev/urandom > " +
                     q(src + "/random.bin") + " && yes 'zelan payload cabinet' | head -c " +
                     std::to_string(productBytes / 2) + " > " + q(src + "/text.txt"))
                     .status);
    // Both forms are measured; the payload file is overwritten by each.
    for (const char* form : {"-threads=4", "-nonsolid"}) {
        SCOPED_TRACE(form);
        std::string out = temp.file("payload.bin");
        // The packer's own peak memory (the shell it runs in becomes it).
        std::string command = "exec " + packTool() + " -level=1 " + form + " -in=" + q(src) +
                              " -xml=" + q(bareDescription(temp)) + " -bin=" + q(out) +
                              " >/dev/null";
        // The child runs the shell, which exec turns into the packer, so wait4's usage describes
        // the packer's process.
        pid_t child = fork();
        if (child == 0) {
            // execl returns only on failure.
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // _exit skips the test process's atexit handlers and buffers in the child; 127 is the
            // shell's status for a command that cannot be run.
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        // wait4 reaps this child alone and fills usage with its resource totals.
        ASSERT_EQ(child, wait4(child, &status, 0, &usage));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The sanitizers' shadow memory and quarantine are no packer's.
        if (!testsupport::sanitized) {
            // On Linux ru_maxrss is in KiB, hence the factor 1024; the peak must stay below 48
            // MiB, half the product.
            EXPECT_LT(int64_t(usage.ru_maxrss) * 1024, productBytes / 2);
        }
        // Extracting and comparing with cmp shows that the measured run produced a correct
        // payload.
        Output dump = run(q(dumpTool()) + " -bin=" + q(out) + " -extract=" + q(temp.file("x")));
        ASSERT_EQ(0, dump.status) << dump.text;
        EXPECT_EQ(0, run("cmp " + q(src + "/random.bin") + " " + q(temp.file("x/random.bin")) + " && cmp " +
                         q(src + "/text.txt") + " " + q(temp.file("x/text.txt")))
                         .status);
        // x is removed so the next form extracts into an empty folder.
        run("rm -rf " + q(temp.file("x")));
    }
}

TEST(Packing, ExtractionPutsDescribedFilesInTheirFoldersAndNeverOutside) {
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // Four files: two under docs, one under extras that the description does not place, and
    // readme.txt at the top.
    ASSERT_EQ(0, run("mkdir -p " + q(src + "/docs/sub") + " " + q(src + "/extras") + " && echo guide > " +
                     q(src + "/docs/guide.txt") + " && echo deep > " + q(src + "/docs/sub/deep.txt") +
                     " && echo more > " + q(src + "/extras/more.txt") + " && echo top > " + q(src + "/readme.txt"))
                     .status);
    // Dest paths use backslashes, and the FN paths mix / and \. extras/more.txt, under its alias
    // extrasmore.txt, is pointed at ../outside.txt.
    writeText(temp.file("install.xml"), "<ZelanGroupInstallation><FileSet Name=\"S\">"
                                        "<FN Dest=\"[INSTALLDIR]\">readme.txt</FN>"
                                        "<FN Dest=\"[INSTALLDIR]\\docs\">docs/guide.txt</FN>"
                                        "<FN Dest=\"[INSTALLDIR]\\docs\\sub\">docs\\sub\\deep.txt</FN>"
                                        "<FN Dest=\"[INSTALLDIR]\" Alias=\"extrasmore.txt\">../outside.txt</FN>"
                                        "</FileSet></ZelanGroupInstallation>\n");
    std::string bin = temp.file("p.bin");
    // A bare payload; extraction does the placing.
    ASSERT_EQ(0, run(packTool() + " -in=" + q(src) + " -xml=" + q(temp.file("install.xml")) + " -bin=" + q(bin))
                     .status);

    // A path of the description that leads outside is not followed: that
    // file keeps its alias. A file the description does not name keeps it
    // too.
    std::string out = temp.file("out");
    // The path that leads outside draws a warning, not a failure, so the status stays 0.
    Output o = run(q(dumpTool()) + " -bin=" + q(bin) + " -extract=" + q(out));
    EXPECT_EQ(0, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("paydump: the description's path ../outside.txt leads outside " + out +
                                             "; extrasmore.txt is written under its alias\n"))
        << o.text;
    // find lists the regular files, and sort with LC_ALL=C orders them by byte. The two cats then
    // show the described files' contents.
    Output listed = run("cd " + q(out) + " && find . -type f | LC_ALL=C sort && cat docs/guide.txt docs/sub/deep.txt");
    // extrasmore.txt sits at the top under its alias; install.xml is extracted too.
    EXPECT_EQ("./docs/guide.txt\n./docs/sub/deep.txt\n./extrasmore.txt\n./install.xml\n./readme.txt\nguide\ndeep\n",
              listed.text);
    // Nothing is written at ../outside.txt relative to src.
    EXPECT_FALSE(platform::fileInfo(temp.file("outside.txt").c_str()).exists);

    // Links planted in the destination lead nowhere: not the one where a
    // folder belongs (it stays, the file is not written), nor the one at a
    // file's name (it is replaced).
    std::string planted = temp.file("planted");
    // planted/docs is a link to an empty folder elsewhere, and planted/readme.txt a link to
    // victim.
    ASSERT_EQ(0, run("mkdir " + q(planted) + " " + q(temp.file("elsewhere")) + " && ln -s " +
                     q(temp.file("elsewhere")) + " " + q(planted + "/docs") + " && echo mine > " +
                     q(temp.file("victim")) + " && ln -s " + q(temp.file("victim")) + " " + q(planted + "/readme.txt"))
                     .status);
    // The same payload, extracted into the planted folder.
    o = run(q(dumpTool()) + " -bin=" + q(bin) + " -extract=" + q(planted));
    // Status 3: guide.txt cannot be written through the docs link, while the other files are
    // written.
    EXPECT_EQ(3, o.status) << o.text;
    EXPECT_NE(std::string::npos, o.text.find("paydump: cannot write " + planted + "/docs/guide.txt: ")) << o.text;
    // elsewhere must stay empty.
    EXPECT_EQ("", run("ls -A " + q(temp.file("elsewhere"))).text);
    EXPECT_EQ("mine\n", readText(temp.file("victim")));
    // readme.txt is now a regular file holding the payload's "top", and victim keeps "mine".
    EXPECT_FALSE(platform::fileInfo((planted + "/readme.txt").c_str(), true).isLink);
    EXPECT_EQ("top\n", readText(planted + "/readme.txt"));
}

TEST(Packing, DescriptionErrorsNameTheirLineAndColumn) {
    testsupport::TempRoot temp;
    run("mkdir -p " + q(temp.file("src")) + " && echo x > " + q(temp.file("src/f")));
    // message is the full text expected after the description's path.
    struct Case {
        const char* xml;
        const char* message;
    };
    // Columns count characters (the e with an accent is two bytes).
    const Case cases[] = {
        {"<ZelanGroupInstallation>\n <FileSet Name=\"S\">\n  <FN>\xc3\xa9</Fn>\n </FileSet>\n"
         "</ZelanGroupInstallation>\n",
         "Closing tag (</Fn>) at byte 57 (line 3, column 12) doesn't match last opening tag (<FN>)"},
        {"<?xml version=\"1.0\"\n<ZelanGroupInstallation/>\n",
         "Opening tag at byte 20 (line 2, column 1) before processing instruction at byte 0 (line 1, column 1) is "
         "closed"},
    };
    // Each case rewrites install.xml and packs; the whole output must be exactly one line.
    for (const Case& c : cases) {
        writeText(temp.file("install.xml"), c.xml);
        // The description is read and refused before anything is written to p.bin.
        Output o = run(packTool() + " -in=" + q(temp.file("src")) + " -xml=" + q(temp.file("install.xml")) +
                       " -bin=" + q(temp.file("p.bin")));
        EXPECT_EQ(1, o.status);
        EXPECT_EQ("zpack: cannot read the description " + temp.file("install.xml") + ": " + c.message + "\n", o.text);
    }
}

/*
 * Checks how file sets and their files are read from an installation description.
 * parseFileLogFlags turns a Log attribute into bits, and a table of cases traces it. The main test
 * packs a source tree and its description into a payload with an external tool, then reads
 * install.xml back out of that payload. A test engine then builds set and file records from it,
 * taking each file's size from the payload's entries. A last test builds a description node by
 * node and checks how far overlong texts are cut.
 */
#include "installer/system/filesets.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/pxml.h"
#include "installer/engine/payload.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

using namespace payloadtest;

// Uninstall gives 1 and Cleanup gives 2. They match without regard to case and are summed, so
// "uninstall;CLEANUP" gives 3, and empty items are skipped. A None anywhere in the list gives 0.
// Null or empty text gives 1, but a list of only unknown words, such as "Keep;Later", gives 0.
TEST(FileSets, LogFlagsOfTheLogAttribute) {
    struct Case {
        const char* list;
        int flags;
    } cases[] = {
        {nullptr, 1},         {"", 1},           {"Uninstall", 1},       {"Cleanup", 2},
        {"uninstall;CLEANUP", 3}, {";;Cleanup;", 2}, {"Uninstall;None", 0}, {"None;Cleanup", 0},
        {"Keep;Later", 0},    {"Uninstall;Keep", 1},
    };
    // The message names the failing case, and a null list is printed as "null" because a null char
    // pointer cannot be streamed.
    for (const Case& c : cases)
        EXPECT_EQ(c.flags, parseFileLogFlags(c.list)) << (c.list ? c.list : "null");
}

namespace {

// Holds the edge cases the main test counts on. The FileSet without a Name and the FN with no text
// produce no record, while a FileSet inside a Group is still found. The FN of Odd has no Dest.
const char* const description = R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>
 <FileSet Name="Main" Desc="Program files" Condition="[FULL] == 1">
  <FN Dest="[INSTALLDIR]\bin" Log="Uninstall;Cleanup" BackupExisting="0">bin/x64/tool.exe</FN>
  <FN Dest="[INSTALLDIR]\doc" Alias="readme.txt" ExpandVarsInFile="0" Condition="[DOCS] == 1">doc/readme.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="" StripExeExt="1">bin/copy-of-tool.exe</FN>
  <FN Dest="[INSTALLDIR]" StripExeExt="1" OkIfMissing="1" Log="None">missing.dat</FN>
  <FN Dest="[INSTALLDIR]"></FN>
 </FileSet>
 <FileSet Desc="without a name"><FN Dest="C:\x">doc/readme.txt</FN></FileSet>
 <Group><FileSet Name="Nested"><FN Dest="C:\Data\" Log="Cleanup" Executable="1" StripExeExt="0">deep/er/note.txt</FN></FileSet></Group>
 <FileSet Name="Odd"><FN>C:dir/sub/</FN></FileSet>
</ZelanGroupInstallation>
)";

}  // namespace

TEST(FileSets, FilesResolveAgainstAPackedPayloadWithDuplicatesAndDerivedAliases) {
    testsupport::TempRoot temp;
    std::string src = temp.file("src");
    // The tree mirrors the source paths named in the description, so every FN except missing.dat
    // names a file that ends up in the payload.
    ASSERT_EQ(0, run("mkdir -p '" + src + "/bin/x64' '" + src + "/doc' '" + src + "/deep/er'").status);
    // Two files of the same content: the packer stores one and makes the
    // other a duplicate of it.
    writeText(src + "/bin/x64/tool.exe", "tool binary");
    writeText(src + "/bin/copy-of-tool.exe", "tool binary");
    // This file is 14 bytes, the size expected for readme.txt; note.txt below is 7.
    writeText(src + "/doc/readme.txt", "read me first\n");
    writeText(src + "/deep/er/note.txt", "nested\n");
    writeText(temp.file("install.xml"), description);
    std::string bin = temp.file("payload.bin");
    // The external tool packs the tree and the description into one payload; a nonzero status
    // fails the test and shows the tool's output.
    Output w = run(pythonTool() + " write '" + bin + "' '" + src + "' --xml '" + temp.file("install.xml") + "' --solid 2");
    ASSERT_EQ(0, w.status) << w.text;

    Payload payload;
    LogCapture payloadLog;
    payload.setLog(&payloadLog);
    payload.setDebugLevel(3);
    // The log and debug level are set before initialize, and the FindAlias lines searched for at
    // the end come from this log.
    ASSERT_EQ(0, payload.initialize(bin.c_str(), 0, 0));
    // The description is the payload's own install.xml.
    int64_t size = 0;
    OrvoUtils::ByteBuffer xml;
    ASSERT_EQ(0, payload.findPayloadFile("install.xml", &size, &xml, nullptr));
    TestEngine engine;
    // The string is built from the reported size rather than read up to a terminator.
    ASSERT_TRUE(engine.loadDescription(std::string(reinterpret_cast<const char*>(xml.data), size_t(size))));
    EXPECT_EQ(0, engine.readProductDesc());
    EXPECT_EQ(0, engine.readFileSets(payload));

    const PArray<FileSetRecord>& sets = engine.getFileSets();
    // There are three sets, not four, because the FileSet without a Name is dropped; so Nested is
    // index 1 and Odd is index 2.
    ASSERT_EQ(3, sets.Count());
    EXPECT_STREQ("Main", sets[0].name);
    EXPECT_STREQ("Program files", sets[0].description);
    EXPECT_STREQ("[FULL] == 1", sets[0].condition);
    EXPECT_STREQ("Nested", sets[1].name);
    // A set without Desc gets an empty description rather than null.
    EXPECT_STREQ("", sets[1].description);
    EXPECT_STREQ("Odd", sets[2].name);

    // Without an Alias attribute, the alias is the source path with each / and : removed, so
    // bin/x64/tool.exe gives binx64tool.exe and C:dir/sub/ gives Cdirsub. Sizes come from the
    // payload, with 0 for missing.dat, which OkIfMissing lets through. An empty Executable
    // attribute counts as executable. In these cases StripExeExt shows only together with
    // Executable: missing.dat asks for it and gets false. Log defaults to 1, and each file's
    // condition is its own, not its set's.
    struct Expected {
        int set;
        const char* destination;
        const char* alias;
        const char* fileName;
        int64_t size;
        bool expand, executable, okIfMissing, strip, backup;
        int log;
        const char* condition;
    } expected[] = {
        // Each set's files in reverse document order.
        {0, "[INSTALLDIR]", "missing.dat", "missing.dat", 0, false, false, true, false, false, 0, ""},
        {0, "[INSTALLDIR]", "bincopy-of-tool.exe", "copy-of-tool.exe", 11, false, true, false, true, false, 1, ""},
        {0, "[INSTALLDIR]\\doc", "readme.txt", "readme.txt", 14, true, false, false, false, false, 1, "[DOCS] == 1"},
        {0, "[INSTALLDIR]\\bin", "binx64tool.exe", "tool.exe", 11, false, false, false, false, true, 3, ""},
        {1, "C:\\Data\\", "deepernote.txt", "note.txt", 7, false, true, false, false, false, 2, ""},
        {2, "", "Cdirsub", "sub/", 0, false, false, false, false, false, 1, ""},
    };
    // Eight FN elements give six records, because the empty FN and the one in the unnamed set are
    // left out.
    const PArray<FileRecord>& files = engine.getFiles();
    ASSERT_EQ(int(sizeof expected / sizeof expected[0]), files.Count());
    for (int i = 0; i < files.Count(); ++i) {
        const Expected& x = expected[i];
        const FileRecord& r = files[i];
        SCOPED_TRACE(x.alias);
        EXPECT_EQ(x.set, r.setIndex);
        EXPECT_STREQ(x.destination, r.destination);
        EXPECT_STREQ(x.alias, r.alias);
        EXPECT_STREQ(x.fileName, r.fileName);
        EXPECT_EQ(x.size, r.size);
        EXPECT_EQ(x.expand, r.expandVariables);
        EXPECT_EQ(x.executable, r.executable);
        EXPECT_EQ(x.okIfMissing, r.okIfMissing);
        EXPECT_EQ(x.strip, r.stripExeExtension);
        EXPECT_EQ(x.backup, r.backupExisting);
        EXPECT_EQ(x.log, r.logFlags);
        EXPECT_STREQ(x.condition, r.condition);
    }
    // Both aliases that the description or the packer made duplicates of
    // were followed to the stored file.
    EXPECT_TRUE(payloadLog.has("FindAlias of duplicate file readme.txt -> docreadme.txt"));
    // Here the packer kept copy-of-tool.exe and made tool.exe the duplicate, yet tool.exe still
    // reports the 11 bytes of the stored file.
    EXPECT_TRUE(payloadLog.has("FindAlias of duplicate file binx64tool.exe -> bincopy-of-tool.exe"));

    // Without a ProductDesc under Desc, readProductDesc fails with -1.
    TestEngine bare;
    ASSERT_TRUE(bare.loadDescription("<ZelanGroupInstallation><Desc/></ZelanGroupInstallation>"));
    EXPECT_EQ(-1, bare.readProductDesc());
}

// Overlong texts are cut, not rejected. A 300-character name keeps 198 characters, a
// 2000-character Desc keeps 1022, a 600-character Condition keeps 510 and a 2000-character Dest
// keeps 1558. Each part of the 701-character path keeps 258.
TEST(FileSets, LongTextsAreCutToTheirFields) {
    TestEngine engine;
    PXML& doc = engine.description;
    // The second argument is the length of the node's name: 22, 7 and 2 here.
    int root = doc.AppendNode("ZelanGroupInstallation", 22, -1);
    int set = doc.AppendNode("FileSet", 7, root);
    doc.SetAttribute(set, "Name", std::string(300, 'n').c_str());
    doc.SetAttribute(set, "Desc", std::string(2000, 'd').c_str());
    doc.SetAttribute(set, "Condition", std::string(600, 'c').c_str());
    int fn = doc.AppendNode("FN", 2, set);
    // The alias starts from the 400 p's of the folder part, so cutting it to 258 leaves only p's;
    // the file name is the 300 f's after the slash, cut to the same length.
    std::string path = std::string(400, 'p') + "/" + std::string(300, 'f');
    doc.GetNode(fn)->SetText(path.c_str());
    doc.SetAttribute(fn, "Dest", std::string(2000, 'D').c_str());
    // This payload is never initialized, so the file is found nowhere. It still gets a record with
    // size 0, and readFileSets returns 0.
    Payload empty;
    EXPECT_EQ(0, engine.readFileSets(empty));
    ASSERT_EQ(1, engine.getFileSets().Count());
    EXPECT_EQ(198u, std::string(engine.getFileSets()[0].name).size());
    EXPECT_EQ(1022u, std::string(engine.getFileSets()[0].description).size());
    EXPECT_EQ(510u, std::string(engine.getFileSets()[0].condition).size());
    ASSERT_EQ(1, engine.getFiles().Count());
    const FileRecord& r = engine.getFiles()[0];
    EXPECT_EQ(1558u, std::string(r.destination).size());
    EXPECT_EQ(std::string(258, 'p'), r.alias);
    EXPECT_EQ(std::string(258, 'f'), r.fileName);
    EXPECT_EQ(0, r.size);
}

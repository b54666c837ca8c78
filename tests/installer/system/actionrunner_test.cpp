// Button actions and the action tags of descriptions, run against a test
// root: documents, files, folders, files made from payload aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/recordingui.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;

namespace {

// The engine's view of a native path: separators turned to '\'.
std::string windows(std::string path) {
    // Turns every '/' into '\', the form in which the engine's messages quote a folder made
    // outside it.
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Gives "<missing>" when the file cannot be read.
std::string fileText(const std::string& path) {
    std::string text;
    return platform::readWholeFile(path.c_str(), &text) == 0 ? text : "<missing>";
}

bool exists(const std::string& path) { return platform::fileInfo(path.c_str(), true).exists; }

// Records the operations of the dialog walk that button actions reach.
class ButtonEngine : public TestEngine {
public:
    // Each override records its call; the two that return give 1.
    int requestCancel(InstallerUI*) override {
        calls.push_back("cancel");
        return 1;
    }
    int showHelp(InstallerUI*) override {
        calls.push_back("help");
        return 1;
    }
    // Records the events and the dialog numbers that the triggers are run with.
    void evaluateTriggers(InstallerUI*, int events, int dialog, int subDialog) override {
        calls.push_back("triggers " + std::to_string(events) + " " + std::to_string(dialog) + " " +
                        std::to_string(subDialog));
    }
    std::vector<std::string> calls;
};

// A Setup tag whose one action removes an absent file, setting RAN to "0" when it runs.
const char* const setupTag = R"(<ZelanGroupInstallation><Setup>
  <RemoveFile ResultVariable="RAN">C:\nothing\here.txt</RemoveFile></Setup></ZelanGroupInstallation>)";

}  // namespace

TEST(ButtonActions, PiecesRunInOrderAndCancelEndsTheList) {
    TempRoot root;
    struct Case {
        const char* action;
        std::vector<std::string> calls;
        const char* ran;    // RAN after the action
        const char* name;   // NAME after the action
    } cases[] = {
        {"Run:Setup;EvalTriggers", {"triggers 16 -1 -1"}, "0", "<undefined>"},
        {"Cancel;Run:Setup", {"cancel"}, "<undefined>", "<undefined>"},
        {"[NAME]'value';cancelled;Run:Setup", {"cancel"}, "<undefined>", "value"},
        {";;run:Setup;;HELP;[NAME]'a;b'", {"help"}, "0", "a"},
        {"Run:;evaltriggersNOW", {"triggers 16 -1 -1"}, "<undefined>", "<undefined>"},
    };
    // Each case starts from a fresh engine, so the calls and variables come from that action
    // alone.
    for (const Case& c : cases) {
        ButtonEngine engine;
        ASSERT_TRUE(engine.loadDescription(setupTag));
        // Pieces are split at ';' outside quotes, and empty pieces are skipped. Names are matched
        // without regard to case and by their start, so "cancelled" cancels and "evaltriggersNOW"
        // runs the triggers. A cancel stops the pieces after it, and an assignment before it still
        // takes effect.
        engine.runButtonAction(nullptr, c.action);
        EXPECT_EQ(c.calls, engine.calls) << c.action;
        EXPECT_EQ(c.ran, engine.value("RAN")) << c.action;
        EXPECT_EQ(c.name, engine.value("NAME")) << c.action;
    }
    ButtonEngine engine;
    // A lone "Run:" and a null action call nothing; the warning for an empty action is logged.
    engine.runButtonAction(nullptr, "Run:");
    engine.runButtonAction(nullptr, nullptr);
    EXPECT_TRUE(engine.log.has("WARNING: Empty action tag in a button!"));
    EXPECT_TRUE(engine.calls.empty());
}

TEST(ActionRunner, TagsRunTheirChildrenInOrderBehindTheirConditions) {
    TempRoot root;
    TestEngine engine;
    // The first PostInstall holds, the nested one has no condition, and the last is false. Inside
    // the nested one, C is behind a false condition, D's tag is unknown and E has no text; F's
    // NoExpansion keeps "[x]" as it is.
    ASSERT_TRUE(engine.loadDescription(R"(<ZelanGroupInstallation>
      <PostInstall Condition="[FIRST] == 1"><RemoveFile ResultVariable="A" Log="first [FIRST]">C:\none</RemoveFile></PostInstall>
      <Group><PostInstall><RemoveFile ResultVariable="B">C:\none</RemoveFile>
        <RemoveFile ResultVariable="C" Condition="[FIRST] == 0">C:\none</RemoveFile>
        <Unknown ResultVariable="D">C:\none</Unknown>
        <OpenDocument ResultVariable="E"/>
        <RemoveFile ResultVariable="F" Details="NoExpansion;Bogus">C:\[x]</RemoveFile>
      </PostInstall></Group>
      <PostInstall Condition="[FIRST] == 0"><RemoveFile ResultVariable="G">C:\none</RemoveFile></PostInstall>
    </ZelanGroupInstallation>)"));
    engine.setVariable("FIRST", "1");
    testsupport::RecordingUI ui;
    // Only A, B and F run; the unknown tag and the unknown details flag give warnings without
    // failing the run.
    EXPECT_EQ(0, engine.runFiles(&ui, "PostInstall"));
    for (const char* set : {"A", "B", "F"})
        EXPECT_EQ("0", engine.value(set)) << set;
    for (const char* unset : {"C", "D", "E", "G"})
        EXPECT_EQ("<undefined>", engine.value(unset)) << unset;
    // One line reaches the UI for each child that ran, in order, each sent with a flush.
    EXPECT_EQ((std::vector<std::string>{"first 1", "(null)", "(null)"}), ui.lines);
    EXPECT_EQ((std::vector<bool>{true, true, true}), ui.flushFlags);
    for (const char* line : {"Running Files for installation tag: <PostInstall>", "WARNING: Unknown action (skipped): Unknown",
                             "WARNING: Unrecognized details flag (Bogus) for tag RemoveFile",
                             "WARNING: Tried to remove a file that doesn't exist \"C:\\[x]\"."})
        EXPECT_TRUE(engine.log.has(line)) << line << "\n" << engine.log.all;

    // A tag that is not there gives 0 and a warning; a null tag name gives -1.
    EXPECT_EQ(0, engine.runFiles(nullptr, "NoSuchTag"));
    EXPECT_TRUE(engine.log.has("WARNING: No <NoSuchTag> tag found in installation."));
    EXPECT_EQ(-1, engine.runFiles(nullptr, nullptr));
}

TEST(ActionRunner, FileAndFolderActions) {
    TempRoot root;
    // A folder of the machine's drive C: the engine's C:\Work.
    const std::string dir = platform::driveFolder('c') + "/Work";
    // Builds under the drive: an empty nested folder, a full one, a source file and a file to
    // remove.
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + dir + "/Empty/Inner' '" + dir + "/Full' && printf 'data' > '" + dir +
                                  "/source.txt' && printf 'x' > '" + dir + "/Full/keep' && printf 'old' > '" + dir +
                                  "/gone.txt'")
                     .status);
    TestEngine engine;
    engine.setVariable("DIR", "C:\\Work");
    ASSERT_TRUE(engine.loadDescription(R"(<ZelanGroupInstallation><Setup>
      <CopyFile Dest="[DIR]//copy.txt" ResultVariable="COPY">[DIR]/source.txt</CopyFile>
      <CopyFile Dest="[DIR]/missing/copy.txt" ResultVariable="COPYFAIL">[DIR]/source.txt</CopyFile>
      <CopyFile ResultVariable="COPYNODEST">[DIR]/source.txt</CopyFile>
      <RemoveFile ResultVariable="RM">[DIR]/gone.txt</RemoveFile>
      <RemoveFile ResultVariable="RMDIR">[DIR]/Full</RemoveFile>
      <RemoveDir ResultVariable="RD">[DIR]/Empty/Inner</RemoveDir>
      <RemoveDir ResultVariable="RDFULL">[DIR]/Full</RemoveDir>
      <RemoveDir ResultVariable="RDNONE">[DIR]/None</RemoveDir>
      <ChangeOwner Dest="root" ResultVariable="OWNER">[DIR]/copy.txt</ChangeOwner>
      <OpenDocument ResultVariable="DOC">[DIR]/source.txt</OpenDocument>
      <OpenDocument ResultVariable="NODOC">[DIR]/absent.pdf</OpenDocument>
      <OpenURL ResultVariable="URL">https://example.com/a//b</OpenURL>
      <OpenURL Details="lowercase">HTTPS://Example.COM/X</OpenURL>
      <RemoveFile Details="Lowercase;Uppercase">[DIR]/none</RemoveFile>
    </Setup></ZelanGroupInstallation>)"));
    // The run gives 0 although several actions fail.
    ASSERT_EQ(0, engine.runFiles(nullptr, "Setup"));

    const std::string w = "C:\\Work";
    // The doubled separator in Dest is collapsed, and the folder that is missing is not created.
    EXPECT_EQ("data", fileText(dir + "/copy.txt"));
    EXPECT_FALSE(exists(dir + "/missing"));
    EXPECT_FALSE(exists(dir + "/gone.txt"));
    EXPECT_TRUE(exists(dir + "/Full/keep"));
    // Empty is gone too, so removing Inner also took the parent it left empty.
    EXPECT_FALSE(exists(dir + "/Empty"));
    struct Expected {
        const char* variable;
        const char* value;
    } results[] = {{"COPY", "0"}, {"COPYFAIL", "1"}, {"COPYNODEST", "1"}, {"RM", "0"}, {"RMDIR", "1"},
                   {"RD", "0"},   {"RDFULL", "1"},   {"RDNONE", "0"},     {"OWNER", "1"},       {"DOC", "0"},
                   {"NODOC", "2"}, {"URL", "0"}};
    for (const Expected& e : results)
        EXPECT_EQ(e.value, engine.value(e.variable)) << e.variable << "\n" << engine.log.all;
    for (const std::string& line : std::vector<std::string>{
             // Dest only loses its doubled separators.
             "Additional copy : \"" + w + "/copy.txt\"",
             "ERROR: Additional copy FAILED : \"" + w + "/missing/copy.txt\"",
             "ERROR: Copy file without Dest attribute!",
             "Additionally removed file : \"" + w + "\\gone.txt\"",
             "ERROR: Remove file could not remove file \"" + w + "\\Full\"!",
             "Additionally removed dir : \"" + w + "\\Empty\\Inner\"",
             "ERROR: Remove dir could not remove directories \"" + w + "\\Full\"!",
             "WARNING: Tried to remove a directory that doesn't exist \"" + w + "\\None\".",
             "WARNING: Change file owner is NOT implemented on Windows!",
             "Document was opened: (0) \"" + w + "\\source.txt\"",
             "URL was opened: (0) \"https://example.com/a//b\"",
             "WARNING: Encountered Details attribute containing both Lowercase and Uppercase (tag: Setup, child: "
             "RemoveFile)!",
         })
        EXPECT_TRUE(engine.log.has(line)) << line << "\n" << engine.log.all;
    // The failed document opening is logged exactly once.
    EXPECT_EQ(1, engine.log.count("ERROR: Document was NOT opened: (2 | [Wini::runProgram] Could not start "
                                  "ShellExecute: (2) "))
        << engine.log.all;
    // An address keeps its separators.
    EXPECT_EQ(w + "\\source.txt\nhttps://example.com/a//b\nhttps://example.com/x\n",
              fileText(root.root() + "/shell/open.log"));
}

// The file actions change only the machine's drives: a path of the host or
// a relative one that would be written or removed is refused and named, and
// nothing is written or removed there. A copy's source is only read and may
// lie on the host; its copy keeps the rights to read and run, never those
// to run as the source's owner. "." and ".." parts are resolved as Windows
// resolves them, a ".." at the drive's root staying there.
TEST(ActionRunner, FileActionsStayOnTheMachinesDrives) {
    TempRoot root;
    const std::string host = root.file("host");
    const std::string drive = platform::driveFolder('c');
    // chmod 6755 adds the set-user and set-group bits to the host file.
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + host + "/Empty' '" + drive + "/Work/Sub' && printf 'host' > '" +
                                  host + "/victim.txt' && chmod 6755 '" + host + "/victim.txt' && printf 'data' > '" + drive +
                                  "/Work/source.txt'")
                     .status);
    // The host folder in the engine's form, so the description names it as a Windows path.
    const std::string h = windows(host);
    TestEngine engine;
    engine.setVariable("HOST", h.c_str());
    ASSERT_TRUE(engine.loadDescription(R"(<ZelanGroupInstallation><Setup>
      <RemoveFile ResultVariable="RM">[HOST]\victim.txt</RemoveFile>
      <RemoveDir ResultVariable="RD">[HOST]\Empty</RemoveDir>
      <CopyFile Dest="[HOST]\copy.txt" ResultVariable="TOHOST">C:\Work\source.txt</CopyFile>
      <CopyFile Dest="C:\Work\fromhost.txt" ResultVariable="FROMHOST">[HOST]\Empty\..\victim.txt</CopyFile>
      <CopyFile Dest="C:\..\top.txt" ResultVariable="ATROOT">C:\Work\source.txt</CopyFile>
      <CopyFile Dest="copy.txt" ResultVariable="RELATIVE">C:\Work\source.txt</CopyFile>
      <CopyFile Dest="C:\Work\Sub\..\.\copy.txt" ResultVariable="DOTS">C:\Work\Sub\..\source.txt</CopyFile>
      <ChangeOwner Dest="root" ResultVariable="OWNER">[HOST]\victim.txt</ChangeOwner>
    </Setup><Make><CreateFile Dest="[HOST]" ResultVariable="CREATE">readme.txt</CreateFile></Make>
    </ZelanGroupInstallation>)"));
    // Each run gives 1 because at least one of its actions was refused.
    EXPECT_EQ(1, engine.runFiles(nullptr, "Setup"));
    EXPECT_EQ(1, engine.runFiles(nullptr, "Make"));
    for (const char* variable : {"RM", "RD", "TOHOST", "RELATIVE", "OWNER", "CREATE"})
        EXPECT_EQ("1", engine.value(variable)) << variable << "\n" << engine.log.all;
    // C:\Work\Sub\..\source.txt and C:\Work\Sub\..\.\copy.txt resolve to C:\Work, so the copy
    // lands beside its source.
    EXPECT_EQ("0", engine.value("DOTS")) << engine.log.all;
    EXPECT_EQ("0", engine.value("FROMHOST")) << engine.log.all;
    EXPECT_EQ("0", engine.value("ATROOT")) << engine.log.all;
    EXPECT_EQ("host", fileText(host + "/victim.txt"));
    EXPECT_TRUE(exists(host + "/Empty"));
    EXPECT_FALSE(exists(host + "/copy.txt"));
    EXPECT_FALSE(exists(host + "/readme.txt"));
    // The ".." in the source path steps back out of Empty, so the host file itself is read.
    EXPECT_EQ("host", fileText(drive + "/Work/fromhost.txt"));
    struct stat st;
    ASSERT_EQ(0, stat((drive + "/Work/fromhost.txt").c_str(), &st));
    // 06755 masked down to 0755.
    EXPECT_EQ(0755u, st.st_mode & 07777u);
    EXPECT_FALSE(exists(drive + "/copy.txt"));
    EXPECT_EQ("data", fileText(drive + "/Work/copy.txt"));
    EXPECT_EQ("data", fileText(drive + "/top.txt"));
    for (const std::string& line : std::vector<std::string>{
             "ERROR: RemoveFile refused for \"" + h + "\\victim.txt\": it lies outside the machine's drives",
             "ERROR: RemoveDir refused for \"" + h + "\\Empty\": it lies outside the machine's drives",
             "ERROR: CopyFile refused for \"" + h + "\\copy.txt\": it lies outside the machine's drives",
             "ERROR: CopyFile refused for \"copy.txt\": not a full path",
             "ERROR: ChangeOwner refused for \"" + h + "\\victim.txt\": it lies outside the machine's drives",
             "ERROR: CreateFile refused for \"" + h + "\": it lies outside the machine's drives",
             "Additional copy : \"C:\\Work\\copy.txt\"",
         })
        EXPECT_TRUE(engine.log.has(line)) << line << "\n" << engine.log.all;
}

TEST(ActionRunner, FilesMadeFromPayloadAliases) {
    TempRoot root;
    // Made on the machine's drive C, as C:\Out.
    const std::string in = root.file("in"), out = platform::driveFolder('c') + "/Out", o = "C:\\Out";
    // Sets up a text with variable references and a script with an .exe suffix.
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + in + "' '" + out + "' && printf 'Installed in [DIR] by [WHO]' > '" +
                                  in + "/readme.txt' && printf '#!/bin/sh' > '" + in + "/tool.sh.exe'")
                     .status);
    const std::string xml = root.file("install.xml");
    payloadtest::writeText(xml, "<ZelanGroupInstallation/>");
    const std::string packed = root.file("payload.bin");
    // The pack tool puts the folder's files into payload.bin together with the description file.
    ASSERT_EQ(0, payloadtest::run(payloadtest::packTool() + " -in='" + in + "' -xml='" + xml + "' -bin='" + packed +
                                  "'")
                     .status);
    // A link at a target is replaced, never written through.
    const std::string victim = root.file("victim.txt");
    payloadtest::writeText(victim, "mine");
    // The link sits where StripExeExt will write tool.sh.
    ASSERT_EQ(0, payloadtest::run("ln -s '" + victim + "' '" + out + "/tool.sh'").status);

    TestEngine engine;
    // Loads the packed payload, so CreateFile can find its aliases.
    ASSERT_EQ(0, engine.initialize(packed.c_str(), 0, 0));
    engine.setVariable("OUT", o.c_str());
    engine.setVariable("DIR", "C:\\Apps");
    ASSERT_TRUE(engine.loadDescription(R"(<ZelanGroupInstallation><Setup>
      <CreateFile Dest="[OUT]" FileMod="755" ResultVariable="PLAIN">readme.txt</CreateFile>
      <CreateFile Dest="[OUT]" FileMod="0755" StripExeExt="1" ResultVariable="STRIPPED">tool.sh.exe</CreateFile>
      <CreateFile Dest="[OUT]/" FileMod="rwx" ResultVariable="NOMODE">tool.sh.exe</CreateFile>
      <CreateFile ResultVariable="NODEST">readme.txt</CreateFile>
    </Setup>
    <Expanded><CreateFile Dest="[OUT]" ExpandVarsInFile="1" FileMod="0x1a4">readme.txt</CreateFile></Expanded>
    <Missing><CreateFile Dest="[OUT]" ResultVariable="MISSING">absent.txt</CreateFile>
      <CreateFile Dest="[OUT]/nowhere" ResultVariable="NOFOLDER">readme.txt</CreateFile></Missing>
    </ZelanGroupInstallation>)"));
    EXPECT_EQ(0, engine.runFiles(nullptr, "Setup"));
    // Without ExpandVarsInFile the text is written as packed, brackets and all.
    EXPECT_EQ("Installed in [DIR] by [WHO]", fileText(out + "/readme.txt"));
    // StripExeExt writes tool.sh in place of the link, whose target keeps "mine".
    EXPECT_EQ("#!/bin/sh", fileText(out + "/tool.sh"));
    EXPECT_EQ("mine", fileText(victim));
    // NOMODE writes tool.sh.exe with its suffix. "755" without a leading 0 is read as decimal, 755
    // = 01363, while "0755" is octal. "rwx" fails to parse and the file gets 0444; Dest ending in
    // '/' is joined without adding '\'.
    EXPECT_EQ("#!/bin/sh", fileText(out + "/tool.sh.exe"));
    for (const std::string& line : std::vector<std::string>{
             // The folder as given, joined with '\' where it has no separator.
             "Created a file from alias(readme.txt) : \"" + o + "\\readme.txt\" (01363)",
             "Created a file from alias(tool.sh.exe) : \"" + o + "\\tool.sh\" (0755)",
             "WARNING: Failed to parse file modification - provided string: rwx",
             "Created a file from alias(tool.sh.exe) : \"" + o + "/tool.sh.exe\" (0444)",
             std::string("ERROR: Create file without Dest attribute (alias: \"readme.txt\")!"),
         })
        EXPECT_TRUE(engine.log.has(line)) << line << "\n" << engine.log.all;
    // These four give "0", NODEST too despite its error.
    for (const char* variable : {"PLAIN", "STRIPPED", "NOMODE", "NODEST"})
        EXPECT_EQ("0", engine.value(variable)) << variable;

    // [DIR] is expanded to C:\Apps, while the undefined [WHO] stays as written; "0x1a4" is read as
    // hex, 420 = 0644.
    EXPECT_EQ(0, engine.runFiles(nullptr, "Expanded"));
    EXPECT_EQ("Installed in C:\\Apps by [WHO]", fileText(out + "/readme.txt"));
    EXPECT_TRUE(engine.log.has("Created a file from alias(readme.txt) : \"" + o + "\\readme.txt\" (0644)"));

    // A failed CreateFile makes the run's result 1.
    EXPECT_EQ(1, engine.runFiles(nullptr, "Missing"));
    EXPECT_EQ("1", engine.value("MISSING"));
    EXPECT_EQ("1", engine.value("NOFOLDER"));
    EXPECT_TRUE(engine.log.has("WARNING: Alias \"absent.txt\" is not included in the installation"));
    EXPECT_TRUE(engine.log.has("ERROR: Destination directory does NOT exist (" + o + "/nowhere)!"));
    EXPECT_FALSE(exists(out + "/absent.txt"));
}

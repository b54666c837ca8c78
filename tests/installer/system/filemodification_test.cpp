// Line insertions into text files and their undo: the modification file's
// blocks, the bytes of a modified target, the ModifyFiles step and what a
// failure leaves behind.
#include "installer/system/filemodification.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/system/stepstest.h"

using namespace settingstest;
using stepstest::StepRun;
using Lines = std::vector<std::string>;

namespace {

// A line of 100000 characters, used to show that no length limit cuts a line when parsing or when
// applying.
const std::string longLine(100000, 'L');

// The blocks of a parsed file, "anchor lines | added lines" per pair.
Lines pairsOf(const ModificationFile& file) {
    // Each pair becomes one string: every anchor line followed by ";", then "|", then every added
    // line followed by ";". Anchor {A, B} with added {X} gives "A;B;|X;", and an empty line shows
    // as a bare ";".
    Lines out;
    for (int i = 0; i < file.pairCount(); ++i) {
        std::string text;
        for (const std::string& l : file.anchor(i).lines)
            text += l + ";";
        text += "|";
        for (const std::string& l : file.added(i).lines)
            text += l + ";";
        out.push_back(text);
    }
    return out;
}

// The modification applied to the target's bytes and undone again: the
// bytes after each, and the results.
struct RoundTrip {
    // Whether modifyFile and undoFileModification returned true, and the target's whole content
    // read back after each call.
    bool applied = false, undone = false;
    std::string afterApply, afterUndo;
};

// Writes the target and modification under fixed names in the folder, so each call overwrites the
// previous case's files. It applies in mode 1 and fills a 4096-byte record, then undoes using that
// same record. No ui is passed to either call.
RoundTrip roundTrip(Installer& e, const std::string& folder, const std::string& target, const std::string& mod) {
    RoundTrip r;
    std::string targetPath = folder + "\\target.txt", modPath = folder + "\\change.mod";
    write(targetPath, target);
    write(modPath, mod);
    char record[4096];
    // The record written here is the only input the undo below gets; the target path and
    // modification path are not passed again.
    r.applied = e.modifyFile(targetPath.c_str(), modPath.c_str(), 1, record, sizeof record, nullptr);
    r.afterApply = content(targetPath);
    r.undone = e.undoFileModification(record, nullptr);
    r.afterUndo = content(targetPath);
    return r;
}

}  // namespace

TEST(ModificationFile, PairsOfBlocks) {
    testsupport::TempRoot t;
    // One input text per case: whether parse() succeeds, and the pairs expected in pairsOf form.
    struct Case {
        const char* what;
        std::string text;
        bool parses;
        Lines pairs;
    } cases[] = {
        {"one pair", "2\nA\nB\n1\nX\n", true, {"A;B;|X;"}},
        {"counts with words, CR LF", "2 anchor lines\r\nA\r\nB\r\n 1 added\r\nX\r\n", true, {"A;B;|X;"}},
        {"blank lines before a count, no last line end", "\n\n 1\nA\n\t1\nX", true, {"A;|X;"}},
        {"empty lines are lines", "1\n\n2\n\nY\n", true, {";|;Y;"}},
        {"an empty anchor", "0\n1\nTop\n", true, {"|Top;"}},
        {"two pairs", "1\nA\n1\nX\n1\nB\n0\n", true, {"A;|X;", "B;|"}},
        {"text that is no count ends the pairs", "1\nA\n1\nX\nnotes\n", true, {"A;|X;"}},
        {"a long line is one line", "1\n" + longLine + "\n1\nX\n", true, {longLine + ";|X;"}},
        {"a CR alone stays", "1\nA\rB\n1\nX\r\n", true, {"A\rB;|X;"}},
        {"nothing", "", false, {}},
        {"no added block", "1\nA\n", false, {}},
        {"too few added lines", "1\nA\n2\nX\n", false, {}},
        {"an incomplete pair at the end", "1\nA\n1\nX\n1\nB\n", false, {}},
        {"a negative count", "-1\nA\n1\nX\n", false, {}},
        {"a count beyond any file", "99999999999\nA\n1\nX\n", false, {}},
    };
    // Every case rewrites the same m.mod and builds a fresh ModificationFile, so no parsed state
    // carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = t.file("m.mod");
        write(path, c.text);
        ModificationFile file(path.c_str());
        EXPECT_EQ(c.parses, file.parse());
        // Failing cases expect no pairs at all. "an incomplete pair at the end" expects an empty
        // list, not its complete first pair "A;|X;", so a failed parse exposes nothing partial.
        EXPECT_EQ(c.pairs, pairsOf(file));
    }
    // A file that does not exist parses as a failure rather than as an empty list of pairs.
    ModificationFile missing(t.file("none.mod").c_str());
    EXPECT_FALSE(missing.parse());
}

TEST(FileModification, ApplyThenUndoGivesTheOriginalBytes) {
    StepRun r;
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    // The target's bytes, the modification text and the bytes expected after applying. In "LF",
    // anchor "two" is found and "new" goes right after it. In "CR LF" the modification uses LF,
    // yet the inserted line is written "new\r\n", taking the target's line end. In "mixed line
    // ends" it follows "b\n" with "\n".
    struct Case {
        const char* what;
        std::string target, mod, applied;
    } cases[] = {
        {"LF", "one\ntwo\nthree\n", "1\ntwo\n1\nnew\n", "one\ntwo\nnew\nthree\n"},
        {"CR LF", "one\r\ntwo\r\nthree\r\n", "1\ntwo\n1\nnew\n", "one\r\ntwo\r\nnew\r\nthree\r\n"},
        {"CR LF file, LF modification", "a\r\nb\r\n", "1\r\na\r\n2\r\nx\r\ny\r\n", "a\r\nx\r\ny\r\nb\r\n"},
        {"anchor is the last line, no last line end", "one\ntwo", "1\ntwo\n1\nnew\n", "one\ntwo\nnew"},
        {"no last line end further down", "one\ntwo\nthree", "1\none\n1\nnew\n", "one\nnew\ntwo\nthree"},
        {"mixed line ends", "a\r\nb\nc\r\n", "1\nb\n1\nnew\n", "a\r\nb\nnew\nc\r\n"},
        {"very long lines", "x\n" + longLine + "\ny\n", "1\n" + longLine + "\n1\n" + longLine + "2\n",
         "x\n" + longLine + "\n" + longLine + "2\ny\n"},
        {"empty anchor: at the top", "a\nb\n", "0\n1\nnew\n", "new\na\nb\n"},
        {"empty file", "", "0\n2\nnew\nsecond\n", "new\nsecond\n"},
        {"anchor of two lines, pairs in order", "a\nb\nc\nd\n", "2\nb\nc\n1\nX\n1\nd\n1\nY\n",
         "a\nb\nc\nX\nd\nY\n"},
        {"an anchor before the previous one is not found", "a\nb\nc\n", "1\nc\n1\nX\n1\na\n1\nY\n",
         "a\nb\nc\nX\n"},
        {"anchor not in the file", "a\nb\n", "1\nzzz\n1\nX\n", "a\nb\n"},
    };
    // Every case, including an anchor that is absent or lies before the previous insertion, must
    // report success. Every case must also restore the original bytes exactly on undo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoundTrip t = roundTrip(r.e, "C:\\App", c.target, c.mod);
        EXPECT_TRUE(t.applied);
        // Compared with == and printed only up to 200 characters, so a failing long-line case does
        // not dump 100000 characters.
        EXPECT_TRUE(c.applied == t.afterApply) << t.afterApply.substr(0, 200);
        EXPECT_TRUE(t.undone);
        EXPECT_TRUE(c.target == t.afterUndo) << t.afterUndo.substr(0, 200);
    }
    // None of the cases, not even an anchor that is not found, adds an entry to the error list.
    EXPECT_EQ(0, r.e.getErrorList()->count());
}

TEST(FileModification, TheUndoKeepsWhatAPersonChangedAndTakesOneCopyAtATime) {
    StepRun r;
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    std::string target = "C:\\App\\profile.sh", mod = "C:\\App\\profile.mod";
    write(target, "# start\nexport A=1\n# end\n");
    write(mod, "1\nexport A=1\n2\nexport ZELAN=/opt/zelan\nexport PATH=$PATH:$ZELAN\n");
    // A mode other than the default is set so the check below can tell whether rewriting the
    // target keeps its permissions.
    ASSERT_EQ(0, chmod(platform::nativePath(target.c_str()).c_str(), 0750));
    char record[4096] = "";
    ASSERT_TRUE(r.e.modifyFile(target.c_str(), mod.c_str(), 1, record, sizeof record, &r.ui));
    // The record is tab-separated: the command word, the target path, then the modification path,
    // exactly as given.
    EXPECT_STREQ("ADDAFTER\tC:\\App\\profile.sh\tC:\\App\\profile.mod", record);
    EXPECT_EQ((Lines{"Modifying C:\\App\\profile.sh"}), r.ui.texts());
    struct stat st;
    ASSERT_EQ(0, stat(platform::nativePath(target.c_str()).c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777) << "the target keeps its permissions";

    // Twice: the lines are there twice, and one undo takes the first copy.
    ASSERT_TRUE(r.e.modifyFile(target.c_str(), mod.c_str(), 1, nullptr, 0, nullptr));
    // The second apply inserts after the first "export A=1", ahead of the first copy, so the file
    // holds the two added lines twice.
    EXPECT_EQ("# start\nexport A=1\nexport ZELAN=/opt/zelan\nexport PATH=$PATH:$ZELAN\n"
              "export ZELAN=/opt/zelan\nexport PATH=$PATH:$ZELAN\n# end\n",
              content(target));
    // The record from the first apply is reused. The undo removes a single copy of the added
    // lines, not both.
    ASSERT_TRUE(r.e.undoFileModification(record, nullptr));
    EXPECT_EQ("# start\nexport A=1\nexport ZELAN=/opt/zelan\nexport PATH=$PATH:$ZELAN\n# end\n", content(target));

    // A person changed the added lines: they stay.
    write(target, "# start\nexport A=1\nexport ZELAN=/home/me/zelan\nexport PATH=$PATH:$ZELAN\n# end\n");
    // With no exact copy of the added lines left, the undo still returns true and leaves the file
    // as the person wrote it.
    ASSERT_TRUE(r.e.undoFileModification(record, &r.ui));
    EXPECT_EQ("# start\nexport A=1\nexport ZELAN=/home/me/zelan\nexport PATH=$PATH:$ZELAN\n# end\n", content(target));

    // Any other mode changes nothing.
    EXPECT_TRUE(r.e.modifyFile(target.c_str(), mod.c_str(), 2, record, sizeof record, nullptr));
    EXPECT_EQ("# start\nexport A=1\nexport ZELAN=/home/me/zelan\nexport PATH=$PATH:$ZELAN\n# end\n", content(target));
}

TEST(FileModification, FailuresLeaveTheTargetAsItWas) {
    StepRun r;
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    std::string mod = "C:\\App\\a.mod";
    write(mod, "1\nanchor\n1\nadded\n");
    // Preset so the check below can see that a failed call leaves the caller's record buffer
    // unwritten.
    char record[4096] = "untouched";

    // A missing target is not made.
    EXPECT_FALSE(r.e.modifyFile("C:\\App\\missing.txt", mod.c_str(), 1, record, sizeof record, &r.ui));
    // content gives "<missing>" for an absent file, so this shows the failed call created no file.
    EXPECT_EQ("<missing>", content("C:\\App\\missing.txt"));
    EXPECT_STREQ("untouched", record);
    EXPECT_EQ("FAILED : Modifying C:\\App\\missing.txt", r.ui.takeLine());

    // A modification file with an incomplete pair changes nothing.
    std::string target = "C:\\App\\a.txt";
    write(target, "anchor\n");
    // The last count announces an added block that has no lines, so the whole file fails to parse.
    write("C:\\App\\bad.mod", "1\nanchor\n1\nadded\n1\n");
    EXPECT_FALSE(r.e.modifyFile(target.c_str(), "C:\\App\\bad.mod", 1, record, sizeof record, nullptr));
    EXPECT_EQ("anchor\n", content(target));

    // A record that would not fit is never cut: nothing is changed.
    EXPECT_FALSE(r.e.modifyFile(target.c_str(), mod.c_str(), 1, record, 20, nullptr));
    EXPECT_EQ("anchor\n", content(target));

    // A full disk: the new content does not fit, the target stays whole and
    // no new file is left beside it.
    std::string big;
    // Grows the target past 200000 bytes, well over the 65536-byte limit set below, with the
    // anchor on the last line.
    while (big.size() < 200000)
        big += "line " + std::to_string(big.size()) + "\n";
    big += "anchor\n";
    write(target, big);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    // Caps the size of any file this process writes at 64 KiB. Writing beyond that fails with
    // EFBIG; ignoring SIGXFSZ keeps the process from being killed by the signal.
    small.rlim_cur = 65536;
    sighandler_t oldSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    bool modified = r.e.modifyFile(target.c_str(), mod.c_str(), 1, record, sizeof record, nullptr);
    // Both the limit and the signal handler are restored before any expectation, so later writes
    // in this test are not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(modified);
    // The original content survives intact, so the new content was not written over the target in
    // place.
    EXPECT_TRUE(big == content(target));
    std::vector<std::string> names;
    // Only the three files written by this test remain, so no partly written copy is left in the
    // folder.
    ASSERT_EQ(0, platform::listFolder("C:\\App", &names));
    EXPECT_EQ((Lines{"a.mod", "a.txt", "bad.mod"}), names);
    EXPECT_TRUE(r.e.log.has("ERROR: Modifying \"C:\\App\\a.txt\" failed: cannot write C:\\App\\a.txt: " +
                            platform::errorMessage(EFBIG)))
        << r.e.log.all;

    // Records of the log that cannot be trusted to name the file meant.
    struct Bad {
        const char* record;
        const char* why;
    } bad[] = {
        {"ADDAFTER\tC:\\App\\..\\a.txt\tC:\\App\\a.mod", "is unfit: the path has a '.' or '..' part"},
        {"ADDAFTER\tApp\\a.txt\tC:\\App\\a.mod", "is unfit: not a full path"},
        {"ADDAFTER\tC:\\App\\a.txt\t..\\a.mod", "is unfit: not a full path"},
        {"ADDAFTER\tC:\\App\\a.txt", "is unfit: no path"},
        {"ADDBEFORE\tC:\\App\\a.txt\tC:\\App\\a.mod", "not an ADDAFTER record"},
    };
    // Cleared so that each takeLine in the loop reads the failure line produced by that iteration.
    r.ui.lines.clear();
    for (const Bad& b : bad) {
        EXPECT_FALSE(r.e.undoFileModification(b.record, &r.ui)) << b.record;
        EXPECT_NE(std::string::npos, r.e.log.all.find(b.why)) << b.record;
        // find returning 0 means the ui line starts with this text.
        EXPECT_EQ(0u, r.ui.takeLine().find("FAILED : Undoing modifications to ")) << b.record;
    }
    // None of the refused undo records touched the big target.
    EXPECT_TRUE(big == content(target));
}

TEST(FileModification, TwoProcessesAtOnceLoseNoLines) {
    StepRun r;
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    std::string target = "C:\\App\\shared.txt";
    write(target, "start\nend\n");
    // Six processes each insert 15 lines after "start". The file must end with 6 × 15 + 2 = 92
    // lines.
    const int processes = 6, rounds = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        std::string mod = "C:\\App\\p" + std::to_string(p) + ".mod";
        write(mod, "1\nstart\n1\nline of " + std::to_string(p) + "\n");
        // Each child works on its own copy of the installer. _exit ends the child without running
        // the test framework's teardown a second time.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool all = true;
            for (int i = 0; i < rounds; ++i)
                all = r.e.modifyFile(target.c_str(), mod.c_str(), 1, nullptr, 0, nullptr) && all;
            _exit(all ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A child exits with 0 only when all 15 of its calls returned true.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Lines got = lines(content(target));
    EXPECT_EQ(size_t(processes * rounds + 2), got.size());
    for (int p = 0; p < processes; ++p)
        EXPECT_EQ(rounds, std::count(got.begin(), got.end(), "line of " + std::to_string(p))) << p;
}

TEST(ModifyFilesStep, RecordsEachModificationAndStopsAnElementAtItsFailure) {
    StepRun r;
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    write("C:\\App\\a.txt", "[a]\n");
    write("C:\\App\\b.txt", "[b]\n");
    write("C:\\App\\c.txt", "[c]\n");
    write("C:\\App\\a.mod", "1\n[a]\n1\nadded a\n");
    write("C:\\App\\b.mod", "1\n[b]\n1\nadded b\n");
    write("C:\\App\\c.mod", "1\n[c]\n1\nadded c\n");
    // [APPDIR] in the description expands to this value.
    r.e.setVariable("APPDIR", "C:\\App");
    // One ModifyFiles element tries a mixed-case command, AddBefore, an <Other> element, a missing
    // Path, a false Condition and a missing target, in that order. The b.txt entry after the
    // failure must not run. The group's two elements both name c.txt, yet c.txt is changed only
    // once.
    ASSERT_TRUE(r.e.loadDescription(
        "<ZelanGroupInstallation><Installation>"
        "<ModifyFiles>"
        "<File Path='[APPDIR]//a.txt' Command='addafter'>[APPDIR]\\\\a.mod</File>"
        "<File Path='[APPDIR]\\b.txt' Command='AddBefore'>[APPDIR]\\b.mod</File>"
        "<Other Path='[APPDIR]\\b.txt' Command='AddAfter'>[APPDIR]\\b.mod</Other>"
        "<File Command='AddAfter'>[APPDIR]\\b.mod</File>"
        "<File Path='[APPDIR]\\b.txt' Command='AddAfter' Condition='0'>[APPDIR]\\b.mod</File>"
        "<File Path='[APPDIR]\\missing.txt' Command='AddAfter'>[APPDIR]\\b.mod</File>"
        "<File Path='[APPDIR]\\b.txt' Command='AddAfter'>[APPDIR]\\b.mod</File>"
        "</ModifyFiles>"
        "<Group><modifyfiles><file Path='[APPDIR]\\c.txt' Command='AddAfter'>[APPDIR]\\c.mod</file></modifyfiles>"
        "<ModifyFiles><FILE Path='[APPDIR]\\c.txt' Command='AddAfter'>[APPDIR]\\c.mod</FILE></ModifyFiles></Group>"
        "</Installation></ZelanGroupInstallation>"));

    // The step returns 1 here, with one failed modification.
    EXPECT_EQ(1, r.e.runModifyFilesStep(&r.log, &r.ui));
    // The action log is closed before its records are read back.
    ASSERT_EQ(0, r.log.close());
    // Doubled separators are dropped as the step's own paths are.
    EXPECT_EQ((Lines{"MODIFYFILE\tADDAFTER\tC:\\App/a.txt\tC:\\App\\a.mod",
                     "MODIFYFILE\tADDAFTER\tC:\\App\\c.txt\tC:\\App\\c.mod"}),
              r.records());
    EXPECT_EQ("[a]\nadded a\n", content("C:\\App\\a.txt"));
    EXPECT_EQ("[b]\n", content("C:\\App\\b.txt")) << "passed over after the failure";
    EXPECT_EQ("[c]\nadded c\n", content("C:\\App\\c.txt")) << "element names compare exactly";
    EXPECT_TRUE(r.e.log.has("ERROR: Modifying files: \"C:\\App\\missing.txt\""));
    EXPECT_TRUE(r.e.log.has("WARNING: Skipping <File> of <ModifyFiles>: Command is not AddAfter"));
    EXPECT_TRUE(r.e.log.has("WARNING: Skipping <Other> of <ModifyFiles>: not File"));
    EXPECT_EQ((Lines{"FAILED : Modifying C:\\App\\missing.txt"}), r.errors());
    EXPECT_EQ((Lines{"Modifying C:\\App/a.txt", "FAILED : Modifying C:\\App\\missing.txt", "(null)",
                     "Modifying C:\\App\\c.txt", "(null)"}),
              r.ui.lines);
}

TEST(ModifyFilesStep, AModificationThatCannotBeRecordedIsNotMade) {
    StepRun r;
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    write("C:\\App\\a.txt", "[a]\n");
    write("C:\\App\\a.mod", "1\n[a]\n1\nadded\n");
    // A tab inside the path, which the tab-separated record cannot hold.
    r.e.setVariable("TABBED", "C:\\App\\a\t.txt");
    ASSERT_TRUE(r.e.loadDescription(
        "<ZelanGroupInstallation><Installation>"
        "<ModifyFiles><File Path='[TABBED]' Command='AddAfter'>C:\\App\\a.mod</File></ModifyFiles>"
        "<ModifyFiles><File Path='C:\\App\\a.txt' Command='AddAfter'>C:\\App\\a.mod</File></ModifyFiles>"
        "</Installation></ZelanGroupInstallation>"));
    EXPECT_EQ(1, r.e.runModifyFilesStep(&r.log, nullptr));
    // The error names the Path attribute as written, before expansion.
    EXPECT_TRUE(r.e.log.has("ERROR: Modifying files: \"[TABBED]\""));
    ASSERT_EQ(0, r.log.close());
    // Only the second element's change was recorded; the tabbed path was never modified.
    EXPECT_EQ((Lines{"MODIFYFILE\tADDAFTER\tC:\\App\\a.txt\tC:\\App\\a.mod"}), r.records());
    EXPECT_EQ("[a]\nadded\n", content("C:\\App\\a.txt"));
    // Restores a.txt so the next run starts from the unmodified text.
    write("C:\\App\\a.txt", "[a]\n");

    // The log fails: the change made is taken back again.
    ActionLog broken;
    // Writes to /dev/full fail. Writing one byte first puts the log into its failed state before
    // the step runs.
    ASSERT_EQ(0, broken.openForAppend("/dev/full"));
    broken.Write("x", 1);
    ASSERT_NE(0, broken.failure());
    // The step changes a.txt, cannot record the change in the broken log, and takes the change
    // back.
    EXPECT_EQ(1, r.e.runModifyFilesStep(&broken, nullptr));
    EXPECT_EQ("[a]\n", content("C:\\App\\a.txt"));
    // Each run names the modification it could not record, the second also
    // the one taken back.
    ASSERT_EQ(3, r.e.getErrorList()->count());
    EXPECT_EQ(0u, r.errors()[0].find("FAILED : Modifying C:\\App\\a\t.txt ("));
    EXPECT_EQ(r.errors()[0], r.errors()[1]);
    EXPECT_EQ(0u, r.errors()[2].find("FAILED to record the modification of C:\\App\\a.txt in the action log"));
}

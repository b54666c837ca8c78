// The main installation in-process: a payload packed by the packing tool is
// installed into a temporary system root, run again, changed under it and
// made to fail in the ways a machine makes it fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "installer/engine/payload.h"
#include "installer/system/backupfile.h"
#include "installer/system/fixedstringlist.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/actionloglines.h"
#include "tests/support/linkplanter.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/recordingui.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

using namespace payloadtest;

namespace {

// The engine with its payload open to the test.
class InstallEngine : public TestEngine {
public:
    using Installer::filesPerBatch;
    using Installer::payload;
};

const char* const uninstallBlock = R"(
 <Installation><Uninstall>
  <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
  <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
  <UninstallXmlFile>[INSTALLDIR]\install.xml</UninstallXmlFile>
 </Uninstall></Installation>
 <InstallerControlVariables><InstallError>INST_ERR</InstallError></InstallerControlVariables>)";

std::string description(const std::string& fileSets, const std::string& extra = "") {
    return std::string("<ZelanGroupInstallation>\n <Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>") +
           uninstallBlock + "\n" + fileSets + extra + "\n</ZelanGroupInstallation>\n";
}

// The product's own files: texts, a program, a nested folder.
const char* const mainSet = R"(
 <FileSet Name="Main">
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]\bin">bin/ls</FN>
  <FN Dest="[INSTALLDIR]\docs\deep" BackupExisting="1">docs/deep/guide.txt</FN>
  <FN Dest="[INSTALLDIR]\docs\deep">docs/deep/note.txt</FN>
  <FN Dest="[INSTALLDIR]">install.xml</FN>
 </FileSet>)";

// One installation run: a source folder, the payload packed from it with
// the description, and the engine that installs it.
struct Install {
    explicit Install(const std::string& xml)
        : temp("TMPDIR", t.path().c_str()), source(t.file("src")), installDir(t.root() + "/drive_c/Demo") {
        run("mkdir -p '" + source + "/bin' '" + source + "/docs/deep'");
        writeText(source + "/readme.txt", "read me first\r\nsecond line\n");
        writeText(source + "/docs/deep/guide.txt", "the guide\n");
        writeText(source + "/docs/deep/note.txt", "[INSTALLDIR] is where it went\n");
        run("cp /usr/bin/ls '" + source + "/bin/ls'");
        run("mkdir -p '" + t.root() + "/drive_c'");
        setXml(xml);
    }

    void setXml(const std::string& xml) {
        writeText(t.file("install.xml"), xml);
    }

    // Packs and installs; the installation's result.
    int go(bool withUi = true) {
        pack();
        return install(withUi);
    }
    void pack() {
        Output p = run(packTool() + " -in='" + source + "' -xml='" + t.file("install.xml") + "' -threads=3 -bin='" +
                       t.file("payload.bin") + "'");
        EXPECT_EQ(0, p.status) << p.text;
    }
    // other, when given, is the run's user interface in place of ui.
    int install(bool withUi = true, InstallerUI* other = nullptr) {
        std::string bin = t.file("payload.bin");
        e.reset(new InstallEngine);
        if (filesPerBatch)
            e->filesPerBatch = filesPerBatch;
        EXPECT_EQ(0, e->initialize(bin.c_str(), 0, 0));
        int64_t size = 0;
        OrvoUtils::ByteBuffer xml;
        EXPECT_EQ(0, e->findPayloadFile("install.xml", &size, &xml, nullptr));
        EXPECT_TRUE(e->loadDescription(std::string(reinterpret_cast<const char*>(xml.data), size_t(size))));
        EXPECT_EQ(0, e->readProductDesc());
        e->readFileSets(e->payload);
        EXPECT_EQ(0, e->readControlVariables());
        EXPECT_EQ(0, e->setVariable("INSTALLDIR", "C:\\Demo"));
        EXPECT_EQ(0, e->setVariable("EXTRAS", "0"));
        ui = testsupport::RecordingUI();
        return e->installFiles(other ? other : withUi ? &ui : nullptr);
    }

    std::string installed(const std::string& name) const { return installDir + "/" + name; }
    std::string logText() const { return e->log.all; }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (int i = 0; i < e->getErrorList()->count(); ++i) {
            char text[FixedStringList::EntrySize];
            int length = sizeof text;
            e->getErrorList()->get(i, text, &length);
            out.push_back(text);
        }
        return out;
    }
    // The action log's lines without their CR LF.
    std::vector<std::string> actionLog() const { return testsupport::actionLogLines(installed("install.log")); }
    std::vector<std::string> records(const char* keyword) const {
        std::vector<std::string> out;
        for (const std::string& l : actionLog())
            if (l.compare(0, std::strlen(keyword) + 1, std::string(keyword) + "\t") == 0)
                out.push_back(l);
        return out;
    }

    testsupport::TempRoot t;
    testsupport::ScopedEnv temp;  // the run's temporary files, to be looked at
    std::string source;
    std::string installDir;
    std::unique_ptr<InstallEngine> e;
    testsupport::RecordingUI ui;
    size_t filesPerBatch = 0;  // the engine's own when 0
};

std::map<std::string, int64_t> modificationTimes(const std::string& folder) {
    std::map<std::string, int64_t> times;
    std::istringstream lines(run("find '" + folder + "' -mindepth 1 -printf '%P %T@\\n'").text);
    std::string name, time;
    while (lines >> name >> time)
        times[name] = std::stoll(time.substr(0, time.find('.'))) * 1000000000 +
                      std::stoll(time.substr(time.find('.') + 1));
    return times;
}

// Every entry below folder (links not followed), with the size of each one
// that is no folder, for a before and after comparison of what an
// installation left alone: all but the destination and the machine's
// deferred cleanup log, which every installation updates. (A folder's size
// tells how its file system keeps it: on tmpfs it counts the entries.)
std::string treeListing(const std::string& folder) {
    return run("cd '" + folder + "' && find . \\( -path ./drive_c/Demo -o -path './drive_c/Program Files' -o -path ./locks -o -path ./notes \\) -prune -o -type d -printf '%p %y %m\\n' -o -printf '%p %y %s %m\\n' | sort").text;
}

}  // namespace

TEST(InstallFiles, InstallsEveryFileRecordsItAndARerunChangesNothing) {
    Install in(description(mainSet));
    ASSERT_EQ(0, in.go()) << in.logText();

    // Byte for byte what was packed (install.xml is the description itself).
    Output diff = run("diff -r '" + in.source + "' '" + in.installDir + "' -x install.log -x install.bak -x install.xml");
    EXPECT_EQ(0, diff.status) << diff.text;

    std::vector<std::string> lines = in.actionLog();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("C:\\Demo\\install.xml", lines[0]);
    EXPECT_EQ("C:\\Demo\\install.bak", lines[1]);
    EXPECT_EQ(0u, lines[2].find("NUMVARS\t"));
    int variables = std::stoi(lines[2].substr(8));
    ASSERT_GE(variables, 1);
    EXPECT_EQ("VAR\tINSTALLDIR\tC:\\Demo", lines[3]);
    // Folders in the order they were made; every file in its record's order.
    std::vector<std::string> rest(lines.begin() + 3 + variables, lines.end());
    // (The file table holds each set's files in reverse document order.)
    std::vector<std::string> expected = {
        "DIR\t1\tC:\\Demo\\",
        "FILE\tCREATE\tC:\\Demo\\install.xml",
        "DIR\t2\tC:\\Demo\\docs\\deep\\",
        "FILE\tCREATE\tC:\\Demo\\docs\\deep\\note.txt",
        "FILE\tOVER\tC:\\Demo\\docs\\deep\\guide.txt",
        "DIR\t1\tC:\\Demo\\bin\\",
        "FILE\tCREATE\tC:\\Demo\\bin\\ls",
        "FILE\tCREATE\tC:\\Demo\\readme.txt",
    };
    EXPECT_EQ(expected, rest);

    // The backup where the description says: nothing was replaced, so it
    // holds no record.
    Bytes backup = readFile(in.installed("install.bak"));
    ASSERT_EQ(size_t(backupHeaderSize + 3), backup.size());
    EXPECT_EQ(0, std::memcmp(backup.data(), backupFileHeader, backupHeaderSize));

    std::vector<std::string> created = {"Create C:\\Demo\\install.xml", "Create C:\\Demo\\docs\\deep\\note.txt",
                                        "Create C:\\Demo\\docs\\deep\\guide.txt", "Create C:\\Demo\\bin\\ls",
                                        "Create C:\\Demo\\readme.txt"};
    EXPECT_EQ(created, in.ui.texts());
    EXPECT_EQ("The installation was successful.", in.ui.status.back());
    EXPECT_EQ(100, in.ui.progress.back());
    EXPECT_NE(std::string::npos, in.logText().find("No errors occurred."));
    EXPECT_EQ("<undefined>", in.e->value("INST_ERR"));
    // The temporary log and backup are gone.
    EXPECT_EQ("", run("ls '" + in.t.path() + "' | grep '^orv.*\\.TMP$' || true").text);

    // Again over the same files: nothing is written, each still "Create ".
    // The one with BackupExisting stood before this run: it is backed up,
    // so that this run's uninstall gives it back rather than delete it.
    std::map<std::string, int64_t> before = modificationTimes(in.installDir);
    before.erase("install.log");
    before.erase("install.bak");
    ASSERT_EQ(0, in.go()) << in.logText();
    std::map<std::string, int64_t> after = modificationTimes(in.installDir);
    after.erase("install.log");
    after.erase("install.bak");
    EXPECT_EQ(before, after);
    std::vector<std::string> again = created;
    again.insert(again.begin() + 2, "Back up C:\\Demo\\docs\\deep\\guide.txt");
    EXPECT_EQ(again, in.ui.texts());
    EXPECT_EQ(5u, in.records("FILE").size());
    // No folder is made; the product's folder that the first run made is
    // recorded as the product's again, for its uninstall to act in.
    EXPECT_EQ(std::vector<std::string>{"DIR\t1\tC:\\Demo\\"}, in.records("DIR"));
    {
        BackupFile kept;
        std::vector<std::string> names;
        std::string why;
        ASSERT_EQ(0, kept.openForRead(in.installed("install.bak").c_str()));
        ASSERT_EQ(0, kept.list(&names, &why)) << why;
        EXPECT_EQ(std::vector<std::string>{"C:\\Demo\\docs\\deep\\guide.txt"}, names);
        EXPECT_TRUE(kept.holdsSaved(0, in.installed("docs/deep/guide.txt").c_str()));
    }

    // A changed file with BackupExisting is saved, replaced and says so; a
    // changed file without it is replaced and nothing is saved of it.
    writeText(in.installed("docs/deep/guide.txt"), "changed by the user\n");
    writeText(in.installed("readme.txt"), "also changed\n");
    ASSERT_EQ(0, in.go()) << in.logText();
    EXPECT_EQ(0, run("cmp '" + in.source + "/docs/deep/guide.txt' '" + in.installed("docs/deep/guide.txt") + "'").status);
    EXPECT_EQ(0, run("cmp '" + in.source + "/readme.txt' '" + in.installed("readme.txt") + "'").status);
    std::vector<std::string> texts = in.ui.texts();
    std::vector<std::string> changed = {"Create C:\\Demo\\install.xml", "Create C:\\Demo\\docs\\deep\\note.txt",
                                        "Back up C:\\Demo\\docs\\deep\\guide.txt",
                                        "Overwrite C:\\Demo\\docs\\deep\\guide.txt", "Create C:\\Demo\\bin\\ls",
                                        "Overwrite C:\\Demo\\readme.txt"};
    EXPECT_EQ(changed, texts);
    EXPECT_EQ(1u, in.records("FILE\tOVER").size());
    // The backup holds the user's content under the file's name, with the
    // check sum of what the installation put there.
    Bytes archive = readFile(in.installed("install.bak"));
    std::string content(archive.begin(), archive.end());
    EXPECT_NE(std::string::npos, content.find(std::string("C:\\Demo\\docs\\deep\\guide.txt") + '\0'));
    EXPECT_NE(std::string::npos, content.find("changed by the user\n"));
    EXPECT_EQ(std::string::npos, content.find("also changed"));
    uint32_t sum = 10;
    computeCheckSum(&sum, "the guide\n", 10);
    size_t name = content.find(std::string("guide.txt") + '\0');
    uint32_t stored;
    std::memcpy(&stored, archive.data() + name + 10 + 8, 4);
    EXPECT_EQ(sum, stored);
    // Restoring it puts the user's file back.
    BackupFile reader;
    ASSERT_EQ(0, reader.openForRead(in.installed("install.bak").c_str()));
    EXPECT_EQ(0, reader.restore(nullptr));
    reader.close();
    Bytes restored = readFile(in.installed("docs/deep/guide.txt"));
    EXPECT_EQ("changed by the user\n", std::string(restored.begin(), restored.end()));
}

TEST(InstallFiles, WithoutAUserInterfaceEverythingIsInstalledTheSame) {
    Install in(description(mainSet));
    ASSERT_EQ(0, in.go(false)) << in.logText();
    EXPECT_EQ(0, run("diff -r '" + in.source + "' '" + in.installDir + "' -x install.log -x install.bak -x install.xml").status);
    EXPECT_NE(std::string::npos, in.logText().find("No installer UI specified"));
    EXPECT_EQ(5u, in.records("FILE").size());
}

TEST(InstallFiles, FilesAndSetsWhoseConditionFailsLeaveNothing) {
    Install in(description(std::string(mainSet) + R"(
 <FileSet Name="Extras" Condition="[EXTRAS] == 1">
  <FN Dest="C:\Extras\one\two">readme.txt</FN>
 </FileSet>
 <FileSet Name="Main2">
  <FN Dest="C:\Skipped\deep" Condition="[EXTRAS] == 1">readme.txt</FN>
  <FN Dest="">readme.txt</FN>
 </FileSet>)"));
    ASSERT_EQ(0, in.go()) << in.logText();
    EXPECT_FALSE(platform::fileInfo((in.t.root() + "/drive_c/Extras").c_str()).exists);
    EXPECT_FALSE(platform::fileInfo((in.t.root() + "/drive_c/Skipped").c_str()).exists);
    for (const std::string& l : in.actionLog())
        EXPECT_EQ(std::string::npos, l.find("Extras")) << l;
}

TEST(InstallFiles, ExpandedFilesGetTheWholeExpansionAndAreAlwaysRewritten) {
    std::string set = R"(
 <FileSet Name="Main">
  <FN Dest="[INSTALLDIR]" ExpandVarsInFile="1" BackupExisting="1">docs/deep/note.txt</FN>
  <FN Dest="[INSTALLDIR]">install.xml</FN>
 </FileSet>)";
    Install in(description(set));
    // Longer than the 8191 characters a fixed buffer would keep.
    std::string big = "[INSTALLDIR]";
    while (big.size() < 8000)
        big += "[INSTALLDIR]";
    writeText(in.source + "/docs/deep/note.txt", big);
    ASSERT_EQ(0, in.go()) << in.logText();
    std::string expected;
    for (size_t i = 0; i < big.size() / 12; ++i)
        expected += "C:\\Demo";
    Bytes got = readFile(in.installed("note.txt"));
    EXPECT_EQ(expected, std::string(got.begin(), got.end()));

    // The payload's digest is of the unexpanded text: the file is replaced
    // again, and its backup carries the sum of the expanded content.
    ASSERT_EQ(0, in.go()) << in.logText();
    EXPECT_EQ((std::vector<std::string>{"Create C:\\Demo\\install.xml", "Back up C:\\Demo\\note.txt",
                                        "Overwrite C:\\Demo\\note.txt"}),
              in.ui.texts());
    // Nothing changed since: the restore finds the content it expects in
    // place (the sum is that of the expansion) and puts the earlier file back.
    BackupFile reader;
    testsupport::RecordingUI restoreUi;
    ASSERT_EQ(0, reader.openForRead(in.installed("install.bak").c_str()));
    EXPECT_EQ(0, reader.restore(&restoreUi));
    reader.close();
    EXPECT_EQ(std::vector<std::string>{"Restore C:\\Demo\\note.txt"}, restoreUi.texts());
    got = readFile(in.installed("note.txt"));
    EXPECT_EQ(expected, std::string(got.begin(), got.end()));
}

TEST(InstallFiles, EachFailureIsReportedListedAndFailsTheRun) {
    struct Case {
        const char* name;
        std::string fileSet;
        // Made before the installation, under the system root's drive C.
        std::string prepare;
        const char* logLine;
        const char* detail;  // "" when the file gets no detail line
        const char* absent;  // below the destination; "" for none
    } cases[] = {
        {"missing from the cabinet", R"(<FileSet Name="M"><FN Dest="[INSTALLDIR]" Alias="nowhere">nowhere.txt</FN></FileSet>)",
         "", "ERROR: File missing from the compressed cabinet! (alias: nowhere)", "", ""},
        {"destination cannot be created",
         R"(<FileSet Name="M"><FN Dest="[INSTALLDIR]\blocked\sub">readme.txt</FN></FileSet>)",
         "mkdir -p Demo && printf x > Demo/blocked", "",
         "FAILED to Create C:\\Demo\\blocked\\sub\\readme.txt: Not a directory", ""},
        {"existing file cannot be replaced",
         R"(<FileSet Name="M"><FN Dest="[INSTALLDIR]">readme.txt</FN></FileSet>)",
         "mkdir -p Demo/readme.txt/inner && printf x > Demo/readme.txt/inner/keep", "",
         "FAILED to Overwrite C:\\Demo\\readme.txt: Is a directory", ""},
        // A TAB would split the action log's record: nothing is made.
        {"a path the action log cannot hold",
         "<FileSet Name=\"M\"><FN Dest=\"[INSTALLDIR]\\new\tfolder\">readme.txt</FN></FileSet>", "",
         "ERROR: The action log cannot name C:\\Demo\\new\tfolder\\readme.txt",
         "FAILED to Create C:\\Demo\\new\tfolder\\readme.txt: the action log cannot name it: A text for the action log "
         "holds a TAB: C:\\Demo\\new\\tfolder\\",
         "new\tfolder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string set = c.fileSet + R"(<FileSet Name="Log"><FN Dest="[INSTALLDIR]">install.xml</FN></FileSet>)";
        Install in(description(set));
        std::string drive = in.t.root() + "/drive_c";
        ASSERT_EQ(0, run("mkdir -p '" + drive + "' && cd '" + drive + "' && " + (c.prepare.empty() ? ":" : c.prepare)).status);
        // The run looks at the registered products; the registry's first
        // use makes the machine's standard keys and folders.
        platform::reg::Key software;
        platform::reg::openKey(platform::reg::rootKey(platform::reg::Hive::LocalMachine), "Software",
                               platform::reg::View::Native, &software);
        std::string outside = treeListing(in.t.root());
        EXPECT_EQ(-1, in.go()) << in.logText();
        if (*c.logLine) {
            EXPECT_NE(std::string::npos, in.logText().find(c.logLine)) << in.logText();
        }
        if (*c.detail) {
            std::vector<std::string> texts = in.ui.texts();
            EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), c.detail)) << [&] {
                std::string all;
                for (const std::string& t : texts)
                    all += t + "\n";
                return all;
            }();
        }
        if (*c.absent) {
            EXPECT_FALSE(platform::fileInfo(in.installed(c.absent).c_str(), true).exists);
        }
        std::vector<std::string> errors = in.errors();
        EXPECT_FALSE(errors.empty());
        std::vector<std::string> texts = in.ui.texts();
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Encountered errors during installation:"));
        EXPECT_EQ("1", in.e->value("INST_ERR"));
        EXPECT_TRUE(in.e->hasInstallationError());
        EXPECT_EQ("There were errors during the installation.", in.ui.status.back());
        EXPECT_NE(std::string::npos, in.logText().find("WARNING: An error ocurred during installation"));
        // The rest of the run is installed and recorded all the same.
        EXPECT_EQ(0, run("cmp '" + in.t.file("install.xml") + "' '" + in.installed("install.xml") + "'").status);
        // Nothing else under the root changed, and no temporary file is left
        // beside the destination.
        EXPECT_EQ(outside, treeListing(in.t.root()));
        EXPECT_EQ("", run("find '" + in.installDir + "' -name '.*'").text);
    }
}

TEST(InstallFiles, ALinkAtTheDestinationIsNeverWrittenThrough) {
    Install in(description(R"(<FileSet Name="M"><FN Dest="[INSTALLDIR]" BackupExisting="1">readme.txt</FN>
      <FN Dest="[INSTALLDIR]">install.xml</FN></FileSet>)"));
    std::string victim = in.t.file("victim.txt");
    writeText(victim, "not the installer's\n");
    ASSERT_EQ(0, run("mkdir -p '" + in.installDir + "' && ln -s '" + victim + "' '" + in.installed("readme.txt") + "'").status);
    // The file it names is not the link's to keep: the backup cannot hold
    // the link, and says so; what it cannot hold is not replaced.
    EXPECT_EQ(-1, in.go()) << in.logText();
    Bytes kept = readFile(victim);
    EXPECT_EQ("not the installer's\n", std::string(kept.begin(), kept.end()));
    EXPECT_TRUE(platform::fileInfo(in.installed("readme.txt").c_str(), true).isLink);
    Bytes backup = readFile(in.installed("install.bak"));
    EXPECT_EQ(std::string::npos, std::string(backup.begin(), backup.end()).find("not the installer's"));
    std::vector<std::string> errors = in.errors();
    EXPECT_NE(errors.end(), std::find_if(errors.begin(), errors.end(), [](const std::string& e) {
                  return e.find("FAILED to back up C:\\Demo\\readme.txt") == 0;
              }));
}

TEST(InstallFiles, AFullDiskLeavesTheExistingFileWhole) {
    Install in(description(R"(<FileSet Name="M"><FN Dest="[INSTALLDIR]">bin/ls</FN>
      <FN Dest="[INSTALLDIR]">install.xml</FN></FileSet>)"));
    ASSERT_EQ(0, run("mkdir -p '" + in.installDir + "' && printf 'old program' > '" + in.installed("ls") + "'").status);
    // Files may grow to 64 KiB: the program (larger) cannot be written, the
    // logs and the description can.
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    in.pack();
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    int result = in.install();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(-1, result);
    Bytes kept = readFile(in.installed("ls"));
    EXPECT_EQ("old program", std::string(kept.begin(), kept.end()));
    std::vector<std::string> texts = in.ui.texts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "FAILED to Overwrite C:\\Demo\\ls: File too large"));
    EXPECT_EQ("", run("find '" + in.installDir + "' -name '.*'").text);
}

// The folder of the action log becomes a file once the files are in: the
// steps' status is where that happens.
struct FolderSwappedAtTheSteps : testsupport::RecordingUI {
    std::string folder;
    int setStatusText(const char* text) override {
        if (!folder.empty() && text && std::string(text) == "Updating environment variables") {
            run("rm -rf '" + folder + "' && echo in the way > '" + folder + "'");
            folder.clear();
        }
        return RecordingUI::setStatusText(text);
    }
};

TEST(InstallFiles, APlacementThatFailsKeepsTheTemporaryFilesAndSaysWhere) {
    // The action log's folder is made, then a file takes its name.
    std::string xml = description(mainSet);
    xml.replace(xml.find("[INSTALLDIR]\\install.log"), 24, "[INSTALLDIR]\\nobody\\install.log");
    Install in(xml);
    FolderSwappedAtTheSteps swapping;
    swapping.folder = in.installed("nobody");
    in.pack();
    EXPECT_EQ(-1, in.install(true, &swapping)) << in.logText();
    std::string text = in.logText();
    size_t at = text.find("ERROR: The action log could not be placed at \"C:\\Demo\\nobody\\install.log\": " +
                          platform::errorMessage(platform::errLinkInPath) + "; it is kept at ");
    ASSERT_NE(std::string::npos, at) << text;
    std::string kept = text.substr(text.find(" kept at ", at) + 9);
    kept = kept.substr(0, kept.find_first_of("\r\n"));
    Bytes log = readFile(kept);
    std::string content(log.begin(), log.end());
    // Nothing was replaced: the uninstall needs no backup.
    EXPECT_EQ(0u, content.find("C:\\Demo\\install.xml\r\n\r\nNUMVARS\t"));
    EXPECT_NE(std::string::npos, content.find("FILE\tCREATE\tC:\\Demo\\readme.txt\r\n"));
    platform::removeFile(kept.c_str());
    EXPECT_EQ("1", in.e->value("INST_ERR"));
    // No backup stays at its place without the log beside it.
    EXPECT_FALSE(platform::fileInfo(in.installed("install.bak").c_str()).exists);
}

TEST(InstallFiles, TheStepsRunAfterTheFilesAndAFailedStepFailsTheRun) {
    // The modification adds a line to a file the same run installed; the
    // second one names a file that is not there.
    Install in(description(std::string(mainSet) + R"(
 <FileSet Name="Mods"><FN Dest="[INSTALLDIR]">guide.mod</FN></FileSet>)",
                           R"(
 <ModifyFiles>
  <File Path="[INSTALLDIR]\docs\deep\guide.txt" Command="AddAfter">[INSTALLDIR]\guide.mod</File>
  <File Path="[INSTALLDIR]\missing.txt" Command="AddAfter">[INSTALLDIR]\guide.mod</File>
 </ModifyFiles>)"));
    writeText(in.source + "/guide.mod", "1\nthe guide\n1\nadded by the installation\n");
    EXPECT_EQ(-1, in.go());
    Bytes guide = readFile(in.installed("docs/deep/guide.txt"));
    EXPECT_EQ("the guide\nadded by the installation\n", std::string(guide.begin(), guide.end()));
    std::vector<std::string> modified = in.records("MODIFYFILE");
    ASSERT_EQ(1u, modified.size());
    EXPECT_NE(std::string::npos, modified[0].find("C:\\Demo\\docs\\deep\\guide.txt"));
    // After the file records.
    EXPECT_EQ(in.actionLog().back(), modified[0]);
    std::string text = in.logText();
    EXPECT_LT(text.find("Main installation complete, error=0"), text.find("Modifying files"));
    EXPECT_NE(std::string::npos, text.find("error=0, additionalErrors=4"));
    EXPECT_NE(std::string::npos, text.find("ERROR: Encountered an error during Modifying files"));
    std::vector<std::string> errors = in.errors();
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), "Error during: Modifying files"));
    EXPECT_EQ("1", in.e->value("INST_ERR"));
}

// A payload that is not solid inflates each file into one buffer, which
// holds less than 2 GiB: a header claiming a larger file is named for what
// it is (it used to read "File missing from the compressed cabinet!"), and
// the other files are installed.
TEST(InstallFiles, AFileTooLargeForAPayloadThatIsNotSolidIsNamed) {
    Install in(description(mainSet));
    std::string bin = in.t.file("payload.bin");
    Output packed = run(packTool() + " -in='" + in.source + "' -xml='" + in.t.file("install.xml") + "' -nonsolid -bin='" +
                        bin + "'");
    ASSERT_EQ(0, packed.status) << packed.text;
    Bytes bytes = readFile(bin);
    // The header whose name (at 40) and alias (at 340) are readme.txt
    // claims 3 GiB.
    const std::string name("readme.txt\0", 11);
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(bytes.end(), at);
    size_t header = size_t(at - bytes.begin()) - 40;
    ASSERT_TRUE(std::equal(name.begin(), name.end(), bytes.begin() + std::ptrdiff_t(header + 340)));
    for (int i = 0; i < 8; ++i)
        bytes[header + 4 + size_t(i)] = uint8_t((int64_t(3) << 30) >> (8 * i));
    writeFile(bin, bytes);

    EXPECT_EQ(-1, in.install());
    std::vector<std::string> errors = in.errors();
    const std::string named =
        "ERROR: C:\\Demo\\readme.txt is 2 GiB or more, which a payload that is not solid cannot hold (alias: readme.txt)";
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), named)) << in.logText();
    EXPECT_EQ(std::string::npos, in.logText().find("File missing from the compressed cabinet"));
    EXPECT_FALSE(platform::fileInfo(in.installed("readme.txt").c_str()).exists);
    EXPECT_TRUE(platform::fileInfo(in.installed("docs/deep/guide.txt").c_str()).exists);
}

// Each file goes into the file made beside its place: a link that another
// user of the folder puts at that name the moment it appears leads nowhere.
TEST(InstallFiles, FilesAreWrittenIntoTheFilesMadeNotALinkPutAtTheirNames) {
    std::string set = "<FileSet Name=\"Many\">\n  <FN Dest=\"[INSTALLDIR]\">install.xml</FN>\n";
    for (int i = 0; i < 500; ++i)
        set += "  <FN Dest=\"[INSTALLDIR]\\many\">many/f" + std::to_string(i) + ".txt</FN>\n";
    // On a busy machine the planter may lose every race of one run: install
    // afresh until it has won one.
    int planted = 0;
    for (int attempt = 0; planted == 0 && attempt < 20; ++attempt) {
        Install in(description(set + "</FileSet>"));
        run("mkdir -p '" + in.source + "/many' '" + in.installed("many") + "'");
        for (int i = 0; i < 500; ++i)
            writeText(in.source + "/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
        const std::string victim = in.t.file("victim.txt");
        writeText(victim, "not the installer's\n");
        in.pack();
        {
            testsupport::LinkPlanter planter(in.installed("many"), victim);
            ASSERT_TRUE(planter.watching());
            in.install();
            planted = planter.planted();
        }
        Bytes kept = readFile(victim);
        EXPECT_EQ("not the installer's\n", std::string(kept.begin(), kept.end()));
    }
    EXPECT_GT(planted, 0);
}

// More files than one batch holds, and a path named by two records that
// fall into different batches: the later record's file is compared with
// what the earlier one wrote, so it is overwritten, not taken for missing;
// that content is the run's own, which no backup keeps. The same holds over
// the installation in place. The batches are made small: b's record is in
// the first of two, a's in the second.
TEST(InstallFiles, ARecordOfALaterBatchSeesWhatAnEarlierBatchWrote) {
    const size_t filesPerBatch = 16;
    const int many = 20;
    for (bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backed up" : "not backed up");
        std::string fileSet = std::string(" <FileSet Name=\"Main\">\n  <FN Dest=\"[INSTALLDIR]\"") +
                              (backup ? " BackupExisting=\"1\"" : "") + ">a/twice.txt</FN>\n";
        for (int i = 0; i < many; ++i)
            fileSet += "  <FN Dest=\"[INSTALLDIR]\\many\">many/f" + std::to_string(i) + ".txt</FN>\n";
        // The file table takes a set's files in reverse document order: b's
        // record comes first, a's last.
        fileSet += "  <FN Dest=\"[INSTALLDIR]\">b/twice.txt</FN>\n  <FN Dest=\"[INSTALLDIR]\">install.xml</FN>\n"
                   " </FileSet>";
        Install in(description(fileSet));
        in.filesPerBatch = filesPerBatch;
        run("mkdir -p '" + in.source + "/a' '" + in.source + "/b' '" + in.source + "/many'");
        for (int i = 0; i < many; ++i)
            writeText(in.source + "/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
        writeText(in.source + "/a/twice.txt", "from a\n");
        writeText(in.source + "/b/twice.txt", "from b\n");
        const std::string twice = "C:\\Demo\\twice.txt";

        for (bool rerun : {false, true}) {
            SCOPED_TRACE(rerun ? "over the installation" : "fresh");
            std::map<std::string, int64_t> before;
            if (rerun)
                before = modificationTimes(in.installed("many"));
            ASSERT_EQ(0, in.go(true)) << in.logText();
            if (rerun) {
                EXPECT_EQ(before, modificationTimes(in.installed("many")));
            }
            Output diff = run("diff -r '" + in.source + "/many' '" + in.installed("many") + "'");
            EXPECT_EQ(0, diff.status) << diff.text;
            Bytes content = readFile(in.installed("twice.txt"));
            EXPECT_EQ("from a\n", std::string(content.begin(), content.end()));

            std::vector<std::string> texts = in.ui.texts();
            std::vector<std::string> aboutTwice;
            for (const std::string& text : texts)
                if (text.find(twice) != std::string::npos)
                    aboutTwice.push_back(text);
            std::vector<std::string> expected = {(rerun ? "Overwrite " : "Create ") + twice, "Overwrite " + twice};
            EXPECT_EQ(expected, aboutTwice);
            EXPECT_EQ(size_t(many + 3), texts.size());
            EXPECT_EQ(size_t(many), size_t(std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
                          return text.rfind("Create C:\\Demo\\many\\f", 0) == 0;
                      })));
            EXPECT_EQ(backup ? 1u : 0u, in.records("FILE\tOVER").size());
            // Not what b's record put there.
            Bytes archive = readFile(in.installed("install.bak"));
            EXPECT_EQ(std::string::npos, std::string(archive.begin(), archive.end()).find("from b\n"));
        }
    }
}

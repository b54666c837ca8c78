// The Cleanup step: the description's entries and the run's own merged into
// the machine's deferred cleanup log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/system/cleanuplog.h"
#include "installer/system/filehelpers.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/system/stepstest.h"

using namespace settingstest;
using stepstest::StepRun;

namespace {

std::string nativeLogPath() { return platform::nativePath(cleanupLogPath().c_str()); }

// The log's folder, as the engine names it.
std::string logFolder() {
    std::string path = cleanupLogPath().c_str();
    // Cuts at the last backslash, so the folder comes without a trailing separator, as the step
    // lists it.
    return path.substr(0, path.find_last_of('\\'));
}

}  // namespace

TEST(CleanupStep, MergesWithEarlierInstallationsAndRemovesWhatTheDescriptionSays) {
    StepRun r;
    ASSERT_EQ(0, makeDirectories(cleanupLogPath().c_str(), nullptr));
    std::string earlier = "FILE\tC:\\Old\\a.txt\nFILE\tC:\\Old\\b.txt\nDIR\tC:\\Old\nENV\tOLDVAR\na note by a person\n";
    // An earlier installation's log, note included, which the step must merge with.
    ASSERT_EQ(0, platform::writeFileAtomic(nativeLogPath().c_str(), earlier.data(), earlier.size()));
    // What the file phase and the Environment step listed.
    r.e.getCleanupList().addFile("C:\\App\\cache.db");
    r.e.getCleanupList().addEnv("ZELAN_HOME");
    // APPDIR feeds the [APPDIR] references in the description below.
    r.e.setVariable("APPDIR", "C:\\App");
    // The description exercises the parsing rules. Variables are expanded, '/' and doubled
    // separators become one backslash, and padding is trimmed. Entries with Condition='0' and
    // empty File tags are skipped, and tag names match case exactly. Unknown tags draw a warning,
    // and only Cleanup inside Installation counts.
    ASSERT_TRUE(r.e.loadDescription(
        "<ZelanGroupInstallation><Installation>"
        "<Cleanup>"
        "<Add><File>[APPDIR]/data//x.dat</File><Dir> [APPDIR]\\cache </Dir><EnvironmentVar>ZELAN_CACHE</EnvironmentVar>"
        "<Other>q</Other><File Condition='0'>C:\\never</File><File/></Add>"
        "<Remove><File>C:/Old/a.txt</File><EnvironmentVar>OLDVAR</EnvironmentVar><Thing>z</Thing></Remove>"
        "<add><File>C:\\tag-in-lower-case</File></add>"
        "<Add Condition='0'><File>C:\\never</File></Add>"
        "</Cleanup>"
        "<Cleanup Condition='0'><Add><File>C:\\no</File></Add></Cleanup>"
        "</Installation>"
        "<Cleanup><Add><File>C:\\not-at-the-path</File></Add></Cleanup>"
        "</ZelanGroupInstallation>"));

    EXPECT_EQ(0, r.e.runCleanupStep());
    // The result is the earlier log minus the Remove entries, plus the run's own and the
    // description's additions, plus the log's own folder as a DIR entry. Each group is sorted and
    // the note comes last.
    EXPECT_EQ("FILE\tC:\\App\\cache.db\nFILE\tC:\\App\\data\\x.dat\nFILE\tC:\\Old\\b.txt\n"
              "DIR\tC:\\App\\cache\nDIR\tC:\\Old\nDIR\t" + logFolder() + "\n"
              "ENV\tZELAN_CACHE\nENV\tZELAN_HOME\n"
              "a note by a person\n",
              content(nativeLogPath()));
    EXPECT_TRUE(r.e.log.has("WARNING: Unknown Cleanup add tag: Other"));
    EXPECT_TRUE(r.e.log.has("WARNING: Unknown Cleanup remove tag: Thing"));

    // Without a description entry, the log's own folder is still listed.
    StepRun bare;
    // An empty description still runs the step.
    ASSERT_TRUE(bare.e.loadDescription("<ZelanGroupInstallation/>"));
    EXPECT_EQ(0, bare.e.runCleanupStep());
    EXPECT_EQ("DIR\t" + logFolder() + "\n", content(nativeLogPath()));
}

TEST(CleanupStep, ALogThatCannotBeReadIsLeftAsItIs) {
    StepRun r;
    // Something that is there but cannot be read as a log.
    ASSERT_EQ(0, makeDirectories(cleanupLogPath().c_str(), nullptr));
    // A folder holding a file sits where the log file belongs, so the path exists but cannot be
    // read as a log.
    ASSERT_EQ(0, platform::makeFolder(nativeLogPath().c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((nativeLogPath() + "/keep").c_str(), "k", 1));
    ASSERT_TRUE(r.e.loadDescription("<ZelanGroupInstallation><Installation><Cleanup><Add><File>C:\\new</File></Add>"
                                    "</Cleanup></Installation></ZelanGroupInstallation>"));
    // The step fails, and says why in the error list as well.
    EXPECT_EQ(-1, r.e.runCleanupStep());
    std::string path = cleanupLogPath().c_str();
    // Each failure is logged and also added to the run's error list, the read failure first and
    // the write failure second.
    std::vector<std::string> errors = {"ERROR: Could not read existing installation cleanup log (" + path + ")",
                                       "ERROR: Unable to write cleanup log (" + path + ")"};
    for (const std::string& error : errors)
        EXPECT_TRUE(r.e.log.has(error)) << error;
    EXPECT_EQ(errors, r.errors());
    // The folder and its file are untouched.
    EXPECT_EQ("k", content(nativeLogPath() + "/keep"));
}

TEST(CleanupStep, InstallationsAtOnceLoseNoEntry) {
    StepRun r;
    // Six processes run the step at the same time, each adding its own file.
    const int processes = 6;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Only _exit ends the child, so no gtest or static teardown runs in the forked copy.
        if (pid == 0) {
            TestEngine e;
            bool loaded = e.loadDescription("<ZelanGroupInstallation><Installation><Cleanup><Add><File>C:\\p" +
                                            std::to_string(p) + "</File></Add></Cleanup></Installation>"
                                            "</ZelanGroupInstallation>");
            // Exit code 0 only when the description loaded and the step succeeded.
            _exit(loaded && e.runCleanupStep() == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CleanupLog all;
    ASSERT_EQ(0, all.read());
    // All six files are in the log: no run's read, merge and write overwrote another's entry.
    EXPECT_EQ(processes, all.list(CleanupLog::TypeFile).Count());
}

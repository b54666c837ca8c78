// A process killed while it rewrites the action log, a backup file or the
// cleanup log leaves the old file or the new one, never a cut one.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/cleanuplog.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temproot.h"

namespace {

std::string slurp(const std::string& path) {
    std::string content;
    return platform::readWholeFile(path.c_str(), &content) == 0 ? content : "<missing>";
}

// Names in folder that are new files not yet renamed into place.
std::vector<std::string> siblings(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".new") == 0)
                found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct KillOutcome {
    int kills = 0;
    int inTheMiddle = 0;  // kills that left a new file behind: the rename had not come
    int asEven = 0;
    int asOdd = 0;
};

// Starts a child that runs rewrite(i) for i = 0, 1, 2, ... (even i write
// one content, odd i the other, beginning with the one the file does not
// hold) and kills it with SIGKILL, half of the time as soon as a new file
// appears in folder, else after a random pause of up to three rewrites.
// After each kill the file at path must read as one of the two contents.
KillOutcome killDuringRewrites(const std::string& folder, const std::string& path,
                               const std::function<void(int)>& rewrite, int rounds) {
    KillOutcome outcome;
    rewrite(1);
    std::string odd = slurp(path);
    double start = now();
    rewrite(0);
    double seconds = now() - start;
    std::string even = slurp(path);
    EXPECT_NE(even, odd);
    std::mt19937 random(1234);
    for (int round = 0; round < rounds; ++round) {
        int first = slurp(path) == even ? 1 : 0;
        pid_t parent = getpid();
        pid_t child = fork();
        if (child == 0) {
            for (int i = first; getppid() == parent && i < 100000; ++i)
                rewrite(i);
            _exit(0);
        }
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        bool atNewFile = round % 2 == 0;
        double until = now() + (atNewFile ? 20.0 : seconds * 3.0 * double(random() % 1000) / 1000.0);
        while (now() < until && !(atNewFile && !siblings(folder).empty())) {
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        ++outcome.kills;
        std::vector<std::string> left = siblings(folder);
        if (!left.empty())
            ++outcome.inTheMiddle;
        for (const std::string& name : left)
            platform::removeFile((folder + "/" + name).c_str());
        std::string content = slurp(path);
        if (content == even)
            ++outcome.asEven;
        else if (content == odd)
            ++outcome.asOdd;
        else
            ADD_FAILURE() << "round " << round << ": the file is neither version (" << content.size() << " bytes)";
    }
    return outcome;
}

// Each round rewrites a large file until the kill; the sanitizer build's
// rounds take several times as long, and half of them kill at a new file.
const int rounds = testsupport::repetitions(10, 4);

void expectKilledInTheMiddle(const KillOutcome& o) {
    EXPECT_GT(o.inTheMiddle, 0) << "no kill came while a new file was being written";
    EXPECT_EQ(o.kills, o.asEven + o.asOdd);
}

}  // namespace

TEST(RewriteKill, ActionLogRewrite) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    std::string log = "C:\\Zelan\\uninstall.xml\r\nC:\\Zelan\\install.bak\r\nNUMVARS\t1\r\nVAR\tSTATE\tstart\r\n";
    for (int i = 0; i < 200000; ++i)
        log += "FILE\tCREATE\tC:\\Program Files\\Zelan\\data\\file" + std::to_string(i) + ".dat\r\n";
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), log.data(), log.size(), 0600));
    TestEngine engine;
    auto rewrite = [&](int i) {
        engine.setVariable("STATE", i % 2 ? "odd" : "even");
        engine.rewriteActionLog(path.c_str());
    };
    expectKilledInTheMiddle(killDuringRewrites(temp.path(), path, rewrite, rounds));
}

TEST(RewriteKill, BackupFileWrite) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.bak");
    std::string sources[2] = {temp.file("even.dat"), temp.file("odd.dat")};
    for (int k = 0; k < 2; ++k) {
        std::string content(size_t(16) << 20, char('a' + k));
        ASSERT_EQ(0, platform::writeFileAtomic(sources[k].c_str(), content.data(), content.size()));
    }
    auto rewrite = [&](int i) {
        BackupFile backup;
        if (backup.create(path.c_str()) != 0)
            return;
        OrvoUtils::ErrorRef error;
        backup.addFile(error, sources[i % 2].c_str(), 4096, 0, false);
        backup.close();
    };
    expectKilledInTheMiddle(killDuringRewrites(temp.path(), path, rewrite, rounds));
}

TEST(RewriteKill, CleanupLogWrite) {
    testsupport::TempRoot temp;
    std::string path = cleanupLogPath().c_str();
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "FILE\tC:\\Program Files\\Zelan\\data\\file" + std::to_string(i) + ".dat\n";
    ASSERT_EQ(0, platform::makeFolder("C:\\Program Files\\Common Files\\ZelanGroup"));
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), text.data(), text.size()));
    CleanupLog base;
    ASSERT_EQ(0, base.read());
    auto rewrite = [&](int i) {
        CleanupLog log;
        log.merge(base);
        log.addEnv(i % 2 ? "ODD" : "EVEN");
        log.write();
    };
    std::string folder = platform::nativePath("C:\\Program Files\\Common Files\\ZelanGroup");
    expectKilledInTheMiddle(killDuringRewrites(folder, path, rewrite, rounds));
}

// The packed installer program as a user runs it: each measurement starts
// the real program (and its peer) as a process of its own and times the
// whole process, start to exit; the peak memory (RSS) comes from wait4.
//
//   fresh       -gui=0 -auto into a new system root      against tar -xzf of the same files
//   rerun       the same over the unchanged installation  against md5sum -c of the same files
//   uninstall   -uninstall=... -gui=0 -auto, both stages (until the second
//               stage's standard output ends)         against rm -rf of the same files
//                                                         and reading the action log
//   first_page  -gui=0 -auto -quiet=0 until the first page is printed
//                                                         against md5sum of the packed program
//   update      a second setup of the product, which registers it and
//               uninstalls an earlier installation first (keeping its files
//               in a backup for a revert), run -gui=0 -auto over its own
//               installation                          against rm -rf and tar -xzf
//                                                         of the same files
//   zpack       packing the product (once, while the sample is made): its
//               peak memory against the product's size
//
// Products (sizes settable, so that a quick run stays quick):
//   ZELAN_BENCH_MB, ZELAN_BENCH_FILES    the mixed product: one third random bytes, two
//                                        thirds text, mixed file sizes (500 MB in 5,000 files)
//   ZELAN_BENCH_BIG_MB                   a second mixed product of that size (2000; 0: none)
//   ZELAN_BENCH_SMALL_FILES              a product of that many files of 10-20 bytes
//                                        (100,000; 0: none)
//   ZELAN_BENCH_DIR                      where the products are made (the temporary
//                                        folder by default); removed at the end
// Every payload is solid, in 16 chunks. A fresh or repeated installation
// whose peak memory exceeds the goal (the uncompressed payload, 64 MB and
// 1 KB for each element of the description) ends its measurement with an
// error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "platform/files.h"

extern char** environ;

namespace {

int64_t setting(const char* name, int64_t fallback) {
    const char* text = getenv(name);
    return text && *text ? std::strtoll(text, nullptr, 10) : fallback;
}

std::string programFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    std::string text = path;
    return text.substr(0, text.rfind('/'));
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct Run {
    bool ok = false;
    double seconds = 0;
    double markerSeconds = -1;  // when the marker text appeared on standard output
    int64_t peakBytes = 0;
    double cpuSeconds = 0;
};

// Runs the command with the environment changed as given (an empty value
// removes a variable); standard output is read for the marker text when one
// is given, else it goes to /dev/null. With toOutputEnd the run lasts until
// standard output ends: a process the command starts and that keeps it (an
// uninstall's second stage) counts too.
Run runProcess(const std::vector<std::string>& command, const std::map<std::string, std::string>& changes,
               const std::string& marker = "", bool toOutputEnd = false) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto& change : changes)
        if (!change.second.empty())
            environment.push_back(change.first + "=" + change.second);
    std::vector<char*> argv, envp;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Run run;
    int out[2] = {-1, -1};
    if ((!marker.empty() || toOutputEnd) && pipe2(out, O_CLOEXEC) != 0)
        return run;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1] >= 0 ? out[1] : null, 1);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out[1] >= 0)
        close(out[1]);
    if (child < 0)
        return run;
    if (out[0] >= 0) {
        std::string seen;
        char buffer[65536];
        for (;;) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (run.markerSeconds < 0) {
                seen.append(buffer, size_t(n));
                if (seen.find(marker) != std::string::npos)
                    run.markerSeconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        close(out[0]);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (marker.empty() || run.markerSeconds >= 0);
    run.peakBytes = int64_t(usage.ru_maxrss) * 1024;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

const char welcome[] = "Welcome to the benchmark product.";

// A product, its packed installer and its peers' archive and check list.
struct Product {
    std::string name, folder, source, program, updater, tarball, sums;
    std::string fileEntries;  // the description's FN elements
    int64_t bytes = 0;       // of its files
    int64_t elements = 0;    // of its description
    Run packing;             // zpack's run
    bool ready = false;

    // Mixed: files of mixed sizes, every third of random bytes, the others
    // text; small: every file 10-20 bytes of text.
    Product(const std::string& label, int64_t totalBytes, int fileCount, bool small) : name(label) {
        const char* base = getenv("ZELAN_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : platform::tempFolder().c_str()) +
                              "/zelan-bench-program-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            return;
        folder = pattern;
        source = folder + "/src";
        program = folder + "/packed";
        tarball = folder + "/files.tar.gz";
        sums = folder + "/files.md5";
        uint64_t x = 88172645463325252ull;
        auto next = [&x]() {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        const int folderCount = small ? 100 : 50;
        std::vector<double> weights(size_t(fileCount), 1.0);
        double sum = fileCount;
        if (!small) {
            sum = 0;
            for (double& w : weights) {
                uint64_t kind = next() % 100;
                w = double(kind < 70 ? 1 + next() % 32 : kind < 95 ? 32 + next() % 480 : 512 + next() % 8192);
                sum += w;
            }
        }
        // The packed description, installed beside the log as the
        // uninstall needs it: a rerun takes only a log whose description
        // names this product.
        fileEntries = "<FN Dest=\"[INSTALLDIR]\">install.xml</FN>\n";
        static const char* words[] = {"install", "the ", "file ", "payload ", "cabinet", " and ", "folder\n", "zelan "};
        std::string sumsText;
        std::vector<char> data;
        for (int i = 0; i < fileCount; ++i) {
            std::string dir = "d" + std::to_string(i % folderCount);
            bool random = !small && i % 3 == 0;
            std::string name = "f" + std::to_string(i) + (random ? ".bin" : ".txt");
            if (i < folderCount && !sh("mkdir -p " + quoted(source + "/" + dir)))
                return;
            size_t size = small ? size_t(10 + next() % 11) : size_t(double(totalBytes) * weights[size_t(i)] / sum);
            data.resize(size);
            if (random) {
                size_t at = 0;
                for (; at + 8 <= size; at += 8) {
                    uint64_t v = next();
                    std::memcpy(&data[at], &v, 8);
                }
                for (; at < size; ++at)
                    data[at] = char(next());
            } else {
                for (size_t at = 0; at < size;) {
                    const char* w = words[next() % 8];
                    while (*w && at < size)
                        data[at++] = *w++;
                }
            }
            std::string path = source + "/" + dir + "/" + name;
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(data.data(), 1, size, f) != size || std::fclose(f) != 0)
                return;
            bytes += int64_t(size);
            fileEntries += "<FN Dest=\"[INSTALLDIR]\\" + dir + "\">" + dir + "/" + name + "</FN>\n";
        }
        std::string xml = description(false);
        for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1))
            if (at + 1 < xml.size() && std::isalpha(static_cast<unsigned char>(xml[at + 1])))
                ++elements;
        packing = pack(xml, "install.xml", program);
        ready = packing.ok && sh("tar -czf " + quoted(tarball) + " -C " + quoted(source) + " .") &&
                sh("cd " + quoted(source) + " && find . -type f -print0 | xargs -0 md5sum > " + quoted(sums));
    }
    // The description; updating: one that registers the product and
    // uninstalls an earlier installation first.
    std::string description(bool updating) const {
        return std::string("<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Bench</Fullname>") +
               (updating ? "<MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion>"
                           "<Website>http://localhost/</Website>"
                         : "") +
               "</ProductDesc></Desc>\n"
               "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile>"
               "<InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile>"
               "<UninstallXmlFile>[INSTALLDIR]\\install.xml</UninstallXmlFile>" +
               (updating ? "<UninstallCmd>[INSTALLDIR]\\uninstall.exe</UninstallCmd>" : "") +
               "</Uninstall></Installation>\n" +
               (updating ? "<InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
                           "</InstallerControlVariables>\n"
                         : "") +
               "<DefValues><Value Name=\"INSTALLDIR\" DataType=\"expandvar\">C:\\Bench</Value></DefValues>\n"
               "<FileSet Name=\"Main\">\n" +
               fileEntries +
               "</FileSet>\n<Dialogs>\n"
               "<Welcome><Text x=\"10\" y=\"10\" w=\"500\" h=\"20\">" +
               std::string(welcome) + "</Text></Welcome>\n" + (updating ? "<Uninstall/>\n" : "") +
               "<CopyProgress><Progress Name=\"Overall\" x=\"10\" y=\"40\" w=\"500\" h=\"20\"/>"
               "<Text Name=\"Destination\" x=\"10\" y=\"70\" w=\"500\" h=\"20\"/>"
               "<List Name=\"Destfilelist\" x=\"10\" y=\"100\" w=\"500\" h=\"200\"/></CopyProgress>\n" +
               (updating ? "<RegisterApplication/>\n" : "") +
               "<Finish Special=\"Finish\"><Text x=\"10\" y=\"10\" w=\"500\" h=\"20\">Done.</Text></Finish>\n"
               "</Dialogs>\n<UninstallDialogs><CopyProgress/>" +
               (updating ? "<UnregisterApplication/>" : "") +
               "<Finish Special=\"Finish\"/></UninstallDialogs>\n"
               "</ZelanGroupInstallation>\n";
    }
    // Packs the product's files with the description into out.
    Run pack(const std::string& xml, const std::string& xmlName, const std::string& out) const {
        FILE* f = std::fopen((folder + "/" + xmlName).c_str(), "wb");
        if (!f || std::fwrite(xml.data(), 1, xml.size(), f) != xml.size() || std::fclose(f) != 0)
            return Run();
        std::string tools = programFolder() + "/../tools/";
        return runProcess({tools + "zpack", "-in=" + source, "-xml=" + folder + "/" + xmlName,
                           "-exe=" + programFolder() + "/../installer/installer", "-out=" + out, "-threads=16"},
                          {});
    }
    // The setup that updates, packed when first wanted.
    bool updaterReady() {
        if (updater.empty() && pack(description(true), "update.xml", folder + "/updater").ok)
            updater = folder + "/updater";
        return !updater.empty();
    }
    ~Product() {
        if (!folder.empty())
            sh("rm -rf " + quoted(folder));
    }

    std::string root() const { return folder + "/root"; }
    std::string installed() const { return root() + "/drive_c/Bench"; }
    std::string untarred() const { return folder + "/untarred"; }
    std::map<std::string, std::string> environment() const {
        return {{"ZELAN_SYSTEM_ROOT", root()}, {"TMPDIR", folder + "/tmp"}, {"ZELAN_INSTALLER_DEBUG", ""}};
    }
    Run install(bool firstPage = false, bool updating = false) const {
        std::vector<std::string> command = {updating ? updater : program, "-gui=0", "-auto"};
        if (firstPage)
            command.push_back("-quiet=0");
        return runProcess(command, environment(), firstPage ? welcome : "");
    }
    // Both stages of the uninstall, as the registered command runs them.
    Run uninstall() const {
        return runProcess({program, "-uninstall=C:\\Bench\\install.log", "-uninstallApp=Bench", "-gui=0", "-auto"},
                          environment(), "", true);
    }
    std::string logCopy() const { return folder + "/install.log"; }
    Run untar() const { return runProcess({"/bin/tar", "-xzf", tarball, "-C", untarred()}, {}); }
    // A fresh system root (with its temporary folder) and an empty folder for tar.
    bool clean() const {
        return sh("rm -rf " + quoted(root()) + " " + quoted(untarred()) + " " + quoted(folder + "/tmp") +
                  " && mkdir -p " + quoted(untarred()) + " " + quoted(folder + "/tmp"));
    }
    // Every installed file equal to its source.
    bool installedWhole() const {
        return sh("cd " + quoted(installed()) + " && md5sum -c --quiet " + quoted(sums) + " >/dev/null");
    }
    bool uninstalled() const { return !sh("test -e " + quoted(installed())); }
};

std::map<std::string, std::unique_ptr<Product>>& products() {
    static std::map<std::string, std::unique_ptr<Product>> made;
    return made;
}

Product* product(const std::string& label, int64_t bytes, int files, bool small) {
    auto& made = products();
    if (!made.count(label)) {
        // One product on the disk at a time.
        made.clear();
        made[label] = std::make_unique<Product>(label, bytes, files, small);
    }
    return made[label].get();
}

struct Side {
    std::vector<double> times;
    int64_t peak = 0;
    double cpu = 0;
    void add(const Run& r, double t) {
        times.push_back(t);
        peak = std::max(peak, r.peakBytes);
        cpu = r.cpuSeconds;
    }
};

void report(benchmark::State& state, const Product& p, const Side& ours, const Side& peer, bool memory,
            bool goal = true) {
    double own = benchsupport::median(ours.times), theirs = benchsupport::median(peer.times);
    state.counters["ours_s"] = own;
    state.counters["peer_s"] = theirs;
    state.counters["ratio"] = own / theirs;
    // The spread of the runs side by side: each of ours against the peer's
    // run just before it.
    double low = 0, high = 0;
    for (size_t i = 0; i < ours.times.size() && i < peer.times.size(); ++i) {
        double r = ours.times[i] / peer.times[i];
        low = i == 0 ? r : std::min(low, r);
        high = i == 0 ? r : std::max(high, r);
    }
    state.counters["ratio_min"] = low;
    state.counters["ratio_max"] = high;
    state.counters["ours_cpu_s"] = ours.cpu;
    state.counters["peer_cpu_s"] = peer.cpu;
    if (memory)
        state.counters["peak_MB"] = double(ours.peak) / 1e6;
    if (memory && goal) {
        // The goal: the uncompressed payload, 64 MB and 1 KB for each
        // element of the description, which the program keeps while it runs
        // (100,000 small files: 165 MB).
        const int64_t goal = p.bytes + 64000000 + 1000 * p.elements;
        state.counters["peak_goal_MB"] = double(goal) / 1e6;
        if (ours.peak > goal)
            state.SkipWithError("the peak memory exceeds the goal");
        state.counters["zpack_peak_MB"] = double(p.packing.peakBytes) / 1e6;
        state.counters["zpack_peak_ratio"] = double(p.packing.peakBytes) / double(p.bytes);
        state.counters["zpack_s"] = p.packing.seconds;
    }
}

// kind 0 fresh, 1 rerun, 2 first page, 3 uninstall, 4 update.
void measure(benchmark::State& state, const std::string& label, int64_t bytes, int files, bool small, int kind) {
    Product* p = product(label, bytes, files, small);
    if (!p->ready) {
        state.SkipWithError("the product could not be made or packed");
        return;
    }
    if (kind == 4 && !p->updaterReady()) {
        state.SkipWithError("the updating setup could not be packed");
        return;
    }
    Side ours, peer;
    if (kind == 1) {
        if (!p->clean() || !p->install().ok || !p->untar().ok) {
            state.SkipWithError("the first installation failed");
            return;
        }
    }
    bool checked = false;
    for (auto _ : state) {
        if (kind == 0 || kind == 2) {
            state.PauseTiming();
            p->clean();
            state.ResumeTiming();
        } else if (kind == 3) {
            // An installation to remove, and the same files for rm -rf; the
            // log is read from a copy, as the uninstall removes it.
            state.PauseTiming();
            bool ready = p->clean() && p->install().ok && p->untar().ok &&
                         sh("cp " + quoted(p->installed() + "/install.log") + " " + quoted(p->logCopy()));
            state.ResumeTiming();
            if (!ready) {
                state.SkipWithError("the installation to remove failed");
                return;
            }
        } else if (kind == 4) {
            // The earlier installation, and the same files for rm -rf.
            state.PauseTiming();
            bool ready = p->clean() && p->install(false, true).ok && p->untar().ok;
            state.ResumeTiming();
            if (!ready) {
                state.SkipWithError("the installation to update failed");
                return;
            }
        }
        Run theirs;
        if (kind == 0 || (kind == 2 && small))
            theirs = p->untar();
        else if (kind == 1)
            theirs = runProcess(
                {"/bin/sh", "-c", "cd " + quoted(p->untarred()) + " && md5sum -c --quiet " + quoted(p->sums)}, {});
        else if (kind == 4)
            theirs = runProcess({"/bin/sh", "-c",
                                 "rm -rf " + quoted(p->untarred()) + " && mkdir " + quoted(p->untarred()) +
                                     " && tar -xzf " + quoted(p->tarball) + " -C " + quoted(p->untarred())},
                                {});
        else if (kind == 3)
            theirs = runProcess({"/bin/sh", "-c",
                                 "rm -rf " + quoted(p->untarred()) + " && cat " + quoted(p->logCopy()) + " >/dev/null"},
                                {});
        else
            theirs = runProcess({"/usr/bin/md5sum", p->program}, {});
        Run own = kind == 3 ? p->uninstall() : p->install(kind == 2, kind == 4);
        if (!own.ok || !theirs.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        if (!checked) {
            state.PauseTiming();
            checked = kind == 3 ? p->uninstalled() : p->installedWhole();
            state.ResumeTiming();
            if (!checked) {
                state.SkipWithError(kind == 3 ? "the uninstall left the installed files"
                                              : "the installed files differ from the product's");
                return;
            }
        }
        ours.add(own, kind == 2 ? own.markerSeconds : own.seconds);
        peer.add(theirs, theirs.seconds);
    }
    // An update's peak is that of today's update, not the installation's
    // goal: it holds two descriptions and the earlier version's log.
    report(state, *p, ours, peer, kind < 2 || kind == 4, kind < 2);
}

void registerProduct(const std::string& label, int64_t bytes, int files, bool small) {
    // A small product's first page is measured against tar -xzf: start-up
    // against unpacking the same files.
    const char* kinds[] = {"fresh_vs_tar_xzf", "rerun_vs_md5sum_c",
                           small ? "first_page_vs_tar_xzf" : "first_page_vs_md5sum", "uninstall_vs_rm_rf_and_log_read",
                           "update_vs_rm_rf_and_tar_xzf"};
    for (int kind = 0; kind < 5; ++kind)
        benchmark::RegisterBenchmark(("Program/" + std::string(kinds[kind]) + "/" + label).c_str(),
                                     [=](benchmark::State& state) { measure(state, label, bytes, files, small, kind); })
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    int64_t mb = setting("ZELAN_BENCH_MB", 500);
    int files = int(setting("ZELAN_BENCH_FILES", 5000));
    int64_t big = setting("ZELAN_BENCH_BIG_MB", 2000);
    int small = int(setting("ZELAN_BENCH_SMALL_FILES", 100000));
    if (mb > 0 && files > 0)
        registerProduct(std::to_string(mb) + "MB_" + std::to_string(files) + "files", mb * 1000000, files, false);
    if (big > 0 && files > 0)
        registerProduct(std::to_string(big) + "MB_" + std::to_string(files) + "files", big * 1000000, files, false);
    if (small > 0)
        registerProduct(std::to_string(small) + "files_of_10-20B", 0, small, true);
    return true;
}();

}  // namespace

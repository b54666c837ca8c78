// The main installation of a product of 500 MB in 5,000 files (mixed sizes,
// half of them text that compresses well, half random bytes), against tar
// extracting the same files from a gzip archive into the same kind of folder;
// and a rerun over the unchanged installation against md5sum checking the
// same files. Each side runs in a child process of its own, so that its peak
// memory (RSS) is its own; the ratios are ours over the peer's time. All data
// lives in a temporary folder that is removed at the end.
//
// The installer's side is the engine's work on a packed payload: loading it
// (the cabinet's chunks uncompressed on the workers) and the installation of
// the description's files, as the CopyProgress page runs it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/median.h"
#include "foundation/pstream.h"
#include "installer/system/windows/wini.h"
#include "platform/files.h"

namespace {

const int fileCount = 5000;
const int64_t totalBytes = int64_t(500) * 1000 * 1000;
const int folderCount = 50;

class BenchEngine : public Wini {
public:
    BenchEngine() : Wini(0, 0, 0) {}
    bool parse(const char* xml, int64_t size) {
        PBufStream stream;
        OrvoUtils::ErrorRef error;
        stream.SetBuffer(error, const_cast<char*>(xml), size);
        description.ParseStreamStrict(error, &stream, PXML::AllChecks);
        return !error.isError();
    }
    Payload& packed() { return payload; }
};

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string programFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    std::string text = path;
    return text.substr(0, text.rfind('/'));
}

struct Sample {
    std::string folder, source, payload, tarball, sums;
    int64_t compressedBytes = 0;
    bool ready = false;

    Sample() {
        std::string pattern = platform::tempFolder() + "/zelan-bench-install-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            return;
        folder = pattern;
        // The installation's own records of the machine go to a system root
        // of the sample's.
        setenv("ZELAN_SYSTEM_ROOT", (folder + "/root").c_str(), 1);
        source = folder + "/src";
        payload = folder + "/payload.bin";
        tarball = folder + "/files.tar.gz";
        sums = folder + "/files.md5";
        // Sizes: mostly small files, some of a few hundred KB, a few of
        // several MB, scaled to the total.
        uint32_t x = 2463534242u;
        auto next = [&x]() {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        std::vector<double> weights(fileCount);
        double sum = 0;
        for (double& w : weights) {
            uint32_t kind = next() % 100;
            w = kind < 70 ? 1 + next() % 32 : kind < 95 ? 32 + next() % 480 : 512 + next() % 8192;
            sum += w;
        }
        std::string xml =
            "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Bench</Fullname></ProductDesc></Desc>"
            "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]/install.log</InstallLogFile>"
            "<InstallBackupFile>[INSTALLDIR]/install.bak</InstallBackupFile>"
            "<UninstallXmlFile>[INSTALLDIR]/install.xml</UninstallXmlFile></Uninstall></Installation>"
            "<FileSet Name=\"Main\">\n";
        const char* words[] = {"install", "the ", "file ", "payload ", "cabinet", " and ", "folder\n", "zelan "};
        std::vector<char> data;
        for (int i = 0; i < fileCount; ++i) {
            std::string dir = "d" + std::to_string(i % folderCount);
            std::string name = "f" + std::to_string(i) + (i % 2 ? ".txt" : ".bin");
            if (i < folderCount && !sh("mkdir -p '" + source + "/" + dir + "'"))
                return;
            data.resize(size_t(double(totalBytes) * weights[size_t(i)] / sum));
            if (i % 2) {
                for (size_t at = 0; at < data.size();) {
                    const char* w = words[next() % 8];
                    while (*w && at < data.size())
                        data[at++] = *w++;
                }
            } else {
                for (char& c : data)
                    c = char(next());
            }
            std::ofstream(source + "/" + dir + "/" + name, std::ios::binary).write(data.data(), std::streamsize(data.size()));
            xml += "<FN Dest=\"[INSTALLDIR]/" + dir + "\">" + dir + "/" + name + "</FN>\n";
        }
        xml += "</FileSet></ZelanGroupInstallation>\n";
        std::ofstream(folder + "/install.xml") << xml;
        ready = sh("'" + programFolder() + "/../tools/zpack' -in='" + source + "' -xml='" + folder +
                   "/install.xml' -bin='" + payload + "' >/dev/null") &&
                sh("tar -czf '" + tarball + "' -C '" + source + "' .") &&
                sh("cd '" + source + "' && find . -type f -print0 | xargs -0 md5sum > '" + sums + "'");
        compressedBytes = platform::fileInfo(payload.c_str()).size;
    }
    ~Sample() {
        if (!folder.empty())
            sh("rm -rf '" + folder + "'");
    }
};

Sample& sample() {
    static Sample s;
    return s;
}

// Runs work in a child process; its wall time in seconds, its peak RSS in
// bytes and its processor time (user and system) in seconds; a negative time
// when it failed.
template <class Work>
double inChild(Work work, int64_t* peakBytes, double* cpuSeconds) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    *peakBytes = int64_t(usage.ru_maxrss) * 1024;
    *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool installInto(const std::string& destination) {
    BenchEngine engine;
    if (engine.initialize(sample().payload.c_str(), 0, 0) != 0)
        return false;
    int64_t size = 0;
    OrvoUtils::ByteBuffer xml;
    if (engine.findPayloadFile("install.xml", &size, &xml, nullptr) != 0 ||
        !engine.parse(reinterpret_cast<const char*>(xml.data), size) || engine.readProductDesc() != 0)
        return false;
    engine.readFileSets(engine.packed());
    engine.setVariable("INSTALLDIR", destination.c_str());
    return engine.installFiles(nullptr) == 0;
}

bool shell(const std::string& command) { return sh(command); }

// On a machine that others share, the processor times tell what each side
// costs beside what the wall clock saw.
void report(benchmark::State& state, double ours, double peer, int64_t peak, int64_t peerPeak, double cpu,
            double peerCpu) {
    const Sample& s = sample();
    state.counters["ours_cpu_s"] = cpu;
    state.counters["peer_cpu_s"] = peerCpu;
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = ours / peer;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["peer_peak_MB"] = double(peerPeak) / 1e6;
    // The goal: at most the payload's compressed and uncompressed sizes and 64 MB.
    state.counters["peak_goal_MB"] = double(s.compressedBytes + totalBytes + (int64_t(64) << 20)) / 1e6;
}

// A fresh installation against tar -xzf, each into a new folder.
void BM_InstallFresh(benchmark::State& state) {
    Sample& s = sample();
    if (!s.ready) {
        state.SkipWithError("the sample could not be made");
        return;
    }
    std::vector<double> ours, peers;
    int64_t peak = 0, peerPeak = 0;
    double cpu = 0, peerCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string mine = s.folder + "/installed", theirs = s.folder + "/untarred";
        sh("rm -rf '" + mine + "' '" + theirs + "' && mkdir -p '" + theirs + "'");
        state.ResumeTiming();
        double peer =
            inChild([&] { return shell("tar -xzf '" + s.tarball + "' -C '" + theirs + "'"); }, &peerPeak, &peerCpu);
        double own = inChild([&] { return installInto(mine); }, &peak, &cpu);
        if (own < 0 || peer < 0) {
            state.SkipWithError("an installation failed");
            return;
        }
        ours.push_back(own);
        peers.push_back(peer);
    }
    report(state, benchsupport::median(ours), benchsupport::median(peers), peak, peerPeak, cpu, peerCpu);
}
BENCHMARK(BM_InstallFresh)->Name("Install/fresh_vs_tar_xzf/500MB_5000files")->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A rerun over the unchanged installation against md5sum -c of the same files.
void BM_InstallRerun(benchmark::State& state) {
    Sample& s = sample();
    if (!s.ready) {
        state.SkipWithError("the sample could not be made");
        return;
    }
    std::string mine = s.folder + "/installed", theirs = s.folder + "/untarred";
    int64_t peak = 0, peerPeak = 0;
    double cpu = 0, peerCpu = 0;
    sh("rm -rf '" + mine + "' '" + theirs + "' && mkdir -p '" + theirs + "' && tar -xzf '" + s.tarball + "' -C '" +
       theirs + "'");
    if (inChild([&] { return installInto(mine); }, &peak, &cpu) < 0) {
        state.SkipWithError("the first installation failed");
        return;
    }
    std::vector<double> ours, peers;
    for (auto _ : state) {
        double peer = inChild([&] { return shell("cd '" + theirs + "' && md5sum -c --quiet '" + s.sums + "'"); },
                              &peerPeak, &peerCpu);
        double own = inChild([&] { return installInto(mine); }, &peak, &cpu);
        if (own < 0 || peer < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        ours.push_back(own);
        peers.push_back(peer);
    }
    report(state, benchsupport::median(ours), benchsupport::median(peers), peak, peerPeak, cpu, peerCpu);
}
BENCHMARK(BM_InstallRerun)->Name("Install/rerun_vs_md5sum_c/500MB_5000files")->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

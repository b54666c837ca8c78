// Log lines: PConsole::Printf into a file console against fprintf of the same
// line. BM_PrintfAgainstFprintf reports the console's time over fprintf's,
// once against buffered fprintf and once against fprintf with a flush per
// line (what a log that must survive a crash pays).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/pconsole.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

// A temporary file that is removed again.
class TempFile {
public:
    TempFile() { platform::createTempFile(platform::tempFolder().c_str(), "bench-console-", ".log", &path); }
    ~TempFile() { platform::removeFile(path.c_str()); }
    std::string path;
};

void BM_ConsolePrintf(benchmark::State& state) {
    TempFile file;
    PFileConsole console;
    OrvoUtils::ErrorRef e;
    console.Open(e, file.path.c_str(), 0);
    console.prefixFlags = static_cast<int32_t>(state.range(0));
    int i = 0;
    for (auto _ : state)
        console.Printf("Installing file %d of %d: %s", ++i, 100000, "C:\\Program Files\\Zelan\\bin\\tool.dll");
    console.Close(e);
}

void BM_Fprintf(benchmark::State& state) {
    TempFile file;
    FILE* f = platform::openStdio(file.path.c_str(), "wb");
    int i = 0;
    for (auto _ : state) {
        ++i;
        std::fprintf(f, "%4i:  [2024/Jan/1|12:00:00]    Installing file %d of %d: %s\r\n", i, i, 100000,
                     "C:\\Program Files\\Zelan\\bin\\tool.dll");
    }
    std::fclose(f);
}

void BM_PrintfAgainstFprintf(benchmark::State& state) {
    TempFile ours, theirs;
    PFileConsole console;
    OrvoUtils::ErrorRef e;
    console.Open(e, ours.path.c_str(), 0);
    FILE* f = platform::openStdio(theirs.path.c_str(), "wb");
    bool flushEach = state.range(0) != 0;
    int64_t consoleTime = 0, stdioTime = 0;
    int i = 0;
    for (auto _ : state) {
        ++i;
        int64_t t0 = platform::monotonicNanoseconds();
        console.Printf("Installing file %d of %d: %s", i, 100000, "C:\\Program Files\\Zelan\\bin\\tool.dll");
        int64_t t1 = platform::monotonicNanoseconds();
        std::fprintf(f, "%4i:  [2024/Jan/1|12:00:00]    Installing file %d of %d: %s\r\n", i, i, 100000,
                     "C:\\Program Files\\Zelan\\bin\\tool.dll");
        if (flushEach)
            std::fflush(f);
        int64_t t2 = platform::monotonicNanoseconds();
        consoleTime += t1 - t0;
        stdioTime += t2 - t1;
    }
    std::fclose(f);
    console.Close(e);
    state.counters["ratio"] = stdioTime > 0 ? static_cast<double>(consoleTime) / static_cast<double>(stdioTime) : 0.0;
}

}  // namespace

BENCHMARK(BM_ConsolePrintf)->Arg(0)->Arg(3)->Arg(7);
BENCHMARK(BM_Fprintf);
BENCHMARK(BM_PrintfAgainstFprintf)->ArgName("flushEach")->Arg(0)->Arg(1);

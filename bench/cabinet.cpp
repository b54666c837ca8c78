// Decompressing a cabinet of about 200 MB, against zlib's uncompress of the
// same chunks one after another in the same run. The vs_zlib counter is our
// rate divided by zlib's single-thread rate (1.0 = as fast).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/cabinet.h"
#include "installer/engine/littleendian.h"
#include "platform/system.h"
#include "utils/threadmanager.h"

namespace {

constexpr int64_t ContentSize = int64_t(210) << 20;
constexpr int Chunks = 16;

struct Chunk {
    int64_t uoff, usize, coff, csize;
};

// Words in random order with some random bytes, like a mixed payload:
// compresses about four to one.
struct Cabinet {
    std::vector<uint8_t> bytes;
    std::vector<Chunk> chunks;

    Cabinet() {
        static const char* words[] = {"payload ", "cabinet ", "chunk ", "header ", "alias\n", "stripe ", "zlib ", "\t"};
        std::string content;
        content.reserve(size_t(ContentSize) + 64);
        uint64_t x = 88172645463325252ull;
        while (int64_t(content.size()) < ContentSize) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            content += words[x % 8];
            if (x % 16 == 0)
                content += char(x >> 32);
        }
        std::unique_ptr<SolidCompressor> c(createSolidCompressor(cabinet::KindZlib));
        c->init(Chunks, 6);
        c->append(content.data(), int64_t(content.size()));
        uint8_t* cab = nullptr;
        int64_t size = 0, unsize = 0;
        if (c->compress(&cab, &size, &unsize) != 0)
            std::abort();
        bytes.assign(cab, cab + size);
        std::free(cab);
        int32_t n = littleendian::readInt32(bytes.data() + 16);
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* r = bytes.data() + cabinet::HeaderSize + cabinet::ChunkRecordSize * i;
            chunks.push_back({littleendian::readInt64(r), littleendian::readInt64(r + 8),
                              littleendian::readInt64(r + 16), littleendian::readInt64(r + 24)});
        }
    }

    int64_t total() const { return chunks.back().uoff + chunks.back().usize; }

    // zlib's uncompress of every chunk into its place, one after another.
    void zlibOnce() const {
        uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(total())));
        for (const Chunk& c : chunks) {
            uLongf room = uLongf(c.usize);
            if (uncompress(out + c.uoff, &room, bytes.data() + c.coff, uLong(c.csize)) != Z_OK)
                std::abort();
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
};

Cabinet& sample() {
    static Cabinet cabinetSample;
    return cabinetSample;
}

void BM_ZlibUncompressChunks(benchmark::State& state) {
    Cabinet& c = sample();
    for (auto _ : state)
        c.zlibOnce();
    state.SetBytesProcessed(int64_t(state.iterations()) * c.total());
}

double secondsOf(const std::function<void()>& work) {
    int64_t start = platform::monotonicNanoseconds();
    work();
    return double(platform::monotonicNanoseconds() - start) / 1e9;
}

// Each iteration runs zlib's reference (untimed) right before our
// decompression, so that both see the same state of the machine.
void BM_CabinetDecompress(benchmark::State& state) {
    Cabinet& c = sample();
    int threads = int(state.range(0));
    OrvoUtils::ThreadManager* manager = OrvoUtils::createThreadManager();
    double ours = 0, reference = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reference += secondsOf([&] { c.zlibOnce(); });
        state.ResumeTiming();
        ours += secondsOf([&] {
            ZlibSolidDecompressor d;
            if (threads > 1)
                d.setWorkers(manager, threads);
            uint8_t* block = nullptr;
            int64_t size = 0;
            if (d.decompress(c.bytes.data(), int64_t(c.bytes.size()), &block, &size) != 0)
                state.SkipWithError("decompression failed");
            std::free(block);
        });
    }
    OrvoUtils::destroyThreadManager(manager);
    state.SetBytesProcessed(int64_t(state.iterations()) * c.total());
    state.counters["vs_zlib"] = reference / ours;
    state.counters["MB"] = double(c.total()) / 1e6;
}

}  // namespace

BENCHMARK(BM_ZlibUncompressChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CabinetDecompress)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

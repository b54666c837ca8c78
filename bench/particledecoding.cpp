// Decoding the positions of 10 million particles stored with each of the
// particle channel methods 1 to 4, against zlib's inflate of the same raw
// bytes, in one run:
//   1  zlib stream of the particle-major values (inflated)
//   2  SGCompressor<1> stream of the particle-major values at 16 bits
//   3  the same of the component-major values, then interleaved
//   4  zlib stream of bit planes, inflated, then rebuilt by the PRTIN job
// Counters: method_ms, inflate_ms, stored_MB and vs_inflate (inflate's time
// over the method's; above 1 is faster). Streams are deflated at level 6.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/median.h"
#include "cacheloader/cache/particledecoding.h"
#include "cacheloader/cache/sgcompressor.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "tests/cacheloader/cache/codecbuilders.h"

namespace {

// Ten million particles of three floats each make 30 million values, 120 MB of raw floats.
const int64_t particles = 10000000;
const int words = 3;  // positions
const int64_t values = particles * words;

// compressBound gives the worst-case stream size. compress2 shrinks bound to the bytes it actually
// wrote, and the resize trims the vector to that.
std::vector<uint8_t> deflate(const void* data, int64_t bytes) {
    uLongf bound = compressBound(static_cast<uLong>(bytes));
    std::vector<uint8_t> out(bound);
    compress2(out.data(), &bound, static_cast<const Bytef*>(data), static_cast<uLong>(bytes), 6);
    out.resize(bound);
    return out;
}

// Succeeds only when uncompress returns Z_OK and fills exactly bytes, so a stream that inflates to
// fewer bytes also counts as a failure.
bool inflateInto(const std::vector<uint8_t>& stream, void* out, int64_t bytes) {
    uLongf size = static_cast<uLongf>(bytes);
    return uncompress(static_cast<Bytef*>(out), &size, stream.data(), static_cast<uLong>(stream.size())) == Z_OK &&
           size == static_cast<uLongf>(bytes);
}

// Builds the cloud once, along with one stored stream per method. The thread manager is pushed
// before any stream is encoded.
struct Material {
    Material() {
        manager = OrvoUtils::createThreadManager();
        DVNUtils::pushThreadManager(manager);
        // A cloud that a simulation would store: neighbours in the list lie
        // close together.
        std::mt19937 random(3);
        // The fixed seed gives the same cloud, and so the same stream sizes, on every run.
        std::normal_distribution<float> jitter(0.0f, 0.02f);
        raw.resize(static_cast<size_t>(values));
        for (int64_t i = 0; i < particles; ++i) {
            // t grows by 1e-5 per particle, so neighbours differ by about 2e-4 in x before the
            // jitter of deviation 0.02 is added.
            const float t = static_cast<float>(i) * 1e-5f;
            raw[3 * i] = 20.0f * std::sin(t) + jitter(random);
            raw[3 * i + 1] = 15.0f * std::cos(0.7f * t) + jitter(random);
            raw[3 * i + 2] = 0.5f * t + jitter(random);
        }
        method1 = deflate(raw.data(), values * 4);
        method2 = codectest::compressSequence(raw, 16, 1);
        // Component-major layout: all x values, then all y, then all z. For example, the z of
        // particle 5 sits at 2 × 10,000,000 + 5.
        std::vector<float> components(static_cast<size_t>(values));
        for (int64_t i = 0; i < particles; ++i)
            for (int j = 0; j < words; ++j)
                components[j * particles + i] = raw[words * i + j];
        method3 = codectest::compressSequence(components, 16, 1);
        // Copies the float bit patterns unchanged into integers, which packBitPlanes needs.
        std::vector<uint32_t> ints(static_cast<size_t>(values));
        std::memcpy(ints.data(), raw.data(), static_cast<size_t>(values) * 4);
        const std::vector<uint32_t> planes = codectest::packBitPlanes(ints, particles, words);
        // Kept for decoding: method 4 inflates planeWords words and hands that count to PRTIN.
        planeWords = static_cast<int64_t>(planes.size());
        method4 = deflate(planes.data(), planeWords * 4);
    }
    OrvoUtils::ThreadManager* manager;
    std::vector<float> raw;
    std::vector<uint8_t> method1;
    codectest::Bytes method2;
    codectest::Bytes method3;
    std::vector<uint8_t> method4;
    int64_t planeWords = 0;
};

// Built on the first call and shared by every case, so generating the data and encoding the
// streams are never timed.
Material& material() {
    static Material m;
    return m;
}

void BM_ParticleMethodRatio(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Material& m = material();
    std::vector<float> out(static_cast<size_t>(values + 4));
    // One buffer serves both methods that need one: method 3 decodes values floats into it, and
    // method 4 inflates planeWords 32-bit words into it.
    std::vector<float> scratch(static_cast<size_t>(std::max(values + 4, m.planeWords)));
    DVNUtils::SGCompressor<1> codec(threads);
    DVNUtils::PRTIN rebuild;
    rebuild.Prepare(threads);
    bool good = true;
    int64_t stored = 0;
    // good is combined with &&, so a single failed decode makes the whole case fail. stored
    // records the size of the stream the method reads.
    const auto decode = [&] {
        switch (method) {
            case 1:
                stored = static_cast<int64_t>(m.method1.size());
                good = good && inflateInto(m.method1, out.data(), values * 4);
                break;
            case 2:
                stored = static_cast<int64_t>(m.method2.size());
                good = good && codec.Decode(m.method2.data(), stored, out.data(), values, values);
                break;
            case 3:
                stored = static_cast<int64_t>(m.method3.size());
                good = good && codec.Decode(m.method3.data(), stored, scratch.data(), values, values);
                // Interleaves back to particle-major: out[3i + j] = scratch[j × particles + i].
                for (int64_t i = 0; i < particles; ++i)
                    for (int j = 0; j < words; ++j)
                        out[words * i + j] = scratch[j * particles + i];
                break;
            case 4:
                stored = static_cast<int64_t>(m.method4.size());
                // Takes two stages, and the && skips the PRTIN rebuild of values × 4 bytes when
                // the inflate fails.
                good = good && inflateInto(m.method4, scratch.data(), m.planeWords * 4) &&
                       rebuild.Decode(reinterpret_cast<const uint32_t*>(scratch.data()), m.planeWords, 0,
                                      out.data(), values * 4);
                break;
        }
    };
    std::vector<float> inflated(static_cast<size_t>(values));
    const auto reference = [&] { good = good && inflateInto(m.method1, inflated.data(), values * 4); };
    // One untimed call of each, which also checks that the streams decode before any timing.
    decode();
    reference();
    double ours = 0, zlib = 0;
    // With Iterations(1) this body runs once. Each time is the median of 5 runs.
    for (auto _ : state) {
        ours = benchsupport::medianSeconds(decode, 5);
        zlib = benchsupport::medianSeconds(reference, 5);
    }
    if (!good)
        state.SkipWithError("the channel did not decode");
    state.counters["method_ms"] = ours * 1e3;
    state.counters["inflate_ms"] = zlib * 1e3;
    // For example, inflate at 300 ms against a method at 150 ms gives 2.0.
    state.counters["vs_inflate"] = zlib / ours;
    state.counters["stored_MB"] = static_cast<double>(stored) / 1e6;
}

// Each method on one thread, then method 4 again on 8 threads.
void cases(benchmark::internal::Benchmark* b) {
    for (int method = 1; method <= 4; ++method)
        b->Args({method, 1});
    b->Args({4, 8});
}

BENCHMARK(BM_ParticleMethodRatio)->Apply(cases)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

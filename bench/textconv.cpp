// utf8ToWide and wideToUtf8 against glibc's iconv on the same well-formed
// texts, one per kind of script.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "utils/textconv.h"

namespace {

// Each kind picks the ranges textsOf draws scalars from, and its value is the benchmark argument
// and the index into both the text cache and the name table.
enum Kind { Ascii, Latin, Cjk, Mixed };

std::string iconvAll(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    // UTF-32 input uses four bytes per scalar, and neither UTF-8 nor UTF-16 needs more than four,
    // so twice the input plus 16 is ample; 40,000 scalars give 160,000 input bytes and a
    // 320,016-byte buffer.
    std::string out(input.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // iconv counts outLeft down as it writes, so this cut keeps only the converted bytes.
    out.resize(out.size() - outLeft);
    return out;
}

// About 64 KiB of UTF-8 text of one kind, built from fixed random scalars.
struct Texts {
    std::string utf8;
    std::u16string wide;
};

const Texts& textsOf(int kind) {
    // Built lazily with one slot per kind; an empty utf8 string marks a slot not yet built.
    static Texts texts[4];
    Texts& t = texts[kind];
    if (!t.utf8.empty())
        return t;
    // Seeding from the kind gives each kind its own text, yet the same text in every run.
    std::mt19937 rng(1234 + kind);
    auto in = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    std::string utf32;
    for (int i = 0; i < 40000; ++i) {
        uint32_t v;
        // roll splits the draws by percentage; for Latin, rolls 0 to 84 give the first range and
        // the other 15 in 100 give the higher one.
        uint32_t roll = in(0, 99);
        switch (kind) {
            case Ascii: v = in(0x20, 0x7E); break;
            case Latin: v = roll < 85 ? in(0x20, 0x7E) : in(0xC0, 0x17F); break;
            case Cjk: v = roll < 10 ? in(0x20, 0x7E) : in(0x4E00, 0x9FFF); break;
            // The last range of the mixed kind lies above 0xFFFF, so those scalars take four UTF-8
            // bytes and a surrogate pair in UTF-16; the range before it stops below 0xD800, so
            // every scalar stays valid.
            default: v = roll < 40 ? in(0x20, 0x7E) : roll < 60 ? in(0xC0, 0x7FF) : roll < 85 ? in(0x800, 0xD7FF) : in(0x1F300, 0x1F6FF);
        }
        // Writes the scalar as four little-endian bytes, the layout UTF-32LE expects.
        for (int b = 0; b < 4; ++b)
            utf32 += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    t.utf8 = iconvAll("UTF-8", "UTF-32LE", utf32);
    std::string le = iconvAll("UTF-16LE", "UTF-32LE", utf32);
    // Building each unit from its two bytes keeps the wide text correct whatever the host's byte
    // order.
    for (size_t i = 0; i + 1 < le.size(); i += 2)
        t.wide += static_cast<char16_t>(static_cast<unsigned char>(le[i]) | static_cast<unsigned char>(le[i + 1]) << 8);
    return t;
}

const char* kindName(int kind) {
    static const char* names[] = {"ascii", "latin", "cjk", "mixed"};
    return names[kind];
}

void report(benchmark::State& state, const Texts& t) {
    // Both directions count the UTF-8 size, so their bytes per second compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.utf8.size()));
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void runIconv(benchmark::State& state, const char* to, const char* from, const void* input, size_t inBytes, void* output,
              size_t outBytes) {
    // The descriptor is opened once, so its setup stays out of the timing; the null call at the
    // top of each iteration resets its shift state.
    iconv_t cd = iconv_open(to, from);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(static_cast<const char*>(input));
        size_t inLeft = inBytes;
        char* o = static_cast<char*>(output);
        size_t outLeft = outBytes;
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
}

void utf8ToWideOurs(benchmark::State& state) {
    const Texts& t = textsOf(static_cast<int>(state.range(0)));
    // One extra unit leaves room for the terminator.
    std::vector<char16_t> out(t.wide.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OrvoUtils::utf8ToWide(t.utf8.c_str(), out.data(), static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    report(state, t);
}

void utf8ToWideIconv(benchmark::State& state) {
    const Texts& t = textsOf(static_cast<int>(state.range(0)));
    std::vector<char16_t> out(t.wide.size() + 1);
    runIconv(state, "UTF-16LE", "UTF-8", t.utf8.data(), t.utf8.size(), out.data(), out.size() * sizeof(char16_t));
    report(state, t);
}

void wideToUtf8Ours(benchmark::State& state) {
    const Texts& t = textsOf(static_cast<int>(state.range(0)));
    std::vector<char> out(t.utf8.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OrvoUtils::wideToUtf8(t.wide.c_str(), out.data(), static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    report(state, t);
}

void wideToUtf8Iconv(benchmark::State& state) {
    const Texts& t = textsOf(static_cast<int>(state.range(0)));
    std::vector<char> out(t.utf8.size() + 1);
    runIconv(state, "UTF-8", "UTF-16LE", t.wide.data(), t.wide.size() * sizeof(char16_t), out.data(), out.size());
    report(state, t);
}

// The counting pass that UniString runs before each conversion.
void utf8ToWideCount(benchmark::State& state) {
    const Texts& t = textsOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(OrvoUtils::utf8ToWide(t.utf8.c_str(), nullptr, 0));
    report(state, t);
}

}  // namespace

// DenseRange registers arguments 0 to 3, one benchmark per kind.
BENCHMARK(utf8ToWideOurs)->DenseRange(Ascii, Mixed);
BENCHMARK(utf8ToWideIconv)->DenseRange(Ascii, Mixed);
BENCHMARK(wideToUtf8Ours)->DenseRange(Ascii, Mixed);
BENCHMARK(wideToUtf8Iconv)->DenseRange(Ascii, Mixed);
BENCHMARK(utf8ToWideCount)->DenseRange(Ascii, Mixed);

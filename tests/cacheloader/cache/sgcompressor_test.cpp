#include "cacheloader/cache/sgcompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/cacheloader/cache/codecbuilders.h"
#include "tests/cacheloader/foundation/logcapture.h"

namespace {

using codectest::Bytes;
using DVNUtils::SGCompressor;

const float unwritten = -12345.0f;

template <int N>
bool decode(const Bytes& block, std::vector<float>& out, int64_t wanted, int threads = -1) {
    SGCompressor<N> codec(threads);
    return codec.Decode(block.data(), static_cast<int64_t>(block.size()), out.data(),
                        static_cast<int64_t>(out.size()), wanted);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <typename T>
Bytes le(T value) {
    Bytes b;
    codectest::put(b, value);
    return b;
}

// A block, the output's capacity, the values it must write, whether it
// decodes, and the first values expected when it does.
struct BlockCase {
    const char* name;
    Bytes block;
    int64_t capacity;
    int64_t wanted;
    bool good;
    std::vector<float> values;
};

void checkBlocks(const std::vector<BlockCase>& cases) {
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(static_cast<size_t>(c.capacity), unwritten);
        EXPECT_EQ(decode<1>(c.block, out, c.wanted), c.good);
        if (c.good) {
            EXPECT_TRUE(SGCompressor<1>::Holds(c.block.data(), static_cast<int64_t>(c.block.size()), c.capacity,
                                               c.wanted));
        }
        for (size_t i = 0; c.good && i < c.values.size(); ++i)
            EXPECT_NEAR(out[i], c.values[i], 1e-6f) << i;
    }
}

float maxError(const std::vector<float>& a, const std::vector<float>& b) {
    float e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::fabs(a[i] - b[i]));
    return e;
}

TEST(SGCompressorTest, DecodesTheBlocksOfTheFormat) {
    testsupport::LogCapture log;
    // Quantised 0, 85, 171, 256 of 0..3 at 8 bits, differenced to 0, 85, 86,
    // 85, in 7-bit fixed-width symbols.
    const Bytes coded = {0x01, 0xfc, 0x02, 0x04, 0, 0, 0, 0xab, 0xaa, 0xaa, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
                         0x07, 0, 0, 0, 0, 0x80, 0xaa, 0xb5, 0x0a, 0, 0, 0};
    checkBlocks({
        {"constant", {0x01, 0xfc, 0x01, 0x05, 0, 0, 0, 0x00, 0x00, 0x20, 0x40}, 9, 5, true,
         {2.5f, 2.5f, 2.5f, 2.5f, 2.5f, unwritten}},
        {"raw", concat({{0x01, 0xfc, 0x00}, le<int32_t>(2), le(1.5f), le(-7.0f)}), 2, 2, true, {1.5f, -7.0f}},
        {"coded", coded, 8, 4, true, {0.0f, 85.0f * 3 / 256, 171.0f * 3 / 256, 3.0f}},
        {"raw values more than the capacity", concat({{0x01, 0xfc, 0x00}, le<int32_t>(3), Bytes(12, 0)}), 2, 2,
         false, {}},
        {"raw values past the end", concat({{0x01, 0xfc, 0x00}, le<int32_t>(3), Bytes(11, 0)}), 4, 3, false, {}},
        {"constant of fewer values than wanted", {0x01, 0xfc, 0x01, 0x04, 0, 0, 0, 0, 0, 0x20, 0x40}, 9, 5, false,
         {}},
        {"negative count", concat({{0x01, 0xfc, 0x01}, le<int32_t>(-1), le(1.0f)}), 9, 0, false, {}},
        {"unknown mode", {0x01, 0xfc, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0}, 9, 1, false, {}},
        {"unknown method", {0x04, 0xfc, 0x01, 0x05, 0, 0, 0, 0x00, 0x00, 0x20, 0x40}, 9, 5, false, {}},
        {"method code alone", {0x01, 0xfc}, 9, 0, false, {}},
        {"coded header cut short", Bytes(coded.begin(), coded.begin() + 12), 8, 4, false, {}},
    });
    EXPECT_NE(log.text().find("Can't allocate 0 MB for decompression"), std::string::npos);
}

TEST(SGCompressorTest, DecodesGridStreamsAlongEachAxis) {
    // Symbols 1, 2, 3, 4 on a 2 x 2 x 1 grid: summed along x gives 1, 3, 3,
    // 7, then along y 1, 3, 4, 10.
    const Bytes block = concat({{0x01, 0xfc, 0x02},
                                le<int32_t>(2),
                                le<int32_t>(2),
                                le<int32_t>(1),
                                le(1.0f),
                                le(0.0f),
                                le<int32_t>(0),
                                {0x01},
                                {0x03, 0x01, 0, 0, 0, 0x88, 0x06, 0}});
    std::vector<float> out(4, unwritten);
    ASSERT_TRUE(decode<3>(block, out, 4));
    EXPECT_EQ(out, (std::vector<float>{1, 3, 4, 10}));

    // Grids of several shapes and orders, from the test-only grid encoder.
    struct Shape {
        int32_t nx, ny, nz;
        int order;
    };
    for (const Shape& s : std::vector<Shape>{{5, 4, 3, 1}, {1, 7, 1, 2}, {16, 1, 9, 3}, {9, 8, 7, 2}}) {
        SCOPED_TRACE(::testing::Message() << s.nx << "x" << s.ny << "x" << s.nz << " order " << s.order);
        const std::vector<float> values = codectest::smoothField(s.nx, s.ny, s.nz, 5);
        const Bytes grid = codectest::compressGrid(values, s.nx, s.ny, s.nz, 12, s.order);
        std::vector<float> back(values.size() + 4, unwritten);
        ASSERT_TRUE(decode<3>(grid, back, static_cast<int64_t>(values.size())));
        back.resize(values.size());
        const float range = *std::max_element(values.begin(), values.end()) -
                            *std::min_element(values.begin(), values.end());
        EXPECT_LE(maxError(back, values), range / 4096);
    }
}

TEST(SGCompressorTest, WritesStreamsOfEachMode) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> values;
        int bits;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"equal values", {4.0f, 4.0f, 4.0f}, 16, concat({{0x01, 0xfc, 0x01}, le<int32_t>(3), le(4.0f)})},
        {"an infinity", {1.0f, inf, 3.0f}, 16, concat({{0x01, 0xfc, 0x01}, le<int32_t>(3), le(0.0f)})},
        {"20 bits raw", {1.0f, 2.0f}, 20, concat({{0x01, 0xfc, 0x00}, le<int32_t>(2), le(1.0f), le(2.0f)})},
        {"coded", {0.0f, 1.0f, 2.0f, 3.0f}, 8,
         {0x01, 0xfc, 0x02, 0x04, 0, 0, 0, 0xab, 0xaa, 0xaa, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
          0x07, 0, 0, 0, 0, 0x80, 0xaa, 0xb5, 0x0a, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codectest::compressSequence(c.values, c.bits, 1), c.expected);
    }
}

TEST(SGCompressorTest, CodesRunsOfFiveOrMore) {
    struct Case {
        std::vector<int32_t> in;
        std::vector<int32_t> out;
    };
    const std::vector<Case> cases = {
        {{7, 7, 7, 7, 7, 7, 3}, {7, -5, 3}},
        {{7, 7, 7, 7, 3}, {7, 7, 7, 7, 3}},
        {{7, 7, 7, 7, 7}, {7, -4}},
        {{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 0}, {1, -4, 2, -6, 0}},
        {{5}, {5}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> v = c.in;
        v.resize(SGCompressor<1>::encodeRuns(v.data(), static_cast<int64_t>(v.size())));
        EXPECT_EQ(v, c.out);
    }
}

TEST(SGCompressorTest, RoundTripsWithinTheQuantisationStep) {
    struct Data {
        const char* name;
        std::vector<float> values;
    };
    const std::vector<Data> data = {
        {"random", codectest::randomValues(20000, -50.0f, 1000.0f, 3)},
        {"smooth", codectest::smoothField(40, 30, 20, 4)},
        {"runs", [] {
             std::vector<float> v(5000, 2.0f);
             for (size_t i = 1000; i < 1100; ++i)
                 v[i] = 0.25f * static_cast<float>(i % 7);
             return v;
         }()},
    };
    for (const Data& d : data) {
        const float low = *std::min_element(d.values.begin(), d.values.end());
        const float high = *std::max_element(d.values.begin(), d.values.end());
        for (int bits : {8, 12, 16, 20, 24}) {
            for (int order : {0, 1, 2, 3}) {
                SCOPED_TRACE(::testing::Message() << d.name << " bits " << bits << " order " << order);
                const Bytes block = codectest::compressSequence(d.values, bits, order);
                ASSERT_FALSE(block.empty());
                std::vector<float> back(d.values.size() + 4, unwritten);
                ASSERT_TRUE(decode<1>(block, back, static_cast<int64_t>(d.values.size())));
                EXPECT_EQ(back[d.values.size()], unwritten);
                back.resize(d.values.size());
                if (bits >= 20) {
                    EXPECT_EQ(back, d.values);
                } else {
                    EXPECT_LE(maxError(back, d.values), (high - low) / std::ldexp(1.0f, bits));
                }
            }
        }
    }
    // A step in place of bits.
    const std::vector<float> values = codectest::randomValues(3000, 0.0f, 10.0f, 8);
    const Bytes block = codectest::compressSequence(values, 0, 1, 0.01f);
    std::vector<float> back(values.size());
    ASSERT_TRUE(decode<1>(block, back, static_cast<int64_t>(values.size())));
    EXPECT_LE(maxError(back, values), 0.0051f);
}

TEST(SGCompressorTest, KeepsValuesRawThatDoNotFitTheIntegers) {
    // A range given narrower than the data would quantise beyond the ints.
    const std::vector<float> values = {0.0f, 1.0f, 1e30f, -3.0f};
    const Bytes block = codectest::compressSequence(values, 16, 1, 0, 0.0f, 1.0f);
    ASSERT_GT(block.size(), 2u);
    EXPECT_EQ(block[2], 0);
    std::vector<float> back(4);
    ASSERT_TRUE(decode<1>(block, back, 4));
    EXPECT_EQ(back, values);
}

TEST(SGCompressorTest, ZonesDecodeAlikeOnOneAndEightThreads) {
    const std::vector<float> values = codectest::smoothField(64, 32, 16, 9);
    const int64_t n = static_cast<int64_t>(values.size());
    const Bytes zoned = codectest::compressZoned(values, 3, 16, 1);
    // Without a thread manager the zones decode one after another here.
    std::vector<float> expected(values.size() + 4, unwritten);
    ASSERT_TRUE(decode<1>(zoned, expected, n));
    const float range = *std::max_element(values.begin(), values.end()) -
                        *std::min_element(values.begin(), values.end());
    EXPECT_LE(maxError(std::vector<float>(expected.begin(), expected.begin() + n), values), range / 65536);

    codectest::PushedPool pool;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        std::vector<float> out(values.size() + 4, unwritten);
        SGCompressor<1> codec(threads);
        ASSERT_TRUE(codec.Decode(zoned.data(), static_cast<int64_t>(zoned.size()), out.data(),
                                 static_cast<int64_t>(out.size()), n));
        EXPECT_EQ(codec.jobCount, threads);
        EXPECT_EQ(out, expected);
        // The same object again, as a frame reuses its decoder.
        std::fill(out.begin(), out.end(), unwritten);
        ASSERT_TRUE(codec.Decode(zoned.data(), static_cast<int64_t>(zoned.size()), out.data(),
                                 static_cast<int64_t>(out.size()), n));
        EXPECT_EQ(out, expected);
    }
}

TEST(SGCompressorTest, RefusesZoneTablesThatDoNotAddUp) {
    const std::vector<float> a = {1, 2, 3, 4, 5, 6};
    const std::vector<float> b = {7, 8, 9};
    const Bytes sa = codectest::compressSequence(a, 20, 1);
    const Bytes sb = codectest::compressSequence(b, 20, 1);
    Bytes damaged = sb;
    damaged[2] = 7;  // an unknown mode

    const std::vector<float> both = {1, 2, 3, 4, 5, 6, 7, 8, 9, unwritten};
    checkBlocks({
        {"two zones", codectest::packZones({{0, sa}, {6, sb}}), 13, 9, true, both},
        {"the other table code", codectest::packZones({{0, sa}, {6, sb}}, 0xFC03), 13, 9, true, both},
        {"a zone that fails", codectest::packZones({{0, sa}, {6, damaged}}), 13, 9, false, {}},
        {"a gap between zones", codectest::packZones({{0, sa}, {7, sb}}), 13, 9, false, {}},
        {"a zone beyond the next one's start", codectest::packZones({{0, sa}, {5, sb}}), 13, 9, false, {}},
        {"first zone not at 0", codectest::packZones({{1, sa}, {7, sb}}), 13, 9, false, {}},
        {"first indices not increasing", codectest::packZones({{0, sa}, {0, sb}}), 13, 9, false, {}},
        {"first index past the output", codectest::packZones({{0, sa}, {13, sb}}), 13, 9, false, {}},
        {"last zone short of the values wanted", codectest::packZones({{0, sa}, {6, sb}}), 13, 10, false, {}},
        {"no zones", codectest::packZones({}), 13, 9, false, {}},
        {"no zones and nothing wanted", codectest::packZones({}), 13, 0, true, {unwritten}},
    });

    // Offsets past the block, or not increasing, stop the block before any
    // zone writes a value.
    Bytes pastBlock = codectest::packZones({{0, sa}, {6, sb}});
    const int32_t far = 1000;
    std::memcpy(&pastBlock[4 + 8 + 4], &far, 4);
    Bytes backwards = codectest::packZones({{0, sa}, {6, sb}});
    std::memcpy(&backwards[4 + 8 + 4], &backwards[4 + 8], 4);
    for (const Bytes& block : {pastBlock, backwards}) {
        std::vector<float> out(13, unwritten);
        EXPECT_FALSE(decode<1>(block, out, 9));
        EXPECT_EQ(out, std::vector<float>(13, unwritten));
    }
}

// A count in a file makes room for that many values only when the block
// that is to fill them declares them and can yield them: a constant stream
// holds any count, a coded one no more values than its symbols and runs
// make, a raw one no more than its bytes carry.
TEST(SGCompressorTest, HoldsWhatTheBlockDeclaresAndCanYieldNothingMore) {
    const auto coded = [](int32_t n, const Bytes& symbols) {
        return concat({{0x01, 0xFC, 2}, le<int32_t>(n), le(1.0f), le(0.0f), le<int32_t>(0), {0}, symbols});
    };
    const auto encoded = [](const std::vector<int32_t>& symbols) {
        DVNUtils::DvnArray<char, int64_t> out;
        DVNUtils::EntropyCoder coder;
        coder.Encode(symbols.data(), symbols.size(), out);
        return codectest::toBytes(out);
    };
    // One symbol (value index 1) whose table says it occurs 50000 times.
    const codectest::BitWriter one = codectest::tableStream({{50000, 1}}, 0, 16, 1);
    // Two one-bit codes and a kilobyte of them.
    codectest::BitWriter two = codectest::tableStream({{1u << 30, 1}, {1u << 30, 2}}, 0, 31, 2);
    for (int i = 0; i < 1024; ++i)
        two.put(0x5A, 8);
    const Bytes raw = codectest::compressSequence({1, 2, 3}, 24, 1);
    const Bytes runs = encoded({4, -1000000});
    const int64_t big = 2000000000;
    const struct {
        const char* name;
        Bytes block;
        int64_t capacity, wanted;
        bool holds;
    } cases[] = {
        {"constant stream of two billion values", concat({{0x01, 0xFC, 1}, le<int32_t>(big), le(2.5f)}), big + 4,
         big, true},
        {"raw stream of its three values", raw, 3, 3, true},
        {"raw stream declaring more than its bytes", concat({{0x01, 0xFC, 0}, le<int32_t>(4), Bytes(12, 0)}), 4, 4,
         false},
        {"coded runs of a million and one values", coded(1000001, runs), 1000001, 1000001, true},
        {"coded runs declaring one value more", coded(1000002, runs), 1000002, 1000002, false},
        {"one symbol as often as its weight", coded(50000, one.words()), 50000, 50000, true},
        {"one symbol beyond its weight", coded(50001, one.words()), 50001, 50001, false},
        {"a kilobyte of one-bit codes declaring two billion", coded(static_cast<int32_t>(big), two.words()), big, big,
         false},
        {"a kilobyte of one-bit codes declaring what it holds", coded(8192, two.words()), 8192, 8192, true},
        // As much as a zlib stream of the same bytes could fill is taken on
        // the header's word: the decode then finds out.
        {"a kilobyte of one-bit codes declaring what zlib could fill", coded(260000, two.words()), 260000,
         260000, true},
        {"a zone declaring less than its share", codectest::packZones({{0, raw}, {3, raw}}), 7, 7, false},
        {"zones of constant streams", codectest::packZones({{0, concat({{0x01, 0xFC, 1}, le<int32_t>(big), le(1.0f)})},
                                                           {static_cast<int32_t>(big),
                                                            concat({{0x01, 0xFC, 1}, le<int32_t>(big), le(2.0f)})}}),
         2 * big, 2 * big, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.holds, SGCompressor<1>::Holds(c.block.data(), static_cast<int64_t>(c.block.size()), c.capacity,
                                                  c.wanted));
    }
    // What it lets through decodes.
    std::vector<float> out(1000001, unwritten);
    EXPECT_TRUE(decode<1>(coded(1000001, runs), out, 1000001));
    EXPECT_EQ(4.0f, out.back());
    out.assign(50000, unwritten);
    EXPECT_TRUE(decode<1>(coded(50000, one.words()), out, 50000));
    EXPECT_EQ(std::vector<float>(50000, 1.0f), out);
}

// A grid-form stream, at scale 1 and offset 0, of values already differenced.
Bytes gridOfDifferences(std::vector<int32_t> v, int32_t nx, int32_t ny, int32_t nz, int order) {
    const int32_t base = *std::min_element(v.begin(), v.end());
    for (int32_t& x : v)
        x = static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(base));
    const int64_t symbols = SGCompressor<3>::encodeRuns(v.data(), static_cast<int64_t>(v.size()));
    DVNUtils::DvnArray<char, int64_t> coded;
    DVNUtils::EntropyCoder coder;
    coder.Encode(v.data(), static_cast<uint64_t>(symbols), coded);
    return concat({{0x01, 0xfc, 0x02}, le(nx), le(ny), le(nz), le(1.0f), le(0.0f), le(base),
                   {static_cast<uint8_t>(order)}, codectest::toBytes(coded)});
}

// A grid's values differenced as a writer does: for each pass, backward
// differences along z, y and x from the pass's number on.
std::vector<int32_t> differenced(std::vector<int32_t> v, int64_t nx, int64_t ny, int64_t nz, int order) {
    std::vector<uint32_t> u(v.begin(), v.end());
    auto at = [&](int64_t x, int64_t y, int64_t z) -> uint32_t& { return u[x + nx * (y + ny * z)]; };
    for (int k = 1; k <= order; ++k) {
        for (int64_t z = nz - 1; z >= k; --z)
            for (int64_t y = 0; y < ny; ++y)
                for (int64_t x = 0; x < nx; ++x)
                    at(x, y, z) -= at(x, y, z - 1);
        for (int64_t z = 0; z < nz; ++z)
            for (int64_t y = ny - 1; y >= k; --y)
                for (int64_t x = 0; x < nx; ++x)
                    at(x, y, z) -= at(x, y - 1, z);
        for (int64_t z = 0; z < nz; ++z)
            for (int64_t y = 0; y < ny; ++y)
                for (int64_t x = nx - 1; x >= k; --x)
                    at(x, y, z) -= at(x - 1, y, z);
    }
    return std::vector<int32_t>(u.begin(), u.end());
}

// The differences undone the long way, every pass over the whole grid along
// x, y and z in turn, as floats at scale 1 and offset 0.
std::vector<float> undoneByWholeSweeps(const std::vector<int32_t>& v, int64_t nx, int64_t ny, int64_t nz,
                                       int order) {
    std::vector<uint32_t> u(v.begin(), v.end());
    for (int k = order; k >= 1; --k) {
        for (int64_t line = 0; line < ny * nz && k < nx; ++line)
            for (int64_t x = k; x < nx; ++x)
                u[x + nx * line] += u[x - 1 + nx * line];
        for (int64_t z = 0; z < nz && k < ny; ++z)
            for (int64_t y = k; y < ny; ++y)
                for (int64_t x = 0; x < nx; ++x)
                    u[x + nx * (y + ny * z)] += u[x + nx * (y - 1 + ny * z)];
        for (int64_t z = k; z < nz; ++z)
            for (int64_t i = 0; i < nx * ny; ++i)
                u[i + nx * ny * z] += u[i + nx * ny * (z - 1)];
    }
    std::vector<float> out;
    for (uint32_t x : u)
        out.push_back(static_cast<float>(static_cast<int32_t>(x)));
    return out;
}

// The difference passes run only over what they change: grids whose
// differences are mostly 0 in every place (the first voxels, the last slice
// along a side, a few scattered voxels) and dense ones, at orders up to 255,
// decode to what sweeping the whole grid with every pass gives.
TEST(SGCompressorTest, GridPassesOverWhatTheyChangeGiveWhatWholeSweepsGive) {
    struct Case {
        const char* name;
        int32_t nx, ny, nz;
        int order;
        bool given;  // the values are the differences, not the grid
        std::function<int32_t(int64_t x, int64_t y, int64_t z, std::mt19937& random)> value;
    };
    // Values of a range the entropy coder's table keeps small.
    const auto any = [](std::mt19937& r) { return static_cast<int32_t>(r() % 2001) - 1000; };
    const std::vector<Case> cases = {
        {"a constant", 40, 30, 20, 255, false, [](int64_t, int64_t, int64_t, std::mt19937&) { return 7; }},
        {"a polynomial", 23, 17, 13, 255, false,
         [](int64_t x, int64_t y, int64_t z, std::mt19937&) { return int32_t(x * y - 3 * z * z + x * x * x); }},
        {"a polynomial at order 2", 23, 17, 13, 2, false,
         [](int64_t x, int64_t y, int64_t z, std::mt19937&) { return int32_t(x * y - 3 * z * z + x * x * x); }},
        {"the last slice along x", 30, 6, 5, 255, false,
         [](int64_t x, int64_t y, int64_t z, std::mt19937&) { return x == 29 ? int32_t(y + 2 * z + 1) : 0; }},
        {"the last plane", 6, 5, 30, 200, false,
         [](int64_t, int64_t y, int64_t z, std::mt19937&) { return z == 29 ? int32_t(y + 1) : 0; }},
        {"random values", 9, 8, 7, 3, false, [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"random values, sides shorter than the order", 5, 4, 3, 255, false,
         [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"sides of 1", 1, 70, 1, 40, true, [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"a scattered few differences", 13, 11, 9, 7, true,
         [&](int64_t, int64_t, int64_t, std::mt19937& r) { return r() % 97 == 0 ? any(r) : 0; }},
        {"differences from the middle on", 12, 10, 9, 9, true,
         [&](int64_t x, int64_t y, int64_t z, std::mt19937& r) { return x > 5 && y > 4 && z > 3 ? any(r) : 0; }},
        {"differences all 1, at order 16", 40, 40, 40, 16, true,
         [](int64_t, int64_t, int64_t, std::mt19937&) { return 1; }},
        // Sides long and wide enough that the passes run in one sweep, a
        // block of columns at a time, and sides one voxel wide.
        {"rows wider than a block, a long side of them", 261, 300, 2, 16, true,
         [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"long planes, differences from the middle on", 16, 17, 300, 255, true,
         [&](int64_t, int64_t y, int64_t z, std::mt19937& r) { return y > 3 && z > 40 ? any(r) : 0; }},
        {"one voxel wide", 1, 300, 260, 16, true, [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"a few voxels wide", 3, 300, 2, 5, true, [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        // Sides longer than the stretch of rows the passes go over at once
        // (64 Ki values), passes that start inside a stretch or a later
        // one, and as many passes as go down a column eight, four and one
        // at a time.
        {"a long column of one voxel, passes starting far apart", 1, 1, 140000, 40, true,
         [&](int64_t, int64_t, int64_t z, std::mt19937& r) {
             return z == 5 || z == 30 || z == 65530 || z == 65540 || z == 131000 ? any(r) : 0;
         }},
        {"a long column of one voxel, differences everywhere", 1, 1, 70000, 13, true,
         [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"a long side three voxels wide", 3, 30000, 1, 13, true,
         [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"long lines", 70000, 2, 1, 9, true, [&](int64_t, int64_t, int64_t, std::mt19937& r) { return any(r); }},
        {"planes of two blocks, a long side of them, differences from the middle on", 300, 1, 600, 20, true,
         [&](int64_t, int64_t, int64_t z, std::mt19937& r) { return z > 100 && r() % 3 == 0 ? any(r) : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        std::vector<int32_t> grid;
        for (int64_t z = 0; z < c.nz; ++z)
            for (int64_t y = 0; y < c.ny; ++y)
                for (int64_t x = 0; x < c.nx; ++x)
                    grid.push_back(c.value(x, y, z, random));
        const std::vector<int32_t> d = c.given ? grid : differenced(grid, c.nx, c.ny, c.nz, c.order);
        const std::vector<float> expected = undoneByWholeSweeps(d, c.nx, c.ny, c.nz, c.order);
        if (!c.given) {
            std::vector<float> asFloats(grid.begin(), grid.end());
            ASSERT_EQ(asFloats, expected);
        }
        std::vector<float> out(grid.size() + 3, unwritten);
        ASSERT_TRUE(decode<3>(gridOfDifferences(d, c.nx, c.ny, c.nz, c.order), out,
                              static_cast<int64_t>(grid.size())));
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(grid.size())),
                  expected);
        EXPECT_EQ(std::vector<float>(3, unwritten), std::vector<float>(out.end() - 3, out.end()));
    }
}

bool holds(int sides, const Bytes& stream, int64_t n) {
    const int64_t size = static_cast<int64_t>(stream.size());
    return sides == 1 ? SGCompressor<1>::Holds(stream.data(), size, n, n)
                      : SGCompressor<3>::Holds(stream.data(), size, n, n);
}

// Differences that would have the passes run over the whole grid again and
// again, with the few bytes of a run behind them, are taken for damage: a
// grid of 100^3 whose differences are all 1 at 255 passes, refused before
// any room is made for it, and by the decoder itself. Its order at 16
// passes, or as many bytes as values that differ, decode.
TEST(SGCompressorTest, RefusesGridPassesThatCostMoreThanTheirDataHolds) {
    testsupport::LogCapture log;
    const int32_t side = 100;
    const int64_t n = int64_t(side) * side * side;
    std::vector<float> out(static_cast<size_t>(n), unwritten);
    const std::vector<int32_t> ones(static_cast<size_t>(n), 1);
    const Bytes refused = gridOfDifferences(ones, side, side, side, 255);
    EXPECT_FALSE(holds(3, refused, n));
    EXPECT_FALSE(decode<3>(refused, out, n));
    EXPECT_NE(std::string::npos,
              log.text().find("the difference passes of a 100 x 100 x 100 grid cost more than its data can hold"))
        << log.text();
    const Bytes fewer = gridOfDifferences(ones, side, side, side, 16);
    EXPECT_TRUE(holds(3, fewer, n));
    EXPECT_TRUE(decode<3>(fewer, out, n));

    std::mt19937 random(3);
    std::vector<int32_t> noise(static_cast<size_t>(n));
    for (int32_t& v : noise)
        v = static_cast<int32_t>(random() % 7);
    const Bytes dense = gridOfDifferences(noise, side, side, side, 255);
    EXPECT_TRUE(holds(3, dense, n));
    EXPECT_TRUE(decode<3>(dense, out, n));
}

// A one-sequence stream, at scale 1 and offset 0, of values already
// differenced.
Bytes sequenceOfDifferences(std::vector<int32_t> v, int order) {
    const int32_t base = *std::min_element(v.begin(), v.end());
    for (int32_t& x : v)
        x = static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(base));
    const int32_t n = static_cast<int32_t>(v.size());
    const int64_t symbols = SGCompressor<1>::encodeRuns(v.data(), n);
    DVNUtils::DvnArray<char, int64_t> coded;
    DVNUtils::EntropyCoder coder;
    coder.Encode(v.data(), static_cast<uint64_t>(symbols), coded);
    return concat({{0x01, 0xfc, 0x02}, le(n), le(1.0f), le(0.0f), le(base), {static_cast<uint8_t>(order)},
                   codectest::toBytes(coded)});
}

std::vector<float> sequenceUndoneByWholeSweeps(const std::vector<int32_t>& v, int order) {
    std::vector<uint32_t> u(v.begin(), v.end());
    for (size_t k = static_cast<size_t>(order); k >= 1; --k)
        for (size_t i = k; i < u.size(); ++i)
            u[i] += u[i - 1];
    std::vector<float> out;
    for (uint32_t x : u)
        out.push_back(static_cast<float>(static_cast<int32_t>(x)));
    return out;
}

// The same for one sequence, decoded 1024 values at a time: values not 0
// only at the start, the end, on both sides of the order and of the bounds
// of those 1024, or everywhere.
TEST(SGCompressorTest, SequencePassesOverWhatTheyChangeGiveWhatWholeSweepsGive) {
    struct Case {
        const char* name;
        int64_t n;
        int order;
        std::function<int32_t(int64_t i, std::mt19937& random)> value;
    };
    const auto small = [](std::mt19937& r) { return static_cast<int32_t>(r() % 7) - 3; };
    const std::vector<Case> cases = {
        {"the first value", 5000, 255, [](int64_t i, std::mt19937&) { return i == 0 ? 7 : 0; }},
        {"the last value", 5000, 255, [](int64_t i, std::mt19937&) { return i == 4999 ? 9 : 0; }},
        {"around the order and the bounds of 1024 values", 3000, 16,
         [](int64_t i, std::mt19937&) {
             return i == 3 || i == 10 || i == 14 || i == 15 || i == 16 || i == 1023 || i == 1024 || i == 2047
                        ? int32_t(i % 11 + 1)
                        : 0;
         }},
        {"one early and one in a later piece", 10000, 40,
         [](int64_t i, std::mt19937&) { return i == 2 || i == 9000 ? -4 : 0; }},
        {"everywhere at order 3", 5000, 3, [&](int64_t, std::mt19937& r) { return small(r); }},
        {"everywhere at order 255", 3000, 255, [&](int64_t, std::mt19937& r) { return small(r); }},
        {"fewer values than the order", 100, 255, [&](int64_t, std::mt19937& r) { return small(r); }},
        {"all 1 at order 16", 100000, 16, [](int64_t, std::mt19937&) { return 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(5);
        std::vector<int32_t> d;
        for (int64_t i = 0; i < c.n; ++i)
            d.push_back(c.value(i, random));
        const Bytes stream = sequenceOfDifferences(d, c.order);
        EXPECT_TRUE(SGCompressor<1>::Holds(stream.data(), static_cast<int64_t>(stream.size()), c.n, c.n));
        std::vector<float> out(static_cast<size_t>(c.n), unwritten);
        ASSERT_TRUE(decode<1>(stream, out, c.n));
        EXPECT_EQ(out, sequenceUndoneByWholeSweeps(d, c.order));
    }
}

// A sequence of a million differences of 1 at 255 passes, in a few bytes:
// refused before any room is made for it, and by the decoder itself.
TEST(SGCompressorTest, RefusesSequencePassesThatCostMoreThanTheirDataHolds) {
    testsupport::LogCapture log;
    const int64_t n = 1000000;
    const std::vector<int32_t> ones(static_cast<size_t>(n), 1);
    const Bytes stream = sequenceOfDifferences(ones, 255);
    EXPECT_FALSE(SGCompressor<1>::Holds(stream.data(), static_cast<int64_t>(stream.size()), n, n));
    std::vector<float> out(static_cast<size_t>(n), unwritten);
    EXPECT_FALSE(decode<1>(stream, out, n));
    EXPECT_NE(std::string::npos,
              log.text().find("the difference passes of 1000000 values cost more than their data can hold"))
        << log.text();
    const Bytes fewer = sequenceOfDifferences(ones, 16);
    EXPECT_TRUE(SGCompressor<1>::Holds(fewer.data(), static_cast<int64_t>(fewer.size()), n, n));
    EXPECT_TRUE(decode<1>(fewer, out, n));
}

// The check made before room is made tells the passes' cost from the runs
// of the symbols alone, and refuses what the decoder refuses, no more: grids
// and sequences at 255 passes whose cost crosses what their bytes can be
// for as a value not 0 moves along a long side, as a run of them grows over
// whole lines, rows or planes from the middle of a line, and as runs fall
// at random.
TEST(SGCompressorTest, TheCheckRefusesThePassesTheDecoderRefuses) {
    testsupport::LogCapture log;
    struct Family {
        const char* name;
        int sides;  // 1: one sequence of nx values
        int32_t nx, ny, nz;
        int steps;
        // The differences of the step's grid, all 0 before.
        std::function<void(int step, std::vector<int32_t>& d)> place;
    };
    const auto run = [](std::vector<int32_t>& d, int64_t from, int64_t count, int32_t value) {
        for (int64_t i = from; i < from + count && i < static_cast<int64_t>(d.size()); ++i)
            d[static_cast<size_t>(i)] = value;
    };
    // The first voxel and one moving from the last towards it.
    const auto secondValue = [](int step, std::vector<int32_t>& d) {
        d[0] = 1;
        d[d.size() - 1 - static_cast<size_t>(499 * step)] = 1;
    };
    const std::vector<Family> families = {
        {"one value along a long z side", 3, 8, 8, 400, 45,
         [](int step, std::vector<int32_t>& d) { d[static_cast<size_t>(3 + 8 * (5 + 8 * (9 * step)))] = 1; }},
        {"a run over whole lines", 3, 300, 4, 6, 25,
         [&](int step, std::vector<int32_t>& d) { run(d, 137, 300 * step + 77, 1); }},
        {"a run over whole rows", 3, 4, 300, 6, 25,
         [&](int step, std::vector<int32_t>& d) { run(d, 4 * 300 + 2, 4 * 60 * step + 3, -2); }},
        {"a run over whole planes", 3, 6, 5, 300, 25,
         [&](int step, std::vector<int32_t>& d) { run(d, 30 * 7 + 11, 30 * 9 * step + 5, 3); }},
        {"runs at random", 3, 300, 20, 20, 60,
         [&](int step, std::vector<int32_t>& d) {
             std::mt19937 random(static_cast<unsigned>(step));
             for (int r = 0; r < step; ++r)
                 run(d, random() % d.size(), 1 + random() % 3000, 1 + static_cast<int32_t>(random() % 5));
         }},
        // Two values, the second far along a side of one voxel's width,
        // which all the passes but one start after.
        {"a second value along a column of one voxel", 3, 1, 1, 20000, 40, secondValue},
        {"a second value along a row of one voxel", 3, 1, 20000, 1, 40, secondValue},
        {"a second value along a line", 3, 20000, 1, 1, 40, secondValue},
        {"one value along a sequence", 1, 20000, 1, 1, 41,
         [](int step, std::vector<int32_t>& d) { d[static_cast<size_t>(499 * step)] = 1; }},
        {"a run along a sequence", 1, 20000, 1, 1, 40,
         [&](int step, std::vector<int32_t>& d) { run(d, 3, 37 * step, 1); }},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        const int64_t n = int64_t(f.nx) * f.ny * f.nz;
        bool seen[2] = {false, false};
        for (int step = 0; step < f.steps; ++step) {
            SCOPED_TRACE(step);
            std::vector<int32_t> d(static_cast<size_t>(n), 0);
            f.place(step, d);
            const Bytes stream =
                f.sides == 1 ? sequenceOfDifferences(d, 255) : gridOfDifferences(d, f.nx, f.ny, f.nz, 255);
            std::vector<float> out(static_cast<size_t>(n), unwritten);
            const bool decoded = f.sides == 1 ? decode<1>(stream, out, n) : decode<3>(stream, out, n);
            EXPECT_EQ(decoded, holds(f.sides, stream, n));
            seen[decoded] = true;
        }
        // Each family crosses the line.
        EXPECT_TRUE(seen[0] && seen[1]);
    }
}

// What a coded grid of a few bytes costs to read, told by the values its
// passes walk, in every shape: columns, rows and lines one voxel wide,
// longer than the stretch the passes go over at once, a cube, a flat grid,
// and sides a few voxels or a block and a few wide. At most 16 passes over
// the whole grid along each side, 48 times the voxels that the same grid at
// order 0 fills (with no pass walked), and what the bytes can be for
// beyond: a value far along a side that all passes but one start at, the
// differences all 1 at 16 passes that each pass walks whole, and a grid of
// 1s at 255 passes, whose passes change every voxel once.
TEST(SGCompressorTest, FewByteGridsOfEveryShapeWalkAtMostSixteenPassesASide) {
    const int32_t n = 1 << 18;
    const struct {
        int32_t nx, ny, nz;
    } shapes[] = {{1, 1, n},      {1, n, 1},     {n, 1, 1},          {64, 64, 64},    {1, 512, 512},
                  {3, 1, n / 3}, {5, n / 5, 1}, {7, 7, n / 49},     {260, 1, n / 260}, {2, 2, n / 4}};
    const struct {
        const char* name;
        int order;
        std::function<std::vector<int32_t>(int32_t voxels)> symbols;
    } contents[] = {
        {"a second value far along", 255,
         [](int32_t voxels) {
             const int32_t second = voxels - voxels / 6;
             return std::vector<int32_t>{1, 0, -(second - 2), 1, 0, -(voxels - second - 2)};
         }},
        {"differences all 1", 16, [](int32_t voxels) { return std::vector<int32_t>{1, -(voxels - 1)}; }},
        {"a grid of 1s", 255, [](int32_t voxels) { return std::vector<int32_t>{1, 0, -(voxels - 2)}; }},
    };
    for (const auto& shape : shapes) {
        const int32_t voxels = shape.nx * shape.ny * shape.nz;
        std::vector<float> out(static_cast<size_t>(voxels));
        for (const auto& content : contents) {
            SCOPED_TRACE(::testing::Message() << shape.nx << " x " << shape.ny << " x " << shape.nz << ", "
                                              << content.name);
            const std::vector<int32_t> symbols = content.symbols(voxels);
            const Bytes grid = codectest::gridOfSymbols(symbols, shape.nx, shape.ny, shape.nz, 0, content.order);
            SGCompressor<3> codec(1);
            ASSERT_TRUE(holds(3, grid, voxels));
            ASSERT_TRUE(codec.Decode(grid.data(), static_cast<int64_t>(grid.size()), out.data(), voxels, voxels));
            const int64_t walked = codec.zones.data[0].walked;
            const int64_t bytes = static_cast<int64_t>(grid.size());
            EXPECT_LE(walked, 3 * (16 * int64_t(voxels) + 8 * content.order * bytes));
            EXPECT_GE(walked, voxels - 1);

            const Bytes flat = codectest::gridOfSymbols(symbols, shape.nx, shape.ny, shape.nz, 0, 0);
            ASSERT_TRUE(holds(3, flat, voxels));
            ASSERT_TRUE(codec.Decode(flat.data(), static_cast<int64_t>(flat.size()), out.data(), voxels, voxels));
            EXPECT_EQ(0, codec.zones.data[0].walked);
        }
    }
}

TEST(SGCompressorTest, GridFormWritesNoStreams) {
    testsupport::LogCapture log;
    EXPECT_TRUE(codectest::compressSequence<3>({1, 2, 3}, 16, 1).empty());
}

}  // namespace

// Test-only builders of what the library reads but never writes: grid-form
// streams, zone tables, bit planes, and bit streams put together by hand.
// Shared by the tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cacheloader/cache/entropycoder.h"
#include "cacheloader/cache/sgcompressor.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "tests/cacheloader/hostpool.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;

// Bits appended least significant first, bytes filled from their lowest bit.
class BitWriter {
public:
    void put(uint64_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if (value >> i & 1)
                bytes.back() |= static_cast<uint8_t>(1u << (bits % 8));
            ++bits;
        }
    }
    // Padded to whole 32-bit words, as the encoder leaves a stream.
    Bytes words() const {
        Bytes b = bytes;
        b.resize((b.size() + 3) / 4 * 4, 0);
        return b;
    }
    Bytes bytes;
    int64_t bits = 0;
};

// Table stream header with the given entries (weight, value index); a
// weight equal to the one before is written as the repeat bit.
inline BitWriter tableStream(const std::vector<std::pair<uint32_t, uint32_t>>& entries, int32_t offset, int weightBits,
                             int valueBits) {
    BitWriter w;
    w.put(0, 8);
    w.put(entries.size(), 32);
    w.put(static_cast<uint32_t>(offset), 32);
    w.put(weightBits, 6);
    w.put(valueBits, 6);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i].first == entries[i - 1].first) {
            w.put(0, 1);
        } else {
            w.put(1, 1);
            w.put(entries[i].first, weightBits);
        }
        w.put(entries[i].second, valueBits);
    }
    return w;
}

template <typename T>
void put(Bytes& out, T value) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

inline Bytes toBytes(const DVNUtils::DvnArray<char, int64_t>& a) {
    return Bytes(reinterpret_cast<const uint8_t*>(a.data), reinterpret_cast<const uint8_t*>(a.data) + a.count);
}

// The library's encoder on a whole array; empty when it writes nothing.
template <int N = 1>
Bytes compressSequence(const std::vector<float>& values, int bits, int order, float step = 0, float min = FLT_MAX,
                       float max = -FLT_MAX) {
    DVNUtils::SGCompressor<N> codec;
    DVNUtils::DvnArray<char, int64_t> out;
    typename DVNUtils::SGCompressor<N>::Zone zone;
    zone.output = &out;
    zone.data = const_cast<float*>(values.data());
    zone.count = static_cast<int32_t>(values.size());
    zone.bits = bits;
    zone.order = order;
    zone.step = step;
    zone.min = min;
    zone.max = max;
    if (!codec.Compress(zone))
        return {};
    return toBytes(out);
}

// A grid-form stream (with its 0xFC01 code) of nx·ny·nz values: quantised
// as the one-sequence encoder does, then for each pass backward differences
// along z, y and x, which the decoder undoes in the opposite order.
inline Bytes compressGrid(const std::vector<float>& values, int32_t nx, int32_t ny, int32_t nz, int bits,
                          int order) {
    const int64_t n = int64_t(nx) * ny * nz;
    const float low = *std::min_element(values.begin(), values.end());
    const float high = *std::max_element(values.begin(), values.end());
    const float scale = std::ldexp(1.0f, bits) / (high - low);
    std::vector<int32_t> w(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        w[i] = static_cast<int32_t>(std::floor((values[i] - low) * scale + 0.5f));
    auto at = [&](int64_t x, int64_t y, int64_t z) -> int32_t& { return w[x + nx * (y + int64_t(ny) * z)]; };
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
    const int32_t base = *std::min_element(w.begin(), w.end());
    for (int32_t& v : w)
        v -= base;
    const int64_t symbols = DVNUtils::SGCompressor<3>::encodeRuns(w.data(), n);
    Bytes out = {0x01, 0xFC, 2};
    put(out, nx);
    put(out, ny);
    put(out, nz);
    put(out, scale);
    put(out, low);
    put(out, base);
    put(out, static_cast<uint8_t>(order));
    DVNUtils::DvnArray<char, int64_t> coded;
    DVNUtils::EntropyCoder coder;
    coder.Encode(w.data(), static_cast<uint64_t>(symbols), coded);
    Bytes tail = toBytes(coded);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A grid-form stream (with its 0xFC01 code) at scale 1 and offset 0 whose
// symbols are given as they are stored: each s >= 0 the difference base + s,
// each -k the one before repeated k times.
inline Bytes gridOfSymbols(const std::vector<int32_t>& symbols, int32_t nx, int32_t ny, int32_t nz, int32_t base,
                           int order) {
    Bytes out = {0x01, 0xFC, 2};
    put(out, nx);
    put(out, ny);
    put(out, nz);
    put(out, 1.0f);
    put(out, 0.0f);
    put(out, base);
    put(out, static_cast<uint8_t>(order));
    DVNUtils::DvnArray<char, int64_t> coded;
    DVNUtils::EntropyCoder coder;
    coder.Encode(symbols.data(), static_cast<uint64_t>(symbols.size()), coded);
    Bytes tail = toBytes(coded);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A zone table block of the given method: each zone's first value index and
// its stream (which begins with its own 0xFC01).
inline Bytes packZones(const std::vector<std::pair<int32_t, Bytes>>& zones, uint16_t method = 0xFC02) {
    Bytes out;
    put(out, method);
    put(out, static_cast<uint16_t>(zones.size()));
    for (const auto& z : zones)
        put(out, z.first);
    int32_t offset = 0;
    for (const auto& z : zones) {
        put(out, offset);
        offset += static_cast<int32_t>(z.second.size());
    }
    for (const auto& z : zones)
        out.insert(out.end(), z.second.begin(), z.second.end());
    return out;
}

// The values split into `parts` equal runs, each compressed on its own and
// packed as a zone table.
inline Bytes compressZoned(const std::vector<float>& values, int parts, int bits, int order) {
    std::vector<std::pair<int32_t, Bytes>> zones;
    const size_t n = values.size();
    for (int p = 0; p < parts; ++p) {
        const size_t from = n * p / parts;
        const size_t to = n * (p + 1) / parts;
        std::vector<float> part(values.begin() + from, values.begin() + to);
        zones.emplace_back(static_cast<int32_t>(from), compressSequence(part, bits, order));
    }
    return packZones(zones);
}

// Bit planes of n particles with k ints each (particle-major ints).
inline std::vector<uint32_t> packBitPlanes(const std::vector<uint32_t>& ints, int64_t n, int k) {
    const int64_t w = (n + 31) / 32;
    std::vector<uint32_t> planes(static_cast<size_t>(32 * k * w), 0);
    for (int64_t i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j)
            for (int b = 0; b < 32; ++b)
                if (ints[i * k + j] >> b & 1)
                    planes[w * (32 * j + b) + i / 32] |= 1u << (i % 32);
    return planes;
}

// A smooth field over a grid (x fastest) with a little noise.
inline std::vector<float> smoothField(int64_t nx, int64_t ny, int64_t nz, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
    std::vector<float> v(static_cast<size_t>(nx * ny * nz));
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x)
                v[x + nx * (y + ny * z)] = std::sin(0.05f * x) * std::cos(0.07f * y) + 0.02f * z + noise(random);
    return v;
}

inline std::vector<float> randomValues(size_t n, float low, float high, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(low, high);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(random);
    return v;
}

// A host pool pushed for one scope, so that job sets run on worker threads.
class PushedPool {
public:
    PushedPool() { DVNUtils::pushThreadManager(&pool); }
    ~PushedPool() { DVNUtils::popThreadManager(); }
    PushedPool(const PushedPool&) = delete;
    PushedPool& operator=(const PushedPool&) = delete;

private:
    testsupport::HostPool pool;
};

}  // namespace codectest

// Every truncation and every single-bit flip of a set of encoded blocks:
// the decoder refuses the block, or writes every wanted value and nothing
// outside the output (and the check made before decoding lets it through).
// Each block lies in a buffer of exactly its size, so that the sanitizers
// see any read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cacheloader/cache/sgcompressor.h"
#include "tests/cacheloader/cache/codecbuilders.h"

namespace {

using codectest::Bytes;

// A NaN that no decode of these blocks produces.
const uint32_t sentinelBits = 0x7FC0DEADu;
const int64_t guard = 16;

bool isSentinel(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits == sentinelBits;
}

struct Sample {
    std::string name;
    Bytes block;
    int64_t wanted;
    bool grid;
};

// Decodes one damaged form; a description of what went wrong, or "".
template <int N>
std::string tryDecode(DVNUtils::SGCompressor<N>& codec, const Bytes& damaged, int64_t wanted, bool* decoded) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(damaged.size(), 1)]);
    if (!damaged.empty())
        std::memcpy(exact.get(), damaged.data(), damaged.size());
    const int64_t capacity = wanted + 4;
    std::vector<float> out(static_cast<size_t>(capacity + 2 * guard));
    float sentinel;
    std::memcpy(&sentinel, &sentinelBits, 4);
    std::fill(out.begin(), out.end(), sentinel);
    const bool good = codec.Decode(exact.get(), static_cast<int64_t>(damaged.size()), out.data() + guard, capacity,
                                   wanted);
    if (decoded)
        *decoded = good;
    for (int64_t i = 0; i < guard; ++i)
        if (!isSentinel(out[i]) || !isSentinel(out[out.size() - 1 - i]))
            return "wrote outside the output";
    if (good)
        for (int64_t i = 0; i < wanted; ++i)
            if (isSentinel(out[guard + i]))
                return "succeeded with value " + std::to_string(i) + " unwritten";
    // The check made before room is made for a block never refuses one that
    // decodes.
    if (good && !DVNUtils::SGCompressor<N>::Holds(exact.get(), static_cast<int64_t>(damaged.size()), capacity, wanted))
        return "decoded, but said not to hold its values";
    return "";
}

std::vector<Sample> samples() {
    std::vector<Sample> s;
    const std::vector<float> smooth = codectest::smoothField(20, 10, 5, 2);
    const std::vector<float> noisy = codectest::randomValues(300, -1.0f, 1.0f, 6);
    std::vector<float> runs(400, 1.0f);
    for (size_t i = 100; i < 140; ++i)
        runs[i] = static_cast<float>(i % 3);
    const auto add = [&](const std::string& name, const Bytes& block, size_t wanted, bool grid) {
        ASSERT_FALSE(block.empty()) << name;
        s.push_back(Sample{name, block, static_cast<int64_t>(wanted), grid});
    };
    add("constant", codectest::compressSequence(std::vector<float>(50, 3.0f), 16, 1), 50, false);
    add("raw", codectest::compressSequence(noisy, 24, 1), noisy.size(), false);
    add("coded table", codectest::compressSequence(smooth, 12, 1), smooth.size(), false);
    add("coded fixed width", codectest::compressSequence(noisy, 8, 2), noisy.size(), false);
    add("coded runs", codectest::compressSequence(runs, 16, 1), runs.size(), false);
    add("zones", codectest::compressZoned(smooth, 3, 10, 1), smooth.size(), false);
    add("grid", codectest::compressGrid(smooth, 20, 10, 5, 12, 2), smooth.size(), true);
    return s;
}

template <int N>
void damageAll(const Sample& sample, int& refused, int& decoded) {
    DVNUtils::SGCompressor<N> codec;
    const Bytes& block = sample.block;
    {
        bool good = false;
        ASSERT_EQ(tryDecode(codec, block, sample.wanted, &good), "") << "undamaged";
        ASSERT_TRUE(good);
    }
    for (size_t size = 0; size < block.size(); ++size) {
        const Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_EQ(tryDecode(codec, cut, sample.wanted, nullptr), "") << "cut to " << size << " bytes";
    }
    for (size_t bit = 0; bit < 8 * block.size(); ++bit) {
        Bytes flipped = block;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        bool good = false;
        ASSERT_EQ(tryDecode(codec, flipped, sample.wanted, &good), "") << "bit " << bit << " flipped";
        (good ? decoded : refused)++;
    }
}

TEST(CodecDamageTest, TruncatedAndFlippedBlocksAreRefusedOrDecodeInBounds) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        int refused = 0;
        int decoded = 0;
        if (sample.grid)
            damageAll<3>(sample, refused, decoded);
        else
            damageAll<1>(sample, refused, decoded);
        // Flips in the header are refused; flips in raw values or coded
        // symbols mostly decode to other values.
        EXPECT_GT(refused, 0);
        EXPECT_GT(decoded, 0);
    }
}

}  // namespace

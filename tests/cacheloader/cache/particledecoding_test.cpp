/*
 * These tests drive two jobs that can split their work over a thread pool. PRTIN rebuilds each
 * particle's ints from bit planes, taking its words per particle from particleChannelIntCount.
 * MTComputeParticlesBbox boxes positions and counts the ones it cannot use. Each job runs once on
 * the calling thread, and again after Prepare while codectest::PushedPool provides a pool. Output
 * buffers are filled with a marker first, so a write past the given byte size shows up.
 */
#include "cacheloader/cache/particledecoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/cacheloader/cache/codecbuilders.h"

namespace {

using DVNUtils::MTComputeParticlesBbox;
using DVNUtils::PRTIN;

// Fill value for output slots; a slot still holding it was never written.
const uint32_t untouched = 0xA5A5A5A5u;

TEST(PRTINTest, WordsPerParticleFollowTheChannel) {
    const int expected[32] = {3, 3, 1, 1, 3, 1, 0, 0, 0, 1, 2, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(DVNUtils::particleChannelIntCount(c), expected[c]) << c;
    // Channels outside 0 to 31 report zero words.
    EXPECT_EQ(DVNUtils::particleChannelIntCount(-1), 0);
    EXPECT_EQ(DVNUtils::particleChannelIntCount(32), 0);
}

TEST(PRTINTest, ParticleThirtyTwoIsBitZeroOfTheSecondWord) {
    // 33 one-int particles: two words per plane.
    std::vector<uint32_t> planes(64, 0);
    for (int b : {0, 5, 31})
        planes[2 * b + 1] |= 1u;
    planes[2 * 3] |= 1u;  // bit 3 of particle 0
    std::vector<uint32_t> out(33, untouched);
    PRTIN job;
    ASSERT_TRUE(job.Decode(planes.data(), 64, 2, out.data(), 33 * 4));
    EXPECT_EQ(out[32], 1u | 1u << 5 | 1u << 31);
    EXPECT_EQ(out[0], 1u << 3);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(out[i], 0u) << i;
    // One word short of the planes it needs.
    EXPECT_FALSE(job.Decode(planes.data(), 63, 2, out.data(), 33 * 4));
}

TEST(PRTINTest, ChannelWithoutWordsDecodesNothing) {
    std::vector<uint32_t> planes(64, 0xFFFFFFFFu);
    std::vector<uint32_t> out(8, untouched);
    PRTIN job;
    // With zero words per particle the call still succeeds and writes nothing.
    EXPECT_TRUE(job.Decode(planes.data(), 64, 7, out.data(), 32));
    EXPECT_EQ(out, std::vector<uint32_t>(8, untouched));
}

// Random ints through the test-only plane packer and back, on the calling
// thread and split over jobs whose ranges do not fall on 32.
TEST(PRTINTest, RebuildsParticlesFromTheirPlanes) {
    std::mt19937 random(5);
    const auto check = [&](int threads) {
        for (int channel : {0, 10, 2}) {
            const int k = DVNUtils::particleChannelIntCount(channel);
            // These counts sit around multiples of 32, and 4097 leaves a partial last word.
            for (int64_t n : {1, 31, 32, 33, 1000, 4097}) {
                SCOPED_TRACE(::testing::Message() << "threads " << threads << " channel " << channel << " n " << n);
                std::vector<uint32_t> ints(static_cast<size_t>(n * k));
                for (uint32_t& v : ints)
                    v = static_cast<uint32_t>(random());
                const std::vector<uint32_t> planes = codectest::packBitPlanes(ints, n, k);
                // Three extra marked slots lie past the byte size passed in, and the last must
                // stay untouched.
                std::vector<uint32_t> out(ints.size() + 3, untouched);
                PRTIN job;
                if (threads > 0)
                    job.Prepare(threads);
                ASSERT_TRUE(job.Decode(planes.data(), static_cast<int64_t>(planes.size()), channel, out.data(),
                                       static_cast<int64_t>(ints.size()) * 4));
                EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(ints.size())),
                          ints);
                EXPECT_EQ(out.back(), untouched);
            }
        }
    };
    // Without Prepare the job runs on the calling thread, and with the pool pushed it uses 3 and
    // then 8 jobs.
    check(0);
    codectest::PushedPool pool;
    check(3);
    check(8);
}

TEST(MTComputeParticlesBboxTest, BoxesUsablePositionsAndCountsTheRest) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A row is unusable when its coordinate sum is not finite or its absolute value reaches
    // 100000. Four rows fall out, and the box comes from the other three.
    const std::vector<float> positions = {
        1, 2, 3,                  //
        50000, 50000, 0,          // |sum| reaches 100000
        3e38f, 3e38f, 0,          // the sum is infinite
        nan, 0, 0,                //
        -4, 5, 0.5f,              //
        0, inf, 0,                //
        49999, 50000, 0,          // just inside
    };
    const int64_t count = static_cast<int64_t>(positions.size() / 3);
    const auto check = [&](MTComputeParticlesBbox& job) {
        OrvoUtils::Box box;
        int64_t unusable = -1;
        ASSERT_TRUE(job.Compute(positions.data(), count, box, unusable));
        EXPECT_EQ(unusable, 4);
        EXPECT_EQ(box.min.x, -4);
        EXPECT_EQ(box.min.y, 2);
        EXPECT_EQ(box.min.z, 0);
        EXPECT_EQ(box.max.x, 49999);
        EXPECT_EQ(box.max.y, 50000);
        EXPECT_EQ(box.max.z, 3);
    };
    {
        MTComputeParticlesBbox job;
        check(job);
    }
    codectest::PushedPool pool;
    MTComputeParticlesBbox job;
    // Twelve jobs for seven particles leave some jobs with no particles at all.
    job.Prepare(12);
    check(job);
    // More jobs than particles: the jobs without any store the empty box
    // and no unusable ones.
    // (Job 0 gets the range 0..0 of the 7 particles.)
    ASSERT_EQ(job.boxes.count, 12);
    const OrvoUtils::Box& empty = job.boxes.data[0];
    // The empty box runs from 1e20 down to -1e20, so any real point would replace both bounds.
    EXPECT_EQ(empty.min.x, 1e20f);
    EXPECT_EQ(empty.max.z, -1e20f);
    EXPECT_EQ(job.counts.data[0], 0);
}

TEST(MTComputeParticlesBboxTest, NoParticlesGiveTheEmptyBox) {
    MTComputeParticlesBbox job;
    OrvoUtils::Box box;
    int64_t unusable = -1;
    // A null positions pointer gives the empty box and no unusable particles, even with a count of
    // 10.
    ASSERT_TRUE(job.Compute(nullptr, 10, box, unusable));
    EXPECT_EQ(unusable, 0);
    EXPECT_EQ(box.min.y, 1e20f);
    EXPECT_EQ(box.max.y, -1e20f);
}

}  // namespace

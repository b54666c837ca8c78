// Frames and particle groups built in memory for the blending tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particlegroup.h"

namespace blendtest {

using Group = DravoniFrameData::PGroup;

// IDs whose draw is exactly 1 and exactly 0.
const int64_t drawsOne = 1736651195;
const int64_t drawsZero = 3877920524;

struct Particle {
    int64_t id;
    float position[3];
    float velocity[3];
    float size;
    int32_t flag;  // an integer channel
};

// Stores the particles raw into a new group of the frame: IDs, positions,
// sizes and the integer channel 12, and velocities when asked.
inline Group& addGroup(DravoniFrameData& frame, const char* name, const std::vector<Particle>& particles,
                       bool velocities = true, bool ids = true) {
    // Sized once: groups are filled in place.
    EXPECT_TRUE(frame.groups.SetSize(frame.groups.count + 1));
    Group& g = frame.groups.data[frame.groups.count - 1];
    g.name.Assign(name);
    g.frame = &frame;
    g.count = static_cast<int32_t>(particles.size());
    std::vector<int64_t> idValues;
    std::vector<float> positions, speeds, sizes;
    std::vector<int32_t> flags;
    for (const Particle& p : particles) {
        idValues.push_back(p.id);
        positions.insert(positions.end(), p.position, p.position + 3);
        speeds.insert(speeds.end(), p.velocity, p.velocity + 3);
        sizes.push_back(p.size);
        flags.push_back(p.flag);
    }
    auto store = [&](int channel, const void* data, size_t bytes) {
        EXPECT_TRUE(g.compressChannel(channel, MethodRaw, 0, data, static_cast<int64_t>(bytes)));
        g.channelMask |= 1u << channel;
    };
    if (particles.empty())
        return g;
    if (ids)
        store(ParticleId, idValues.data(), idValues.size() * 8);
    store(ParticlePosition, positions.data(), positions.size() * 4);
    if (velocities)
        store(ParticleVelocity, speeds.data(), speeds.size() * 4);
    store(ParticleSize, sizes.data(), sizes.size() * 4);
    store(12, flags.data(), flags.size() * 4);
    return g;
}

template <typename T, int N>
std::vector<T> valueOf(Group& g, int particle, int channel) {
    std::vector<T> v(N);
    EXPECT_EQ(1, g.getValue(particle, channel, v.data())) << "particle " << particle << " channel " << channel;
    return v;
}

inline std::vector<float> positionOf(Group& g, int particle) { return valueOf<float, 3>(g, particle, 0); }

inline int64_t idOf(Group& g, int particle) {
    int64_t id = -1;
    EXPECT_EQ(1, g.getValue(particle, ParticleId, &id));
    return id;
}

// A grid channel of the frame, filled with one value.
inline void addGridChannel(DravoniFrameData& frame, int channel, float value) {
    const int64_t n = frame.VoxelCount();
    frame.channels[channel] = newSharedFloats(n);
    ASSERT_NE(nullptr, frame.channels[channel]);
    for (int64_t i = 0; i < n; ++i)
        frame.channels[channel]->data[i] = value;
    frame.channelMask |= 1u << channel;
}

inline void setDims(DravoniFrameData& frame, int x, int y, int z) {
    frame.dims[0] = x;
    frame.dims[1] = y;
    frame.dims[2] = z;
}

}  // namespace blendtest

// Trilinear sampling of up to 23 grid channels at a point in voxel
// coordinates. Called per voxel and per particle from parallel jobs: it
// allocates nothing, keeps no state and takes no lock.
#pragma once

#include <cstdint>

namespace DVNUtils {

// Channels 0 to 22 take part; higher mask bits are ignored.
const uint32_t sampledChannelMask = (1u << 23) - 1;

// channels[c] is channel c's float array (anything with `data` and `count`,
// such as a DvnArray of floats) or null; a channel counts as present when it
// holds a value for every voxel of the nx·ny·nz grid. Voxel (i, j, k) is
// element i + nx·(j + ny·k) and lies at the point (i, j, k).
//
// Each channel c of plainMask that is present gets output[c], the trilinear
// sample at the point, clamped into the grid on each axis (a NaN coordinate
// counts as 0). Each channel of weightedMask is then sampled with the weight
// channel's values as extra corner weights, when the weight channel is in
// plainMask and present (all channels of weightedMask become 0 when those
// weights sum to 1e-6 or less); otherwise it is sampled plainly. Absent
// channels leave their output element as it was; nothing else is written.
template <class Channel>
void sampleGrid(const Channel* const* channels, const int32_t dims[3], const float point[3], float* output,
                uint32_t plainMask, uint32_t weightedMask, int weightChannel) {
    const int64_t n[3] = {dims[0], dims[1], dims[2]};
    if (n[0] < 1 || n[1] < 1 || n[2] < 1)
        return;
    const int64_t voxels = n[0] * n[1] * n[2];
    plainMask &= sampledChannelMask;
    weightedMask &= sampledChannelMask;

    int64_t low[3];
    int64_t high[3];
    float fraction[3];
    for (int a = 0; a < 3; ++a) {
        float p = point[a];
        if (!(p >= 0.0f))
            p = 0.0f;
        const float top = static_cast<float>(n[a] - 1);
        if (p > top)
            p = top;
        int64_t i = static_cast<int64_t>(p);
        if (i > n[a] - 1)
            i = n[a] - 1;
        low[a] = i;
        high[a] = i < n[a] - 1 ? i + 1 : i;
        fraction[a] = p - static_cast<float>(i);
    }
    // Corner q = a + 2b + 4c is (x_a, y_b, z_c).
    int64_t index[8];
    float weight[8];
    for (int q = 0; q < 8; ++q) {
        const int a = q & 1, b = (q >> 1) & 1, c = (q >> 2) & 1;
        const int64_t x = a ? high[0] : low[0];
        const int64_t y = b ? high[1] : low[1];
        const int64_t z = c ? high[2] : low[2];
        index[q] = x + n[0] * (y + n[1] * z);
        const float wx = a ? fraction[0] : 1.0f - fraction[0];
        const float wy = b ? fraction[1] : 1.0f - fraction[1];
        const float wz = c ? fraction[2] : 1.0f - fraction[2];
        weight[q] = wx * wy * wz;
    }
    const auto present = [&](int c) {
        const Channel* channel = channels[c];
        return channel && channel->count != 0 && static_cast<int64_t>(channel->count) >= voxels;
    };
    // Dividing by 1 changes nothing, so one loop serves both passes.
    const auto sample = [&](uint32_t mask, const float* w, float divisor) {
        for (; mask; mask &= mask - 1) {
            const int c = __builtin_ctz(mask);
            if (!present(c))
                continue;
            const float* v = channels[c]->data;
            float sum = 0.0f;
            for (int q = 0; q < 8; ++q)
                sum += w[q] * v[index[q]];
            output[c] = sum / divisor;
        }
    };

    sample(plainMask, weight, 1.0f);
    if (!weightedMask)
        return;
    const bool weighted = weightChannel >= 0 && weightChannel < 23 && (plainMask >> weightChannel & 1) &&
                          present(weightChannel);
    if (!weighted) {
        sample(weightedMask, weight, 1.0f);
        return;
    }
    const float* weights = channels[weightChannel]->data;
    float product[8];
    float total = 0.0f;
    for (int q = 0; q < 8; ++q) {
        product[q] = weight[q] * weights[index[q]];
        total += product[q];
    }
    if (total > 1e-6f) {
        sample(weightedMask, product, total);
        return;
    }
    for (uint32_t mask = weightedMask; mask; mask &= mask - 1)
        output[__builtin_ctz(mask)] = 0.0f;
}

}  // namespace DVNUtils

// In-memory frames for the tests of grid jobs: channel data put into a frame
// as a run-time module puts it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "cacheloader/cache/frame.h"

namespace gridtest {

inline void giveChannel(DravoniFrameData& frame, int channel, const std::vector<float>& values) {
    SharedFloatArray* holder = newSharedFloats(static_cast<int64_t>(values.size()));
    std::memcpy(holder->data, values.data(), values.size() * 4);
    releaseSharedFloats(frame.channels[channel]);
    frame.channels[channel] = holder;
    frame.channelMask |= 1u << channel;
}

// A channel of value(x, y, z) over the frame's grid.
inline void fillChannel(DravoniFrameData& frame, int channel, const std::function<float(int, int, int)>& value) {
    std::vector<float> values;
    for (int z = 0; z < frame.dims[2]; ++z)
        for (int y = 0; y < frame.dims[1]; ++y)
            for (int x = 0; x < frame.dims[0]; ++x)
                values.push_back(value(x, y, z));
    giveChannel(frame, channel, values);
}

inline void setDims(DravoniFrameData& frame, int x, int y, int z) {
    frame.dims[0] = x;
    frame.dims[1] = y;
    frame.dims[2] = z;
}

inline std::vector<float> channelOf(const DravoniFrameData& frame, int channel) {
    const SharedFloatArray* holder = frame.channels[channel];
    if (!holder)
        return {};
    return std::vector<float>(holder->data, holder->data + holder->count);
}

}  // namespace gridtest

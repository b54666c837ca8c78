// Writes one frame through the library's cache file writer, for the tests of
// a writer that is killed half-way (the platform's fault points).
//   quvsave PATH MEGABYTES
// The frame holds a density channel of about MEGABYTES megabytes, stored
// raw. Exit status: the writer's result (0 written, 10 failed), 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cacheloader/cache/frame.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quvsave PATH MEGABYTES\n");
        return 2;
    }
    const long megabytes = std::strtol(argv[2], nullptr, 10);
    if (megabytes < 0 || megabytes > 1024)
        return 2;
    DravoniFrameData frame;
    const int32_t values = static_cast<int32_t>(megabytes << 18);
    frame.dims[0] = values;
    frame.dims[1] = frame.dims[2] = 1;
    // A raw stream: [channel][size][0xFC01, mode 0, n, n floats], in ints.
    const int32_t payloadInts = 2 + values;
    DVNUtils::DvnArray<int>& block = frame.writeBlocks[2];
    if (!block.SetSize(2 + payloadInts, nullptr, true))
        return 10;
    block.data[0] = 2;
    block.data[1] = payloadInts;
    unsigned char* payload = reinterpret_cast<unsigned char*>(block.data + 2);
    payload[0] = 0x01;
    payload[1] = 0xfc;
    payload[2] = 0;
    std::memcpy(payload + 3, &values, 4);
    for (int32_t i = 0; i < values; ++i) {
        const float v = static_cast<float>(i % 97);
        std::memcpy(payload + 7 + 4 * static_cast<size_t>(i), &v, 4);
    }
    payload[7 + 4 * static_cast<size_t>(values)] = 0;
    frame.channelMask = 1u << 2;
    return frame.WriteCacheFile(argv[1], frame.channelMask);
}

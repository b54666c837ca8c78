/*
 * Tests the pixel-size table, the search for the box around significant pixels, and a few runtime
 * helpers. MemoryImage is an ImageReader over a float vector: findChannel reports channel 3 for
 * code 125 only when a mask is on, and readRegion copies whole rows of that channel. readRegion
 * refuses other channels, other formats and the row set in failRow. findNonZeroBounds reads rows
 * through it and falls back to the whole image when nothing passes the threshold or a read fails.
 */
#include "utils/imagebounds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "utils/runtime.h"

using namespace OrvoUtils;

namespace {

// A float image held in memory; channel 125 only when hasMask is set.
class MemoryImage : public ImageReader {
public:
    MemoryImage(int w, int h, bool mask) : width(w), height(h), hasMask(mask), pixels(static_cast<size_t>(w * h)) {}
    int findChannel(int code) override { return hasMask && code == 125 ? 3 : -1; }
    bool readRegion(int channel, int y, int rows, int format, void* buffer) override {
        if (channel != 3 || format != PixelGrayFloat || y == failRow)
            return false;
        std::memcpy(buffer, &pixels[static_cast<size_t>(y * width)], sizeof(float) * static_cast<size_t>(width * rows));
        return true;
    }
    void put(int x, int y, float v) { pixels[static_cast<size_t>(y * width + x)] = v; }
    int width, height;
    bool hasMask;
    int failRow = -1;
    std::vector<float> pixels;
};

}  // namespace

TEST(ImageBounds, BytesPerPixel) {
    // Each row pairs a format code with its bytes per pixel; the unknown codes 0, 105 and 304 give
    // 0.
    const int table[][2] = {{100, 1}, {101, 2}, {102, 4}, {103, 2}, {104, 4}, {200, 3}, {201, 6}, {202, 6},
                            {203, 12}, {300, 4}, {301, 8}, {302, 8}, {303, 16}, {0, 0}, {105, 0}, {304, 0}};
    for (const auto& row : table)
        EXPECT_EQ(row[1], bytesPerPixel(row[0])) << row[0];
}

TEST(ImageBounds, NonZeroBounds) {
    PixelRect r;
    MemoryImage img(8, 6, true);
    findNonZeroBounds(r, img, 8, 6);
    EXPECT_EQ(8, r.width) << "nothing above the threshold: the whole image";
    img.put(2, 1, 1e-13f);  // below the threshold
    img.put(5, 4, -0.5f);
    img.put(3, 2, 2.0f);
    // The pixels at (3,2) and (5,4) count, the negative one included, while 1e-13 is too small. So
    // x0=3 and y0=2, and x1 and y1 are one past the largest x and y: 6 and 5.
    findNonZeroBounds(r, img, 8, 6);
    EXPECT_EQ(3, r.x0);
    EXPECT_EQ(2, r.y0);
    EXPECT_EQ(6, r.x1);
    EXPECT_EQ(5, r.y1);
    EXPECT_EQ(3, r.width);
    EXPECT_EQ(3, r.height);

    img.failRow = 3;
    findNonZeroBounds(r, img, 8, 6);
    EXPECT_EQ(0, r.x0);
    EXPECT_EQ(6, r.y1) << "a row that cannot be read gives the whole image";

    MemoryImage noMask(4, 4, false);
    findNonZeroBounds(r, noMask, 4, 4);
    EXPECT_EQ(4, r.x1);
}

TEST(Runtime, AllocExtraAndEnvironment) {
    // Twelve bytes are asked for, three times four, plus four extra, so byte 15 can be written.
    unsigned char* block = static_cast<unsigned char*>(allocExtra(3, 4));
    ASSERT_NE(nullptr, block);
    block[15] = 1;  // four bytes past the 12 asked for
    freeExtra(block);
    // A count this large makes allocExtra return null.
    EXPECT_EQ(nullptr, allocExtra(SIZE_MAX / 2, 4));
    EXPECT_NE(0u, getProcessId());
    EXPECT_EQ(0, syncRuntimeEnvironment()) << "one environment here: nothing differs";

    int ran = 0;
    platform::ThreadHandle thread;
    // The thread is joined before ran is read, so the value 7 must be there.
    ASSERT_EQ(0, beginThreadEx([](void* p) { *static_cast<int*>(p) = 7; }, &ran, 256 * 1024, &thread));
    ASSERT_EQ(0, platform::joinThread(&thread));
    EXPECT_EQ(7, ran);
}

// Pixel formats and the bounding box of the non-zero part of an image.
#pragma once

#include <cstdint>

namespace OrvoUtils {

struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0;
    int reserved0 = 0, reserved1 = 0;

    void set(int ax0, int ay0, int ax1, int ay1) {
        x0 = ax0;
        y0 = ay0;
        x1 = ax1;
        y1 = ay1;
        width = ax1 - ax0;
        height = ay1 - ay0;
        reserved0 = 0;
        reserved1 = 0;
    }
};

// Pixel format codes of image readers.
enum PixelFormat : int {
    PixelGray8 = 100,
    PixelGray16 = 101,
    PixelGray32 = 102,
    PixelGrayHalf = 103,
    PixelGrayFloat = 104,
    PixelRgb8 = 200,
    PixelRgb16 = 201,
    PixelRgbHalf = 202,
    PixelRgbFloat = 203,
    PixelRgba8 = 300,
    PixelRgba16 = 301,
    PixelRgbaHalf = 302,
    PixelRgbaFloat = 303,
};

// Bytes per pixel of a format code; 0 for an unknown code.
int bytesPerPixel(int format);

// What the bounds search needs of an image source.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    // Index of the channel with the code, or -1 when the image has none.
    virtual int findChannel(int code) = 0;
    // Reads rows [y, y + rows) of the channel as pixels of the format into
    // buffer (width x rows pixels); false on failure.
    virtual bool readRegion(int channel, int y, int rows, int format, void* buffer) = 0;
};

// The smallest rectangle holding every value of channel 125 whose magnitude
// exceeds 1e-12; the whole image when there is none or a row cannot be read.
PixelRect& findNonZeroBounds(PixelRect& out, ImageReader& reader, int width, int height);

}  // namespace OrvoUtils

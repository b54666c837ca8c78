/*
 * Gives the byte size of each pixel format code, and finds the bounding box of an image's non-zero
 * part by reading channel 125 one row at a time as gray floats, widening the bounds at each value
 * whose magnitude exceeds 1e-12.
 */
#include "utils/imagebounds.h"

#include <cmath>

#include "utils/bytebuffer.h"

namespace OrvoUtils {

int bytesPerPixel(int format) {
    switch (format) {
    case 100: return 1;
    case 101: return 2;
    case 102: return 4;
    case 103: return 2;
    case 104: return 4;
    case 200: return 3;
    case 201:
    case 202: return 6;
    case 203: return 12;
    case 300: return 4;
    case 301:
    case 302: return 8;
    case 303: return 16;
    default: return 0;
    }
}

PixelRect& findNonZeroBounds(PixelRect& out, ImageReader& reader, int width, int height) {
    // Starts as the whole image, which every early return hands back.
    out.set(0, 0, width, height);
    if (width <= 0 || height <= 0)
        return out;
    int channel = reader.findChannel(125);
    if (channel < 0)
        return out;
    BasicByteBuffer<float> row;
    if (!row.allocate(width))
        return out;
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        if (!reader.readRegion(channel, y, 1, PixelGrayFloat, row.data))
            return out;
        for (int x = 0; x < width; ++x) {
            if (std::fabs(*row.elementAt(x)) > 1e-12f) {
                if (x < minX) minX = x;
                if (x > maxX) maxX = x;
                if (y < minY) minY = y;
                if (y > maxY) maxY = y;
            }
        }
    }
    // maxX stays -1 when no value passed, leaving the whole image; x1 and y1 are exclusive, so a
    // lone value at (3, 5) gives 3,5 to 4,6.
    if (maxX >= 0)
        out.set(minX, minY, maxX + 1, maxY + 1);
    return out;
}

}  // namespace OrvoUtils

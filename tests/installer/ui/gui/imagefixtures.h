// PNG and JPEG files made in memory for the image loader's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct PngLayout {
    int width = 4;
    int height = 3;
    int colourType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> palette;       // RGB triples for a palette image
    std::vector<uint8_t> transparency;  // tRNS: palette alphas, or one grey / RGB sample (16-bit values)
};

// Rows top to bottom, each packed as the PNG stores it (16-bit samples big-endian).
std::vector<uint8_t> makePng(const PngLayout& layout, const std::vector<uint8_t>& pixels);

// components: 1 grey, 3 RGB, 4 CMYK (written with an Adobe marker, as is).
std::vector<uint8_t> makeJpeg(int width, int height, int components, const std::vector<uint8_t>& pixels,
                              int quality = 100, bool progressive = false);

}  // namespace testsupport

/*
 * Tests ImageLoader's format detection, its PNG and JPEG decoders, and the way wxImageBuffer hands
 * its arrays over to a wxImage. Inputs come from the testsupport encoders, and some are damaged on
 * purpose. Results are read back through toImage and checked pixel by pixel or by error code.
 * codeOf reduces an OrvoUtils::ErrorRef to the first error's code, with 0 for success, so one
 * table can mix good and bad cases. The codes the tests expect are 3, 4 and 5.
 */
#include "installer/ui/gui/imageloader.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "tests/installer/ui/gui/imagefixtures.h"
#include "utils/exceptions.h"

using testsupport::makeJpeg;
using testsupport::makePng;
using testsupport::PngLayout;

namespace {

// The fields are ints so that gtest prints numbers rather than characters on a mismatch.
struct Rgba {
    int r, g, b, a;
};

// Builds a PngLayout in one expression so that case tables can give layouts inline.
PngLayout pngLayout(int width, int height, int colourType, int bitDepth, std::vector<uint8_t> palette = {},
                std::vector<uint8_t> transparency = {}) {
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.colourType = colourType;
    layout.bitDepth = bitDepth;
    layout.palette = std::move(palette);
    layout.transparency = std::move(transparency);
    return layout;
}

// Returns 0 on success; otherwise returns the code of the first error.
int codeOf(const OrvoUtils::ErrorRef& error) { return error.isError() ? error.first()->code : 0; }

// Flattens the buffer's image into one Rgba per pixel in row order, with alpha 255 when the image
// has no alpha plane. An invalid image gives an empty vector and leaves *hasAlpha untouched.
// toImage hands the arrays over, so each buffer can be read this way only once.
std::vector<Rgba> pixelsOf(wxImageBuffer& buffer, bool* hasAlpha = nullptr) {
    wxImage image = buffer.toImage();
    std::vector<Rgba> out;
    if (!image.IsOk())
        return out;
    if (hasAlpha)
        *hasAlpha = image.HasAlpha();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            out.push_back({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y),
                           image.HasAlpha() ? image.GetAlpha(x, y) : 255});
    return out;
}

OrvoUtils::ErrorRef loadPng(const std::vector<uint8_t>& file, wxImageBuffer& buffer) {
    return ImageLoader::LoadPNGArray(file.data(), file.size(), buffer);
}

OrvoUtils::ErrorRef loadJpeg(const std::vector<uint8_t>& file, wxImageBuffer& buffer) {
    return ImageLoader::LoadJPGArray(file.data(), file.size(), buffer);
}

// A PNG whose header claims the given size and whose data is cut short.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
    PngLayout layout;
    layout.width = 2;
    layout.height = 2;
    // A 2x2 RGB file needs 12 pixel bytes. Its size fields are then rewritten so that the header
    // claims more than the data holds.
    std::vector<uint8_t> file = makePng(layout, std::vector<uint8_t>(12, 7));
    const uint8_t size[8] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                             uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height)};
    // Offset 16 holds the header chunk's width and height, which come after the 8-byte signature
    // and the chunk's length and type fields.
    std::memcpy(&file[16], size, 8);
    // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12. It is stored
    // big-endian at offset 29, so the changed header still passes its checksum.
    uint32_t crc = static_cast<uint32_t>(::crc32(0, &file[12], 17));
    const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(&file[29], crcBytes, 4);
    return file;
}

}  // namespace

TEST(ImageLoader, DetectsTheFormatFromTheFirstBytes) {
    struct {
        const char* bytes;
        size_t size;
        int expected;
    } cases[] = {
        {"\x89PNG", 4, ImageFormatPNG},
        {"\x89PNG\r\n\x1a\n", 8, ImageFormatPNG},
        {"\xFF\xD8", 2, ImageFormatJPEG},
        {"\xFF\xD8\x00\x00 anything", 14, ImageFormatJPEG},
        {"GIF89a", 6, ImageFormatOther},
        {"\x89PN", 3, ImageFormatOther},
        {"\xFF", 1, ImageFormatOther},
        {"", 0, ImageFormatNoData},
        {nullptr, 5, ImageFormatNoData},
    };
    // The cases expect detection from the leading bytes alone. Four bytes of the PNG signature or
    // two of the JPEG one are enough, while three or one byte give Other. Empty or null input
    // gives NoData even when a nonzero size is passed.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ImageLoader::DetectFormat(c.bytes, c.size)) << (c.bytes ? c.bytes : "null");
}

TEST(ImageLoader, DecodesEveryPngColourType) {
    // The three entries are red, green and blue.
    const std::vector<uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Sub-byte samples are packed from the high bits. At 1 bit, 0xA0 reads 1,0,1, which is white,
    // black, white. At 2 bits, 0x18 reads the indices 0,1,2. For 16-bit samples the cases expect
    // the high byte, so 0x0100 becomes 1 and 0x00FF becomes 0.
    struct {
        const char* name;
        PngLayout layout;
        std::vector<uint8_t> data;
        std::vector<Rgba> expected;
        bool alpha;
    } cases[] = {
        {"grey", pngLayout(2, 1, PNG_COLOR_TYPE_GRAY, 8), {0, 200}, {{0, 0, 0, 255}, {200, 200, 200, 255}}, false},
        {"rgb", pngLayout(2, 1, PNG_COLOR_TYPE_RGB, 8), {1, 2, 3, 250, 251, 252}, {{1, 2, 3, 255}, {250, 251, 252, 255}}, false},
        {"rgba", pngLayout(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8), {1, 2, 3, 0, 9, 8, 7, 128}, {{1, 2, 3, 0}, {9, 8, 7, 128}}, true},
        {"grey 1 bit", pngLayout(3, 1, PNG_COLOR_TYPE_GRAY, 1), {0xA0}, {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}, false},
        {"grey 4 bit", pngLayout(2, 1, PNG_COLOR_TYPE_GRAY, 4), {0x0F}, {{0, 0, 0, 255}, {255, 255, 255, 255}}, false},
        {"palette", pngLayout(3, 1, PNG_COLOR_TYPE_PALETTE, 8, palette), {2, 1, 0},
         {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}}, false},
        {"palette 2 bit", pngLayout(3, 1, PNG_COLOR_TYPE_PALETTE, 2, palette), {0x18},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, false},
        {"palette with transparency", pngLayout(2, 1, PNG_COLOR_TYPE_PALETTE, 8, palette, {0, 90}), {0, 1},
         {{255, 0, 0, 0}, {0, 255, 0, 90}}, true},
        {"rgb with transparent colour", pngLayout(2, 1, PNG_COLOR_TYPE_RGB, 8, {}, {1, 2, 3}), {1, 2, 3, 4, 5, 6},
         {{1, 2, 3, 0}, {4, 5, 6, 255}}, true},
        // 16-bit samples: 65535 is 255, 32768 is 128.
        {"rgb 16", pngLayout(2, 1, PNG_COLOR_TYPE_RGB, 16), {0xFF, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0x00, 0xFF, 0x01, 0x00},
         {{255, 128, 0, 255}, {0, 0, 1, 255}}, false},
        {"grey 16", pngLayout(1, 1, PNG_COLOR_TYPE_GRAY, 16), {0x80, 0x00}, {{128, 128, 128, 255}}, false},
        {"rgba 16", pngLayout(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16), {0, 0, 0xFF, 0xFF, 0, 0, 0x80, 0x00},
         {{0, 255, 0, 128}}, true},
    };
    for (const auto& c : cases) {
        wxImageBuffer buffer;
        OrvoUtils::ErrorRef error = loadPng(makePng(c.layout, c.data), buffer);
        // On failure, errorText adds the loader's message, so a broken case names its cause.
        ASSERT_FALSE(error.isError()) << c.name << ": " << OrvoUtils::errorText(error).c_str();
        bool alpha = false;
        std::vector<Rgba> pixels = pixelsOf(buffer, &alpha);
        ASSERT_EQ(c.expected.size(), pixels.size()) << c.name;
        // An alpha plane is expected only where the file has an alpha channel or a tRNS chunk.
        EXPECT_EQ(c.alpha, alpha) << c.name;
        for (size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(c.expected[i].r, pixels[i].r) << c.name << " pixel " << i;
            EXPECT_EQ(c.expected[i].g, pixels[i].g) << c.name << " pixel " << i;
            EXPECT_EQ(c.expected[i].b, pixels[i].b) << c.name << " pixel " << i;
            EXPECT_EQ(c.expected[i].a, pixels[i].a) << c.name << " pixel " << i;
        }
    }
}

TEST(ImageLoader, DecodesInterlacedPngLikePlain) {
    PngLayout layout;
    layout.width = 13;
    layout.height = 11;
    std::vector<uint8_t> data;
    // i × 37 steps through byte values with an odd stride, so neighbouring pixels differ and any
    // pixel misplaced by the interlace passes is caught.
    for (int i = 0; i < layout.width * layout.height * 3; ++i)
        data.push_back(static_cast<uint8_t>(i * 37));
    wxImageBuffer plain, interlaced;
    ASSERT_FALSE(loadPng(makePng(layout, data), plain).isError());
    layout.interlaced = true;
    ASSERT_FALSE(loadPng(makePng(layout, data), interlaced).isError());
    wxImage a = plain.toImage(), b = interlaced.toImage();
    ASSERT_TRUE(a.IsOk() && b.IsOk());
    // Both decodes must equal the source bytes themselves, not just each other.
    EXPECT_EQ(0, std::memcmp(a.GetData(), data.data(), data.size()));
    EXPECT_EQ(0, std::memcmp(b.GetData(), data.data(), data.size()));
}

TEST(ImageLoader, RefusesBrokenAndUnsupportedPng) {
    wxImageBuffer buffer;
    OrvoUtils::ErrorRef error = ImageLoader::LoadPNGArray(nullptr, 0, buffer);
    ASSERT_TRUE(error.isError());
    EXPECT_EQ(4, codeOf(error));
    EXPECT_STREQ("Can't read NULL PNG data", error.first()->message);
    EXPECT_STREQ("ImageLoader::LoadPNGArray", error.first()->function);

    PngLayout greyAlpha;
    greyAlpha.width = 1;
    greyAlpha.height = 1;
    greyAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    // Grey with an alpha channel, and grey with a tRNS sample, are both refused with code 5, while
    // RGB with a tRNS sample decodes.
    EXPECT_EQ(5, codeOf(loadPng(makePng(greyAlpha, {10, 20}), buffer)));
    PngLayout greyTransparent = greyAlpha;
    greyTransparent.colourType = PNG_COLOR_TYPE_GRAY;
    greyTransparent.transparency = {10};
    EXPECT_EQ(5, codeOf(loadPng(makePng(greyTransparent, {10}), buffer)));

    PngLayout layout;
    // The default layout is 4x3 RGB, so it needs 36 bytes.
    const std::vector<uint8_t> good = makePng(layout, std::vector<uint8_t>(36, 99));
    std::vector<uint8_t> badSignature = good;
    badSignature[1] = 'Q';
    EXPECT_EQ(3, codeOf(loadPng(badSignature, buffer)));
    std::vector<uint8_t> badCrc = good;
    // Byte 30 lies in the header chunk's CRC, so flipping it leaves a well-formed file whose
    // checksum fails.
    badCrc[30] ^= 0x55;
    EXPECT_EQ(3, codeOf(loadPng(badCrc, buffer)));
    // Every cut of a good file fails as a format error, never with bytes the file does not have.
    for (size_t n = 1; n < good.size(); ++n) {
        wxImageBuffer cut;
        std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(3, codeOf(loadPng(part, cut))) << n;
    }
    // A header that claims a huge image is refused before anything that size is made.
    EXPECT_EQ(4, codeOf(loadPng(pngClaiming(1000000, 1000000), buffer)));
    EXPECT_EQ(4, codeOf(loadPng(pngClaiming(65536, 65536), buffer)));
    EXPECT_EQ(3, codeOf(loadPng(pngClaiming(100, 100), buffer)));
}

TEST(ImageLoader, DecodesJpeg) {
    const int width = 16, height = 8;
    std::vector<uint8_t> rgb, grey;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Red ramps with x, green ramps with y, and blue stays at 128. Each channel must come
            // back within 16 of the source.
            rgb.push_back(static_cast<uint8_t>(x * 16));
            rgb.push_back(static_cast<uint8_t>(y * 32));
            rgb.push_back(128);
            grey.push_back(static_cast<uint8_t>(x * 16));
        }
    // Baseline and progressive encodings must decode alike.
    for (bool progressive : {false, true}) {
        wxImageBuffer buffer;
        ASSERT_FALSE(loadJpeg(makeJpeg(width, height, 3, rgb, 100, progressive), buffer).isError());
        // alpha starts as true so the test can see pixelsOf clear it.
        bool alpha = true;
        std::vector<Rgba> pixels = pixelsOf(buffer, &alpha);
        ASSERT_EQ(static_cast<size_t>(width * height), pixels.size());
        EXPECT_FALSE(alpha);
        for (size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_NEAR(rgb[3 * i], pixels[i].r, 16) << i;
            EXPECT_NEAR(rgb[3 * i + 1], pixels[i].g, 16) << i;
            EXPECT_NEAR(rgb[3 * i + 2], pixels[i].b, 16) << i;
        }
    }
    wxImageBuffer buffer;
    // The greyscale file must decode to three equal channels, each within 4 of the source.
    ASSERT_FALSE(loadJpeg(makeJpeg(width, height, 1, grey), buffer).isError());
    std::vector<Rgba> pixels = pixelsOf(buffer);
    ASSERT_EQ(grey.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_NEAR(grey[i], pixels[i].r, 4) << i;
        EXPECT_EQ(pixels[i].r, pixels[i].g);
        EXPECT_EQ(pixels[i].r, pixels[i].b);
    }
}

// Four components are colours, not a colour and an alpha.
TEST(ImageLoader, DecodesCmykJpegAsOpaqueColour) {
    // Stored inverted, as Adobe's files are: red is C 0, M 255, Y 255, K 0.
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 64; ++i)
        cmyk.insert(cmyk.end(), {255, 0, 0, 255});
    wxImageBuffer buffer;
    ASSERT_FALSE(loadJpeg(makeJpeg(8, 8, 4, cmyk), buffer).isError());
    bool alpha = true;
    std::vector<Rgba> pixels = pixelsOf(buffer, &alpha);
    ASSERT_EQ(64u, pixels.size());
    EXPECT_FALSE(alpha);
    // Pixel 27 is at column 3 of row 3, away from the image edges.
    EXPECT_NEAR(255, pixels[27].r, 6);
    EXPECT_NEAR(0, pixels[27].g, 6);
    EXPECT_NEAR(0, pixels[27].b, 6);
    // Four components give no alpha plane, so alpha reads as 255.
    EXPECT_EQ(255, pixels[27].a);
}

TEST(ImageLoader, RefusesBrokenJpeg) {
    wxImageBuffer buffer;
    OrvoUtils::ErrorRef error = ImageLoader::LoadJPGArray(nullptr, 0, buffer);
    EXPECT_EQ(4, codeOf(error));
    EXPECT_STREQ("Can't read NULL JPEG data", error.first()->message);
    EXPECT_STREQ("ImageLoader::LoadJPGArray", error.first()->function);

    const std::vector<uint8_t> good = makeJpeg(8, 8, 3, std::vector<uint8_t>(192, 77));
    // Every cut up to three bytes short of the full file must fail with code 3. Cuts that drop
    // only the last one or two bytes are outside this loop.
    for (size_t n = 1; n + 2 < good.size(); ++n) {
        wxImageBuffer cut;
        std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(3, codeOf(loadJpeg(part, cut))) << n;
    }
    std::vector<uint8_t> notJpeg(100, 'x');
    OrvoUtils::ErrorRef broken = loadJpeg(notJpeg, buffer);
    ASSERT_EQ(3, codeOf(broken));
    // Bytes that are not a JPEG at all fail with code 3 and the decoder's format message.
    EXPECT_STREQ("error in file format", broken.first()->message);

    // The header's size field (SOF0: 0xFFC0, length, precision, height, width) made huge.
    std::vector<uint8_t> huge = good;
    // Only the first SOF0 marker found is patched, and the loop then stops. The height sits 5
    // bytes after the marker and the width 7 bytes after it.
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0x75;  // 30000 x 30000
            huge[i + 6] = huge[i + 8] = 0x30;
            break;
        }
    // A huge size claimed in a JPEG header gets code 4, as the huge PNG headers did.
    EXPECT_EQ(4, codeOf(loadJpeg(huge, buffer)));
}

// Random damage to good files: every result is a decoded image or a loader
// error code, and nothing reads or writes outside its memory.
TEST(ImageLoader, SurvivesDamagedFiles) {
    PngLayout layout;
    layout.width = 9;
    layout.height = 7;
    std::vector<uint8_t> data(static_cast<size_t>(9 * 7 * 3));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    const std::vector<std::vector<uint8_t>> samples = {
        makePng(layout, data), makeJpeg(9, 7, 3, data), makeJpeg(9, 7, 3, data, 80, true)};
    // The fixed seed applies the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // The rounds cycle through the PNG, the baseline JPEG and the progressive JPEG in turn.
        std::vector<uint8_t> file = samples[static_cast<size_t>(round) % samples.size()];
        // Each file gets one to four edits: a byte is overwritten, a byte is deleted, or the file
        // is cut after the chosen position. Only deletion can empty a file, and the empty check
        // keeps the modulo from dividing by zero.
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !file.empty(); --edits) {
            size_t at = random() % file.size();
            switch (random() % 3) {
            case 0: file[at] = static_cast<uint8_t>(random()); break;
            case 1: file.erase(file.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: file.resize(at + 1); break;
            }
        }
        wxImageBuffer buffer;
        // A file that edits have emptied is skipped rather than loaded.
        if (file.empty())
            continue;
        // Anything not detected as PNG goes to the JPEG decoder, including bytes that no longer
        // match either format.
        OrvoUtils::ErrorRef error = ImageLoader::DetectFormat(file.data(), file.size()) == ImageFormatPNG
                                        ? loadPng(file, buffer)
                                        : loadJpeg(file, buffer);
        int code = codeOf(error);
        // Only success or the loader's codes 3, 4 and 5 are accepted.
        EXPECT_TRUE(code == 0 || code == 3 || code == 4 || code == 5) << code;
        if (code == 0) {
            wxImage image = buffer.toImage();
            EXPECT_TRUE(image.IsOk());
        }
    }
}

TEST(ImageBuffer, HandsItsArraysOverOnce) {
    wxImageBuffer buffer;
    // allocate returns 0 when no size is set, when a side is zero, and for 100000 x 100000, and
    // toImage then has no valid image to give.
    EXPECT_EQ(0, buffer.allocate(false));
    buffer.setSize(2, 0);
    EXPECT_EQ(0, buffer.allocate(false));
    buffer.setSize(100000, 100000);
    EXPECT_EQ(0, buffer.allocate(true));
    EXPECT_FALSE(buffer.toImage().IsOk());

    buffer.setSize(2, 1);
    // A 2x1 buffer with alpha allocates and returns 1.
    ASSERT_EQ(1, buffer.allocate(true));
    // The packed value is read as alpha, red, green, blue from the high byte down: 0x80102030
    // gives alpha 0x80, red 0x10, green 0x20 and blue 0x30.
    buffer.setPixel(0, 0, 0x80102030u);
    // Float channels run from 0 to 1 and are clamped: 0.5 gives 128, -3 gives 0 and 2 gives 255.
    buffer.setPixelFloat(1, 0, 1.0f, 0.5f, -3.0f, 2.0f);
    buffer.setPixel(2, 0, 0xFFFFFFFFu);  // outside: ignored
    buffer.setPixel(-1, 0, 0xFFFFFFFFu);
    wxImage image = buffer.toImage();
    ASSERT_TRUE(image.IsOk());
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(0x10, image.GetRed(0, 0));
    EXPECT_EQ(0x20, image.GetGreen(0, 0));
    EXPECT_EQ(0x30, image.GetBlue(0, 0));
    EXPECT_EQ(0x80, image.GetAlpha(0, 0));
    EXPECT_EQ(255, image.GetRed(1, 0));
    EXPECT_EQ(128, image.GetGreen(1, 0));
    EXPECT_EQ(0, image.GetBlue(1, 0));
    EXPECT_EQ(255, image.GetAlpha(1, 0));

    // The image owns the arrays now: the buffer neither writes nor frees them.
    buffer.setPixel(0, 0, 0);
    EXPECT_EQ(0x10, image.GetRed(0, 0));
    EXPECT_FALSE(buffer.toImage().IsOk());
    // release after the hand-over must leave the image's arrays untouched.
    buffer.release();
    EXPECT_EQ(0x10, image.GetRed(0, 0));
    // With its 2x1 size still set, the buffer can allocate again, this time without alpha, and
    // give a new valid image.
    ASSERT_EQ(1, buffer.allocate(false));
    EXPECT_TRUE(buffer.toImage().IsOk());
}

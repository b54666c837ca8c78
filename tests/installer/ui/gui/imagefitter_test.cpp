/*
 * Tests ImageFitter's fitting of each side into a box, its weighted shrink and kept weights, the
 * helpers that flatten alpha and lift the dialog grey, and FittingImageBuffer, which fits a
 * picture while the loader decodes it. Flat-colour inputs come from filledImage, and decoded
 * pictures come from the testsupport PNG and JPEG encoders. The streaming test runs ImageLoader
 * twice on the same file. One run decodes into a plain wxImageBuffer that is then fitted, and the
 * other decodes into a FittingImageBuffer. The two results must match byte for byte.
 */
#include "installer/ui/gui/imagefitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "installer/ui/gui/imageloader.h"
#include "tests/installer/ui/gui/imagefixtures.h"

namespace {

// Builds a width x height image with every RGB byte set to value. With withAlpha it adds an alpha
// plane filled with 255, which a caller may overwrite afterwards.
wxImage filledImage(int width, int height, unsigned char value, bool withAlpha = false) {
    wxImage image(width, height, false);
    // The sizes are multiplied as size_t, at three bytes per pixel, so large sides do not overflow
    // int arithmetic.
    std::memset(image.GetData(), value, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    if (withAlpha) {
        image.InitAlpha();
        std::memset(image.GetAlpha(), 255, static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    return image;
}

}  // namespace

TEST(ImageFitter, FitsEachSideIntoItsBox) {
    struct {
        int width, height;
        double scale;
        int boxWidth, boxHeight;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {100, 50, 1.0, 60, 60, 60, 50},
        {100, 50, 1.5, 0, 0, 150, 75},    // enlarged by the toolkit
        {100, 50, 1.0, 101, 52, 100, 50},  // a copy
        {100, 50, 1.0, 99, 48, 100, 50},   // within 2 pixels: a copy
        {100, 50, 1.0, 97, 50, 97, 50},
        {100, 50, 1.2363, 30, -1, 30, 61},  // the other side grows alone
        {1, 100, 1.0, 1, 50, 1, 50},      // a one-pixel side
        {100, 1, 1.0, 10, 1, 10, 1},
        {8, 8, 1.0, 1, 1, 1, 1},
    };
    // Each row gives a source size, a toolkit scale, a box and the expected size. Each side is
    // handled on its own, so aspect is not kept: 100x50 in a 60x60 box gives 60x50. A box side of
    // 0 or -1 leaves that side to the scale alone, so 100x50 at 1.5 gives 150x75, and 50 × 1.2363
    // = 61.8 truncates to 61.
    for (const auto& c : cases) {
        ImageFitter fitter(c.scale);
        wxImage fitted = fitter.fitImage(filledImage(c.width, c.height, 90), c.boxWidth, c.boxHeight);
        ASSERT_TRUE(fitted.IsOk());
        EXPECT_EQ(c.expectedWidth, fitted.GetWidth()) << c.width << "x" << c.height << " in " << c.boxWidth;
        EXPECT_EQ(c.expectedHeight, fitted.GetHeight()) << c.width << "x" << c.height << " in " << c.boxHeight;
        // The middle pixel must still have red 90, so resizing a flat image keeps its colour at
        // every size in the table.
        EXPECT_EQ(90, fitted.GetRed(fitted.GetWidth() / 2, fitted.GetHeight() / 2));
    }
    ImageFitter fitter;
    // A default-built wxImage is invalid, and fitting it must give back an invalid image.
    EXPECT_FALSE(fitter.fitImage(wxImage(), 10, 10).IsOk());
}

TEST(ImageFitter, ShrinksByWeightedShares) {
    // Four samples onto two: each target takes 1, 2/3 and 1/3 of three sources.
    wxImage stripes(4, 1, true);
    stripes.SetRGB(1, 0, 255, 255, 255);
    stripes.SetRGB(3, 0, 255, 255, 255);
    ImageFitter fitter;
    wxImage shrunk = fitter.shrinkImage(stripes, 2, 1);
    ASSERT_TRUE(shrunk.IsOk());
    // The stripes have no alpha plane, and the shrink must not add one.
    EXPECT_FALSE(shrunk.HasAlpha());
    // The weights for target 0 cover black 1, white 2/3 and black 1/3, a total of 2, so 255 ×
    // (2/3) / 2 = 85. Target 1 mirrors this with white 1/3, black 2/3 and white 1, so 255 × (4/3)
    // / 2 = 170.
    EXPECT_NEAR(85, shrunk.GetRed(0, 0), 1);
    EXPECT_NEAR(170, shrunk.GetRed(1, 0), 1);

    // A uniform image stays uniform, alpha included.
    wxImage uniform = filledImage(37, 23, 200, true);
    // Alpha 128 differs from the colour value 200, so the loop can tell the planes apart after
    // 37x23 shrinks to 11x5, a ratio that is not whole on either side.
    std::memset(uniform.GetAlpha(), 128, 37 * 23);
    shrunk = fitter.shrinkImage(uniform, 11, 5);
    ASSERT_TRUE(shrunk.IsOk());
    ASSERT_TRUE(shrunk.HasAlpha());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 11; ++x) {
            EXPECT_EQ(200, shrunk.GetGreen(x, y));
            EXPECT_EQ(128, shrunk.GetAlpha(x, y));
        }

    // The weights of a size pair are worked out once and kept.
    const std::vector<float>& weights = fitter.getShrinkWeights(4, 2);
    // Comparing addresses rather than contents is what shows that the second call returns the kept
    // vector instead of building a new one.
    EXPECT_EQ(&weights, &fitter.getShrinkWeights(4, 2));
    ASSERT_EQ(2u, weights.size());
    EXPECT_NEAR(0.5f, weights[0], 1e-6);
    EXPECT_NEAR(0.5f, weights[1], 1e-6);
    // 38 columns from a 37-wide source would be growth, and shrinkImage answers it with an invalid
    // image.
    EXPECT_FALSE(fitter.shrinkImage(uniform, 38, 5).IsOk());
}

TEST(ImageFitter, FlattensTransparencyAndLiftsTheDialogGrey) {
    wxImage image(4, 1, true);
    image.SetRGB(1, 0, 240, 240, 240);
    image.SetRGB(2, 0, 100, 0, 50);
    image.SetRGB(3, 0, 240, 240, 239);
    wxImage plain = image.Copy();
    flattenAlpha(plain, *wxWHITE);  // no alpha: unchanged
    EXPECT_EQ(0, std::memcmp(plain.GetData(), image.GetData(), 12));
    // The test expects only an exact 240,240,240 pixel to rise to 241. The pixel 240,240,239 and
    // the dark pixel must keep their values.
    liftDialogGrey(plain);
    EXPECT_EQ(241, plain.GetRed(1, 0));
    EXPECT_EQ(241, plain.GetBlue(1, 0));
    EXPECT_EQ(239, plain.GetBlue(3, 0));
    EXPECT_EQ(100, plain.GetRed(2, 0));

    image.InitAlpha();
    image.SetAlpha(0, 0, 0);
    image.SetAlpha(1, 0, 255);
    image.SetAlpha(2, 0, 128);
    // Each pixel is blended over the background by its alpha, and every alpha is then set to 255.
    // The image keeps an alpha plane, but it is fully opaque.
    flattenAlpha(image, wxColour(255, 255, 255));
    EXPECT_EQ(255, image.GetRed(0, 0));  // fully transparent: the background
    EXPECT_EQ(255, image.GetGreen(0, 0));
    // A fully opaque pixel keeps its own colour.
    EXPECT_EQ(240, image.GetRed(1, 0));
    EXPECT_EQ(177, image.GetRed(2, 0));  // trunc(255 * 127/255 + 100 * 128/255)
    // Blue follows the same rule: trunc(255 × 127/255 + 50 × 128/255) = 152.
    EXPECT_EQ(152, image.GetBlue(2, 0));
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(255, image.GetAlpha(x, 0));
}

// A picture fitted while it is decoded (a row at a time, never whole) is
// the picture decoded whole and then fitted, pixel for pixel; a JPEG is
// decoded at a fraction of its size when the box is that much smaller.
TEST(FittingImageBuffer, GivesWhatFittingTheWholePictureGives) {
    // With odd sides, neither side divides evenly into any box below, so the row-by-row path
    // cannot line up with the whole-picture path by chance.
    const int width = 301, height = 203;
    std::vector<uint8_t> rgba, rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each channel mixes x and y in a different way, and alpha falls from 255 as x + y
            // grows. Any shifted row or column therefore changes the bytes that are compared.
            const uint8_t values[4] = {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5 ^ x),
                                       static_cast<uint8_t>((x * y) >> 3), static_cast<uint8_t>(255 - (x + y) % 200)};
            rgba.insert(rgba.end(), values, values + 4);
            // The RGB vector takes the first three bytes of the same values, so both files carry
            // the same colours.
            rgb.insert(rgb.end(), values, values + 3);
        }
    testsupport::PngLayout withAlpha;
    withAlpha.width = width;
    withAlpha.height = height;
    withAlpha.colourType = 6;  // RGBA
    // interlaced copies the size from withAlpha before its colour type and interlacing are
    // changed.
    testsupport::PngLayout interlaced = withAlpha;
    interlaced.colourType = 2;  // RGB
    interlaced.interlaced = true;
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        int boxWidth, boxHeight;
    } cases[] = {
        {"RGBA", testsupport::makePng(withAlpha, rgba), 70, 50},
        {"interlaced", testsupport::makePng(interlaced, rgb), 120, 0},
        {"not smaller", testsupport::makePng(withAlpha, rgba), 400, 300},
    };
    // The box 120 x 0 leaves the height open. The 400x300 box is larger than the picture on both
    // sides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFitter fitter;
        wxImageBuffer whole;
        ASSERT_FALSE(ImageLoader::LoadPNGArray(c.file.data(), c.file.size(), whole).isError());
        // This is the reference result: the whole file decoded into a plain buffer, then fitted.
        const wxImage expected = fitter.fitImage(whole.toImage(), c.boxWidth, c.boxHeight);
        // The fitting buffer receives the loader's rows and fits them as they come, using the same
        // fitter and box as the reference.
        FittingImageBuffer fitting(fitter, c.boxWidth, c.boxHeight);
        ASSERT_FALSE(ImageLoader::LoadPNGArray(c.file.data(), c.file.size(), fitting).isError());
        const wxImage decoded = fitting.toImage();
        // The streamed result must already be at the fitted size.
        EXPECT_EQ(expected.GetSize(), decoded.GetSize());
        // Passing the streamed result through fitImage again puts both sides through the same
        // final call before the bytes are compared.
        const wxImage fitted = fitter.fitImage(decoded, c.boxWidth, c.boxHeight);
        ASSERT_EQ(expected.GetSize(), fitted.GetSize());
        // Only the RGB plane is compared here. Alpha is compared below, since the interlaced RGB
        // case has none.
        EXPECT_EQ(0, std::memcmp(expected.GetData(), fitted.GetData(), static_cast<size_t>(expected.GetWidth()) *
                                                                          static_cast<size_t>(expected.GetHeight()) * 3));
        ASSERT_EQ(expected.HasAlpha(), fitted.HasAlpha());
        if (expected.HasAlpha()) {
            EXPECT_EQ(0, std::memcmp(expected.GetAlpha(), fitted.GetAlpha(),
                                     static_cast<size_t>(expected.GetWidth()) * static_cast<size_t>(expected.GetHeight())));
        }
    }

    // A JPEG eight times as large as its box comes out of the decoder at an
    // eighth of its size at the most, and fitted to the box.
    std::vector<uint8_t> grey(static_cast<size_t>(800) * 600, 90);
    // One component makes a greyscale JPEG that is flat at value 90.
    const std::vector<uint8_t> jpeg = testsupport::makeJpeg(800, 600, 1, grey);
    ImageFitter fitter;
    FittingImageBuffer fitting(fitter, 100, 75);
    int smallestWidth = 0, smallestHeight = 0;
    // For an 800x600 source and a 100x75 box, the smallest usable decode size is exactly 100x75,
    // an eighth on each side.
    fitting.smallestUsableSize(800, 600, smallestWidth, smallestHeight);
    EXPECT_EQ(100, smallestWidth);
    EXPECT_EQ(75, smallestHeight);
    ASSERT_FALSE(ImageLoader::LoadJPGArray(jpeg.data(), jpeg.size(), fitting).isError());
    const wxImage decoded = fitting.toImage();
    EXPECT_EQ(wxSize(100, 75), decoded.GetSize());
    // JPEG coding and scaled decoding may move flat grey a little, so red is allowed to be within
    // 4 of 90.
    EXPECT_NEAR(90, decoded.GetRed(50, 40), 4);
}

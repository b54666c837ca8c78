/*
 * Resizes decoded images for the installer's pages. Shrinking uses a linear resampler of its own:
 * each source sample is split between the two target samples it lands between, and each target's
 * sum is divided by the total share it received, with those per-size weights cached in the
 * ImageFitter. shrinkImage feeds a whole wxImage through a RowShrinker one row at a time.
 * FittingImageBuffer feeds a decoder's rows into a RowShrinker, so that only the fitted result is
 * allocated. Enlarging is left to wxImage::Scale, and two helpers adjust the colours of finished
 * images.
 */
#include "installer/ui/gui/imagefitter.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Where source sample i of n lands among m target samples.
inline float placement(int i, int n, int m) {
    // Maps 0..n-1 linearly onto 0..m-1: for n = 5 and m = 3 the samples land at 0, 0.5, 1, 1.5 and
    // 2. The last one lands exactly on m - 1, so the integer part k stays below m.
    return n > 1 ? static_cast<float>(static_cast<double>(i) * (m - 1) / (n - 1)) : 0.0f;
}

unsigned char toByte(float value) {
    // Scaled by 256 and clamped, so 1.0 and above give 255, 0.5 gives 128, and zero, negatives and
    // NaN give 0.
    float scaled = value * 256.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<unsigned char>(scaled);
}

}  // namespace

const std::vector<float>& ImageFitter::getShrinkWeights(int n, int m) {
    // A map keeps its elements in place as others are added, so the returned reference stays valid
    // for the fitter's life; RowShrinker holds on to it.
    auto found = weights.find({n, m});
    if (found != weights.end())
        return found->second;
    std::vector<float> sums(static_cast<size_t>(m), 0.0f);
    for (int i = 0; i < n; ++i) {
        float p = placement(i, n, m);
        int k = static_cast<int>(p);
        float f = p - static_cast<float>(k);
        // Worked for n = 5 and m = 3: the shares sum to 1.5, 2 and 1.5, so the weights are 2/3,
        // 1/2 and 2/3, and each target becomes the share-weighted average of its sources.
        sums[static_cast<size_t>(k)] += 1.0f - f;
        if (k + 1 < m)
            sums[static_cast<size_t>(k) + 1] += f;
    }
    // A target that received nothing, which can happen only when m > n, gets weight 0 instead of a
    // division by zero.
    for (float& sum : sums)
        sum = sum > 0.0f ? 1.0f / sum : 0.0f;
    return weights.emplace(std::make_pair(n, m), std::move(sums)).first->second;
}

void ImageFitter::shrinkLine(const float* source, int sourceStride, int n, float* target, int targetStride, int m,
                             const std::vector<float>& lineWeights) {
    // Cleared first, because the loop below only adds.
    for (int j = 0; j < m; ++j)
        target[j * targetStride] = 0.0f;
    for (int i = 0; i < n; ++i) {
        float value = source[i * sourceStride];
        float p = placement(i, n, m);
        int k = static_cast<int>(p);
        float f = p - static_cast<float>(k);
        // A source sample at p = k + f gives 1 - f of its value to target k and f to target k + 1;
        // the last target has no k + 1.
        target[k * targetStride] += (1.0f - f) * value;
        if (k + 1 < m)
            target[(k + 1) * targetStride] += f * value;
    }
    for (int j = 0; j < m; ++j)
        target[j * targetStride] *= lineWeights[static_cast<size_t>(j)];
}

RowShrinker::RowShrinker(ImageFitter& fitter, int fromWidth, int fromHeight, int toWidth, int toHeight,
                         bool alphaChannel)
    : sourceWidth(fromWidth),
      sourceHeight(fromHeight),
      width(toWidth),
      height(toHeight),
      withAlpha(alphaChannel),
      rowWeights(fitter.getShrinkWeights(fromWidth, toWidth)),
      columnWeights(fitter.getShrinkWeights(fromHeight, toHeight)),
      sourceRow(static_cast<size_t>(fromWidth)),
      targetColumn(static_cast<size_t>(fromWidth)),
      share(static_cast<size_t>(fromWidth)),
      shrunk(static_cast<size_t>(toWidth) * 4),
      result(static_cast<size_t>(toWidth) * static_cast<size_t>(toHeight) * 4, 0.0f) {
    // Where each source column lands, worked out once for all rows.
    for (int i = 0; i < fromWidth; ++i) {
        // The integer part of p is the target column, and its fraction is the share moved on to
        // the next column, the same split shrinkLine makes.
        const float p = placement(i, fromWidth, toWidth);
        targetColumn[static_cast<size_t>(i)] = static_cast<int>(p);
        share[static_cast<size_t>(i)] = p - static_cast<float>(static_cast<int>(p));
    }
}

// Rows first, then the columns, as shrinkImage does, with the same sums in
// the same order: each row is shrunk on its own and added to the two target
// rows it lands between.
void RowShrinker::addRow(int y) {
    // Rows outside the source are ignored. Each row has to be added exactly once, because its
    // values are summed into result until finish.
    if (y < 0 || y >= sourceHeight)
        return;
    std::fill(shrunk.begin(), shrunk.end(), 0.0f);
    for (int i = 0; i < sourceWidth; ++i) {
        const uint32_t pixel = sourceRow[static_cast<size_t>(i)];
        // Unpacks 0xAARRGGBB into 0..1. Without alpha the fourth channel is 1, and each of the
        // four channels is averaged on its own.
        const float value[4] = {static_cast<float>((pixel >> 16) & 0xFF) * (1.0f / 255.0f),
                                static_cast<float>((pixel >> 8) & 0xFF) * (1.0f / 255.0f),
                                static_cast<float>(pixel & 0xFF) * (1.0f / 255.0f),
                                withAlpha ? static_cast<float>(pixel >> 24) * (1.0f / 255.0f) : 1.0f};
        const int k = targetColumn[static_cast<size_t>(i)];
        const float f = share[static_cast<size_t>(i)];
        float* first = &shrunk[static_cast<size_t>(k) * 4];
        for (int c = 0; c < 4; ++c)
            first[c] += (1.0f - f) * value[c];
        if (k + 1 < width)
            for (int c = 0; c < 4; ++c)
                first[4 + c] += f * value[c];
    }
    // The horizontal pass is completed with rowWeights now; the vertical weights wait until every
    // row has been added.
    for (int j = 0; j < width; ++j)
        for (int c = 0; c < 4; ++c)
            shrunk[static_cast<size_t>(j) * 4 + static_cast<size_t>(c)] *= rowWeights[static_cast<size_t>(j)];

    // A row's vertical place works like a column's: with 5 source rows shrunk into 3, row 3 lands
    // at 1.5 and adds half its values to target row 1 and half to row 2.
    const float p = placement(y, sourceHeight, height);
    const int k = static_cast<int>(p);
    const float f = p - static_cast<float>(k);
    float* first = &result[static_cast<size_t>(k) * static_cast<size_t>(width) * 4];
    const size_t rowLength = static_cast<size_t>(width) * 4;
    for (size_t j = 0; j < rowLength; ++j)
        first[j] += (1.0f - f) * shrunk[j];
    if (k + 1 < height) {
        float* second = first + rowLength;
        for (size_t j = 0; j < rowLength; ++j)
            second[j] += f * shrunk[j];
    }
}

void RowShrinker::finish(unsigned char* rgb, unsigned char* alpha) {
    for (int k = 0; k < height; ++k) {
        // Each target row is divided by the total vertical share it received; together with the
        // row weights, this turns the sums into averages.
        const float weight = columnWeights[static_cast<size_t>(k)];
        for (int j = 0; j < width; ++j) {
            const size_t pixel = static_cast<size_t>(k) * static_cast<size_t>(width) + static_cast<size_t>(j);
            for (int c = 0; c < 3; ++c)
                rgb[3 * pixel + static_cast<size_t>(c)] = toByte(result[4 * pixel + static_cast<size_t>(c)] * weight);
            // Alpha is written only into a buffer that has an alpha plane; otherwise the summed
            // fourth channel is dropped.
            if (alpha)
                alpha[pixel] = toByte(result[4 * pixel + 3] * weight);
        }
    }
}

wxImage ImageFitter::shrinkImage(const wxImage& image, int width, int height) {
    const int sourceWidth = image.GetWidth();
    const int sourceHeight = image.GetHeight();
    // Only real shrinking is done here: a target below 1, or larger than the source on either
    // side, gives an invalid image.
    if (!image.IsOk() || width < 1 || height < 1 || width > sourceWidth || height > sourceHeight)
        return wxImage();
    const bool hasAlpha = image.HasAlpha();
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.GetAlpha();
    RowShrinker shrinker(*this, sourceWidth, sourceHeight, width, height, hasAlpha);
    for (int y = 0; y < sourceHeight; ++y) {
        uint32_t* row = shrinker.row();
        const size_t start = static_cast<size_t>(y) * static_cast<size_t>(sourceWidth);
        for (int x = 0; x < sourceWidth; ++x) {
            const size_t i = start + static_cast<size_t>(x);
            // Packed into the same 0xAARRGGBB form a decoder gives FittingImageBuffer, with alpha
            // 255 when the image has none.
            row[x] = uint32_t(hasAlpha ? alpha[i] : 255) << 24 | uint32_t(rgb[3 * i]) << 16 |
                     uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        }
        shrinker.addRow(y);
    }
    // Not cleared, since finish writes every pixel; InitAlpha adds the alpha plane before finish
    // writes into it.
    wxImage shrunk(width, height, false);
    if (hasAlpha)
        shrunk.InitAlpha();
    shrinker.finish(shrunk.GetData(), shrunk.GetAlpha());
    return shrunk;
}

void ImageFitter::fittedSize(int width, int height, int boxWidth, int boxHeight, int& targetWidth,
                             int& targetHeight) const {
    // The scaled size is truncated; then each side takes the box side only when it lies between 1
    // and the scaled side. For 400 x 300 at scale 1.5 in a 500 x 0 box, the scaled 600 x 450 gives
    // 500 x 450, while a 700-wide box would leave 600.
    const int scaledWidth = static_cast<int>(width * scale);
    const int scaledHeight = static_cast<int>(height * scale);
    targetWidth = boxWidth < 1 || boxWidth > scaledWidth ? scaledWidth : boxWidth;
    targetHeight = boxHeight < 1 || boxHeight > scaledHeight ? scaledHeight : boxHeight;
    if (targetWidth < 1)
        targetWidth = 1;
    if (targetHeight < 1)
        targetHeight = 1;
}

bool ImageFitter::shrinks(int width, int height, int targetWidth, int targetHeight) {
    // Within 2 pixels on both sides, fitImage copies, so that does not count as shrinking; a
    // target that grows on any side goes to Scale instead.
    if (std::abs(width - targetWidth) <= 2 && std::abs(height - targetHeight) <= 2)
        return false;
    return targetWidth <= width && targetHeight <= height;
}

wxImage ImageFitter::fitImage(const wxImage& image, int boxWidth, int boxHeight) {
    if (!image.IsOk())
        return wxImage();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    int targetWidth = 0;
    int targetHeight = 0;
    fittedSize(width, height, boxWidth, boxHeight, targetWidth, targetHeight);
    // A deep copy, so changing the result in place leaves the source untouched.
    if (std::abs(width - targetWidth) <= 2 && std::abs(height - targetHeight) <= 2)
        return image.Copy();
    if (shrinks(width, height, targetWidth, targetHeight))
        return shrinkImage(image, targetWidth, targetHeight);
    // Reached when at least one side grows; the other side may still shrink.
    return image.Scale(targetWidth, targetHeight, wxIMAGE_QUALITY_HIGH);
}

FittingImageBuffer::FittingImageBuffer(ImageFitter& imageFitter, int width, int height)
    : fitter(imageFitter), boxWidth(width), boxHeight(height) {}

FittingImageBuffer::~FittingImageBuffer() { release(); }

void FittingImageBuffer::smallestUsableSize(int naturalWidth, int naturalHeight, int& smallestWidth,
                                            int& smallestHeight) {
    // A buffer that will shrink needs no more than the fitted size, so a JPEG decoder may decode
    // that small; otherwise the natural size is needed for a copy or an enlargement.
    fitter.fittedSize(naturalWidth, naturalHeight, boxWidth, boxHeight, smallestWidth, smallestHeight);
    if (!ImageFitter::shrinks(naturalWidth, naturalHeight, smallestWidth, smallestHeight)) {
        smallestWidth = naturalWidth;
        smallestHeight = naturalHeight;
    }
}

void FittingImageBuffer::setSize(int width, int height) {
    sourceWidth = width;
    sourceHeight = height;
    int targetWidth = width;
    int targetHeight = height;
    if (width > 0 && height > 0)
        fitter.fittedSize(width, height, boxWidth, boxHeight, targetWidth, targetHeight);
    // When shrinking, the base class is sized to the target, so allocate reserves only box-sized
    // planes, while sourceWidth and sourceHeight keep the decoded size that setPixel checks
    // against.
    shrinking = width > 0 && height > 0 && ImageFitter::shrinks(width, height, targetWidth, targetHeight);
    if (shrinking)
        wxImageBuffer::setSize(targetWidth, targetHeight);
    else
        wxImageBuffer::setSize(width, height);
}

int FittingImageBuffer::allocate(bool withAlpha) {
    // Any shrinker from an earlier picture is dropped, even if allocation then fails.
    shrinker.reset();
    if (!wxImageBuffer::allocate(withAlpha))
        return 0;
    if (shrinking)
        shrinker.reset(new RowShrinker(fitter, sourceWidth, sourceHeight, width, height, withAlpha));
    return 1;
}

void FittingImageBuffer::release() {
    shrinker.reset();
    wxImageBuffer::release();
}

void FittingImageBuffer::setPixel(int x, int y, uint32_t argb) {
    if (!shrinker) {
        wxImageBuffer::setPixel(x, y, argb);
        return;
    }
    // Coordinates are checked against the source size, since the pixels arrive at that size; after
    // toImage nothing more is written.
    if (x < 0 || y < 0 || x >= sourceWidth || y >= sourceHeight || handedOver || !rgb)
        return;
    // Only the current row is held, so all of a row's pixels must be set before its last one,
    // which triggers addRow.
    shrinker->row()[x] = argb;
    // The last pixel of a row completes it; the last row the picture.
    if (x == sourceWidth - 1) {
        shrinker->addRow(y);
        if (y == sourceHeight - 1)
            shrinker->finish(rgb, alpha);
    }
}

void flattenAlpha(wxImage& image, const wxColour& background) {
    if (!image.IsOk() || !image.HasAlpha())
        return;
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const float back[3] = {static_cast<float>(background.Red()), static_cast<float>(background.Green()),
                           static_cast<float>(background.Blue())};
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetHeight());
    for (size_t i = 0; i < pixels; ++i) {
        // Example: a channel of 200 with alpha 128 over a background of 240 gives 240 * 0.498 +
        // 200 * 0.502 = 219.9, truncated to 219.
        const float a = alpha[i] / 255.0f;
        for (int c = 0; c < 3; ++c) {
            unsigned char& channel = rgb[3 * i + static_cast<size_t>(c)];
            channel = static_cast<unsigned char>(back[c] * (1.0f - a) + channel * a);
        }
        // The alpha plane remains, but it is all opaque after this.
        alpha[i] = 255;
    }
}

void liftDialogGrey(wxImage& image) {
    if (!image.IsOk())
        return;
    unsigned char* rgb = image.GetData();
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetHeight());
    for (size_t i = 0; i < pixels; ++i) {
        unsigned char* p = rgb + 3 * i;
        // Only that exact colour changes; nearby greys and alpha stay as they are.
        if (p[0] == 240 && p[1] == 240 && p[2] == 240)
            p[0] = p[1] = p[2] = 241;
    }
}

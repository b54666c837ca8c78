#include "installer/ui/gui/imagefitter.h"

#include <cstdlib>

namespace {

// Where source sample i of n lands among m target samples.
inline float placement(int i, int n, int m) {
    return n > 1 ? static_cast<float>(static_cast<double>(i) * (m - 1) / (n - 1)) : 0.0f;
}

unsigned char toByte(float value) {
    float scaled = value * 256.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<unsigned char>(scaled);
}

}  // namespace

const std::vector<float>& ImageFitter::getShrinkWeights(int n, int m) {
    auto found = weights.find({n, m});
    if (found != weights.end())
        return found->second;
    std::vector<float> sums(static_cast<size_t>(m), 0.0f);
    for (int i = 0; i < n; ++i) {
        float p = placement(i, n, m);
        int k = static_cast<int>(p);
        float f = p - static_cast<float>(k);
        sums[static_cast<size_t>(k)] += 1.0f - f;
        if (k + 1 < m)
            sums[static_cast<size_t>(k) + 1] += f;
    }
    for (float& sum : sums)
        sum = sum > 0.0f ? 1.0f / sum : 0.0f;
    return weights.emplace(std::make_pair(n, m), std::move(sums)).first->second;
}

void ImageFitter::shrinkLine(const float* source, int sourceStride, int n, float* target, int targetStride, int m,
                             const std::vector<float>& lineWeights) {
    for (int j = 0; j < m; ++j)
        target[j * targetStride] = 0.0f;
    for (int i = 0; i < n; ++i) {
        float value = source[i * sourceStride];
        float p = placement(i, n, m);
        int k = static_cast<int>(p);
        float f = p - static_cast<float>(k);
        target[k * targetStride] += (1.0f - f) * value;
        if (k + 1 < m)
            target[(k + 1) * targetStride] += f * value;
    }
    for (int j = 0; j < m; ++j)
        target[j * targetStride] *= lineWeights[static_cast<size_t>(j)];
}

wxImage ImageFitter::shrinkImage(const wxImage& image, int width, int height) {
    const int sourceWidth = image.GetWidth();
    const int sourceHeight = image.GetHeight();
    if (!image.IsOk() || width < 1 || height < 1 || width > sourceWidth || height > sourceHeight)
        return wxImage();
    const bool hasAlpha = image.HasAlpha();
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.GetAlpha();

    const size_t sourcePixels = static_cast<size_t>(sourceWidth) * static_cast<size_t>(sourceHeight);
    std::vector<float> source(sourcePixels * 4);
    for (size_t i = 0; i < sourcePixels; ++i) {
        for (int c = 0; c < 3; ++c)
            source[4 * i + static_cast<size_t>(c)] = rgb[3 * i + static_cast<size_t>(c)] * (1.0f / 255.0f);
        source[4 * i + 3] = hasAlpha ? alpha[i] * (1.0f / 255.0f) : 1.0f;
    }

    // Rows first, then the columns of that result.
    const std::vector<float>& rowWeights = getShrinkWeights(sourceWidth, width);
    std::vector<float> rows(static_cast<size_t>(width) * static_cast<size_t>(sourceHeight) * 4);
    for (int y = 0; y < sourceHeight; ++y)
        for (int c = 0; c < 4; ++c)
            shrinkLine(&source[static_cast<size_t>(y) * static_cast<size_t>(sourceWidth) * 4 + static_cast<size_t>(c)],
                       4, sourceWidth, &rows[static_cast<size_t>(y) * static_cast<size_t>(width) * 4 + static_cast<size_t>(c)],
                       4, width, rowWeights);
    source.clear();
    source.shrink_to_fit();

    const std::vector<float>& columnWeights = getShrinkWeights(sourceHeight, height);
    std::vector<float> result(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            shrinkLine(&rows[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)], width * 4, sourceHeight,
                       &result[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)], width * 4, height, columnWeights);

    wxImage shrunk(width, height, false);
    if (hasAlpha)
        shrunk.InitAlpha();
    unsigned char* targetRgb = shrunk.GetData();
    unsigned char* targetAlpha = shrunk.GetAlpha();
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c)
            targetRgb[3 * i + static_cast<size_t>(c)] = toByte(result[4 * i + static_cast<size_t>(c)]);
        if (targetAlpha)
            targetAlpha[i] = toByte(result[4 * i + 3]);
    }
    return shrunk;
}

wxImage ImageFitter::fitImage(const wxImage& image, int boxWidth, int boxHeight) {
    if (!image.IsOk())
        return wxImage();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int scaledWidth = static_cast<int>(width * scale);
    const int scaledHeight = static_cast<int>(height * scale);
    int targetWidth = boxWidth < 1 || boxWidth > scaledWidth ? scaledWidth : boxWidth;
    int targetHeight = boxHeight < 1 || boxHeight > scaledHeight ? scaledHeight : boxHeight;
    if (targetWidth < 1)
        targetWidth = 1;
    if (targetHeight < 1)
        targetHeight = 1;
    if (std::abs(width - targetWidth) <= 2 && std::abs(height - targetHeight) <= 2)
        return image.Copy();
    if (targetWidth <= width && targetHeight <= height)
        return shrinkImage(image, targetWidth, targetHeight);
    return image.Scale(targetWidth, targetHeight, wxIMAGE_QUALITY_HIGH);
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
        const float a = alpha[i] / 255.0f;
        for (int c = 0; c < 3; ++c) {
            unsigned char& channel = rgb[3 * i + static_cast<size_t>(c)];
            channel = static_cast<unsigned char>(back[c] * (1.0f - a) + channel * a);
        }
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
        if (p[0] == 240 && p[1] == 240 && p[2] == 240)
            p[0] = p[1] = p[2] = 241;
    }
}

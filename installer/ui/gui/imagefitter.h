// Fits decoded page images into the boxes of a page: shrinking with an own
// resampler, enlarging with the toolkit's, flattening transparency onto a
// background and avoiding the dialog's grey.
#pragma once

#include <map>
#include <memory>
#include <cstdint>
#include <utility>
#include <vector>

#include <wx/colour.h>
#include <wx/image.h>

#include "installer/ui/gui/imageloader.h"

// The main window keeps one for its lifetime: the same pictures are fitted
// again on every page, so the shrink weights of each size pair are kept.
class ImageFitter {
public:
    // scale: the UI scale, 1.0 or more.
    explicit ImageFitter(double scale = 1.0) : scale(scale) {}

    void setScale(double uiScale) { scale = uiScale; }

    // The image at the UI scale, cut down to a box side of 1 or more; each
    // side on its own (the aspect ratio is not kept). Within 2 pixels of its
    // own size the image is copied unchanged.
    wxImage fitImage(const wxImage& image, int boxWidth, int boxHeight);

    // A smaller image (no side larger than the source's).
    wxImage shrinkImage(const wxImage& image, int width, int height);

    // The size fitImage gives an image of this natural size.
    void fittedSize(int width, int height, int boxWidth, int boxHeight, int& targetWidth, int& targetHeight) const;
    // Whether fitImage shrinks an image of that natural size to that target
    // (and does not copy or enlarge it).
    static bool shrinks(int width, int height, int targetWidth, int targetHeight);

    // For each of m target samples of n source samples: 1 / the sum of the
    // shares the source samples give it.
    const std::vector<float>& getShrinkWeights(int n, int m);

    // n source values (every stride-th float) onto m target values.
    static void shrinkLine(const float* source, int sourceStride, int n, float* target, int targetStride, int m,
                           const std::vector<float>& weights);

private:
    double scale;
    std::map<std::pair<int, int>, std::vector<float>> weights;
};

// Shrinks an image that arrives a row at a time, top to bottom, as a
// decoder gives it: it holds one source row and the result, never the whole
// source, and gives the same pixels as ImageFitter::shrinkImage.
class RowShrinker {
public:
    // The weights come from the fitter, which keeps them.
    RowShrinker(ImageFitter& fitter, int sourceWidth, int sourceHeight, int width, int height, bool withAlpha);

    // The row's pixels as 0xAARRGGBB; rows must come in order from 0.
    uint32_t* row() { return sourceRow.data(); }
    void addRow(int y);
    // Into the target arrays (width x height RGB, and alpha when asked for).
    void finish(unsigned char* rgb, unsigned char* alpha);

private:
    int sourceWidth, sourceHeight, width, height;
    bool withAlpha;
    const std::vector<float>& rowWeights;
    const std::vector<float>& columnWeights;
    std::vector<uint32_t> sourceRow;
    std::vector<int> targetColumn;  // for each source column: the target column it lands at
    std::vector<float> share;       // and the share it gives the next one
    std::vector<float> shrunk;      // the row, shrunk: RGBA per target column
    std::vector<float> result;      // RGBA per target pixel, summed over rows
};

// A decoder's buffer that keeps the picture at the size the fitter gives
// it in a box: a picture that is to be shrunk is shrunk row by row while it
// is decoded and never held whole, so that a very large picture costs the
// memory of the box and one row. Decoders set the pixels row after row.
class FittingImageBuffer : public wxImageBuffer {
public:
    FittingImageBuffer(ImageFitter& fitter, int boxWidth, int boxHeight);
    ~FittingImageBuffer() override;

    void setSize(int width, int height) override;
    int allocate(bool withAlpha) override;
    void release() override;
    void setPixel(int x, int y, uint32_t argb) override;
    void smallestUsableSize(int naturalWidth, int naturalHeight, int& smallestWidth, int& smallestHeight) override;

private:
    ImageFitter& fitter;
    int boxWidth, boxHeight;
    int sourceWidth = 0, sourceHeight = 0;
    bool shrinking = false;
    std::unique_ptr<RowShrinker> shrinker;
};

// Blends every pixel onto the background by its alpha and makes it opaque;
// an image without alpha stays as it is.
void flattenAlpha(wxImage& image, const wxColour& background);

// The dialog's own grey (240, 240, 240) becomes (241, 241, 241).
void liftDialogGrey(wxImage& image);

// Fits decoded page images into the boxes of a page: shrinking with an own
// resampler, enlarging with the toolkit's, flattening transparency onto a
// background and avoiding the dialog's grey.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include <wx/colour.h>
#include <wx/image.h>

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

    // For each of m target samples of n source samples: 1 / the sum of the
    // shares the source samples give it.
    const std::vector<float>& getShrinkWeights(int n, int m);

private:
    // n source values (every stride-th float) onto m target values.
    void shrinkLine(const float* source, int sourceStride, int n, float* target, int targetStride, int m,
                    const std::vector<float>& weights);

    double scale;
    std::map<std::pair<int, int>, std::vector<float>> weights;
};

// Blends every pixel onto the background by its alpha and makes it opaque;
// an image without alpha stays as it is.
void flattenAlpha(wxImage& image, const wxColour& background);

// The dialog's own grey (240, 240, 240) becomes (241, 241, 241).
void liftDialogGrey(wxImage& image);

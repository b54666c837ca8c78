/*
 * Paints a themed progress bar from one rendered image that is twice the bar's height: the top
 * half is the empty track, and the bottom half is the same track with the full fill in it. render
 * builds that image on a canvas of colour cells and softens the rounded corners and fill ends by
 * blurring small blocks. It also records six rectangles of the image. draw renders again when the
 * size or colours have changed, then copies the track ends, the fill pieces and the rest of the
 * track side by side, so the fill stops where value over range puts it. SetValue and SetRange
 * repaint at once through repaintNow.
 */
#include "installer/ui/gui/wxcustomprogressbar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

namespace {

struct Rgb {
    int r, g, b;
};

int clampChannel(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

Rgb rgbOf(const wxColour& c) { return {c.Red(), c.Green(), c.Blue()}; }

// t is the weight of a: mix(a, b, 1) is a and mix(a, b, 0) is b; each channel is truncated toward
// zero.
Rgb mix(Rgb a, Rgb b, double t) {
    return {static_cast<int>(a.r * t + b.r * (1 - t)), static_cast<int>(a.g * t + b.g * (1 - t)),
            static_cast<int>(a.b * t + b.b * (1 - t))};
}

Rgb shift(Rgb a, int d) { return {clampChannel(a.r + d), clampChannel(a.g + d), clampChannel(a.b + d)}; }

Rgb scale(Rgb a, double f) {
    return {clampChannel(static_cast<int>(a.r * f)), clampChannel(static_cast<int>(a.g * f)),
            clampChannel(static_cast<int>(a.b * f))};
}

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Two invalid colours count as the same; a valid and an invalid one never do.
bool same(const wxColour& a, const wxColour& b) {
    return a.IsOk() == b.IsOk() && (!a.IsOk() || same(rgbOf(a), rgbOf(b)));
}

// A block of colours, row by row.
struct Block {
    int rows, columns;
    std::vector<Rgb> cells;
    Block(int r, int c) : rows(r), columns(c), cells(static_cast<size_t>(r) * static_cast<size_t>(c)) {}
    Rgb& at(int i, int j) { return cells[static_cast<size_t>(i) * static_cast<size_t>(columns) + static_cast<size_t>(j)]; }
};

// For an n x n square (n even): squared distance of each cell, mirrored into
// the upper-left quarter, from the quarter's corner point, minus q squared.
std::vector<int> cornerTable(int n, int q) {
    // Mirroring measures every quarter from the same point, so one table serves all four corners.
    // Example n = 8, q = 2: c = 3, so cell (0,0) gets 9+9-4 = 14 and cell (3,3) gets -4; values
    // below zero lie within radius q of that point.
    std::vector<int> table(static_cast<size_t>(n) * static_cast<size_t>(n));
    const int c = n / 2 - 1;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            int mi = i < n / 2 ? i : n - 1 - i;
            int mj = j < n / 2 ? j : n - 1 - j;
            table[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)] =
                (mi - c) * (mi - c) + (mj - c) * (mj - c) - q * q;
        }
    return table;
}

// Each cell becomes weight x of itself and a quarter of the rest of each of
// its four neighbours (a neighbour outside is the nearest cell inside).
void blur(Block& block, double x) {
    // Any weight outside 0 to 1 becomes 0.2.
    if (x < 0 || x > 1)
        x = 0.2;
    // Reads come from an unchanged copy, so each cell mixes its neighbours' old values and not
    // ones already blurred in this pass.
    const Block source = block;
    auto cell = [&](int i, int j) {
        i = std::min(std::max(i, 0), block.rows - 1);
        j = std::min(std::max(j, 0), block.columns - 1);
        return source.cells[static_cast<size_t>(i) * static_cast<size_t>(block.columns) + static_cast<size_t>(j)];
    };
    // With x = 0.6 each neighbour weighs 0.1; the weights add up to 1, so a block of one colour
    // keeps that colour up to truncation.
    const double share = (1 - x) / 4;
    for (int i = 0; i < block.rows; ++i)
        for (int j = 0; j < block.columns; ++j) {
            Rgb self = cell(i, j), up = cell(i - 1, j), down = cell(i + 1, j), left = cell(i, j - 1),
                right = cell(i, j + 1);
            block.at(i, j) = {static_cast<int>(x * self.r + share * (up.r + down.r + left.r + right.r)),
                              static_cast<int>(x * self.g + share * (up.g + down.g + left.g + right.g)),
                              static_cast<int>(x * self.b + share * (up.b + down.b + left.b + right.b))};
        }
}

class Canvas {
public:
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), Rgb{0, 0, 0}) {}

    // Writes outside the canvas are dropped, so fills and corner placements clip at the edges.
    void set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = c;
    }
    void fill(int x, int y, int w, int h, Rgb c) {
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                set(column, row, c);
    }
    // Copies whole rows; the caller keeps both ranges inside the canvas, as render does when it
    // copies H rows from row 0 to row H of a canvas 2H high.
    void copyRows(int from, int to, int count) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(from) * width, static_cast<size_t>(count) * width,
                    pixels.begin() + static_cast<std::ptrdiff_t>(to) * width);
    }
    wxImage toImage() const {
        // The image is made without clearing, since every pixel is written below.
        wxImage image(width, height, false);
        unsigned char* data = image.GetData();
        for (size_t i = 0; i < pixels.size(); ++i) {
            data[3 * i] = static_cast<unsigned char>(pixels[i].r);
            data[3 * i + 1] = static_cast<unsigned char>(pixels[i].g);
            data[3 * i + 2] = static_cast<unsigned char>(pixels[i].b);
        }
        return image;
    }

    const int width, height;

private:
    std::vector<Rgb> pixels;
};

void paintTrack(Canvas& canvas, int W, int H, int r, Rgb track, Rgb parent) {
    canvas.fill(0, 0, W, H, track);
    // One block of n = 2r+2 cells holds all four corners with a straight stretch between them; for
    // r = 3 it is 8 x 8, rounded at radius 2.
    const int n = 2 * r + 2;
    const std::vector<int> table = cornerTable(n, r - 1);
    const Rgb outline = scale(track, 0.5);
    Block block(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int v = table[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)];
            Rgb& cell = block.at(i, j);
            // Rows are chosen top to bottom, so the light line's test reads the row above as
            // already set, before the blur.
            if (std::abs(v) < r && i + j < n + 1)
                cell = outline;  // dark line on the upper left of the rounding
            else if (i == n - 1 && (same(block.at(i - 1, j), track) || same(block.at(i - 1, j), outline)))
                cell = scale(parent, 1.25);  // light line under the track
            else if (v >= r)
                cell = parent;  // outside the rounded shape
            else
                cell = track;
        }
    blur(block, 0.6);
    // The block's middle row and column stretch over the track's sides, its
    // quarters make the corners.
    const int h = r;
    // Block index k goes to canvas rows (or columns) 0 to r-1 when k is below r, and to the far
    // end otherwise: with r = 3 and H = 20, k = 3 to 6 land on rows 16 to 19.
    auto place = [&](int k, int far) { return k < h ? k : k + far - 1 - 2 * r; };
    for (int k = 0; k <= n - 2; ++k)
        canvas.fill(0, place(k, H), W, 1, block.at(k + 1, n / 2));
    for (int k = 0; k <= n - 2; ++k)
        canvas.fill(place(k, W), 0, 1, H - 1, block.at(n / 2, k + 1));
    // The corners go last, over the edge lines just drawn.
    for (int i = 0; i <= n - 2; ++i)
        for (int j = 0; j <= n - 2; ++j)
            canvas.set(place(j, W), place(i, H), block.at(i + 1, j + 1));
}

void paintFill(Canvas& canvas, int W, int H, int r, Rgb fill, Rgb track) {
    // The shade is the fill lowered by a quarter of its brightest channel: a fill of (200, 100, 0)
    // gives a dark of (150, 50, 0).
    const int m = std::max(fill.r, std::max(fill.g, fill.b));
    const Rgb dark = shift(fill, -(m / 4));
    // The g gradient rows go from the fill colour at the top toward dark, the last one a step
    // short of it; render's size check keeps g at least 1.
    const int g = H - 2 * r - 1;
    const double step = 1.0 / g;
    for (int k = 0; k < g; ++k)
        canvas.fill(r, H + r + k, W - 2 * r, 1, mix(fill, dark, 1 - k * step));

    // The rounded ends, two half circles of one block.
    const int columns = 2 * r;
    const int rows = g + 2;
    const std::vector<int> table = cornerTable(columns, r - 2);
    auto tableAt = [&](int i, int j) {
        return table[static_cast<size_t>(i) * static_cast<size_t>(columns) + static_cast<size_t>(j)];
    };
    const int e = g + 2 - 2 * r;
    Block block(rows, columns);
    for (int k = 0; k < rows; ++k) {
        // Rows 0 and 1 both take the top colour, so block rows 1 to g match gradient rows 0 to
        // g-1.
        const Rgb row = mix(fill, dark, k <= 1 ? 1.0 : 1 - (k - 1) * step);
        for (int j = 0; j < columns; ++j) {
            bool outside = k == 0 || k == rows - 1 || j == 0 || j == columns - 1 ||
                           (k < r && tableAt(k, j) >= r) || (k > r + e && tableAt(k - e, j) >= r);
            block.at(k, j) = outside ? track : row;
        }
    }
    blur(block, 0.6);
    // Only rows 1 to g are copied, onto the gradient rows. The left half lands at x from r-1 to
    // 2r-2 and the right half at x from W-2r to W-r-1, covering the gradient's ends.
    for (int k = 1; k <= g; ++k)
        for (int j = 0; j < columns; ++j)
            canvas.set(j < r ? j + r - 1 : j + W - 3 * r, k + r + H - 1, block.at(k, j));
}

}  // namespace

// A range of 0 becomes 100. The parent's background is read only here, so the colour outside the
// rounded corners does not follow later changes to it.
wxCustomProgressBar::wxCustomProgressBar(wxWindow* parent, wxWindowID id, int fullRange, const wxPoint& position,
                                         const wxSize& extent, long style, int rounding)
    : wxPanel(parent, id, position, extent, style, "panel"),
      size(extent),
      edge(rounding),
      range(fullRange == 0 ? 100 : fullRange),
      value(0) {
    Bind(wxEVT_PAINT, &wxCustomProgressBar::onPaint, this);
    // Erasing is left to the paint, which copies the bar from the image.
    Bind(wxEVT_ERASE_BACKGROUND, &wxCustomProgressBar::onEraseBackground, this);
    parentColour = parent ? parent->GetBackgroundColour() : GetBackgroundColour();
    trackColour = GetBackgroundColour();
    fillColour = GetForegroundColour();
}

wxCustomProgressBar::~wxCustomProgressBar() = default;

void wxCustomProgressBar::render() {
    // The old image goes first, so a size with no pixels leaves none and draw paints nothing.
    image.reset();
    trackColour = GetBackgroundColour();
    fillColour = GetForegroundColour();
    size = GetSize();
    const int W = size.x, H = size.y, r = edge;
    // Below these sizes the rounded shape does not fit: plain rectangles.
    const bool rounded = r >= 1 && W >= 4 * r - 1 && H >= 2 * r + 2;
    // W >= 4r-1 keeps the fill's middle piece (W-4r+2 wide) at least one column, and H >= 2r+2
    // keeps paintFill's g = H-2r-1 rows at least one; for r = 3 this needs at least 11 x 8.
    if (rounded) {
        pieces[TrackLeft] = wxRect(0, 0, r, H);
        pieces[TrackMiddle] = wxRect(r, 0, W - 2 * r, H);
        pieces[TrackRight] = wxRect(W - r, 0, r, H);
        pieces[FillLeft] = wxRect(r - 1, H, r - 1, H);
        pieces[FillMiddle] = wxRect(2 * (r - 1), H, W - 4 * r + 2, H);
        pieces[FillRight] = wxRect(W - 2 * r + 1, H, r - 1, H);
    } else {
        // Without rounding the end pieces have no width, so draw's arithmetic works unchanged on
        // plain rectangles.
        pieces[TrackLeft] = wxRect(0, 0, 0, H);
        pieces[TrackMiddle] = wxRect(0, 0, W, H);
        pieces[TrackRight] = wxRect(W, 0, 0, H);
        pieces[FillLeft] = wxRect(0, H, 0, H);
        pieces[FillMiddle] = wxRect(0, H, W, H);
        pieces[FillRight] = wxRect(W, H, 0, H);
    }
    if (W <= 0 || H <= 0)
        return;
    // Rows 0 to H-1 hold the empty track and rows H to 2H-1 the full bar, which is why the fill
    // pieces use y = H.
    Canvas canvas(W, 2 * H);
    const Rgb track = rgbOf(trackColour), fill = rgbOf(fillColour);
    if (rounded) {
        // The full bar is the empty track with the fill painted into it.
        paintTrack(canvas, W, H, r, track, rgbOf(parentColour));
        canvas.copyRows(0, H, H);
        paintFill(canvas, W, H, r, fill, track);
    } else {
        canvas.fill(0, 0, W, H, track);
        canvas.fill(0, H, W, H, fill);
    }
    image.reset(new wxBitmap(canvas.toImage()));
}

void wxCustomProgressBar::draw(wxDC& dc) {
    // Rendering again whenever the colours or size differ from the last render keeps the image in
    // step with the window.
    if (!image || !same(GetBackgroundColour(), trackColour) || !same(GetForegroundColour(), fillColour) ||
        GetSize() != size)
        render();
    if (!image || !image->IsOk())
        return;
    wxMemoryDC source(*image);
    const int H = size.y;
    auto copy = [&](const wxRect& piece, int x, int width) {
        // Never past the rendered image: a full fill may ask one column more.
        width = std::min(width, image->GetWidth() - piece.x);
        if (width > 0 && piece.height > 0)
            dc.Blit(x, 0, width, H, &source, piece.x, piece.y, wxCOPY, false);
    };
    // f is the fill's share of the middle piece, worked in 64 bits so that value times middle
    // cannot overflow: with W = 200 and r = 3, middle is 190, and a value of 50 out of 100 gives f
    // = 95.
    const uint64_t middle = static_cast<uint64_t>(std::max(pieces[FillMiddle].width, 0));
    const uint64_t f = range == 0 ? 0 : static_cast<uint32_t>(value) * middle / static_cast<uint32_t>(range);
    // A value of 0 or 1 shows the empty track, however wide the bar.
    if (f < 2 || static_cast<uint32_t>(value) < 2) {
        copy(wxRect(0, 0, size.x, H), 0, size.x);
        return;
    }
    const int fill = static_cast<int>(f);
    // Left to right: track end, fill end, fill middle of fill+1 columns, the fill's right end, the
    // rest of the track middle and the other track end; each x follows from the widths before it.
    const int trackLeftX = 0;
    const int fillLeftX = trackLeftX + pieces[TrackLeft].width;
    const int fillMiddleX = fillLeftX + pieces[FillLeft].width;
    const int fillRightX = fillMiddleX + fill + 1;
    const int trackMiddleX = fillRightX + pieces[FillRight].width;
    const int trackMiddleWidth = size.x - pieces[TrackLeft].width - pieces[FillLeft].width - pieces[FillRight].width -
                                 pieces[TrackRight].width - fill;
    const int trackRightX = trackMiddleX + trackMiddleWidth;
    copy(pieces[TrackLeft], trackLeftX, pieces[TrackLeft].width);
    copy(pieces[TrackMiddle], trackMiddleX, trackMiddleWidth);
    copy(pieces[TrackRight], trackRightX, pieces[TrackRight].width);
    copy(pieces[FillLeft], fillLeftX, pieces[FillLeft].width);
    copy(pieces[FillMiddle], fillMiddleX, fill + 1);
    copy(pieces[FillRight], fillRightX, pieces[FillRight].width);
}

void wxCustomProgressBar::repaintNow() {
    // A window not on the screen has nothing to draw on; its paint comes later.
    if (!IsShownOnScreen())
        return;
    // A client DC draws at once, outside a paint event, so a new value shows without waiting for
    // one.
    wxClientDC dc(this);
    draw(dc);
}

void wxCustomProgressBar::SetValue(int newValue) {
    // Setting 0 again still repaints.
    if (newValue == value && newValue != 0)
        return;
    // The value is clamped only here; a later SetRange does not clamp it again.
    value = static_cast<int>(std::min(static_cast<uint32_t>(newValue), static_cast<uint32_t>(range)));
    repaintNow();
}

void wxCustomProgressBar::SetRange(int newRange) {
    if (newRange != 0)
        range = newRange;
    repaintNow();
}

void wxCustomProgressBar::onPaint(wxPaintEvent&) {
    // Drawing goes to a buffer, which reaches the window when dc is destroyed at the end of this
    // handler.
    wxBufferedPaintDC dc(this);
    draw(dc);
}

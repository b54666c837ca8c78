/*
 * Tests the custom-drawn progress bar by calling its draw on off-screen images at chosen values
 * and comparing single pixels or whole images. CountingBar counts draw calls so a test can see
 * which calls redraw the bar. Each bar is made with a range of 100, as GetRange reports, and an
 * edge argument that rounds its ends. The track colour is set as the background and the fill
 * colour as the foreground.
 */
#include "installer/ui/gui/wxcustomprogressbar.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/installer/ui/gui/wxtestenvironment.h"

namespace {

const wxColour parentColour(200, 200, 200);
const wxColour trackColour(60, 70, 80);
const wxColour fillColour(0, 120, 220);

// Counts its paints.
class CountingBar : public wxCustomProgressBar {
public:
    using wxCustomProgressBar::wxCustomProgressBar;
    // paint() calls draw too, so the count includes its renders.
    void draw(wxDC& dc) override {
        ++paints;
        wxCustomProgressBar::draw(dc);
    }
    int paints = 0;
};

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = new wxPanel(testsupport::testFrame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
        panel->SetBackgroundColour(parentColour);
    }
    void TearDown() override { panel->Destroy(); }

    CountingBar* makeBar(int width, int height, int edge = 4) {
        CountingBar* bar = new CountingBar(panel, wxID_ANY, 100, wxPoint(10, 10), wxSize(width, height), 0, edge);
        bar->SetBackgroundColour(trackColour);
        bar->SetForegroundColour(fillColour);
        return bar;
    }

    static wxImage paint(wxCustomProgressBar* bar, int value) {
        // Setting the value may itself draw the bar before the render below.
        bar->SetValue(value);
        return testsupport::renderDrawing(bar->GetSize().x, bar->GetSize().y, [&](wxDC& dc) { bar->draw(dc); });
    }

    // Sizes are checked first because a bar can be resized between renders.
    static bool sameImage(const wxImage& a, const wxImage& b) {
        return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
               std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth() * a.GetHeight() * 3)) == 0;
    }

    static wxColour at(const wxImage& image, int x, int y) {
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    }

    wxPanel* panel = nullptr;
};

}  // namespace

TEST_F(ProgressBarTest, ShowsTheValueWithinTheRange) {
    CountingBar* bar = makeBar(300, 20);
    const wxImage empty = paint(bar, 0);
    EXPECT_TRUE(sameImage(empty, paint(bar, 1)));  // 2 columns of fill, yet nothing is shown
    const wxImage full = paint(bar, 100);
    EXPECT_FALSE(sameImage(empty, full));
    EXPECT_TRUE(sameImage(full, paint(bar, 150)));
    // The stored value is clamped as well: GetValue reports 100, not -5.
    EXPECT_TRUE(sameImage(full, paint(bar, -5)));  // as unsigned: above the range
    EXPECT_EQ(100, bar->GetValue());

    // r = 4 on 300 x 20: the fill middle is 286 wide, 50 of 100 fills 143 + 1
    // columns from x = 7, the end follows in 151..153, the empty track after.
    const wxImage half = paint(bar, 50);
    EXPECT_EQ(trackColour, at(empty, 150, 10));
    EXPECT_EQ(trackColour, at(half, 160, 10));
    // Inside the filled part, half and full match pixel for pixel, so the gradient and shading
    // depend on position, not on how far the fill reaches.
    EXPECT_EQ(at(full, 100, 10), at(half, 100, 10));
    EXPECT_EQ(at(full, 150, 10), at(half, 150, 10));
    EXPECT_NE(trackColour, at(half, 150, 10));
    EXPECT_GT(at(half, 100, 10).Blue(), 150);

    // The fill runs from its colour at the top to a darker one at the bottom.
    EXPECT_EQ(fillColour, at(full, 150, 4));
    EXPECT_GT(at(full, 150, 5).Blue(), at(full, 150, 14).Blue());
    // The last of the 11 rows: 1/11 of 220 and 10/11 of 220 - 220/4.
    EXPECT_EQ(169, at(full, 150, 14).Blue());
}

TEST_F(ProgressBarTest, ShadesTheTrackEdges) {
    CountingBar* bar = makeBar(300, 20);
    const wxImage empty = paint(bar, 0);
    // Row 10 of 20 is clear of the edge lines and the corners.
    EXPECT_EQ(trackColour, at(empty, 150, 10));
    // A dark line along the top, a light one under the track.
    EXPECT_LT(at(empty, 150, 0).Red(), trackColour.Red());
    EXPECT_GT(at(empty, 150, 19).Red(), trackColour.Red());
    // The rounded corners show the parent's colour outside the shape.
    EXPECT_GT(at(empty, 0, 0).Red(), trackColour.Red());
    EXPECT_GT(at(empty, 299, 0).Red(), trackColour.Red());
}

TEST_F(ProgressBarTest, RepaintsOnlyForANewValue) {
    CountingBar* bar = makeBar(300, 20);
    // Flushes the paints from creation so the count starts clean.
    testsupport::processEvents();
    bar->paints = 0;
    bar->SetValue(40);
    bar->SetValue(40);
    // No events are processed between these calls, so each counted paint is drawn within SetValue
    // or SetRange itself.
    EXPECT_EQ(1, bar->paints);
    bar->SetValue(0);
    bar->SetValue(0);
    EXPECT_EQ(3, bar->paints);
    bar->SetRange(0);
    // A range of 0 is not taken; the range stays at 100.
    EXPECT_EQ(100, bar->GetRange());
    bar->SetRange(50);
    EXPECT_EQ(50, bar->GetRange());
    EXPECT_EQ(5, bar->paints);
}

TEST_F(ProgressBarTest, RendersAgainForNewColoursOrSize) {
    CountingBar* bar = makeBar(300, 20);
    EXPECT_EQ(trackColour, at(paint(bar, 30), 250, 10));
    const wxColour other(10, 200, 10);
    bar->SetBackgroundColour(other);
    EXPECT_EQ(other, at(paint(bar, 30), 250, 10));
    bar->SetForegroundColour(wxColour(250, 0, 0));
    // Row 4 is the top row of the fill, drawn in the exact foreground colour.
    EXPECT_EQ(wxColour(250, 0, 0), at(paint(bar, 30), 50, 4));
    bar->SetSize(200, 20);
    wxImage smaller = paint(bar, 100);
    EXPECT_EQ(200, smaller.GetWidth());
    // The next render uses the new width. At 200 wide and a value of 100, x = 150 lies within the
    // fill.
    EXPECT_EQ(wxColour(250, 0, 0), at(smaller, 150, 4));
}

// Bars too small for the rounded shape are plain rectangles; none paints
// outside its image.
TEST_F(ProgressBarTest, DrawsSmallBarsPlain) {
    // The cases cover a bar too narrow, one too low, one without rounding, one small both ways, a
    // tiny one, and one with an edge far larger than the bar.
    struct {
        int width, height, edge;
    } cases[] = {{6, 20, 4}, {300, 6, 4}, {300, 20, 0}, {14, 10, 4}, {4, 3, 1}, {300, 20, 500}};
    for (const auto& c : cases) {
        CountingBar* bar = makeBar(c.width, c.height, c.edge);
        wxImage half = paint(bar, 50);
        // Half full puts fill in the first column and track in the last; full puts fill in the
        // last column too.
        EXPECT_EQ(fillColour, at(half, 0, c.height / 2)) << c.width << "x" << c.height;
        EXPECT_EQ(trackColour, at(half, c.width - 1, c.height / 2)) << c.width << "x" << c.height;
        wxImage full = paint(bar, 100);
        EXPECT_EQ(fillColour, at(full, c.width - 1, c.height / 2)) << c.width << "x" << c.height;
        // Destroyed each round so the bars do not pile up on the panel.
        bar->Destroy();
    }
    CountingBar* none = makeBar(0, 20);
    none->SetValue(60);
    // A zero-width bar drawn into a wider image has no expectations; the test passes if drawing
    // completes.
    testsupport::renderDrawing(10, 20, [&](wxDC& dc) { none->draw(dc); });
}

// A themed progress bar: a rounded, shaded track with a gradient fill and
// soft edges in the page's colours. One image of the empty track and the
// full bar is rendered when colours or size change; a paint copies six
// pieces of it so that the fill ends at the value.
#pragma once

#include <memory>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/panel.h>

class wxCustomProgressBar : public wxPanel {
public:
    // range 0 means 100; edge is the rounding in pixels.
    wxCustomProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position, const wxSize& size,
                        long style, int edge);
    ~wxCustomProgressBar() override;

    virtual void draw(wxDC& dc);

    // Repaints at once, unless a non-zero value is set again. Values are
    // compared with the range as unsigned numbers: a negative one fills the bar.
    void SetValue(int value);
    // 0 leaves the range as it is.
    void SetRange(int range);
    int GetValue() const { return value; }
    int GetRange() const { return range; }

private:
    enum Piece { TrackLeft, TrackMiddle, TrackRight, FillLeft, FillMiddle, FillRight };

    void render();
    void repaintNow();
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent&) {}

    wxRect pieces[6];
    std::unique_ptr<wxBitmap> image;
    wxSize size;
    wxColour parentColour;
    wxColour trackColour;
    wxColour fillColour;
    int edge;
    int range;
    int value;
};

// A rich text control's content as one line per paragraph, for comparing:
// "[alignment indent] text" with bold runs in *...*, italic in /.../ and
// underlined in _..._; alignment l, c, r or j.
#pragma once

#include <string>

#include <wx/richtext/richtextctrl.h>

namespace testsupport {

// Counts how often the control lays its whole text out.
class CountingRichTextCtrl : public wxRichTextCtrl {
public:
    explicit CountingRichTextCtrl(wxWindow* parent)
        : wxRichTextCtrl(parent, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(300, 200),
                         wxRE_READONLY | wxRE_MULTILINE) {}
    bool LayoutContent(bool onlyVisibleRect = false) override {
        ++layouts;
        return wxRichTextCtrl::LayoutContent(onlyVisibleRect);
    }
    // Setting the font goes over the whole text.
    bool SetFont(const wxFont& font) override {
        ++fontSets;
        return wxRichTextCtrl::SetFont(font);
    }
    int layouts = 0;
    int fontSets = 0;
};

std::string dumpRichText(wxRichTextCtrl& control);

// True when every character of the control has this text colour.
bool allTextHasColour(wxRichTextCtrl& control, const wxColour& colour);

}  // namespace testsupport

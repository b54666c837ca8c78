// The installer's texts and colours in the toolkit's types.
#pragma once

#include <cstddef>

#include <wx/colour.h>
#include <wx/string.h>

class wxRichTextCtrl;
class wxRichTextAttr;

// UTF-8 as the toolkit's string. Bytes that are not UTF-8 become U+FFFD
// instead of emptying the whole text.
wxString wxStringFromUtf8(const char* text, size_t length);
wxString wxStringFromUtf8(const char* text);

// A colour int 0xBBGGRR (red in the low byte) as an opaque toolkit colour;
// -1, the unset colour, gives the invalid colour.
wxColour wxColourFromInt(int colour);

// The colour, unless it can hardly be told from the background (a contrast
// ratio below 2, or it is invalid); then the fallback, which the caller
// knows to be readable there (the page's own text colour).
wxColour readableOn(const wxColour& colour, const wxColour& background, const wxColour& fallback);

// Appends text at the end of a rich text control in the style begun on it
// (a line feed begins a paragraph), and a paragraph in the control's default
// style. Unlike the control's own calls they do not find their place by
// position or lay the text out again, which made a long text cost quadratic
// time; positions and layout wait for the end of the RichTextFill that must
// be around them.
void appendStyledText(wxRichTextCtrl* control, const wxString& text);
void appendParagraph(wxRichTextCtrl* control, const wxString& text);
// Applies paragraph attributes to the last paragraph.
void formatLastParagraph(wxRichTextCtrl* control, const wxRichTextAttr& format);

// While it lives, what is added to the control is neither laid out nor
// kept for undo; the control lays its text out once when it ends.
class RichTextFill {
public:
    explicit RichTextFill(wxRichTextCtrl* control);
    ~RichTextFill();
    RichTextFill(const RichTextFill&) = delete;
    RichTextFill& operator=(const RichTextFill&) = delete;

private:
    wxRichTextCtrl* control;
};

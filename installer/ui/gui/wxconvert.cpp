#include "installer/ui/gui/wxconvert.h"

#include <cmath>
#include <cstring>
#include <string>

#include <wx/richtext/richtextctrl.h>

#include "utils/textconv.h"

wxString wxStringFromUtf8(const char* text, size_t length) {
    if (!text || length == 0)
        return wxString();
    wxString whole = wxString::FromUTF8(text, length);
    if (!whole.empty())
        return whole;
    // The toolkit refuses the whole text for one bad byte: convert piece by piece.
    wxString out;
    std::string character;
    for (size_t at = 0; at < length;) {
        character.assign(text + at, length - at < 4 ? length - at : 4);
        int n = OrvoUtils::utf8CharLength(character.c_str());
        wxString piece = n > 0 ? wxString::FromUTF8(text + at, static_cast<size_t>(n)) : wxString();
        if (piece.empty()) {
            out += wxUniChar(0xFFFD);
            n = 1;
        } else {
            out += piece;
        }
        at += static_cast<size_t>(n);
    }
    return out;
}

wxString wxStringFromUtf8(const char* text) { return wxStringFromUtf8(text, text ? std::strlen(text) : 0); }

wxColour wxColourFromInt(int colour) {
    if (colour == -1)
        return wxColour();
    // Not wxColour(unsigned long): that one reads an alpha from the top byte.
    return wxColour(static_cast<unsigned char>(colour & 0xFF), static_cast<unsigned char>((colour >> 8) & 0xFF),
                    static_cast<unsigned char>((colour >> 16) & 0xFF));
}

namespace {

// The relative luminance of a colour, 0 to 1.
double luminance(const wxColour& colour) {
    auto linear = [](unsigned char channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) + 0.0722 * linear(colour.Blue());
}

}  // namespace

wxColour readableOn(const wxColour& colour, const wxColour& background, const wxColour& fallback) {
    if (!colour.IsOk())
        return fallback;
    const double a = luminance(colour) + 0.05;
    const double b = luminance(background) + 0.05;
    return (a > b ? a / b : b / a) < 2.0 ? fallback : colour;
}

namespace {

// The buffer's last paragraph; one is made in an empty buffer.
wxRichTextParagraph* lastParagraph(wxRichTextBuffer& buffer) {
    wxRichTextObjectList::compatibility_iterator last = buffer.GetChildren().GetLast();
    wxRichTextParagraph* paragraph = last ? wxDynamicCast(last->GetData(), wxRichTextParagraph) : nullptr;
    if (paragraph)
        return paragraph;
    wxRichTextAttr paragraphStyle, characterStyle;
    wxRichTextSplitParaCharStyles(buffer.GetDefaultStyle(), paragraphStyle, characterStyle);
    paragraph = new wxRichTextParagraph(wxEmptyString, &buffer, &paragraphStyle, &characterStyle);
    buffer.AppendChild(paragraph);
    return paragraph;
}

}  // namespace

// Text and paragraphs go straight to the end of the buffer: the control's
// own calls find their place by position, which costs the length of the
// text on every call. The positions are counted once the text is complete
// (RichTextFill).
void appendStyledText(wxRichTextCtrl* control, const wxString& text) {
    wxRichTextBuffer& buffer = control->GetBuffer();
    wxRichTextAttr paragraphStyle, characterStyle;
    wxRichTextSplitParaCharStyles(buffer.GetDefaultStyle(), paragraphStyle, characterStyle);
    wxRichTextParagraph* paragraph = lastParagraph(buffer);
    size_t at = 0;
    while (at <= text.length()) {
        size_t end = text.find('\n', at);
        if (end == wxString::npos)
            end = text.length();
        if (end > at)
            paragraph->AppendChild(new wxRichTextPlainText(text.substr(at, end - at), paragraph, &characterStyle));
        if (end == text.length())
            break;
        // A line feed begins a paragraph formatted as the one it ends.
        wxRichTextAttr continued = paragraph->GetAttributes();
        paragraph = new wxRichTextParagraph(wxEmptyString, &buffer, &continued, &characterStyle);
        buffer.AppendChild(paragraph);
        at = end + 1;
    }
}

void appendParagraph(wxRichTextCtrl* control, const wxString& text) {
    wxRichTextBuffer& buffer = control->GetBuffer();
    wxRichTextAttr paragraphStyle, characterStyle;
    wxRichTextSplitParaCharStyles(buffer.GetDefaultStyle(), paragraphStyle, characterStyle);
    buffer.AppendChild(new wxRichTextParagraph(text, &buffer, &paragraphStyle, &characterStyle));
}

void formatLastParagraph(wxRichTextCtrl* control, const wxRichTextAttr& format) {
    wxRichTextParagraph* paragraph = lastParagraph(control->GetBuffer());
    wxRichTextAttr attributes = paragraph->GetAttributes();
    wxRichTextApplyStyle(attributes, format);
    paragraph->SetAttributes(attributes);
}

RichTextFill::RichTextFill(wxRichTextCtrl* target) : control(target) {
    control->Freeze();
    control->BeginSuppressUndo();
}

RichTextFill::~RichTextFill() {
    control->EndSuppressUndo();
    control->GetBuffer().UpdateRanges();
    control->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    control->Thaw();
    // A control shown later lays out when it is shown; one on the screen now.
    if (control->GetBuffer().IsDirty())
        control->LayoutContent();
}

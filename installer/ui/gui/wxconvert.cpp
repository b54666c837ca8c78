#include "installer/ui/gui/wxconvert.h"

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

void appendStyledText(wxRichTextCtrl* control, const wxString& text) {
    const wxRichTextAttr style = control->GetDefaultStyleEx();
    control->SetInsertionPointEnd();
    control->SetDefaultStyle(style);
    control->WriteText(text);
    control->SetDefaultStyle(style);
}

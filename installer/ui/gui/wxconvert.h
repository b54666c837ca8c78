// The installer's texts and colours in the toolkit's types.
#pragma once

#include <cstddef>

#include <wx/colour.h>
#include <wx/string.h>

class wxRichTextCtrl;

// UTF-8 as the toolkit's string. Bytes that are not UTF-8 become U+FFFD
// instead of emptying the whole text.
wxString wxStringFromUtf8(const char* text, size_t length);
wxString wxStringFromUtf8(const char* text);

// A colour int 0xBBGGRR (red in the low byte) as an opaque toolkit colour;
// -1, the unset colour, gives the invalid colour.
wxColour wxColourFromInt(int colour);

// Appends text at the end of a rich text control in the style begun on it.
// (Moving the caret to the end would make the control take the style found
// there instead.)
void appendStyledText(wxRichTextCtrl* control, const wxString& text);

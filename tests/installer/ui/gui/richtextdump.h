// A rich text control's content as one line per paragraph, for comparing:
// "[alignment indent] text" with bold runs in *...*, italic in /.../ and
// underlined in _..._; alignment l, c, r or j.
#pragma once

#include <string>

class wxRichTextCtrl;
class wxColour;

namespace testsupport {

std::string dumpRichText(wxRichTextCtrl& control);

// True when every character of the control has this text colour.
bool allTextHasColour(wxRichTextCtrl& control, const wxColour& colour);

}  // namespace testsupport

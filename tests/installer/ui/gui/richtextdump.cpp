/*
 * Turns a rich text control's buffer into a string that tests can compare, and checks the colour
 * of its text. Both public functions walk the buffer through forEachRun. For each paragraph it
 * first calls the visitor once with a null run, then once for each of that paragraph's plain-text
 * runs, so a visitor can write a paragraph header before its runs. Attributes are always combined
 * with the paragraph's own, so styles set on the paragraph rather than on the run still count.
 */
#include "tests/installer/ui/gui/richtextdump.h"

#include <wx/richtext/richtextctrl.h>

namespace {

// Any other alignment, including left and an unset value, comes out as 'l'.
char alignmentLetter(wxTextAttrAlignment alignment) {
    switch (alignment) {
    case wxTEXT_ALIGNMENT_CENTRE: return 'c';
    case wxTEXT_ALIGNMENT_RIGHT: return 'r';
    case wxTEXT_ALIGNMENT_JUSTIFIED: return 'j';
    default: return 'l';
    }
}

template <typename Visit>
void forEachRun(wxRichTextCtrl& control, Visit visit) {
    const wxRichTextObjectList& paragraphs = control.GetBuffer().GetChildren();
    for (wxRichTextObjectList::compatibility_iterator p = paragraphs.GetFirst(); p; p = p->GetNext()) {
        // Only paragraph children of the buffer are visited; any other object there is passed
        // over.
        wxRichTextParagraph* paragraph = dynamic_cast<wxRichTextParagraph*>(p->GetData());
        if (!paragraph)
            continue;
        // The null run marks the start of a paragraph, so every visitor must test for it before
        // reading the run.
        visit(paragraph, static_cast<wxRichTextPlainText*>(nullptr));
        const wxRichTextObjectList& runs = paragraph->GetChildren();
        for (wxRichTextObjectList::compatibility_iterator r = runs.GetFirst(); r; r = r->GetNext()) {
            // Children that aren't plain text are skipped, so they add nothing to either result.
            wxRichTextPlainText* run = dynamic_cast<wxRichTextPlainText*>(r->GetData());
            if (run)
                visit(paragraph, run);
        }
    }
}

}  // namespace

namespace testsupport {

std::string dumpRichText(wxRichTextCtrl& control) {
    std::string out;
    forEachRun(control, [&](wxRichTextParagraph* paragraph, wxRichTextPlainText* run) {
        if (!run) {
            wxRichTextAttr attr = paragraph->GetCombinedAttributes();
            // Each paragraph after the first starts on a new line. For example, a centred
            // paragraph with left indent 20 opens as "[c 20] ".
            out += std::string(out.empty() ? "" : "\n") + "[" + alignmentLetter(attr.GetAlignment()) + " " +
                   std::to_string(attr.GetLeftIndent()) + "] ";
            return;
        }
        wxRichTextAttr attr = paragraph->GetCombinedAttributes(run->GetAttributes());
        std::string text = run->GetText().utf8_str().data();
        // Empty runs are dropped, so they can't leave a bare "**" pair.
        if (text.empty())
            return;
        std::string open, close;
        if (attr.HasFontWeight() && attr.GetFontWeight() == wxFONTWEIGHT_BOLD) {
            open += "*";
            close = "*" + close;
        }
        if (attr.HasFontItalic() && attr.GetFontStyle() == wxFONTSTYLE_ITALIC) {
            open += "/";
            close = "/" + close;
        }
        if (attr.HasFontUnderlined() && attr.GetFontUnderlined()) {
            open += "_";
            close = "_" + close;
        }
        out += open + text + close;
    });
    return out;
}

bool allTextHasColour(wxRichTextCtrl& control, const wxColour& colour) {
    bool all = true;
    forEachRun(control, [&](wxRichTextParagraph* paragraph, wxRichTextPlainText* run) {
        // Paragraph headers and empty runs are ignored, so a control with no text gives true.
        if (!run || run->GetText().empty())
            return;
        wxRichTextAttr attr = paragraph->GetCombinedAttributes(run->GetAttributes());
        // A run with no text colour set counts as a mismatch.
        if (!attr.HasTextColour() || attr.GetTextColour() != colour)
            all = false;
    });
    return all;
}

}  // namespace testsupport

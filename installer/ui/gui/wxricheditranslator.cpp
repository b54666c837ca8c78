/*
 * Turns the begin and end calls of a markup tree walk into content of a wxRichTextCtrl. Text from
 * addText collects in a string builder, and flush writes it whenever a style begins or ends, so
 * each run takes the styles open at that moment. A break after a paragraph or list waits in
 * paragraphPending until more text arrives. List items get their marker in the collected text and,
 * with RichEditIndentLists, a paragraph of their own indented by level.
 */
#include "installer/ui/gui/wxricheditranslator.h"

#include <wx/richtext/richtextctrl.h>

#include "installer/ui/gui/wxconvert.h"

namespace {

const char bullet = '-';

}  // namespace

WxRichEditTranslator::WxRichEditTranslator(wxRichTextCtrl* target, const RichEditOptions& translatorOptions)
    : control(target), options(translatorOptions), lists(16), text(16384), paragraphPending(false), currentIndent(0), fill(target) {}

WxRichEditTranslator::~WxRichEditTranslator() = default;

// Empty text writes nothing, so back-to-back style changes add no empty runs; clearing afterwards
// keeps a run from being written twice.
void WxRichEditTranslator::flush(int mode) {
    if (text.isEmpty())
        return;
    wxString run = wxStringFromUtf8(text.getText(), static_cast<size_t>(text.getLength()));
    if (mode == 0)
        appendStyledText(control, run);
    else
        appendParagraph(control, run);
    text.clear();
}

void WxRichEditTranslator::beginDocument() {
    control->Clear();
    if (options.flags & RichEditColour)
        control->BeginTextColour(wxColourFromInt(options.colour));
    control->BeginAlignment(wxTEXT_ALIGNMENT_LEFT);
}

void WxRichEditTranslator::endDocument() {
    // Text still collected at the end goes into a paragraph of its own when a break was deferred,
    // otherwise onto the last one.
    flush(paragraphPending ? 1 : 0);
    control->EndStyle();
}

void WxRichEditTranslator::beginHeading(int) {
    // The text collected so far keeps the style from before the heading; the level is not used,
    // and every heading is centred and bold.
    flush(0);
    control->EndStyle();
    control->BeginAlignment(wxTEXT_ALIGNMENT_CENTRE);
    control->BeginBold();
}

void WxRichEditTranslator::endHeading(int) {
    const char* heading = text.getText();
    // getText may be null when nothing was added. The two EndStyle calls end the bold and centre
    // begun in beginHeading, and the empty paragraph separates the heading from what follows.
    appendParagraph(control, wxStringFromUtf8(heading ? heading : "", static_cast<size_t>(text.getLength())));
    text.clear();
    control->EndStyle();
    control->EndStyle();
    appendParagraph(control, wxString());
    control->BeginAlignment(wxTEXT_ALIGNMENT_LEFT);
}

void WxRichEditTranslator::beginList(int kind) {
    // Only the outermost list defers a break, so its first item starts a new paragraph.
    if (lists.count == 0)
        paragraphPending = true;
    lists.Add(ListLevel{0, kind});
    if (options.flags & RichEditIndentLists) {
        control->EndStyle();
        paragraphPending = true;
        currentIndent = 0;
    }
}

void WxRichEditTranslator::endList(int) {
    if (lists.count > 0) {
        lists[lists.count - 1].counter = -1;
        lists.Resize(lists.count - 1);
    }
    paragraphPending = true;
}

void WxRichEditTranslator::beginListItem() {
    flush(0);
    if (lists.count > 0) {
        appendListMarker(text, lists[lists.count - 1], bullet);
    } else {
        ListLevel loose = {0, 0};
        appendListMarker(text, loose, bullet);
    }
    if (options.flags & RichEditColour)
        control->BeginTextColour(wxColourFromInt(options.colour));
    if (options.flags & RichEditIndentLists) {
        // Items of the outermost list get no indent; with indentStep 120 a third-level item is
        // indented 240.
        int indent = (lists.count > 0 ? lists.count - 1 : 0) * options.indentStep;
        if (currentIndent > 0) {
            control->EndStyle();
            paragraphPending = true;
        }
        control->BeginLeftIndent(indent, 0);
        // The empty paragraph starts the item on a fresh line in its indent; clearing the deferred
        // break keeps addText from adding a second one.
        appendParagraph(control, wxString());
        paragraphPending = false;
        currentIndent = indent;
    }
}

void WxRichEditTranslator::endListItem() {
    // Flushing before the indent ends keeps the item's text inside it.
    flush(0);
    if (options.flags & RichEditIndentLists) {
        if (currentIndent > 0)
            control->EndStyle();
        currentIndent = 0;
    }
}

void WxRichEditTranslator::beginBold() {
    flush(0);
    control->BeginBold();
}

void WxRichEditTranslator::endBold() {
    flush(0);
    control->EndStyle();
}

void WxRichEditTranslator::beginItalic() {
    flush(0);
    control->BeginItalic();
}

void WxRichEditTranslator::endItalic() {
    flush(0);
    control->EndStyle();
}

void WxRichEditTranslator::beginParagraph() { appendParagraph(control, wxString()); }

void WxRichEditTranslator::endParagraph() {
    flush(0);
    paragraphPending = true;
}

void WxRichEditTranslator::addText(const char* added) {
    if (paragraphPending) {
        appendParagraph(control, wxString());
        paragraphPending = false;
    }
    text.append(added);
}

void WxRichEditTranslator::reserve(uint64_t size) {
    // The hint is capped at 2^40 so it converts to a signed int64_t unchanged.
    const uint64_t limit = uint64_t(1) << 40;
    text.setBlockSize(static_cast<int64_t>(size < limit ? size : limit));
}

/*
 * Turns the calls of an RTF reader into content of a wxRichTextCtrl. Text collects in pendingText,
 * and flush writes it before any change of format, then gives the last paragraph the alignment and
 * indent now in force. The control ends styles latest first, so openStyles mirrors what was begun
 * and endStyle ends one kind by ending and beginning again those above it; styleFlags,
 * alignmentOpen and leftIndentOpen keep a kind from being begun twice. Paragraph breaks wait in
 * pendingParagraphs until text arrives; initFormat goes before the parse and finish after it.
 */
#include "installer/ui/gui/wxrtfcallback.h"

#include <wx/richtext/richtextctrl.h>

#include "installer/ui/gui/wxconvert.h"

wxRTFCallback::wxRTFCallback(wxRichTextCtrl* target)
    : hasTextColour(false),
      alignmentOpen(false),
      styleFlags(0),
      defaultFontSize(0),
      leftIndentOpen(0),
      pendingParagraphs(0),
      control(target),
      fill(target) {}

wxRTFCallback::~wxRTFCallback() = default;

void wxRTFCallback::flush() {
    if (pendingText.empty())
        return;
    appendStyledText(control, wxStringFromUtf8(pendingText.data(), pendingText.size()));
    pendingText.clear();
    // Alignment and indent belong to the whole paragraph: the one that
    // receives text takes those in force, also when it was begun earlier.
    const wxRichTextAttr style = control->GetDefaultStyleEx();
    wxRichTextAttr format;
    // A style without alignment or indent falls back to left and 0.
    format.SetAlignment(style.HasAlignment() ? style.GetAlignment() : wxTEXT_ALIGNMENT_LEFT);
    format.SetLeftIndent(style.HasLeftIndent() ? style.GetLeftIndent() : 0, 0);
    formatLastParagraph(control, format);
}

void wxRTFCallback::applyStyle(const OpenStyle& style) {
    switch (style.kind) {
    case Bold: control->BeginBold(); break;
    case Italic: control->BeginItalic(); break;
    case Underline: control->BeginUnderline(); break;
    case Alignment: control->BeginAlignment(static_cast<wxTextAttrAlignment>(style.value)); break;
    case LeftIndent: control->BeginLeftIndent(style.value, 0); break;
    // The colour comes from textColour, so setTextColour stores it before beginning the style.
    case TextColour: control->BeginTextColour(textColour); break;
    }
}

void wxRTFCallback::beginStyle(StyleKind kind, int value) {
    openStyles.push_back(OpenStyle{kind, value});
    applyStyle(openStyles.back());
}

bool wxRTFCallback::isOpen(StyleKind kind) const {
    for (const OpenStyle& style : openStyles)
        if (style.kind == kind)
            return true;
    return false;
}

void wxRTFCallback::endStyle(StyleKind kind) {
    // at is one past the index of the latest style of that kind, 0 when none is open. With Colour,
    // Alignment, Bold, Italic open, ending Alignment gives at 2: three EndStyle calls end Italic,
    // Bold and Alignment, then Bold and Italic are begun again.
    size_t at = openStyles.size();
    while (at > 0 && openStyles[at - 1].kind != kind)
        --at;
    if (at == 0)
        return;
    for (size_t i = openStyles.size(); i >= at; --i)
        control->EndStyle();
    openStyles.erase(openStyles.begin() + static_cast<std::ptrdiff_t>(at - 1));
    for (size_t i = at - 1; i < openStyles.size(); ++i)
        applyStyle(openStyles[i]);
}

void wxRTFCallback::addText(const char* text) {
    // Deferred breaks are written before the text so it lands in a new paragraph; a null text
    // still writes them.
    for (; pendingParagraphs > 0; --pendingParagraphs)
        appendParagraph(control, wxString());
    if (text)
        pendingText += text;
}

void wxRTFCallback::newParagraph() {
    flush();
    // A second break with no text in between becomes an empty paragraph, so blank lines survive.
    if (pendingParagraphs != 0)
        appendParagraph(control, wxString());
    pendingParagraphs = 1;
}

void wxRTFCallback::setStyle(int kind, bool on) {
    // Kinds 0, 1 and 2 are bold, italic and underline, matching the bits of styleFlags; any other
    // kind is ignored.
    if (kind < 0 || kind > 2)
        return;
    flush();
    const int bit = 1 << kind;
    const StyleKind style = kind == 0 ? Bold : kind == 1 ? Italic : Underline;
    // A style is begun once however often it is switched on, and a switch
    // off without a switch on ends nothing, so the text colour stays.
    if (on && !(styleFlags & bit)) {
        beginStyle(style, 0);
        styleFlags |= bit;
    } else if (!on && (styleFlags & bit)) {
        endStyle(style);
        styleFlags &= ~bit;
    }
}

void wxRTFCallback::setFontSize(int size) {
    flush();
    // 0 asks for the size taken by initFormat, which is itself 0 when the font was not usable, and
    // then nothing changes.
    if (size == 0)
        size = defaultFontSize;
    if (size <= 0)
        return;
    wxFont font = control->GetFont();
    // Setting the control's font goes over its whole text: a licence resets
    // the format at every paragraph (\pard), so that made it cost the square
    // of its length. The font of that size is the one it has already.
    if (!font.IsOk() || font.GetPointSize() == size)
        return;
    font.SetPointSize(size);
    control->SetFont(font);
}

void wxRTFCallback::setAlignment(int alignment) {
    flush();
    if (alignmentOpen)
        endStyle(Alignment);
    alignmentOpen = true;
    // 1 centre, 2 right, 3 justified, anything else left.
    wxTextAttrAlignment value = alignment == 1   ? wxTEXT_ALIGNMENT_CENTRE
                                : alignment == 2 ? wxTEXT_ALIGNMENT_RIGHT
                                : alignment == 3 ? wxTEXT_ALIGNMENT_JUSTIFIED
                                                 : wxTEXT_ALIGNMENT_LEFT;
    beginStyle(Alignment, value);
}

// Not flushed first: text still pending is indented too.
void wxRTFCallback::setLeftIndent(int indent) {
    if (leftIndentOpen)
        endStyle(LeftIndent);
    leftIndentOpen = 1;
    beginStyle(LeftIndent, indent);
}

void wxRTFCallback::resetFormat() {
    flush();
    // The alignment stays open, set back to left, so flush still finds one.
    setAlignment(0);
    if (leftIndentOpen) {
        endStyle(LeftIndent);
        leftIndentOpen = 0;
    }
    static const StyleKind characterStyles[] = {Bold, Italic, Underline};
    for (int kind = 0; kind < 3; ++kind) {
        if (styleFlags & (1 << kind)) {
            endStyle(characterStyles[kind]);
            styleFlags &= ~(1 << kind);
        }
    }
    // The text colour survives the reset: it is begun again when no colour style is open.
    if (hasTextColour && !isOpen(TextColour))
        beginStyle(TextColour, 0);
    setFontSize(0);
}

void wxRTFCallback::finish() { flush(); }

void wxRTFCallback::setTextColour(const wxColour& colour) {
    // Ending the previous colour keeps one colour style open at a time.
    if (hasTextColour)
        endStyle(TextColour);
    hasTextColour = true;
    textColour = colour;
    beginStyle(TextColour, 0);
}

void wxRTFCallback::initFormat() {
    // The flags are reset without ending any style, so this belongs before the first style is
    // begun.
    alignmentOpen = false;
    styleFlags = 0;
    wxFont font = control->GetFont();
    defaultFontSize = font.IsOk() ? font.GetPointSize() : 0;
    leftIndentOpen = 0;
    pendingParagraphs = 0;
    if (hasTextColour && !isOpen(TextColour))
        beginStyle(TextColour, 0);
}

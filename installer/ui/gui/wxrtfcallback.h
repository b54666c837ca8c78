// Writes what the RTF reader reports into a rich text control: runs of text
// with bold, italic, underline, alignment, left indent, text colour and
// font size set through the control's style calls.
#pragma once

#include <string>
#include <vector>

#include <wx/colour.h>

#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/textformats/richtextcallback.h"

class wxRichTextCtrl;

class wxRTFCallback : public RichTextCallback {
public:
    // The control is not owned and must outlive the parse.
    explicit wxRTFCallback(wxRichTextCtrl* control);
    ~wxRTFCallback() override;
    wxRTFCallback(const wxRTFCallback&) = delete;
    wxRTFCallback& operator=(const wxRTFCallback&) = delete;

    void addText(const char* text) override;
    void newParagraph() override;
    void setStyle(int kind, bool on) override;
    void setFontSize(int size) override;
    void setAlignment(int alignment) override;
    void resetFormat() override;
    void setLeftIndent(int indent) override;
    void finish() override;

    // Kept through every reset of the format.
    virtual void setTextColour(const wxColour& colour);

    // Called before the parse: takes the control's font size as the default
    // and begins the text colour.
    void initFormat();

private:
    enum StyleKind { Bold, Italic, Underline, Alignment, LeftIndent, TextColour };
    struct OpenStyle {
        StyleKind kind;
        int value;
    };

    void flush();
    void beginStyle(StyleKind kind, int value);
    void applyStyle(const OpenStyle& style);
    bool isOpen(StyleKind kind) const;
    // Ends the latest style of that kind and only it: the control ends the
    // latest style of any kind, so the ones begun after it are begun again.
    void endStyle(StyleKind kind);

    std::string pendingText;  // UTF-8: a character may arrive a byte at a time
    wxColour textColour;
    bool hasTextColour;
    bool alignmentOpen;
    int styleFlags;  // 1 bold, 2 italic, 4 underline
    int defaultFontSize;
    int leftIndentOpen;
    int pendingParagraphs;
    wxRichTextCtrl* control;
    std::vector<OpenStyle> openStyles;  // what this callback began, oldest first
    RichTextFill fill;                  // the text is laid out once, when the callback goes
};

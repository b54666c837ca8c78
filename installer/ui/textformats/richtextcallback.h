// The receiver of what the RTF reader finds, in document order: the text it
// keeps and the format changes around it.
#pragma once

class RichTextCallback {
public:
    virtual ~RichTextCallback() = default;

    // NUL-terminated UTF-8
    virtual void addText(const char* text) = 0;
    virtual void newParagraph() = 0;
    // kind: 0 bold, 1 italic, 2 underline
    virtual void setStyle(int kind, bool on) = 0;
    // points; 0 is the default size
    virtual void setFontSize(int size) = 0;
    // 0 left, 1 centre, 2 right, 3 justified
    virtual void setAlignment(int alignment) = 0;
    // plain text, left alignment, no indent
    virtual void resetFormat() = 0;
    // tenths of a millimetre
    virtual void setLeftIndent(int indent) = 0;
    virtual void finish() = 0;
};

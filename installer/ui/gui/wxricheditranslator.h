// Writes a parsed markup tree straight into a rich text control: headings
// centred and bold, bold and italic runs, list items as indented paragraphs
// with their markers written out, optionally one text colour throughout.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/textformats/plaintexttranslator.h"
#include "installer/ui/textformats/znmtranslator.h"
#include "utils/stringbuilder.h"

class wxRichTextCtrl;

enum RichEditFlags : int {
    RichEditColour = 0x01,       // the text colour at the start and at every list item
    RichEditIndentLists = 0x02,  // list items as paragraphs indented by level
};

struct RichEditOptions {
    int flags = RichEditIndentLists;
    int indentStep = 120;  // per list level, in tenths of a millimetre
    int colour = 0;        // 0xBBGGRR
};

class WxRichEditTranslator final : public ZNMTranslator {
public:
    // The control is not owned and must outlive the translation.
    explicit WxRichEditTranslator(wxRichTextCtrl* control, const RichEditOptions& options = RichEditOptions());
    ~WxRichEditTranslator();
    WxRichEditTranslator(const WxRichEditTranslator&) = delete;
    WxRichEditTranslator& operator=(const WxRichEditTranslator&) = delete;

    void beginDocument() override;
    void endDocument() override;
    void beginHeading(int level) override;
    void endHeading(int level) override;
    void beginList(int kind) override;
    void endList(int kind) override;
    void beginListItem() override;
    void endListItem() override;
    void beginBold() override;
    void endBold() override;
    void beginItalic() override;
    void endItalic() override;
    void beginBlockquote() override {}
    void endBlockquote() override {}
    void beginParagraph() override;
    void endParagraph() override;
    void beginComposite() override {}
    void endComposite() override {}
    void addText(const char* text) override;
    void reserve(uint64_t size) override;

private:
    // Mode 0 appends the collected text to the last paragraph, others make
    // it a paragraph of its own.
    void flush(int mode);

    wxRichTextCtrl* control;
    RichEditOptions options;
    PArray<ListLevel> lists;
    OrvoUtils::StringBuilder text;  // collected until the next style change
    bool paragraphPending;
    int currentIndent;
    RichTextFill fill;  // the text is laid out once, when the translator goes
};

// Turns a parsed markup tree into HTML: a page with the standard head, or
// only the body elements, optionally indented line by line. The installer's
// form wraps the body in a font element with the page's colour and size.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "installer/ui/textformats/znmtranslator.h"
#include "utils/stringbuilder.h"

enum HtmlTranslatorFlags : uint8_t {
    HtmlHeader = 0x01,   // write the document header
    HtmlFooter = 0x02,   // write the document footer
    HtmlIndent = 0x04,   // indent lines by nesting level
    HtmlNewline = 0x08,  // end lines with newlineChar
};

struct HtmlTranslatorOptions {
    uint8_t flags;
    uint8_t indentWidth;  // indent characters per level
    uint8_t baseLevel;    // level added to the nesting depth for body elements
    char indentChar;
    char newlineChar;
    OrvoUtils::CharString title;   // replaces "[Untitled]"; written as given
    OrvoUtils::CharString header;  // when not empty, written instead of the standard header
    OrvoUtils::CharString footer;  // when not empty, written instead of the standard footer

    HtmlTranslatorOptions();
};

// "#rrggbb" of a 0xBBGGRR colour (red in the low byte); bits above 24 are ignored.
OrvoUtils::CharString formatHtmlColour(int colour);

class BasicHTMLTranslator : public ZNMTranslator {
public:
    explicit BasicHTMLTranslator(const HtmlTranslatorOptions& options = HtmlTranslatorOptions());
    virtual ~BasicHTMLTranslator();
    BasicHTMLTranslator(const BasicHTMLTranslator&) = delete;
    BasicHTMLTranslator& operator=(const BasicHTMLTranslator&) = delete;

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
    void beginBlockquote() override;
    void endBlockquote() override;
    void beginParagraph() override;
    void endParagraph() override;
    void beginComposite() override {}
    void endComposite() override {}
    // Markup text never becomes markup of the page: &, ", < and > are escaped.
    void addText(const char* text) override;
    void reserve(uint64_t size) override;

    virtual void copyResult(OrvoUtils::CharString& result);
    // Null before anything was written.
    virtual const char* getResult();

protected:
    void indentTo(int level);
    void endLine();
    void flushPendingNewline();
    int bodyLevel() const { return options.baseLevel + depth; }

    HtmlTranslatorOptions options;
    int depth;
    bool pendingNewline;  // set after "<li>": a block inside the item starts a new line
    OrvoUtils::StringBuilder output;
};

enum InstallerHtmlFlags : uint8_t {
    InstallerHtmlColour = 0x01,
    InstallerHtmlSize = 0x02,
};

struct InstallerHtmlOptions {
    uint8_t flags;
    int colour;    // 0xBBGGRR
    uint8_t size;  // HTML font size; only its last decimal digit is written
    HtmlTranslatorOptions base;

    InstallerHtmlOptions();
};

class InstallerHTMLTranslator : public BasicHTMLTranslator {
public:
    explicit InstallerHTMLTranslator(const InstallerHtmlOptions& options = InstallerHtmlOptions());

    void beginDocument() override;
    void endDocument() override;

private:
    uint8_t fontFlags;
    int colour;
    uint8_t size;
};

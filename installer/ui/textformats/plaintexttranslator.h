// Turns a parsed markup tree into plain text: list markers written out,
// list levels indented, optionally wrapped to justified lines and with
// terminal escapes for headings, bold and italic.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "installer/ui/textformats/znmtranslator.h"
#include "utils/stringbuilder.h"

enum PlainTextFlags : uint8_t {
    PlainTextEscapes = 0x01,      // terminal escapes for headings, bold and italic
    PlainTextIndentLists = 0x02,  // indent list items by level
    PlainTextWrap = 0x04,         // word wrap with justified lines
    PlainTextCollect = 0x08,      // collect a paragraph's runs and wrap them as one text
};

struct PlainTextOptions {
    uint8_t flags;
    char indentChar;
    char bulletChar;
    int indentWidth;  // indent characters per list level
    int lineWidth;    // for word wrap; below 1 no line is ever too long

    PlainTextOptions();
};

// One open list: the number of items written so far and its kind
// (0 bullet, 1 numbered, 2 alphabetic).
struct ListLevel {
    int counter;
    int kind;
};

// Writes the next item's marker ("- ", "3. ", "c. ") and counts the item.
void appendListMarker(OrvoUtils::StringBuilder& out, ListLevel& level, char bulletChar);

class InstallerPlainTextTranslator final : public ZNMTranslator {
public:
    explicit InstallerPlainTextTranslator(const PlainTextOptions& options = PlainTextOptions());
    ~InstallerPlainTextTranslator();
    InstallerPlainTextTranslator(const InstallerPlainTextTranslator&) = delete;
    InstallerPlainTextTranslator& operator=(const InstallerPlainTextTranslator&) = delete;

    void beginDocument() override {}
    void endDocument() override {}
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
    void endBlockquote() override {}
    void beginParagraph() override;
    void endParagraph() override;
    void beginComposite() override;
    void endComposite() override;
    void addText(const char* text) override;
    void reserve(uint64_t size) override;

    virtual void copyResult(OrvoUtils::CharString& result);
    // Null before anything was written.
    virtual const char* getResult();

private:
    bool insideRun() const;
    void startRun(uint8_t& depth);
    void endRun(uint8_t& depth);
    void beginStyle(uint8_t& depth);
    void endStyle(uint8_t& depth);
    OrvoUtils::StringBuilder& collectTarget();
    void flushCollected();
    void writeWrapped(const char* text);
    int itemIndent() const;
    // The output is empty or ends with a line feed.
    bool atLineStart() const;

    PlainTextOptions options;
    uint8_t paragraphDepth;
    uint8_t compositeDepth;
    uint8_t boldDepth;
    uint8_t italicDepth;
    PArray<ListLevel> lists;
    char bulletChar;
    bool afterMarker;
    bool textSeen;
    OrvoUtils::StringBuilder output;
    OrvoUtils::StringBuilder collect;
};

/*
 * Writes HTML text into one StringBuilder as a markup tree walk calls it. Block elements start on
 * their own line, indented to bodyLevel, which is baseLevel plus depth, the count of open lists,
 * list items and block quotes; bold and italic tags and text go inline. beginDocument writes the
 * caller's header or the standard one with the title put in, endDocument the matching footer, and
 * getResult or copyResult read the page afterwards. InstallerHTMLTranslator wraps the body in a
 * font element.
 */
#include "installer/ui/textformats/htmltranslator.h"

#include <cstring>

#include "foundation/containers.h"
#include "utils/stringutils.h"

using OrvoUtils::CharString;
using OrvoUtils::StringPair;

namespace {

struct HeaderLine {
    // Indent level, written as level times indentWidth indent characters.
    int level;
    const char* text;
};

// The placeholder in the title line is replaced by options.title; with the default baseLevel 2,
// body elements sit one level under body.
const HeaderLine standardHeader[] = {
    {0, "<!DOCTYPE html>"},
    {0, "<html>"},
    {1, "<head>"},
    {2, "<title>[Untitled]</title>"},
    {2, "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"},
    {1, "</head>"},
    {1, "<body>"},
};

const HeaderLine standardFooter[] = {
    {1, "</body>"},
    {0, "</html>"},
};

// Must match the placeholder in standardHeader exactly for strstr to find it.
const char* const untitled = "[Untitled]";

struct EscapeTable {
    PArray<StringPair> pairs;
    // The same four characters as the pairs, used by strpbrk to skip replaceAll when none occurs.
    const char* characters = "&\"<>";

    EscapeTable() {
        pairs.Add(StringPair("&", "&amp;"));
        pairs.Add(StringPair("\"", "&quot;"));
        pairs.Add(StringPair("<", "&lt;"));
        pairs.Add(StringPair(">", "&gt;"));
    }
};

// Shared by every translator and kept until the program ends.
const EscapeTable& escapeTable() {
    static const EscapeTable* table = new EscapeTable();
    return *table;
}

}  // namespace

HtmlTranslatorOptions::HtmlTranslatorOptions()
    : flags(HtmlHeader | HtmlFooter | HtmlIndent | HtmlNewline),
      indentWidth(1),
      baseLevel(2),
      indentChar('\t'),
      newlineChar('\n') {}

// No font element by default; the size 12 would be written as "2".
InstallerHtmlOptions::InstallerHtmlOptions() : flags(0), colour(0), size(12) {}

CharString formatHtmlColour(int colour) {
    static const char digits[] = "0123456789abcdef";
    const unsigned value = static_cast<unsigned>(colour);
    // Red sits in the low byte: 0xFF8040 gives channels 0x40, 0x80, 0xFF and so "#4080ff"; text is
    // zeroed past '#', so text[7] ends the string.
    const unsigned channels[3] = {value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF};
    char text[8] = {'#'};
    for (int i = 0; i < 3; ++i) {
        text[1 + 2 * i] = digits[channels[i] >> 4];
        text[2 + 2 * i] = digits[channels[i] & 0x0F];
    }
    return CharString(text);
}

BasicHTMLTranslator::BasicHTMLTranslator(const HtmlTranslatorOptions& translatorOptions)
    : options(translatorOptions), depth(0), pendingNewline(false), output(16384, 1.6f) {
    // Builds the shared table now rather than on the first addText.
    escapeTable();
}

BasicHTMLTranslator::~BasicHTMLTranslator() = default;

void BasicHTMLTranslator::indentTo(int level) {
    // Level 0 or below writes nothing; with one tab per level, level 3 gives three tabs.
    if ((options.flags & HtmlIndent) && level > 0)
        output.appendRepeated(options.indentChar, static_cast<int64_t>(options.indentWidth) * level);
}

void BasicHTMLTranslator::endLine() {
    // Without HtmlNewline the whole page is one line.
    if (options.flags & HtmlNewline)
        output.append(options.newlineChar);
}

void BasicHTMLTranslator::flushPendingNewline() {
    if (pendingNewline) {
        endLine();
        pendingNewline = false;
    }
}

void BasicHTMLTranslator::beginDocument() {
    // Resetting depth and output lets one translator write several documents.
    depth = 0;
    output.clear();
    if (!(options.flags & HtmlHeader))
        return;
    if (!options.header.isEmpty()) {
        // A caller's header is written as given, with no line end added.
        output.append(options.header);
        return;
    }
    for (const HeaderLine& line : standardHeader) {
        indentTo(line.level);
        // Only the title line holds the placeholder; a null title leaves it in place.
        const char* mark = options.title.c_str() ? std::strstr(line.text, untitled) : nullptr;
        if (mark) {
            output.append(line.text, mark - line.text);
            output.append(options.title);
            output.append(mark + std::strlen(untitled));
        } else {
            output.append(line.text);
        }
        endLine();
    }
}

void BasicHTMLTranslator::endDocument() {
    if (!(options.flags & HtmlFooter))
        return;
    if (!options.footer.isEmpty()) {
        output.append(options.footer);
        return;
    }
    for (const HeaderLine& line : standardFooter) {
        indentTo(line.level);
        output.append(line.text);
        endLine();
    }
}

void BasicHTMLTranslator::beginHeading(int level) {
    flushPendingNewline();
    // A heading right after an opening li tag moves to its own line.
    indentTo(bodyLevel());
    output.append("<h").appendNumber(static_cast<int32_t>(level)).append('>');
}

void BasicHTMLTranslator::endHeading(int level) {
    output.append("</h").appendNumber(static_cast<int32_t>(level)).append('>');
    endLine();
}

void BasicHTMLTranslator::beginList(int kind) {
    flushPendingNewline();
    indentTo(bodyLevel());
    // 0 bullet, 1 numbered, any other kind lettered. depth grows after the tag, so with baseLevel
    // 2 and tabs the list tag gets two tabs, its items three and a paragraph inside an item four.
    output.append(kind == 0 ? "<ul>" : kind == 1 ? "<ol>" : "<ol type=\"a\">");
    endLine();
    ++depth;
}

void BasicHTMLTranslator::endList(int kind) {
    --depth;
    indentTo(bodyLevel());
    // Every non-zero kind closes an ordered list.
    output.append(kind == 0 ? "</ul>" : "</ol>");
    endLine();
}

void BasicHTMLTranslator::beginListItem() {
    indentTo(bodyLevel());
    output.append("<li>");
    ++depth;
    // The item's text stays on the li line; a block inside the item moves to the next line through
    // flushPendingNewline.
    pendingNewline = true;
}

void BasicHTMLTranslator::endListItem() {
    --depth;
    // Still pending means no block followed, giving the item and its closing tag on one line;
    // otherwise the closing tag gets its own line at the item's level, since depth was lowered
    // first.
    if (!pendingNewline)
        indentTo(bodyLevel());
    pendingNewline = false;
    output.append("</li>");
    endLine();
}

// Inline tags: no indent and no line end.
void BasicHTMLTranslator::beginBold() { output.append("<strong>"); }
void BasicHTMLTranslator::endBold() { output.append("</strong>"); }
void BasicHTMLTranslator::beginItalic() { output.append("<em>"); }
void BasicHTMLTranslator::endItalic() { output.append("</em>"); }

void BasicHTMLTranslator::beginBlockquote() {
    flushPendingNewline();
    indentTo(bodyLevel());
    output.append("<blockquote>");
    endLine();
    ++depth;
}

void BasicHTMLTranslator::endBlockquote() {
    --depth;
    indentTo(bodyLevel());
    output.append("</blockquote>");
    endLine();
}

void BasicHTMLTranslator::beginParagraph() {
    flushPendingNewline();
    indentTo(bodyLevel());
    // The closing tag follows in the same line, written by endParagraph.
    output.append("<p>");
}

void BasicHTMLTranslator::endParagraph() {
    output.append("</p>");
    endLine();
}

void BasicHTMLTranslator::addText(const char* text) {
    // Null text is ignored; strpbrk spares building an escaped copy when the text holds none of
    // the four characters.
    if (!text)
        return;
    const EscapeTable& table = escapeTable();
    if (std::strpbrk(text, table.characters))
        output.append(OrvoUtils::replaceAll(text, table.pairs));
    else
        output.append(text);
}

void BasicHTMLTranslator::reserve(uint64_t size) {
    const uint64_t limit = uint64_t(1) << 40;
    // Capped at 2^40 before doubling so the product fits in int64_t; twice the input leaves room
    // for tags and escapes.
    output.setBlockSize(2 * static_cast<int64_t>(size < limit ? size : limit));
}

void BasicHTMLTranslator::copyResult(CharString& result) { result = output.toString(); }

const char* BasicHTMLTranslator::getResult() { return output.getText(); }

InstallerHTMLTranslator::InstallerHTMLTranslator(const InstallerHtmlOptions& installerOptions)
    : BasicHTMLTranslator(installerOptions.base),
      fontFlags(installerOptions.flags),
      colour(installerOptions.colour),
      size(installerOptions.size) {}

void InstallerHTMLTranslator::beginDocument() {
    BasicHTMLTranslator::beginDocument();
    if (!(fontFlags & (InstallerHtmlColour | InstallerHtmlSize)))
        return;
    output.append("<font");
    // Colour 0x0000FF with size 12 gives color "#ff0000" and size "2", written after the header
    // and before any body element.
    if (fontFlags & InstallerHtmlColour)
        output.append(" color=\"").append(formatHtmlColour(colour)).append('"');
    if (fontFlags & InstallerHtmlSize)
        output.append(" size=\"").append(static_cast<char>('0' + size % 10)).append('"');
    output.append('>');
    endLine();
}

void InstallerHTMLTranslator::endDocument() {
    if (fontFlags & (InstallerHtmlColour | InstallerHtmlSize)) {
        // The line end comes before the closing font tag, then the footer follows.
        endLine();
        output.append("</font>");
    }
    BasicHTMLTranslator::endDocument();
}

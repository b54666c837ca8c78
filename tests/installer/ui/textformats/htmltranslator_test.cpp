/*
 * Checks the HTML writers against the markup parser: each test parses a markup text whose lines
 * are joined by a blank, walks the tree into a BasicHTMLTranslator or InstallerHTMLTranslator, and
 * compares the whole output string. bodyOnly and pageOptions build the option sets. The cases
 * cover the standard page frame, body elements with and without tabs and line ends, escaping of
 * text, custom header and footer, reuse of one translator, the empty result, colour formatting and
 * the installer's font wrapper.
 */
#include "installer/ui/textformats/htmltranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "installer/ui/textformats/markupdocument.h"

namespace {

// Only the given flags are set, so HtmlHeader and HtmlFooter are off unless passed and the output
// is the bare body, which the element and escaping cases rely on.
HtmlTranslatorOptions bodyOnly(uint8_t flags) {
    HtmlTranslatorOptions options;
    options.flags = flags;
    return options;
}

// What the HtmlEditText element asks for.
InstallerHtmlOptions pageOptions(int colour) {
    // The base flags frame the page and both installer flags turn on the font attributes, so the
    // installer test expects the body inside one font element with size 2 and the given colour.
    InstallerHtmlOptions options;
    options.base.flags = HtmlHeader | HtmlFooter;
    options.flags = InstallerHtmlSize | InstallerHtmlColour;
    options.size = 2;
    options.colour = colour;
    return options;
}

// A parse result other than 0 is recorded as a test failure, but the translation still runs; a
// null result, as when nothing was written, becomes an empty string so comparisons need no null
// check.
std::string translate(const char* markup, BasicHTMLTranslator& translator) {
    MarkupOptions markupOptions;
    markupOptions.joinChar = ' ';
    MarkupDocument document(markupOptions);
    EXPECT_EQ(0u, document.parse(markup)) << markup;
    document.translate(translator);
    const char* text = translator.getResult();
    return text ? text : "";
}

std::string translate(const char* markup, const HtmlTranslatorOptions& options) {
    BasicHTMLTranslator translator(options);
    return translate(markup, translator);
}

// Written with the default options, which indent and end lines: the head at one tab, the title and
// meta at two, and the body text, as the first test shows, at two tabs.
const char* const standardHeader =
    "<!DOCTYPE html>\n<html>\n\t<head>\n\t\t<title>[Untitled]</title>\n"
    "\t\t<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n"
    "\t</head>\n\t<body>\n";
const char* const standardFooter = "\t</body>\n</html>\n";

}  // namespace

TEST(HtmlTranslator, WritesTheStandardPageAroundTheBody) {
    std::string html = translate("Some text\n\n", HtmlTranslatorOptions());
    EXPECT_EQ(std::string(standardHeader) + "\t\t<p>Some text</p>\n" + standardFooter, html);

    // A set title replaces the placeholder, so the placeholder must not appear anywhere in the
    // page.
    HtmlTranslatorOptions titled;
    titled.title = "Setup";
    html = translate("x", titled);
    EXPECT_NE(std::string::npos, html.find("\t\t<title>Setup</title>\n")) << html;
    EXPECT_EQ(std::string::npos, html.find("[Untitled]"));
}

// With HtmlIndent each element gets one tab per depth below the body's two, and HtmlNewline ends
// its lines; plain text gets neither, so the quoted text follows the opening tag's line and runs
// into the closing tag. A blank line between items makes each item's text a paragraph on its own
// line.
TEST(HtmlTranslator, TranslatesBodyElements) {
    struct {
        const char* markup;
        uint8_t flags;
        const char* expected;
    } cases[] = {
        {"# Title\nText\n\n", HtmlIndent | HtmlNewline, "\t\t<h1>Title</h1>\n\t\t<p>Text</p>\n"},
        // A single line is text without a paragraph element.
        {"# Title\nText", HtmlIndent | HtmlNewline, "\t\t<h1>Title</h1>\nText"},
        {"### Three", HtmlNewline, "<h3>Three</h3>\n"},
        // An item's text follows "<li>"; a block inside an item starts a new line.
        {"- a\n- b", HtmlIndent | HtmlNewline,
         "\t\t<ul>\n\t\t\t<li>a</li>\n\t\t\t<li>b</li>\n\t\t</ul>\n"},
        {"- a\n    - b", HtmlIndent | HtmlNewline,
         "\t\t<ul>\n\t\t\t<li>a\n\t\t\t\t<ul>\n\t\t\t\t\t<li>b</li>\n\t\t\t\t</ul>\n\t\t\t</li>\n\t\t</ul>\n"},
        {"1. a\n2. b", 0, "<ol><li>a</li><li>b</li></ol>"},
        {"a. a\nb. b", 0, "<ol type=\"a\"><li>a</li><li>b</li></ol>"},
        {"> quoted", HtmlIndent | HtmlNewline, "\t\t<blockquote>\nquoted\t\t</blockquote>\n"},
        {"- a\n\n- b", HtmlIndent | HtmlNewline,
         "\t\t<ul>\n\t\t\t<li>\n\t\t\t\t<p>a</p>\n\t\t\t</li>\n\t\t\t<li>\n\t\t\t\t<p>b</p>\n\t\t\t</li>\n\t\t</ul>\n"},
        {"**b** and *i*\n\n", 0, "<p><strong>b</strong> and <em>i</em></p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, translate(c.markup, bodyOnly(c.flags))) << c.markup;
}

// Markup text must not be able to add tags or attributes to the page.
TEST(HtmlTranslator, EscapesText) {
    // Each special character in text becomes its entity, an existing entity is escaped once more,
    // and text inside emphasis or a list item is escaped the same way.
    struct {
        const char* markup;
        const char* expected;
    } cases[] = {
        {"a < b & c", "a &lt; b &amp; c"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"**<img src=x onerror=\"y\">**", "<strong>&lt;img src=x onerror=&quot;y&quot;&gt;</strong>"},
        {"&amp; stays text", "&amp;amp; stays text"},
        {"- </li><li>", "<ul><li>&lt;/li&gt;&lt;li&gt;</li></ul>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, translate(c.markup, bodyOnly(0))) << c.markup;
}

// HtmlFooter alone closes body and html with no header; HtmlHeader alone writes the head without
// line ends and no closing tags. A set header or footer string replaces the standard one entirely.
TEST(HtmlTranslator, HeaderAndFooterFollowTheirFlagsAndOptions) {
    std::string html = translate("x\n\n", bodyOnly(HtmlFooter | HtmlNewline));
    EXPECT_EQ("<p>x</p>\n</body>\n</html>\n", html);
    html = translate("x", bodyOnly(HtmlHeader));
    EXPECT_EQ(0u, html.find("<!DOCTYPE html><html><head>"));
    EXPECT_NE(std::string::npos, html.find("<body>x"));
    EXPECT_EQ(std::string::npos, html.find("</body>"));

    HtmlTranslatorOptions own = bodyOnly(HtmlHeader | HtmlFooter | HtmlNewline);
    own.header = "<div>";
    own.footer = "</div>";
    EXPECT_EQ("<div><p>x</p>\n</div>", translate("x\n\n", own));

    // A translator serves several documents: each starts from an empty output.
    BasicHTMLTranslator translator(bodyOnly(0));
    // The first result is discarded; the second must not contain it, and copyResult must give the
    // same text as getResult.
    translate("first", translator);
    EXPECT_EQ("second", translate("second", translator));
    OrvoUtils::CharString copy;
    translator.copyResult(copy);
    EXPECT_STREQ("second", copy.c_str());
}

// With no translation run getResult is null, and copyResult empties the target instead of keeping
// its old text.
TEST(HtmlTranslator, NothingWrittenGivesNoResult) {
    BasicHTMLTranslator translator;
    EXPECT_EQ(nullptr, translator.getResult());
    OrvoUtils::CharString copy("old");
    translator.copyResult(copy);
    EXPECT_EQ(nullptr, copy.c_str());
}

// The integer holds red in the low byte, then green, then blue: 0x123456 gives red 0x56, green
// 0x34, blue 0x12, that is #563412. The top byte is ignored, as 0x7F0A0B0C shows, and -1 sets
// every channel to ff.
TEST(HtmlTranslator, FormatsColoursRedFirst) {
    struct {
        int colour;
        const char* expected;
    } cases[] = {
        {0x0000FF, "#ff0000"},
        {0x00FF00, "#00ff00"},
        {0xFF0000, "#0000ff"},
        {0x123456, "#563412"},
        {0, "#000000"},
        {-1, "#ffffff"},
        {0x7F0A0B0C, "#0c0b0a"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, formatHtmlColour(c.colour).c_str()) << c.colour;
}

// The font element sits inside the body and around all of the translated text; the base flags hold
// only header and footer, so no tabs or line ends are written.
TEST(InstallerHtmlTranslator, WrapsTheBodyInAFontElement) {
    // The HtmlEditText settings give one line without line ends.
    InstallerHTMLTranslator page(pageOptions(0x0000FF));
    EXPECT_EQ("<!DOCTYPE html><html><head><title>[Untitled]</title>"
              "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"
              "</head><body><font color=\"#ff0000\" size=\"2\">Hello <strong>x</strong></font>"
              "</body></html>",
              translate("Hello **x**", page));

    // With only InstallerHtmlSize the element carries just the size attribute, and without header
    // flags there is no page frame.
    InstallerHtmlOptions sizeOnly;
    sizeOnly.base.flags = HtmlNewline;
    sizeOnly.flags = InstallerHtmlSize;
    InstallerHTMLTranslator sized(sizeOnly);
    EXPECT_EQ("<font size=\"2\">\n<p>t</p>\n\n</font>", translate("t\n\n", sized));

    // With neither installer flag, no font element is written, only the text.
    InstallerHtmlOptions none;
    none.base.flags = 0;
    InstallerHTMLTranslator plain(none);
    EXPECT_EQ("t", translate("t", plain));
}

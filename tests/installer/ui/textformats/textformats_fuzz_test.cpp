// Random, mutated, truncated and deeply nested texts through the markup
// parser, its plain-text translator and the RTF reader: each must end, stay
// within its buffers (the sanitizer builds check that) and keep its results
// consistent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/ui/textformats/htmltranslator.h"
#include "installer/ui/textformats/markupdocument.h"
#include "installer/ui/textformats/plaintexttranslator.h"
#include "installer/ui/textformats/rtftextconverter.h"
#include "tests/support/noise.h"
#include "utils/stringbuilder.h"

using testsupport::Noise;

namespace {

// The characters the samples use as markup, plus a few letters, digits and whitespace (CR
// included), so random text keeps hitting the parser's branches.
const char* const markupAlphabet = "*_#>-+.1a9z \t\n\\\r";

// Seeds for mutation and truncation: headings, lists nested by spaces and by tabs, numbered and
// lettered lists, nested quotes, emphasis, and escaped markup characters.
const char* const markupSamples[] = {
    "# Title\nSome text\nmore text\n\n- a\n- b\n    - c\n- d\n\n1. one\n2. two\n",
    "> outer\n> > inner\n> - item *x*\n\n**bold *ital* more**\n",
    "a. first\nb. second\n\n\\# not heading \\*x\nInstall into my_app_dir please\n",
    "- a\n\n  para **b**\n\n- c\n\t- d\n\t\t1. e\n> q\n- f\n",
};

// Checks that every end matches the begin before it.
class BalanceChecker : public ZNMTranslator {
public:
    // A stack of codes for the constructs begun and not yet ended; heading codes add the level and
    // list codes the kind, so ending with another level or kind counts as a mismatch.
    std::vector<int> open;
    // Once cleared by a mismatch or an empty text, it stays false.
    bool balanced = true;
    // Counts addText calls; exerciseMarkup uses it to decide whether the plain-text translator
    // must give a result.
    int texts = 0;

    void begin(int what) { open.push_back(what); }
    // An end with nothing open, or one that does not match the innermost code, clears balanced and
    // pops nothing, so a single stray end does not pop entries that belong to other constructs.
    void end(int what) {
        if (open.empty() || open.back() != what)
            balanced = false;
        else
            open.pop_back();
    }
    void beginDocument() override { begin(100); }
    void endDocument() override { end(100); }
    void beginHeading(int level) override { begin(200 + level); }
    void endHeading(int level) override { end(200 + level); }
    void beginList(int kind) override { begin(300 + kind); }
    void endList(int kind) override { end(300 + kind); }
    void beginListItem() override { begin(400); }
    void endListItem() override { end(400); }
    void beginBold() override { begin(500); }
    void endBold() override { end(500); }
    void beginItalic() override { begin(600); }
    void endItalic() override { end(600); }
    void beginBlockquote() override { begin(700); }
    void endBlockquote() override { end(700); }
    void beginParagraph() override { begin(800); }
    void endParagraph() override { end(800); }
    void beginComposite() override { begin(900); }
    void endComposite() override { end(900); }
    void addText(const char* text) override {
        // Null or empty text counts as a failure too.
        if (!text || !*text)
            balanced = false;
        ++texts;
    }
};

// Counts the nodes on the longest path from this node down; a node with no children gives 1. The
// recursion goes as deep as the tree.
int treeDepth(const MarkupNode* node) {
    int deepest = 0;
    for (int i = 0; i < node->childCount(); ++i) {
        int d = treeDepth(node->child(i));
        deepest = d > deepest ? d : deepest;
    }
    return deepest + 1;
}

std::string dumpOf(const MarkupDocument& document) {
    OrvoUtils::StringBuilder out;
    dumpMarkupTree(out, document.getRoot(), 0);
    // A builder with no text gives null, which becomes the empty string so that dumps compare as
    // strings.
    return out.getText() ? out.getText() : "";
}

// The HTML of a text with every tag the translator writes taken out: no
// angle bracket or quotation mark of the text may be left raw.
std::string withoutOwnTags(std::string html) {
    static const char* const tags[] = {"<strong>", "</strong>", "<em>", "</em>", "<p>", "</p>", "<li>", "</li>",
                                       "<ul>", "</ul>", "<ol type=\"a\">", "<ol>", "</ol>", "<blockquote>",
                                       "</blockquote>", "<h1>", "</h1>", "<h2>", "</h2>", "<h3>", "</h3>",
                                       "<h4>", "</h4>", "<h5>", "</h5>", "<h6>", "</h6>"};
    // After each erase the search restarts at the same position, so back-to-back copies of a tag
    // are removed as well.
    for (const char* tag : tags)
        for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at))
            html.erase(at, std::strlen(tag));
    return html;
}

// Every flag bit that parse is expected to report; any other bit fails the test.
const MarkupParseFlags knownFlags =
    MarkupNoText | MarkupEmptyText | MarkupNoBlock | MarkupLoneEmphasis | MarkupNotUtf8 | MarkupTooDeep;

// Parses twice, checks the tree and walks it through both translators.
void exerciseMarkup(const std::string& text, Noise& noise) {
    // Join characters to try, including 0 and a letter.
    static const int joins[] = {' ', '\n', 0, 'x'};
    MarkupOptions options;
    options.flags = static_cast<uint8_t>(noise.pick(0, 15));
    // The range includes -1 and 0 as well as ordinary widths.
    options.tabWidth = noise.pick(-1, 8);
    options.joinChar = joins[noise.pick(0, 3)];
    OrvoUtils::StringBuilder debug;
    // Debug output is attached only when pick returns 0 out of 0..7.
    if (noise.pick(0, 7) == 0)
        options.debug = &debug;

    MarkupDocument document(options);
    MarkupParseFlags flags = document.parse(text.c_str());
    ASSERT_EQ(0u, flags & ~knownFlags) << text;
    // For empty text only the flags are checked.
    if (text.empty())
        return;
    // Lists and quotes add two levels each at most, emphasis a few more.
    ASSERT_LE(treeDepth(document.getRoot()), 2 * maxMarkupNesting + 12) << text;
    std::string first = dumpOf(document);
    // A second parse on the same document must give the same flags and the same dump, so any state
    // left over from the first parse shows up here.
    ASSERT_EQ(flags, document.parse(text.c_str())) << text;
    ASSERT_EQ(first, dumpOf(document)) << text;

    BalanceChecker checker;
    document.translate(checker);
    EXPECT_TRUE(checker.balanced) << text;
    EXPECT_TRUE(checker.open.empty()) << text;

    PlainTextOptions plain;
    plain.flags = static_cast<uint8_t>(noise.pick(0, 15));
    plain.indentChar = noise.pick(0, 1) ? ' ' : '\t';
    // Negative and zero indent and line widths are included in the ranges.
    plain.indentWidth = noise.pick(-2, 3);
    plain.lineWidth = noise.pick(-3, 30);
    InstallerPlainTextTranslator translator(plain);
    document.translate(translator);
    const char* result = translator.getResult();
    // With PlainTextCollect set, a null result is allowed.
    if (checker.texts > 0 && !(plain.flags & PlainTextCollect)) {
        EXPECT_NE(nullptr, result) << text;
    }

    HtmlTranslatorOptions html;
    html.flags = 0;
    BasicHTMLTranslator htmlTranslator(html);
    document.translate(htmlTranslator);
    const char* page = htmlTranslator.getResult();
    std::string rest = withoutOwnTags(page ? page : "");
    // Once the translator's own tags are removed, any '<', '>' or '"' still present came from the
    // text unescaped.
    EXPECT_EQ(std::string::npos, rest.find_first_of("<>\"")) << text;
}

}  // namespace

TEST(TextFormatsFuzz, MarkupSurvivesRandomAndMutatedText) {
    Noise noise(19);
    // Even rounds mutate the four samples in turn (round / 2 % 4); odd rounds use random text from
    // the alphabet.
    for (int round = 0; round < 20000; ++round) {
        std::string text = round % 2 ? noise.text(markupAlphabet, 160)
                                     : noise.mutate(markupSamples[round / 2 % 4], markupAlphabet, 8);
        exerciseMarkup(text, noise);
        // ASSERT in exerciseMarkup returns only from that helper, so the loop checks for a fatal
        // failure itself and stops instead of running the remaining rounds.
        if (HasFatalFailure())
            return;
    }
}

TEST(TextFormatsFuzz, MarkupSurvivesEveryTruncation) {
    Noise noise(20);
    for (const char* sample : markupSamples) {
        std::string text = sample;
        // n runs up to text.size() inclusive, so both the empty prefix and the whole sample are
        // tried.
        for (size_t n = 0; n <= text.size(); ++n) {
            exerciseMarkup(text.substr(0, n), noise);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(TextFormatsFuzz, MarkupSurvivesDeepAndHugeInput) {
    auto repeat = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    std::string stairs;
    // Line i has i tabs before its bullet, so each line nests one level deeper, up to 2999 tabs.
    for (int i = 0; i < 3000; ++i)
        stairs += std::string(static_cast<size_t>(i), '\t') + "- x\n";
    // Only the MarkupTooDeep bit is compared: deep quotes, a long run of '>' and the tab stairs
    // must set it, while long but flat inputs must not, such as alternating items and quotes,
    // emphasis runs, many lines, or one item after a very long indent, run of '#' or number.
    struct {
        std::string text;
        MarkupParseFlags expected;
    } cases[] = {
        {repeat("> ", 100000) + "x", MarkupTooDeep},
        {std::string(200000, '>'), MarkupTooDeep},
        {stairs, MarkupTooDeep},
        {repeat("- a\n> q\n", 20000), 0},
        {repeat("- a\n  b\n\n", 20000), 0},
        {repeat("*_", 100000), 0},
        {repeat("**a** ", 100000), 0},
        {repeat("a\n", 200000), 0},
        {repeat("word ", 200000), 0},
        {std::string(100000, '\t') + "- x", 0},
        {std::string(100000, '#') + " x", 0},
        {repeat("1", 100000) + ". x", 0},
    };
    for (const auto& c : cases) {
        MarkupOptions options;
        options.joinChar = ' ';
        MarkupDocument document(options);
        MarkupParseFlags flags = document.parse(c.text.c_str());
        // The message shows only the first 40 characters of these very long inputs.
        EXPECT_EQ(c.expected, flags & MarkupTooDeep) << c.text.substr(0, 40);
        PlainTextOptions console;
        console.flags = PlainTextIndentLists | PlainTextWrap | PlainTextCollect;
        console.indentChar = ' ';
        console.indentWidth = 2;
        console.lineWidth = 78;
        InstallerPlainTextTranslator translator(console);
        document.translate(translator);
        // The tree stays within the depth bound even when MarkupTooDeep is reported.
        ASSERT_LE(treeDepth(document.getRoot()), 2 * maxMarkupNesting + 12);
    }
}

namespace {

const char* const rtfAlphabet = "{}\\\\\\'abiulpard0123456789 -~_*\t\nqcj";

const char* const rtfSamples[] = {
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Calibri;}}{\\colortbl ;\\red255\\green0\\blue0;}\n"
    "\\pard\\qc\\b License\\b0\\par\\pard\\li720 Copyright \\'a9 2024 \\ldblquote x\\rdblquote\\par\n"
    "\\i Read\\i0  \\ul carefully\\ulnone\\tab end\\~x\\_y\\par}",
    "{\\rtf1 aaa bb cc ddd e {\\b nested {\\i deeper}} \\endash\\rquote\\'ae\\'zz\\\\\\{\\}}",
};

// Text events joined, and the plain text without the line feeds that
// paragraphs add unreported, must be the same.
class TextCollector : public RichTextCallback {
public:
    std::string text;
    // Must be 1 after a parse that succeeds and 0 after one that fails.
    int finished = 0;
    void addText(const char* t) override { text += t; }
    void newParagraph() override {}
    void setStyle(int, bool) override {}
    void setFontSize(int) override {}
    void setAlignment(int) override {}
    void resetFormat() override {}
    void setLeftIndent(int) override {}
    void finish() override { ++finished; }
};

// Blanks, tabs and line feeds are dropped, so the comparison ignores where layout moved them.
std::string withoutSpace(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n')
            out += c;
    return out;
}

// A tab counts 8 columns, any byte that is not a UTF-8 continuation byte (10xxxxxx) counts 1, and
// continuation bytes count 0; for example "a\tb" is 10.
int64_t columns(const std::string& line) {
    int64_t width = 0;
    for (unsigned char c : line)
        width += c == '\t' ? 8 : ((c & 0xC0) != 0x80 ? 1 : 0);
    return width;
}

void exerciseRtf(const std::string& rtf, Noise& noise) {
    // Mode is picked from 0 to 2, and the first parse uses width 0, which means no layout.
    const int mode = noise.pick(0, 2);
    TextCollector collector;
    RtfTextConverter plain;
    plain.setCallback(&collector);
    const char* text = plain.parse(rtf.c_str(), mode, 0);

    const int width = noise.pick(1, 30);
    RtfTextConverter laidOut;
    const char* lines = laidOut.parse(rtf.c_str(), mode, width);
    // With and without layout, parse must fail on the same inputs.
    ASSERT_EQ(text == nullptr, lines == nullptr) << rtf;
    if (!text) {
        EXPECT_EQ(0, collector.finished);
        return;
    }
    EXPECT_EQ(1, collector.finished);
    std::string unbroken;
    for (const char* p = text; *p; ++p)
        if (*p != '\n')
            unbroken += *p;
    // Only '\n' is removed, so every other character of the text must have come through addText.
    EXPECT_EQ(unbroken, collector.text) << rtf;

    // Layout moves blanks and line ends only, and a line wider than the
    // width holds one run: all blanks or none.
    std::string wrapped = lines;
    ASSERT_EQ(withoutSpace(text), withoutSpace(wrapped)) << rtf;
    ASSERT_FALSE(wrapped.empty());
    // Layout always ends its text with a line feed.
    EXPECT_EQ('\n', wrapped.back());
    size_t start = 0;
    for (size_t end; (end = wrapped.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = wrapped.substr(start, end - start);
        // For example, at width 5 "wwwwwwww" alone passes, but "ab wwwwww" fails.
        if (columns(line) > width) {
            bool hasBlank = line.find_first_of(" \t") != std::string::npos;
            bool hasOther = line.find_first_not_of(" \t") != std::string::npos;
            EXPECT_FALSE(hasBlank && hasOther) << rtf << " / " << width << " / [" << line << "]";
        }
    }
}

}  // namespace

TEST(TextFormatsFuzz, RtfSurvivesRandomAndMutatedText) {
    Noise noise(21);
    for (int round = 0; round < 20000; ++round) {
        // The random text is wrapped in one group; stray braces inside it still make many of these
        // inputs fail, which exercises the failure path.
        std::string rtf = round % 2 ? "{" + noise.text(rtfAlphabet, 160) + "}"
                                    : noise.mutate(rtfSamples[round / 2 % 2], rtfAlphabet, 8);
        exerciseRtf(rtf, noise);
        if (HasFatalFailure())
            return;
    }
}

TEST(TextFormatsFuzz, RtfSurvivesEveryTruncation) {
    Noise noise(22);
    for (const char* sample : rtfSamples) {
        std::string rtf = sample;
        for (size_t n = 0; n <= rtf.size(); ++n) {
            // Most prefixes cut a group short and must fail, with no finish call and no layout
            // result.
            exerciseRtf(rtf.substr(0, n), noise);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(TextFormatsFuzz, RtfSurvivesDeepAndHugeInput) {
    // The x lies inside nested groups, so it is dropped and only the final line feed is left
    // (length 1).
    const std::string deep = std::string(1000000, '{') + "x" + std::string(1000000, '}');
    // A control word a million letters long is unknown and reports nothing, leaving "x" and the
    // line feed (length 2).
    const std::string longWord = "{\\" + std::string(1000000, 'b') + " x}";
    // Each "a\par " gives "a\n", so 100000 of them give 200000 characters plus the final line
    // feed.
    std::string paragraphs = "{";
    for (int i = 0; i < 100000; ++i)
        paragraphs += "a\\par ";
    paragraphs += "}";
    // A million blanks form one run, which is kept whole as one line, plus its line feed.
    const std::string blanks = "{" + std::string(1000000, ' ') + "}";
    struct {
        const std::string& rtf;
        size_t expectedLength;
    } cases[] = {{deep, 1}, {longWord, 2}, {paragraphs, 200001}, {blanks, 1000001}};
    for (const auto& c : cases) {
        RtfTextConverter converter;
        // Width 5 is small enough to force line breaks in each of these cases.
        const char* text = converter.parse(c.rtf.c_str(), 2, 5);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.expectedLength, std::strlen(text));
    }
}

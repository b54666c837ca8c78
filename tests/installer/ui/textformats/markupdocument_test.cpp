/*
 * Tests the markup parser and its helpers through what they produce: parse results, the dumped
 * tree, the debug buffer and the calls a translator receives. Expected trees are written in a
 * compact form that tree() turns into the dump format, while dump() renders a parsed document
 * through dumpMarkupTree, so each tree case compares two strings. withFlags sets a blank as join
 * character, which is why joined lines read "a b" in the expectations. measureIndent,
 * splitEmphasis and countUnescaped are checked directly on single strings, and CallRecorder turns
 * translator callbacks into one tag string.
 */
#include "installer/ui/textformats/markupdocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "utils/stringbuilder.h"

using OrvoUtils::StringBuilder;

namespace {

// Expected trees are written one node a line, two blanks of indentation per
// level, "KIND" or "KIND : text"; this turns them into the dump format.
std::string tree(const char* compact) {
    std::istringstream in(compact);
    std::string line, out;
    while (std::getline(in, line)) {
        // Lines holding only blanks are skipped; the count of leading blanks gives the depth, two
        // blanks per level.
        size_t blanks = line.find_first_not_of(' ');
        if (blanks == std::string::npos)
            continue;
        std::string rest = line.substr(blanks);
        size_t colon = rest.find(" : ");
        std::string name = rest.substr(0, colon);
        // The dump pads kind names to a fixed width, such as " H1 " or "PLN "; each kind's name is
        // trimmed and compared with the written one, and on a match the padded form is used. A
        // name that matches no kind stays as written.
        for (int kind = 0; kind <= MarkupComposite; ++kind) {
            std::string padded = markupKindName(kind);
            size_t from = padded.find_first_not_of(' ');
            if (padded.substr(from, padded.find_last_not_of(' ') + 1 - from) == name) {
                name = padded;
                break;
            }
        }
        // For "      PLN : c" six blanks give three levels, so the line becomes "|     |     |
        // +[PLN ] : c".
        for (size_t i = 0; i < blanks / 2; ++i)
            out += "|     ";
        out += "+[" + name + "]";
        // The text part keeps its " : " separator, which the dump writes the same way.
        if (colon != std::string::npos)
            out += rest.substr(colon);
        out += "\n";
    }
    return out;
}

// dumpMarkupTree starts at depth 0 from the root; getText is null when nothing was written, which
// becomes an empty string.
std::string dump(const MarkupDocument& document) {
    StringBuilder out;
    dumpMarkupTree(out, document.getRoot(), 0);
    return out.getText() ? out.getText() : "";
}

// With a blank as join character the lines of one paragraph read "a b"; the default joins with a
// line feed, as the join test shows.
MarkupOptions withFlags(uint8_t flags) {
    MarkupOptions options;
    options.flags = flags;
    options.joinChar = ' ';
    return options;
}

struct TreeCase {
    const char* text;
    uint8_t flags;
    const char* expected;
};

// Each case must parse without problems into the tree written after it. Pairs that differ only in
// flags show the effect: under 0x03 a list marker or heading after a text line stays part of that
// text, under 0x02 the marker starts a list, and "a." markers stay text under 0x01 but make a
// lettered list under 0x03. Seven hashes give a level-six heading whose text keeps the extra hash,
// an underscore pair inside a word still makes italics, an unclosed marker leaves the text whole,
// and escaping backslashes are gone from the finalized text.
const TreeCase treeCases[] = {
    {"a", 0x03, "DOC\n  PLN : a"},
    {"a\n", 0x03, "DOC\n  PLN : a"},
    {"a\n\n", 0x03, "DOC\n  PAR : a"},
    {"a\r\nb\r\n", 0x03, "DOC\n  PLN : a b"},
    {"a\n\nb", 0x03, "DOC\n  PAR : a\n  PLN : b"},
    {"# Title\nSome text\nmore text\n\n- a\n- b\n    - c\n- d\n\n1. one\n2. two\n", 0x03,
     "DOC\n  H1 : Title\n  PAR : Some text more text\n"
     "  UNLI\n    LI\n      PLN : a\n    LI\n      PLN : b\n      UNLI\n        LI\n          PLN : c\n"
     "    LI\n      PLN : d\n"
     "  OLNU\n    LI\n      PLN : one\n    LI\n      PLN : two"},
    {"- a\n\n- b\n\n- c", 0x03, "DOC\n  UNLI\n    LI\n      PAR : a\n    LI\n      PAR : b\n    LI\n      PAR : c"},
    {"- a\n* b\n+ c\n1. d", 0x03,
     "DOC\n  UNLI\n    LI\n      PLN : a\n    LI\n      PLN : b\n    LI\n      PLN : c\n    LI\n      PLN : d"},
    {"text\n- item", 0x03, "DOC\n  PLN : text - item"},
    {"text\n- item", 0x02, "DOC\n  PLN : text\n  UNLI\n    LI\n      PLN : item"},
    {"a. first\nb. second", 0x01, "DOC\n  PLN : a. first b. second"},
    {"a. first\nb. second", 0x03, "DOC\n  OLAL\n    LI\n      PLN : first\n    LI\n      PLN : second"},
    {"text\n# Heading", 0x03, "DOC\n  PLN : text # Heading"},
    {"####### seven", 0x03, "DOC\n  H6 : # seven"},
    {"> quoted line", 0x03, "DOC\n  BLKQ\n    PLN : quoted line"},
    {"> q1\n> q2", 0x03, "DOC\n  BLKQ\n    PLN : q1 q2"},
    {"> outer\n> > inner", 0x03, "DOC\n  BLKQ\n    PLN : outer\n    BLKQ\n      PLN : inner"},
    {"Hello *world* and **bold** text", 0x03,
     "DOC\n  CMPS\n    PLN : Hello \n    ITAL : world\n    PLN :  and \n    BOLD : bold\n    PLN :  text"},
    {"**Bold**", 0x03, "DOC\n  BOLD : Bold"},
    {"**bold *ital* more**", 0x03, "DOC\n  BOLD\n    PLN : bold \n    ITAL : ital\n    PLN :  more"},
    {"Install into my_app_dir please", 0x03, "DOC\n  CMPS\n    PLN : Install into my\n    ITAL : app\n    PLN : dir please"},
    {"*unclosed italic here", 0x03, "DOC\n  PLN : *unclosed italic here"},
    {"\\# not heading \\*x", 0x03, "DOC\n  PLN : # not heading *x"},
    {"a \\\\ b", 0x03, "DOC\n  PLN : a \\ b"},
    {"# *Big* news", 0x03, "DOC\n  H1\n    ITAL : Big\n    PLN :  news"},
    // A quote inside an item ends with the item: the next item is not quoted.
    {"- a\n> q\n- b", 0x03, "DOC\n  UNLI\n    LI\n      PLN : a\n      BLKQ\n        PLN : q\n    LI\n      PLN : b"},
    // A plain line below a nested item continues that item.
    {"- a\n    - b\nlazy\n- c", 0x03,
     "DOC\n  UNLI\n    LI\n      PLN : a\n      UNLI\n        LI\n          PLN : b lazy\n    LI\n      PLN : c"},
};

}  // namespace

// Each case gets a fresh document so no tree carries over from the case before.
TEST(MarkupDocument, BuildsTheTreesOfTheExamples) {
    for (const TreeCase& c : treeCases) {
        MarkupDocument document(withFlags(c.flags));
        EXPECT_EQ(0u, document.parse(c.text)) << c.text;
        EXPECT_EQ(tree(c.expected), dump(document)) << c.text;
    }
}

// The parse result is the problem flag, 0 when there is none. Lone or unmatched emphasis markers
// are reported; an invalid byte or a sequence cut at the end is reported under 0x0B, while the
// same kind of byte passes under 0x03.
TEST(MarkupDocument, ReportsProblemsThroughFlags) {
    struct {
        const char* text;
        uint8_t flags;
        MarkupParseFlags expected;
    } cases[] = {
        {nullptr, 0x03, MarkupNoText},
        {"", 0x03, MarkupEmptyText},
        {"a ** b", 0x03, MarkupLoneEmphasis},
        {"**a*b", 0x03, MarkupLoneEmphasis},
        {"Note**", 0x03, MarkupLoneEmphasis},
        {"fine *and* well", 0x03, 0},
        {"caf\xc3\xa9\nok", 0x0B, 0},
        {"a\n- b\xff", 0x0B, MarkupNotUtf8},
        {"cut \xc3", 0x0B, MarkupNotUtf8},
        {"a\xff", 0x03, 0},  // not checked without the option
    };
    for (const auto& c : cases) {
        MarkupDocument document(withFlags(c.flags));
        // A null text cannot be streamed into the message, so it is shown as "(null)".
        EXPECT_EQ(c.expected, document.parse(c.text)) << (c.text ? c.text : "(null)");
    }
}

// A refused null or empty text leaves the tree of the last good parse in place; the next good
// parse replaces it.
TEST(MarkupDocument, NullOrEmptyTextKeepsThePreviousTree) {
    MarkupDocument document(withFlags(0x03));
    ASSERT_EQ(0u, document.parse("a"));
    EXPECT_EQ(MarkupNoText, document.parse(nullptr));
    EXPECT_EQ(MarkupEmptyText, document.parse(""));
    EXPECT_EQ(tree("DOC\n  PLN : a"), dump(document));
    ASSERT_EQ(0u, document.parse("# b"));
    EXPECT_EQ(tree("DOC\n  H1 : b"), dump(document));
}

// Under 0x08 the invalid byte stops the parse and only the root remains; under 0x0C the same text
// is still built and finalized, keeping the byte in the paragraph and making the bold run, and the
// problem flag is still returned.
TEST(MarkupDocument, KeepGoingBuildsAndFinalizesDespiteAProblem) {
    const char* text = "a\xff\n\n**b**";
    MarkupDocument strict(withFlags(0x08));
    EXPECT_EQ(MarkupNotUtf8, strict.parse(text));
    EXPECT_EQ(tree("DOC"), dump(strict));

    MarkupDocument lenient(withFlags(0x0C));
    EXPECT_EQ(MarkupNotUtf8, lenient.parse(text));
    EXPECT_EQ(tree("DOC\n  PAR : a\xff\n  BOLD : b"), dump(lenient));
}

// The paragraph with the lone "**" keeps its text unsplit, while the second paragraph is still
// split into runs and the result still reports the problem.
TEST(MarkupDocument, EmphasisStaysUnsplitWhenOneMarkerIsLeftAlone) {
    MarkupDocument document(withFlags(0x07));
    EXPECT_EQ(MarkupLoneEmphasis, document.parse("x ** y\n\n*a* b"));
    // The other paragraph is still finalized.
    EXPECT_EQ(tree("DOC\n  PAR : x ** y\n  CMPS\n    ITAL : a\n    PLN :  b"), dump(document));
}

// Default options join with a line feed, so all three lines, the one with a list marker included,
// become one plain node whose text keeps the line feeds; the last line end is the dump's own.
TEST(MarkupDocument, JoinsLinesWithTheJoinCharacter) {
    MarkupOptions options;  // joins with a line feed by default
    MarkupDocument document(options);
    ASSERT_EQ(0u, document.parse("one\ntwo\n- three\n"));
    EXPECT_EQ("+[DOC ]\n|     +[PLN ] : one\ntwo\n- three\n", dump(document));
}

// The limit is checked at exactly maxMarkupNesting levels, which parse cleanly, and one level
// more, which is refused; under 0x07 the problem is still returned but a tree with children is
// kept.
TEST(MarkupDocument, RefusesNestingBeyondTheLimit) {
    auto quotes = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "> ";
        return text + "deep";
    };
    // Line i is indented by 4 * i blanks, one list level deeper than the line before.
    auto lists = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += std::string(static_cast<size_t>(i) * 4, ' ') + "- item\n";
        return text;
    };
    // The unary plus turns each capture-free lambda into a plain function pointer, so both share
    // one type and fit one initializer list.
    for (auto make : {+quotes, +lists}) {
        MarkupDocument document(withFlags(0x03));
        EXPECT_EQ(0u, document.parse(make(maxMarkupNesting).c_str()));
        EXPECT_EQ(MarkupTooDeep, document.parse(make(maxMarkupNesting + 1).c_str()));
        MarkupDocument lenient(withFlags(0x07));
        EXPECT_EQ(MarkupTooDeep, lenient.parse(make(maxMarkupNesting + 1).c_str()));
        EXPECT_NE(nullptr, lenient.getRoot()->children);
    }
}

// The cases expect any leading blank to count as at least one level and each further full tab
// width of columns as one more: with width 4, two, four or six blanks give 1 and eight give 2,
// while width 2 makes four blanks 2. A tab counts as a tab width, vertical tab and form feed count
// for nothing, and a null line gives 0.
TEST(MarkupDocument, MeasuresIndentation) {
    struct {
        const char* line;
        int tabWidth;
        int expected;
    } cases[] = {
        {"x", 4, 0},     {"  x", 4, 1},    {"    x", 4, 1},  {"      x", 4, 1}, {"        x", 4, 2},
        {"\tx", 4, 1},   {"\t  x", 4, 1},  {"\t\tx", 4, 2},  {"  \t x", 4, 1},  {"    x", 2, 2},
        {" x", 2, 1},    {"\v\fx", 4, 0},  {nullptr, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, measureIndent(c.line, c.tabWidth)) << (c.line ? c.line : "(null)");
}

// Runs are compared as "KIND:text" joined by "|", with the padded kind names, hence "PLN :".
// Unlike the finalized tree, runs keep escaping backslashes. Three stars split into one plain star
// and a bold run whose text keeps the last star, and markers left without a partner stay plain, as
// in "a*b*c*d".
TEST(MarkupDocument, SplitsEmphasisRuns) {
    struct {
        const char* text;
        const char* runs;  // kind:text, separated by '|'
    } cases[] = {
        {"*x*", "ITAL:x"},
        {"__x__", "BOLD:x"},
        {"*x_", "PLN :*x_"},
        {"a*b*c*d", "PLN :a|ITAL:b|PLN :c*d"},
        {"x ** y ** z", "PLN :x |BOLD: y |PLN : z"},
        {"***x***", "PLN :*|BOLD:x*"},
        {"\\*a\\* *b*", "PLN :\\*a\\* |ITAL:b"},
        {"*a\\*b*", "ITAL:a\\*b"},
        {"_x_ _y_", "ITAL:x|PLN : |ITAL:y"},
        {"**", "PLN :**"},
        {"", ""},
    };
    for (const auto& c : cases) {
        PArray<EmphasisRun> runs;
        splitEmphasis(c.text, runs);
        std::string got;
        for (int i = 0; i < runs.count; ++i) {
            if (i)
                got += "|";
            // A run without text gives a null c_str, which is written as nothing.
            got += std::string(markupKindName(runs[i].kind)) + ":" + (runs[i].text.c_str() ? runs[i].text.c_str() : "");
        }
        EXPECT_EQ(c.runs, got) << c.text;
    }
}

// A backslash hides the next character from the count, another backslash included: two backslashes
// before a star leave the star counted. A trailing backslash hides nothing, and null text counts
// 0.
TEST(MarkupDocument, CountsUnescapedMarkers) {
    EXPECT_EQ(2, countUnescaped("*a*", '*'));
    EXPECT_EQ(1, countUnescaped("\\*a*", '*'));
    EXPECT_EQ(1, countUnescaped("\\\\*a", '*'));
    EXPECT_EQ(0, countUnescaped("a\\", '*'));
    EXPECT_EQ(0, countUnescaped(nullptr, '*'));
}

// The debug buffer gets each token with its index and kind, then the tree before and after
// finalizing; "*x*" is still plain in the first tree and becomes italics only in the second.
TEST(MarkupDocument, WritesTokensAndTreesToTheDebugBuffer) {
    StringBuilder debug;
    MarkupOptions options = withFlags(0x03);
    options.debug = &debug;
    MarkupDocument document(options);
    ASSERT_EQ(0u, document.parse("# T\n*x*\n"));
    EXPECT_STREQ("   0 : [ H1 ] (   0) T\n"
                 "   1 : [PLN ] (   1) *x*\n"
                 "   2 : [BLNK] (   2)\n"
                 "\n\n============ Topology Tree: ============\n\n"
                 "+[DOC ]\n|     +[ H1 ] : T\n|     +[PLN ] : *x*\n"
                 "\n\n"
                 "\n\n============ Finalized Tree: ============\n\n"
                 "+[DOC ]\n|     +[ H1 ] : T\n|     +[ITAL] : x\n"
                 "\n\n",
                 debug.getText());
}

namespace {

// Turns every translator callback into a short tag so a whole walk compares as one string; list
// kinds are written as numbers, which the walk test expects as 1 for the numbered list, 2 for the
// lettered one and 0 for bullets. reserved keeps only the last size asked for.
class CallRecorder : public ZNMTranslator {
public:
    std::string calls;
    uint64_t reserved = 0;

    void beginDocument() override { calls += "<doc>"; }
    void endDocument() override { calls += "</doc>"; }
    void beginHeading(int level) override { calls += "<h" + std::to_string(level) + ">"; }
    void endHeading(int level) override { calls += "</h" + std::to_string(level) + ">"; }
    void beginList(int kind) override { calls += "<list" + std::to_string(kind) + ">"; }
    void endList(int kind) override { calls += "</list" + std::to_string(kind) + ">"; }
    void beginListItem() override { calls += "<li>"; }
    void endListItem() override { calls += "</li>"; }
    void beginBold() override { calls += "<b>"; }
    void endBold() override { calls += "</b>"; }
    void beginItalic() override { calls += "<i>"; }
    void endItalic() override { calls += "</i>"; }
    void beginBlockquote() override { calls += "<q>"; }
    void endBlockquote() override { calls += "</q>"; }
    void beginParagraph() override { calls += "<p>"; }
    void endParagraph() override { calls += "</p>"; }
    void beginComposite() override { calls += "<c>"; }
    void endComposite() override { calls += "</c>"; }
    // Text is appended without a tag, so text and tags interleave in the order of the walk.
    void addText(const char* text) override { calls += text; }
    void reserve(uint64_t size) override { reserved = size; }
};

}  // namespace

TEST(MarkupDocument, WalksTheTreeIntoATranslator) {
    MarkupDocument document(withFlags(0x03));
    // A document that has parsed nothing gives no calls at all, not even the document's begin and
    // end.
    CallRecorder before;
    document.translate(before);
    EXPECT_EQ("", before.calls);

    // Blank lines make the texts of the items and the quote paragraphs.
    ASSERT_EQ(0u, document.parse("## Head\n\n1. *one*\n2. two\n\na. x\n> q **b** c\n\npara\nmore\n\n- y"));
    // The blank lines make the item texts and the quoted text paragraphs; the quote stays inside
    // the lettered item, and "para" and "more" join into one paragraph.
    CallRecorder recorder;
    document.translate(recorder);
    EXPECT_EQ("<doc><h2>Head</h2>"
              "<list1><li><p><i>one</i></p></li><li><p>two</p></li></list1>"
              "<list2><li><p>x</p><q><p>q <b>b</b> c</p></q></li></list2>"
              "<p>para more</p>"
              "<list0><li>y</li></list0></doc>",
              recorder.calls);
    // In these cases a short text reserves 8192, and a text of 20000 characters reserves its
    // length plus one.
    EXPECT_EQ(8192u, recorder.reserved);

    std::string big(20000, 'x');
    ASSERT_EQ(0u, document.parse(big.c_str()));
    // The same recorder is reused, so its calls string keeps growing; only the reserved size is
    // checked.
    document.translate(recorder);
    EXPECT_EQ(20001u, recorder.reserved);
}

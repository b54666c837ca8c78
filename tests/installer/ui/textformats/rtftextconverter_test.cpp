/*
 * Tests the RTF-to-text converter by parsing small RTF strings and comparing both the returned
 * text and the calls it makes on a recording callback. The convert helper makes a new converter
 * for each call, attaches the optional callback and parses with a mode and a width. Mode 1 gives
 * plain text with a line feed per paragraph, mode 0 puts terminal escape sequences into the text,
 * and mode 2 with a positive width wraps and justifies lines. A null result from parse becomes
 * "(none)" so that failures compare as strings.
 */
#include "installer/ui/textformats/rtftextconverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes every call as one event: text as itself, the rest in brackets.
class RecordingCallback : public RichTextCallback {
public:
    // One string per callback call, in call order; text comes one character, or one whole
    // multi-byte UTF-8 character, per addText call.
    std::vector<std::string> events;

    void addText(const char* text) override { events.push_back(text); }
    void newParagraph() override { events.push_back("[par]"); }
    void setStyle(int kind, bool on) override {
        // kind is used as an index, so only kinds 0 to 2 are expected; the expectations read them
        // as bold, italic and underline.
        static const char* const names[] = {"bold", "italic", "underline"};
        events.push_back(std::string("[") + names[kind] + (on ? " on]" : " off]"));
    }
    void setFontSize(int size) override { events.push_back("[size " + std::to_string(size) + "]"); }
    void setAlignment(int alignment) override { events.push_back("[align " + std::to_string(alignment) + "]"); }
    void resetFormat() override { events.push_back("[reset]"); }
    void setLeftIndent(int indent) override { events.push_back("[indent " + std::to_string(indent) + "]"); }
    void finish() override { events.push_back("[finish]"); }

    // Text events get a "|" after them so that character boundaries show, and bracketed markers
    // are added bare; a one-character event always counts as text. Example: "H", "[bold on]", "W"
    // give "H|[bold on]W|", and an escape sequence, which does not start with '[', also gets its
    // bar.
    std::string joined() const {
        std::string out;
        for (const std::string& e : events)
            out += e.size() == 1 || e[0] != '[' ? e + "|" : e;
        return out;
    }
};

// The plain text, or "(none)" when parse fails.
std::string convert(const char* rtf, int mode = 1, int width = 0, RecordingCallback* callback = nullptr) {
    RtfTextConverter converter;
    // The symbol cases below pass no callback and still get text back.
    converter.setCallback(callback);
    const char* text = converter.parse(rtf, mode, width);
    return text ? text : "(none)";
}

}  // namespace

TEST(RtfTextConverter, ReportsTextAndFormatInDocumentOrder) {
    RecordingCallback callback;
    // The blank after "Hello" is text, while the one after \b ends the control word; \par gives
    // both a line feed and [par], and the end of the document adds [reset] and [finish].
    EXPECT_EQ("Hello World\n", convert("{\\rtf1 Hello \\b World\\b0 \\par}", 1, 0, &callback));
    EXPECT_EQ("H|e|l|l|o| |[bold on]W|o|r|l|d|[bold off][par][reset][finish]", callback.joined());

    RecordingCallback nested;
    // The text of the nested group is dropped, yet its \b is still reported and no [bold off]
    // follows when the group closes; the blanks on both sides stay, which gives two spaces.
    EXPECT_EQ("X  Z", convert("{\\rtf1 X {\\b Y} Z}", 1, 0, &nested));
    EXPECT_EQ("X| |[bold on] |Z|[reset][finish]", nested.joined());

    RecordingCallback format;
    // \pard reports [reset]; \qc, \ql, \qr and \qj give alignments 1, 0, 2 and 3; \li720 reports
    // 127, \li-1440 reports -254, and a bare \li reports 0.
    convert("{\\rtf1\\pard\\qc\\li720 a\\ql\\qr\\qj\\i b\\i0\\ul c\\ulnone\\li-1440\\li}", 1, 0, &format);
    EXPECT_EQ("[reset][align 1][indent 127]a|[align 0][align 2][align 3][italic on]b|[italic off][underline on]c|"
              "[underline off][indent -254][indent 0][reset][finish]",
              format.joined());
}

TEST(RtfTextConverter, MatchesControlWordsWhole) {
    // Colour tables and other words that merely begin like a known one.
    RecordingCallback callback;
    // Each of these words begins like a known one but is unknown as a whole, so it reports
    // nothing; the colour table is a nested group, so its text is dropped.
    EXPECT_EQ("x", convert("{\\rtf1{\\colortbl;\\red255\\green0\\blue255;}\\bin \\info\\ilvl0\\line\\lin720"
                           "\\ulw\\tabx\\pardx\\parx x}",
                           1, 0, &callback));
    EXPECT_EQ("x|[reset][finish]", callback.joined());

    RecordingCallback numbered;
    // A numeric parameter is read off each word: \b1 and \b-1 turn bold on, \b0 turns it off, and
    // \par0 and \tab9 act as \par and \tab, the tab arriving as a text event.
    convert("{\\rtf1\\b1 a\\b0\\b-1 b\\par0 c\\tab9 d}", 1, 0, &numbered);
    EXPECT_EQ("[bold on]a|[bold off][bold on]b|[par]c|\t|d|[reset][finish]", numbered.joined());
}

TEST(RtfTextConverter, ConvertsSymbolsAndSpecialCharacters) {
    struct {
        const char* rtf;
        const char* expected;
    } cases[] = {
        {"{\\'a9 2024}", "(c) 2024"},
        {"{\\'AE}", "(r)"},
        {"{\\'e9}", ""},
        {"{a\\~b\\_c\\- d\\*e}", "a b-cde"},
        {"{a\\-b c}", "ac"},  // a word runs over the letters after "-" and takes the blank
        {"{\\\\ \\{ \\}}", "\\ { }"},
        {"{\\rquote\\ldblquote x\\rdblquote\\endash}", "'\"x\"-"},
        {"{a\tb\r\nc}", "abc"},
        {"{caf\xc3\xa9}", "caf\xc3\xa9"},
        {"plain", "plain"},
        // The blank after a control word belongs to it; the next one is text.
        {"{\\b  two}", " two"},
        // Dropped: the text of nested groups, unknown words and symbols.
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}\\f0\\fs20 a}", "a"},
        // Ends that cut a control symbol short.
        {"{a}\\", "a"},
        {"{a}\\'", "a"},
        {"{a}\\'a", "a"},
        {"{a}\\'}", "a"},
    };
    // \'a9 and \'AE (either case) become "(c)" and "(r)", while other hex symbols give nothing; \~
    // is a blank, \_ a hyphen, and \- and \* vanish. Raw tabs, CR and LF in the source are
    // dropped, and bytes above 127 pass through.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, convert(c.rtf)) << c.rtf;
}

TEST(RtfTextConverter, ReportsAWholeUtf8CharacterAtOnce) {
    RecordingCallback callback;
    // A stray high byte that begins no full sequence is reported alone.
    EXPECT_EQ("\xc3\xa9t\xe2\x82\xac\xff", convert("{\xc3\xa9t\xe2\x82\xac\xff}", 1, 0, &callback));
    EXPECT_EQ("\xc3\xa9|t|\xe2\x82\xac|\xff|[reset][finish]", callback.joined());
}

TEST(RtfTextConverter, WritesTerminalEscapesInEscapeMode) {
    RecordingCallback callback;
    // In mode 0 each style change becomes an escape sequence in the text and is also reported as a
    // text event; italic uses the same sequence as bold, no [reset] comes before [finish], and the
    // end adds one more closing sequence after the one from \i0.
    EXPECT_EQ("a\033[1mb\033[0mc\033[4md\033[0m\033[1me\033[0m\033[0m",
              convert("{a\\b b\\b0 c\\ul d\\ulnone\\i e\\i0}", 0, 0, &callback));
    EXPECT_EQ("a|\033[1m|b|\033[0m|c|\033[4m|d|\033[0m|\033[1m|e|\033[0m|\033[0m|[finish]", callback.joined());
}

TEST(RtfTextConverter, FailsOnUnbalancedGroups) {
    // Each of these strings has a brace missing, a brace too many or a stray closing brace, and
    // width 10 asks for layout as well.
    for (const char* rtf : {"{\\rtf1 a", "{\\rtf1 a}}", "}", "{{}", "{\\rtf1 {\\b x}"}) {
        RecordingCallback callback;
        EXPECT_EQ("(none)", convert(rtf, 1, 10, &callback)) << rtf;
        // No final reset and no finish after a failure.
        EXPECT_TRUE(callback.events.empty() || callback.events.back() != "[finish]") << rtf;
    }
    RtfTextConverter converter;
    // A null input also makes parse return null.
    EXPECT_EQ(nullptr, converter.parse(nullptr, 1, 0));
}

TEST(RtfTextConverter, LaysOutJustifiedLines) {
    const std::string longWord(14, 'w');
    struct {
        std::string rtf;
        int width;
        std::string expected;
    } cases[] = {
        {"{\\rtf1 aaa bb cc ddd e}", 10, "aaa bb  cc\nddd e\n"},
        {"{\\rtf1 ab " + longWord + " q}", 10, "ab\n\n" + longWord + "\nq\n"},
        {"{\\rtf1 a\\par}", 10, "a\n\n"},
        {"{\\rtf1}", 10, "\n"},
        {"{\\rtf1 a\\tab b c}", 10, "a\tb\nc\n"},
        // Double blanks and TABs are not widened.
        {"{\\rtf1 a  b c d eeee}", 10, "a  b  c  d\neeee\n"},
        // The last token of a piece gets its own line rather than overflowing.
        {"{\\rtf1 aaa bbb cccc}", 10, "aaa    bbb\ncccc\n"},
        {"{\\rtf1 first\\par\\par second line here}", 8, "first\n\nsecond\nline\nhere\n"},
        {"{\\rtf1 \\'a9 caf\xc3\xa9 caf\xc3\xa9}", 13, "(c) caf\xc3\xa9 caf\xc3\xa9\n"},
    };
    // At width 10, "aaa bb cc" (8 columns) is widened to "aaa bb  cc" by giving a gap an extra
    // blank, and the last line of a paragraph stays as it is; every result ends with a line feed,
    // even the empty document.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, convert(c.rtf.c_str(), 2, c.width)) << c.rtf;
}

TEST(RtfTextConverter, LayoutGrowsItsBufferAsNeeded) {
    // Justifying can nearly double a text.
    std::string rtf = "{";
    // Each repetition is 83 characters; at width 78 the "a b" pair cannot share a line with the 78
    // x's, so it is justified to 78 columns on a line of its own, roughly 158 output characters
    // per repetition, which forces the layout buffer to grow.
    for (int i = 0; i < 200; ++i)
        rtf += "a b " + std::string(78, 'x') + " ";
    rtf += "}";
    std::string text = convert(rtf.c_str(), 2, 78);
    ASSERT_NE("(none)", text);
    EXPECT_GT(text.size(), rtf.size() * 3 / 2);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 78u);
}

TEST(RtfTextConverter, ConvertsAWordPadStyleLicence) {
    const char* rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
        "\\pard\\sa200\\sl276\\slmult1\\qc\\b\\f0\\fs22\\lang9 License Agreement\\b0\\par\r\n"
        "\\pard\\li720\\sa200 Copyright \\'a9 2024 Example\\rquote s \\ldblquote Product\\rdblquote\\par\r\n"
        "\\i Read\\i0  \\ul carefully\\ulnone\\tab end\\~x\\_y\\par\r\n"
        "}\r\n";
    RecordingCallback callback;
    // At width 0 nothing wraps; fonts, colours and the generator group vanish, and \sa, \sl, \lang
    // and \fs22 add nothing to the text.
    EXPECT_EQ("License Agreement\nCopyright (c) 2024 Example's \"Product\"\nRead carefully\tend x-y\n",
              convert(rtf, 2, 0, &callback));
    // At width 20 the lines are justified, the tab starts a line of its own, and the final \par
    // followed by the end of the document leaves an empty last line.
    EXPECT_EQ("License Agreement\n"
              "Copyright  (c)  2024\n"
              "Example's \"Product\"\n"
              "Read       carefully\n"
              "\tend x-y\n"
              "\n",
              convert(rtf, 2, 20));
    std::string events = callback.joined();
    // The document opens with \pard's reset, \qc's alignment and bold, with no size event for
    // \fs22 in between.
    EXPECT_EQ(0u, events.find("[reset][align 1][bold on]L|"));
    EXPECT_NE(std::string::npos, events.find("[bold off][par][reset][indent 127]C|"));
    // The \'a9 symbol arrives as a single text event "(c)".
    EXPECT_NE(std::string::npos, events.find("(c)| |2|"));
}

#include "installer/ui/textformats/plaintexttranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "installer/ui/textformats/markupdocument.h"

namespace {

PlainTextOptions plainOptions(uint8_t flags, char indentChar, int indentWidth, int lineWidth) {
    PlainTextOptions options;
    options.flags = flags;
    options.indentChar = indentChar;
    options.indentWidth = indentWidth;
    options.lineWidth = lineWidth;
    return options;
}

// What the console uses for a window of the given width.
PlainTextOptions consoleOptions(int columns) {
    return plainOptions(0x0E, ' ', columns >= 80 ? 2 : 0, columns - 2);
}

std::string result(InstallerPlainTextTranslator& translator) {
    const char* text = translator.getResult();
    return text ? text : "";
}

// Parses with the blank as join character, as every caller does.
std::string translate(const char* markup, const PlainTextOptions& options) {
    MarkupOptions markupOptions;
    markupOptions.joinChar = ' ';
    MarkupDocument document(markupOptions);
    EXPECT_EQ(0u, document.parse(markup)) << markup;
    InstallerPlainTextTranslator translator(options);
    document.translate(translator);
    return result(translator);
}

}  // namespace

TEST(PlainTextTranslator, TranslatesDocuments) {
    struct {
        const char* markup;
        PlainTextOptions options;
        const char* expected;
    } cases[] = {
        // Without wrapping texts get no line feed of their own; items end with one.
        {"- a\n- b", PlainTextOptions(), "- a\n- b\n"},
        {"1. a\n2. b", PlainTextOptions(), "1. a\n2. b\n"},
        {"a. a\nb. b", PlainTextOptions(), "a. a\nb. b\n"},
        // A nested item starts a line of its own then too, and its list's
        // end leaves no empty line (as the window shows a licence).
        {"- a\n    - b\n    - c\n- d", plainOptions(0x02, ' ', 2, 0), "- a\n  - b\n  - c\n- d\n"},
        {"- a\n    - b", plainOptions(0x06, ' ', 2, 40), "- a\n  - b\n\n\n"},
        {"- a\n    - b\n        - c", plainOptions(0x06, '\t', 1, 40), "- a\n\t- b\n\t\t- c\n\n\n\n"},
        {"- a\n    - b", plainOptions(0x04, ' ', 2, 40), "- a\n- b\n\n\n"},
        {"# Title", plainOptions(0x0E, ' ', 2, 78), "Title\n\n\n"},
        {"> quoted", plainOptions(0x0E, ' ', 2, 78), "quoted\n"},
        {"> quoted", PlainTextOptions(), "quoted"},
        {"**b** and *i*", plainOptions(0x01, ' ', 2, 0), "\033[1mb\033[0m and \033[1mi\033[0m"},
        {"# T", plainOptions(0x01, ' ', 2, 0), "\033[1mT\033[0m\n\n"},
        {"**b** and *i*", plainOptions(0x0D, ' ', 2, 78), "\033[1mb\033[0m and \033[1mi\033[0m\n"},
        // Collected runs keep their order when the text is not wrapped.
        {"**b** and *i*", plainOptions(0x09, ' ', 2, 0), "\033[1mb\033[0m and \033[1mi\033[0m"},
        {"a *b* c\nd\n\ne", plainOptions(0x0C, ' ', 2, 10), "a b c d\n\ne\n"},
        // A paragraph's runs are wrapped as one text.
        {"aaa *bbb* ccc **ddd** eee\n\n", plainOptions(0x0C, ' ', 2, 12), "aaa bbb ccc\nddd eee\n\n"},
        // Widths that the console computes when it cannot read its size.
        {"- item text\n    - nested item text", plainOptions(0x0E, ' ', -2, -2),
         "- item text\n- nested item text\n\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, translate(c.markup, c.options)) << c.markup;
}

TEST(PlainTextTranslator, WritesMarkersOfEveryKind) {
    InstallerPlainTextTranslator translator;
    translator.beginList(1);
    for (int i = 0; i < 10; ++i) {
        translator.beginListItem();
        translator.endListItem();
    }
    translator.endList(1);
    translator.beginList(2);
    for (int i = 0; i < 27; ++i) {
        translator.beginListItem();
        translator.endListItem();
    }
    translator.endList(2);
    std::string text = result(translator);
    EXPECT_EQ(0u, text.find("1. \n2. \n"));
    EXPECT_NE(std::string::npos, text.find("9. \n10. \na. \nb. \n"));
    EXPECT_NE(std::string::npos, text.find("y. \nz. \n{. \n"));

    PlainTextOptions options;
    options.bulletChar = '*';
    InstallerPlainTextTranslator bullets(options);
    bullets.beginListItem();  // outside any list
    bullets.beginList(0);
    bullets.beginListItem();
    // Each item on a line of its own.
    EXPECT_EQ("* \n* ", result(bullets));
}

TEST(PlainTextTranslator, WrapsAndJustifies) {
    const char* words = "aaa bbb ccc ddd eee fff ggg";
    struct {
        const char* text;
        int lineWidth;
        const char* expected;
    } cases[] = {
        {words, 20, "aaa bbb ccc ddd eee\nfff ggg\n"},
        {words, 18, "aaa  bbb  ccc ddd\neee fff ggg\n"},
        {words, 27, "aaa bbb ccc ddd eee fff ggg\n"},
        {"  a   b  ", 40, "  a   b  \n"},
        // An over-long word stands alone; there is nothing to divide.
        {"a verylongwordhere b", 10, "a\nverylongwordhere\nb\n"},
        {"verylongwordhere", 4, "verylongwordhere\n"},
        {"                    ", 10, "\n"},
    };
    for (const auto& c : cases) {
        InstallerPlainTextTranslator translator(plainOptions(0x04, ' ', 2, c.lineWidth));
        translator.addText(c.text);
        EXPECT_EQ(c.expected, result(translator)) << c.text << " / " << c.lineWidth;
    }
}

TEST(PlainTextTranslator, IndentsWrappedLinesOfListItems) {
    InstallerPlainTextTranslator translator(plainOptions(0x06, ' ', 2, 16));
    translator.beginList(0);
    translator.beginListItem();
    translator.beginList(0);
    translator.beginListItem();
    translator.addText("one two three four five six seven");
    EXPECT_EQ("-   - one   two\n    three  four\n    five   six\n    seven\n", result(translator));

    // A text that fits is written unindented, also inside a list.
    InstallerPlainTextTranslator fits(plainOptions(0x06, ' ', 2, 16));
    fits.beginList(1);
    for (int i = 0; i < 10; ++i)
        fits.beginListItem();
    fits.addText("short");
    fits.addText("eleven characters");  // 4 + 17 > 16: wraps under "10. "
    EXPECT_EQ("1. 2. 3. 4. 5. 6. 7. 8. 9. 10. short\neleven\n    characters\n", result(fits));
}

TEST(PlainTextTranslator, PrintsTheExampleDocumentOnTheConsole) {
    const char* markup = "# Title\nSome text\nmore text\n\n- a\n- b\n    - c\n- d\n\n1. one\n2. two\n";
    EXPECT_EQ("Title\n\n\n"
              "Some text more text\n\n"
              "- a\n\n"
              "- b\n"
              "  - c\n\n\n"
              "- d\n\n"
              "1. one\n\n"
              "2. two\n\n",
              translate(markup, consoleOptions(80)));
    EXPECT_EQ("Title\n\n\nabc  def\nghij\n\n", translate("# Title\nabc def\nghij\n\n", consoleOptions(12)));
}

TEST(PlainTextTranslator, GivesItsResultOnlyAfterWriting) {
    InstallerPlainTextTranslator translator;
    EXPECT_EQ(nullptr, translator.getResult());
    OrvoUtils::CharString copy("old");
    translator.copyResult(copy);
    EXPECT_TRUE(copy.isNull());
    translator.reserve(100);
    translator.addText("x");
    translator.copyResult(copy);
    EXPECT_STREQ("x", copy.c_str());
    EXPECT_STREQ("x", translator.getResult());
}

/*
 * These tests check how markup documents are written into a read-only wxRichTextCtrl. The
 * translate helper parses the markup with a blank as join character, runs the translator over the
 * control and returns a dump. In the dump, each paragraph is a line that starts with its alignment
 * letter and left indent, with bold as *text* and italic as /text/. The fixture makes a new
 * control for each test and destroys it afterwards. The cases cover headings, lists with and
 * without indenting, colour, bytes that are not valid UTF-8, and how many layouts a long text
 * costs.
 */
#include "installer/ui/gui/wxricheditranslator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/richtext/richtextctrl.h>

#include "installer/ui/textformats/markupdocument.h"
#include "tests/installer/ui/gui/richtextdump.h"
#include "tests/installer/ui/gui/wxtestenvironment.h"

namespace {

// SetUp gives each test its own read-only multi-line control on the shared test frame, and
// TearDown destroys it.
class RichEditTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        control = new wxRichTextCtrl(testsupport::testFrame(), wxID_ANY, wxEmptyString, wxPoint(0, 0),
                                     wxSize(300, 200), wxRE_READONLY | wxRE_MULTILINE);
    }
    void TearDown() override { control->Destroy(); }

    // Parses with the blank as join character, as the page does.
    std::string translate(const char* markup, const RichEditOptions& options = RichEditOptions()) {
        MarkupOptions markupOptions;
        markupOptions.joinChar = ' ';
        MarkupDocument document(markupOptions);
        // Parse returns 0 when the markup parses cleanly. A failure is reported against the markup
        // that caused it.
        EXPECT_EQ(0u, document.parse(markup)) << markup;
        WxRichEditTranslator translator(control, options);
        document.translate(translator);
        return testsupport::dumpRichText(*control);
    }

    wxRichTextCtrl* control = nullptr;
};

}  // namespace

TEST_F(RichEditTranslatorTest, WritesDocumentsIntoTheControl) {
    // Flags 0 clears RichEditIndentLists, among others. The "flat" case shows that list markers
    // and texts then run on in a single paragraph.
    RichEditOptions flat;
    flat.flags = 0;
    struct {
        const char* markup;
        RichEditOptions options;
        const char* expected;
    } cases[] = {
        {"Hello", RichEditOptions(), "[l 0] Hello"},
        // A heading is centred and bold and leaves an empty paragraph after it.
        {"# Title\nText", RichEditOptions(), "[l 0] \n[c 0] *Title*\n[l 0] Text"},
        {"### Three", RichEditOptions(), "[l 0] \n[c 0] *Three*\n[l 0] "},
        {"**b** and *i*", RichEditOptions(), "[l 0] *b* and /i/"},
        {"first\n\nsecond\n\n", RichEditOptions(), "[l 0] \n[l 0] first\n[l 0] \n[l 0] second"},
        // Items of nested lists are paragraphs indented by 120 per level.
        {"- a\n    - b\n        - c\n- d", RichEditOptions(),
         "[l 0] \n[l 0] - a\n[l 120] - b\n[l 240] - c\n[l 0] - d"},
        {"1. one\n2. two", RichEditOptions(), "[l 0] \n[l 0] 1. one\n[l 0] 2. two"},
        {"a. x\nb. y", RichEditOptions(), "[l 0] \n[l 0] a. x\n[l 0] b. y"},
        // Without indented items the markers and texts run on in one paragraph.
        {"- a\n- b", flat, "[l 0] \n[l 0] - a- b"},
        // Block quotes show their content without any distinction.
        {"> quoted", RichEditOptions(), "[l 0] quoted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, translate(c.markup, c.options)) << c.markup;
}

TEST_F(RichEditTranslatorTest, ColoursTheWholeText) {
    RichEditOptions coloured;
    coloured.flags = RichEditColour | RichEditIndentLists;
    // The check expects this colour value to show up as wxColour(255, 0, 0) on every character,
    // headings and nested items included.
    coloured.colour = 0x0000FF;
    translate("# Head\nSome **bold** text\n\n- item\n    - nested", coloured);
    EXPECT_TRUE(testsupport::allTextHasColour(*control, wxColour(255, 0, 0)));

    control->Destroy();
    // A new control with default style and default options must not come out red, so the colour
    // only appears when the option asks for it.
    control = new wxRichTextCtrl(testsupport::testFrame(), wxID_ANY);
    translate("plain", RichEditOptions());
    EXPECT_FALSE(testsupport::allTextHasColour(*control, wxColour(255, 0, 0)));
}

TEST_F(RichEditTranslatorTest, KeepsTextThatIsNotUtf8) {
    // The valid é is kept. The stray byte 0xFF becomes U+FFFD, written \xEF\xBF\xBD in UTF-8.
    EXPECT_EQ("[l 0] caf\xC3\xA9 \xEF\xBF\xBD!", translate("caf\xC3\xA9 \xFF!"));
}

// A long markup text is laid out once, not once for each paragraph.
TEST(RichEditTranslatorLength, ALongTextIsLaidOutOnce) {
    std::string markup = "# Licence\n\n";
    for (int i = 0; i < 300; ++i)
        markup += "Paragraph " + std::to_string(i) + " of the licence.\n\n- an item\n\n";
    MarkupOptions markupOptions;
    markupOptions.joinChar = ' ';
    MarkupDocument document(markupOptions);
    ASSERT_EQ(0u, document.parse(markup.c_str()));
    // The counting control records how often it lays out. The inner scope ends the translator
    // before the count is read.
    testsupport::CountingRichTextCtrl* control = new testsupport::CountingRichTextCtrl(testsupport::testFrame());
    {
        WxRichEditTranslator translator(control, RichEditOptions());
        document.translate(translator);
    }
    // Each of the 300 repeats adds two paragraphs plus a list item, yet the whole text may be laid
    // out at most 3 times. The last paragraph must still be present.
    EXPECT_LE(control->layouts, 3);
    const std::string text = testsupport::dumpRichText(*control);
    EXPECT_NE(std::string::npos, text.find("Paragraph 299 of the licence.")) << text.substr(0, 400);
    control->Destroy();
}

#include "installer/ui/gui/wxrtfcallback.h"

#include <gtest/gtest.h>

#include <string>

#include <wx/richtext/richtextctrl.h>

#include "installer/ui/textformats/rtftextconverter.h"
#include "tests/installer/ui/gui/richtextdump.h"
#include "tests/installer/ui/gui/wxtestenvironment.h"

namespace {

const wxColour themeText(10, 120, 200);

class RtfCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        control = new wxRichTextCtrl(testsupport::testFrame(), wxID_ANY, wxEmptyString, wxPoint(0, 0),
                                     wxSize(300, 200), wxRE_READONLY | wxRE_MULTILINE);
    }
    void TearDown() override { control->Destroy(); }

    // As the page does it: colour, initialise, parse in plain mode without layout.
    std::string show(const char* rtf, bool coloured = false) {
        wxRTFCallback callback(control);
        if (coloured)
            callback.setTextColour(themeText);
        callback.initFormat();
        RtfTextConverter converter;
        converter.setCallback(&callback);
        EXPECT_NE(nullptr, converter.parse(rtf, 1, 0)) << rtf;
        return testsupport::dumpRichText(*control);
    }

    wxRichTextCtrl* control = nullptr;
};

}  // namespace

TEST_F(RtfCallbackTest, WritesRunsAndParagraphs) {
    struct {
        const char* rtf;
        const char* expected;
    } cases[] = {
        {"{\\rtf1 Hello \\b World\\b0  again}", "[l 0] Hello *World* again"},
        {"{\\rtf1 \\i a\\i0 \\ul b\\ulnone  c}", "[l 0] /a/_b_ c"},
        // Two breaks between texts give one empty paragraph; breaks at the end none.
        {"{\\rtf1 A\\par\\par B\\par}", "[l 0] A\n[l 0] \n[l 0] B"},
        // A reset ends bold once; a second reset ends nothing more.
        {"{\\rtf1 \\b A\\pard B\\pard C}", "[l 0] *A*BC"},
        // Styles switched off out of order: only the one switched off ends.
        {"{\\rtf1 \\b A\\i B\\b0 C\\i0 D}", "[l 0] *A**/B/*/C/D"},
        {"{\\rtf1 \\b\\b A\\b0 B}", "[l 0] *A*B"},
        {"{\\rtf1 \\b0\\i0 plain\\ulnone}", "[l 0] plain"},
        {"{\\rtf1 Caf\\'e9 \\'a9 2024}", "[l 0] Caf (c) 2024"},
        {"{\\rtf1 caf\xC3\xA9}", "[l 0] caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        control->Clear();
        EXPECT_EQ(c.expected, show(c.rtf)) << c.rtf;
    }
}

TEST_F(RtfCallbackTest, AlignsAndIndentsParagraphs) {
    EXPECT_EQ("[l 0] \n[c 0] Title\n[l 0] Body", show("{\\rtf1 \\par\\qc Title\\par\\pard Body}"));
    control->Clear();
    EXPECT_EQ("[l 0] \n[r 0] R\n[j 0] J", show("{\\rtf1 \\par\\qr R\\par\\qj J}"));
    control->Clear();
    // 720 twips are 127 tenths of a millimetre; a reset takes the indent away.
    EXPECT_EQ("[l 0] \n[l 127] In\n[l 0] Out", show("{\\rtf1 \\par\\li720 In\\par\\pard Out}"));
    control->Clear();
    // A later indent replaces the earlier one.
    EXPECT_EQ("[l 0] \n[l 254] B\n[l 0] C", show("{\\rtf1 \\par\\li720\\li1440 B\\par\\pard C}"));
}

TEST_F(RtfCallbackTest, KeepsTheThemeColourThroughResetsAndStrayEnds) {
    show("{\\rtf1 A\\b0\\i0\\ulnone B\\pard C\\b D\\b0\\par\\pard\\qc E\\par F}", true);
    EXPECT_TRUE(testsupport::allTextHasColour(*control, themeText)) << testsupport::dumpRichText(*control);
}

TEST_F(RtfCallbackTest, ResetsTheFontSizeToTheControlsOwn) {
    wxFont font = control->GetFont();
    font.SetPointSize(13);
    control->SetFont(font);
    wxRTFCallback callback(control);
    callback.initFormat();
    callback.setFontSize(20);
    EXPECT_EQ(20, control->GetFont().GetPointSize());
    callback.resetFormat();
    EXPECT_EQ(13, control->GetFont().GetPointSize());
}

TEST_F(RtfCallbackTest, WritesNothingPendingWhenTheParseFails) {
    wxRTFCallback callback(control);
    callback.initFormat();
    RtfTextConverter converter;
    converter.setCallback(&callback);
    EXPECT_EQ(nullptr, converter.parse("{\\rtf1 lost text", 1, 0));
    EXPECT_EQ("[l 0] ", testsupport::dumpRichText(*control));
}

// Alignment and indent given within a paragraph format all of it, the first
// paragraph of the control too.
TEST_F(RtfCallbackTest, FormatsWholeParagraphs) {
    EXPECT_EQ("[l 0] \n[l 127] ABCD\n[l 0] EF", show("{\\rtf1 \\par AB\\li720 CD\\par\\pard EF}"));
    control->Clear();
    EXPECT_EQ("[c 0] Title\n[l 0] Body", show("{\\rtf1 \\qc Title\\par\\pard Body}"));
    control->Clear();
    EXPECT_EQ("[l 127] A*B*\n[l 127] C", show("{\\rtf1 \\li720 A\\b B\\b0\\par C}"));
}

// A long licence is laid out once, not once for each paragraph: that made
// its time grow with the square of its length (seconds for a few dozen
// kilobytes). Nor is the control's font set again at each paragraph that
// resets the format (\\pard, as word processors open every paragraph): that
// goes over the whole text too. Its text stays what the paragraphs say.
TEST(RtfCallbackLength, ALongTextIsLaidOutOnce) {
    const int paragraphs = 400;
    for (const char* opening : {"", "\\pard "}) {
        SCOPED_TRACE(opening);
        std::string rtf = "{\\rtf1 \\qc\\b Licence\\b0\\par\\ql ";
        std::string expected = "[c 0] *Licence*";
        for (int i = 0; i < paragraphs; ++i) {
            rtf += std::string(opening) + "Paragraph \\i " + std::to_string(i) + "\\i0  of the licence.\\par ";
            expected += "\n[l 0] Paragraph /" + std::to_string(i) + "/ of the licence.";
        }
        rtf += "}";
        testsupport::CountingRichTextCtrl* control = new testsupport::CountingRichTextCtrl(testsupport::testFrame());
        {
            wxRTFCallback callback(control);
            callback.initFormat();
            RtfTextConverter converter;
            converter.setCallback(&callback);
            ASSERT_NE(nullptr, converter.parse(rtf.c_str(), 1, 0));
        }
        EXPECT_LE(control->layouts, 3);
        EXPECT_EQ(0, control->fontSets);
        EXPECT_EQ(expected, testsupport::dumpRichText(*control));
        EXPECT_FALSE(control->GetBuffer().IsDirty());
        control->Destroy();
    }
}

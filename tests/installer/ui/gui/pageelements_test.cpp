// Page elements: placement with the UI scale, the window each kind makes,
// texts from payload files in their formats, images and slide shows, the
// task list and the theme's colours.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxcustomprogressbar.h"
#include "installer/ui/gui/wxgui.h"
#include "installer/ui/textformats/markupdocument.h"
#include "tests/installer/ui/gui/imagefixtures.h"
#include "tests/installer/ui/gui/scriptedengine.h"

using testsupport::GuiRun;
using testsupport::ScriptedEngine;
using testsupport::solidPng;

namespace {

// element(i) is the frame's i-th built element, in the order add was called.
class PageElementsTest : public ::testing::Test {
protected:
    void SetUp() override { setUIScale(1.0); }
    // TearDown resets the scale as well, so a test that sets 1.5 leaves 1 behind for the next.
    void TearDown() override { setUIScale(1.0); }

    DialogRecord& page() { return run.engine.dialogs.empty() ? run.engine.addDialog() : run.engine.dialogs[0]; }
    // The default box is 200 x 100 at (10, 10).
    ElementRecord& add(int kind, const char* name, int x = 10, int y = 10, int w = 200, int h = 100) {
        return ScriptedEngine::addElement(page(), kind, name, x, y, w, h);
    }
    PageElement& element(int i) { return run.frame()->dialogElements[i]; }

    GuiRun run;
};

// A text element is a panel whose first child is the label. This gives null for a null panel, a
// panel without children, or a first child of another type.
wxStaticText* innerText(wxWindow* panel) {
    return panel && !panel->GetChildren().empty() ? dynamic_cast<wxStaticText*>(panel->GetChildren().front())
                                                   : nullptr;
}

}  // namespace

TEST_F(PageElementsTest, PlacementScalesAndMeasuresFromTheRightAndBottom) {
    setUIScale(1.5);
    run.engine.addDialog(600, 400);  // 900 x 600 pixels
    struct Case {
        int x, y, w, h, halign, valign;
        wxRect expected;
    };
    // At scale 1.5 the 600 x 400 page is 900 x 600 pixels, and every coordinate is multiplied by
    // 1.5 first. A width of -10 ends 15 before the right edge, giving 900 - 15 - 30 = 855. Right
    // alignment measures x from the right, giving 900 - 150 = 750. Bottom alignment measures y
    // from the bottom, giving 600 - 60 = 540, and h = -20 ends 30 above it, for a height of 30.
    // The centred case keeps the scaled position of 150, 15.
    const Case cases[] = {
        {20, 10, -10, 40, 0, 0, wxRect(30, 15, 900 - 15 - 30, 60)},
        {100, 10, 50, 20, AlignRight, 0, wxRect(900 - 150, 15, 75, 30)},
        {100, 10, 50, 20, AlignCenter, AlignCenter, wxRect(150, 15, 75, 30)},
        {10, 40, 20, -20, 0, AlignBottom, wxRect(15, 600 - 60, 30, 600 - 30 - (600 - 60))},
    };
    for (const Case& c : cases) {
        // Every case is a horizontal line, and the loop below checks its window position too.
        ElementRecord& record = add(ElementHLine, "Line", c.x, c.y, c.w, c.h);
        record.hAlign = c.halign;
        record.vAlign = c.valign;
    }
    MainFrame* frame = run.start();
    ASSERT_EQ(wxSize(900, 600), frame->GetClientSize());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const PageElement& entry = element(static_cast<int>(i));
        EXPECT_EQ(cases[i].expected, wxRect(entry.x, entry.y, entry.w, entry.h)) << i;
        EXPECT_EQ(wxPoint(cases[i].expected.x, cases[i].expected.y), entry.window->GetPosition()) << i;
    }
}

TEST_F(PageElementsTest, EachKindMakesItsWindowHiddenWithConsecutiveIds) {
    run.engine.payload["Logo"] = solidPng(20, 20, 1, 2, 3);
    add(ElementText, "Title").setText("Hello");
    add(ElementImage, "Picture").setText("Logo");
    add(ElementHLine, "Rule");
    add(ElementProgress, "Bar");
    add(ElementList, "Files");
    add(ElementBorder, "Frame");
    MainFrame* frame = run.start();
    ASSERT_EQ(6, frame->dialogElements.Count());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(300 + i, element(i).id);
    EXPECT_NE(nullptr, dynamic_cast<wxPanel*>(element(0).window));
    EXPECT_EQ(nullptr, element(1).window) << "an image gets its window when shown";
    EXPECT_TRUE(element(1).bitmap.IsOk());
    EXPECT_NE(nullptr, dynamic_cast<wxStaticLine*>(element(2).window));
    EXPECT_NE(nullptr, dynamic_cast<wxGauge*>(element(3).window));
    wxTextCtrl* list = dynamic_cast<wxTextCtrl*>(element(4).window);
    ASSERT_NE(nullptr, list);
    // The list box's font is one point smaller than the system's default GUI font.
    EXPECT_EQ(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize() - 1, list->GetFont().GetPointSize());
    EXPECT_NE(nullptr, dynamic_cast<wxStaticBox*>(element(5).window));
    for (int i : {0, 2, 3, 4, 5})
        EXPECT_FALSE(element(i).window->IsShown()) << i;

    // Showing the elements makes the image's static bitmap and shows the other windows.
    run.ui->showElements(0, -1, true);
    EXPECT_NE(nullptr, dynamic_cast<wxStaticBitmap*>(element(1).window));
    EXPECT_TRUE(element(0).window->IsShown());
}

TEST_F(PageElementsTest, TextElementsTakeTheirStyleFromTheDetails) {
    ElementRecord& text = add(ElementText, "Welcome");
    text.setText("Line one\r\nLine two");
    // Details are ';'-separated styles matched in any case, with empty and unknown ones ignored,
    // and CR LF in the text becomes LF. Without details, a text is neither bold, centred nor
    // right-aligned.
    text.setDetails("Bold;CENTER;;unknown");
    add(ElementText, "Plain").setText("x");
    run.start();
    wxStaticText* label = innerText(element(0).window);
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("Line one\nLine two", label->GetLabel().utf8_string());
    EXPECT_EQ(wxFONTWEIGHT_BOLD, label->GetFont().GetWeight());
    EXPECT_NE(wxFONTSTYLE_ITALIC, label->GetFont().GetStyle());
    EXPECT_TRUE(label->GetWindowStyleFlag() & wxALIGN_CENTRE_HORIZONTAL);
    wxStaticText* plain = innerText(element(1).window);
    EXPECT_NE(wxFONTWEIGHT_BOLD, plain->GetFont().GetWeight());
    EXPECT_FALSE(plain->GetWindowStyleFlag() & (wxALIGN_CENTRE_HORIZONTAL | wxALIGN_RIGHT));
}

TEST_F(PageElementsTest, PayloadTextsInTheirFormats) {
    // Guards the broken case below: if "**" ever parsed, an empty result there would prove
    // nothing.
    ASSERT_NE(0u, MarkupDocument().parse("**")) << "the broken markup below must fail to parse";
    // The format follows the element kind and, for markdown, the details value matched in any
    // case. A plain edit box shows markdown as its source, and CR LF becomes LF.
    run.engine.payload = {
        {"licence.rtf", "{\\rtf1 Hello \\b World\\b0\\par}"},
        {"licence.md", "# Terms\n\nUse it **well**.\n"},
        {"broken.md", "**"},
        {"readme.txt", "one\r\ntwo\r\n"},
        {"list.md", "- first\n- second\n"},
        {"page.html", "<html><body><p>Hi there</p></body></html>"},
    };
    add(ElementRichEditText, "Rtf").setText("licence.rtf");
    ElementRecord& markup = add(ElementRichEditText, "Markup");
    markup.setText("licence.md");
    markup.setDetails("zelanmarkdown");
    ElementRecord& broken = add(ElementRichEditText, "Broken");
    broken.setText("broken.md");
    broken.setDetails("ZelanMarkdown");
    add(ElementPlainEditText, "Readme").setText("readme.txt");
    ElementRecord& plainMarkup = add(ElementPlainEditText, "PlainMarkup");
    plainMarkup.setText("list.md");
    plainMarkup.setDetails("ZelanMarkdown");
    add(ElementHtmlEditText, "Html").setText("page.html");
    add(ElementPlainEditText, "Missing").setText("nothing.txt");
    run.start();
    // There is no null check here, so a wrong window kind crashes the test at this point.
    auto rich = [&](int i) { return dynamic_cast<wxRichTextCtrl*>(element(i).window)->GetValue().utf8_string(); };
    EXPECT_EQ("Hello World", rich(0));
    EXPECT_NE(std::string::npos, rich(1).find("Terms"));
    EXPECT_NE(std::string::npos, rich(1).find("Use it well."));
    EXPECT_EQ("", rich(2)) << "markup that does not parse is not shown";
    EXPECT_EQ("one\ntwo\n", dynamic_cast<wxTextCtrl*>(element(3).window)->GetValue().utf8_string());
    const std::string list = dynamic_cast<wxTextCtrl*>(element(4).window)->GetValue().utf8_string();
    EXPECT_EQ(0u, list.find("- first")) << list;
    wxHtmlWindow* html = dynamic_cast<wxHtmlWindow*>(element(5).window);
    ASSERT_NE(nullptr, html);
    EXPECT_NE(std::string::npos, html->ToText().utf8_string().find("Hi there"));
    EXPECT_EQ(nullptr, element(6).window) << "a missing payload file makes no window";
}

// A text element whose condition is false at build gets no window, and making the condition true
// later does not create one through updateElementsVisibility.
TEST_F(PageElementsTest, APayloadTextWhoseConditionFailsNeverGetsAWindow) {
    run.engine.payload["licence.rtf"] = "{\\rtf1 Text}";
    ElementRecord& text = add(ElementRichEditText, "Licence");
    text.setText("licence.rtf");
    text.setCondition("ShowLicence");
    run.engine.conditions["ShowLicence"] = 0;
    run.start();
    EXPECT_EQ(nullptr, element(0).window);
    run.engine.conditions["ShowLicence"] = 1;
    run.ui->updateElementsVisibility();
    EXPECT_EQ(nullptr, element(0).window);
}

TEST_F(PageElementsTest, ThemedHtmlWrapsOnlyBodyTagsWrittenInOneCase) {
    const int colour = 0x332211;  // red 0x11
    // colourHtmlBody reads the colour as 0xBBGGRR, so 0x332211 becomes #112233, and wraps the
    // body's content in a font tag of that colour. Both <body> and <BODY> are rewritten in lower
    // case, while <Body> is left untouched.
    EXPECT_EQ("<body><font color=\"#112233\">x</font></body>", colourHtmlBody("<body>x</body>", colour));
    EXPECT_EQ("<BODY>x</BODY>" == colourHtmlBody("<BODY>x</BODY>", colour), false);
    EXPECT_EQ("<body><font color=\"#112233\">x</font></body>", colourHtmlBody("<BODY>x</BODY>", colour));
    EXPECT_EQ("<Body>x</Body>", colourHtmlBody("<Body>x</Body>", colour));
    EXPECT_EQ("<body class=\"a\">x</font></body>", colourHtmlBody("<body class=\"a\">x</body>", colour));
    // Links take the theme's colour from the body tag: the toolkit's own is
    // pure blue.
    EXPECT_EQ("<body link=\"#4455aa\"><font color=\"#112233\">x</font></body>",
              colourHtmlBody("<body>x</body>", colour, 0xAA5544));
}

TEST_F(PageElementsTest, ImagesAreFittedFlattenedAndLifted) {
    // A 40 x 20 transparent image in a box 20 wide comes out 20 x 20. Its transparent pixels are
    // flattened onto the element's background, where 0x0000FF reads as red, so the pixel at (5, 5)
    // is red.
    run.engine.payload["Half"] = solidPng(40, 20, 0, 0, 0, 0);
    testsupport::PngLayout opaque;
    opaque.width = opaque.height = 10;
    // Ten by ten RGB pixels need 300 bytes, all 240 here; the test expects the opaque grey to come
    // out at 241.
    const std::vector<uint8_t> grey = testsupport::makePng(opaque, std::vector<uint8_t>(300, 240));
    run.engine.payload["Grey"] = std::string(grey.begin(), grey.end());
    run.engine.payload["Broken"] = "not an image";
    ElementRecord& half = add(ElementImage, "Half", 10, 10, 20, 100);
    half.setText("Half");
    half.background = 0x0000FF;  // red
    add(ElementImage, "Grey", 10, 10, 100, 100).setText("Grey");
    // Bytes that are not an image leave the bitmap empty.
    add(ElementImage, "Broken").setText("Broken");
    run.start();
    wxImage fitted = element(0).bitmap.ConvertToImage();
    EXPECT_EQ(20, fitted.GetWidth());
    EXPECT_EQ(20, fitted.GetHeight());
    EXPECT_EQ(255, fitted.GetRed(5, 5));
    EXPECT_EQ(0, fitted.GetGreen(5, 5));
    wxImage lifted = element(1).bitmap.ConvertToImage();
    EXPECT_EQ(241, lifted.GetRed(0, 0));
    EXPECT_FALSE(element(2).bitmap.IsOk());
}

TEST_F(PageElementsTest, SlideShowsPickAnotherImageEachTime) {
    for (int i = 0; i < 3; ++i)
        run.engine.payload["Slide" + std::to_string(i)] = solidPng(10, 10, 50, 50, 50);
    // A slide show's text starts with the number of images, which are named after the element with
    // the index appended: Slide0 to Slide2.
    add(ElementSlideShow, "Slide").setText("3 images");
    // An empty name and a count of 0 show nothing, so each build reads exactly one image.
    add(ElementSlideShow, "").setText("2");
    add(ElementSlideShow, "None").setText("0");
    run.start();
    std::string previous;
    std::set<std::string> seen;
    // Twenty rebuilds, each reading one image that differs from the one before, show at least two
    // distinct images over the run.
    for (int build = 0; build < 20; ++build) {
        run.engine.calls.clear();
        run.ui->buildElements(0, -1, run.frame()->dialogElements);
        std::vector<std::string> reads;
        for (const std::string& call : run.engine.calls)
            if (call.rfind("read ", 0) == 0)
                reads.push_back(call);
        ASSERT_EQ(1u, reads.size()) << "no name or no count shows nothing";
        EXPECT_NE(previous, reads[0]);
        previous = reads[0];
        seen.insert(reads[0]);
        EXPECT_TRUE(element(0).bitmap.IsOk());
    }
    EXPECT_GE(seen.size(), 2u);

    // One image: always the first.
    GuiRun single;
    ScriptedEngine::addElement(single.engine.addDialog(), ElementSlideShow, "Single", 0, 0, 10, 10).setText("1");
    single.engine.payload["Single0"] = solidPng(10, 10, 50, 50, 50);
    single.start();
    single.ui->buildElements(0, -1, single.frame()->dialogElements);
    // The single image is read once at start and once at the rebuild, so Single0 is read twice.
    EXPECT_EQ(2, single.engine.count("read Single0"));
}

TEST_F(PageElementsTest, TheTaskListShowsRowsWithStateImagesAndColours) {
    setUIScale(1.5);
    for (const char* alias : {"icon_not_started", "icon_current", "icon_good_finish", "icon_bad_finish", "icon_inactive"})
        run.engine.payload[alias] = solidPng(32, 32, 0, 128, 0, 128);
    ElementRecord& list = add(ElementTaskLB, "TaskList", 10, 10, 300, 200);
    // The size key is matched case-sensitively. "size=16" scales to 16 * 1.5 = 24, while "Size=16"
    // on the second list is ignored and leaves the images at 32.
    list.setDetails("size=16;Width=40");
    ElementRecord& natural = add(ElementTaskLB, "Other", 10, 220, 300, 100);
    natural.setDetails("Size=16");
    const struct {
        const char* name;
        const char* current;
        const char* unreached;
        int state;
        const char* show;
        const char* enable;
    } tasks[] = {
        {"Files", "Copying", "Copy files", TaskCurrent, "", ""},
        {"Hidden", "x", "", TaskUnreached, "NeverShown", ""},
        {"Extras", "Extras", "", TaskFinished, "", "NeverEnabled"},
    };
    // The Hidden task's show condition keeps it out of the list, and the Extras task's enable
    // condition leaves it TaskDisabled, drawn in grey text.
    for (const auto& t : tasks) {
        TaskRecord task;
        setRecordText(task.name, t.name);
        setRecordText(task.currentLabel, t.current);
        setRecordText(task.unreachedLabel, t.unreached);
        setRecordText(task.showCondition, t.show);
        setRecordText(task.enableCondition, t.enable);
        task.state = t.state;
        page().tasks.Add(task);
    }
    MainFrame* frame = run.start();
    wxListCtrl* control = dynamic_cast<wxListCtrl*>(element(0).window);
    ASSERT_NE(nullptr, control);
    ASSERT_EQ(2, control->GetItemCount());
    // The test expects the first row's text to be its unreached label.
    EXPECT_EQ("Copy files", control->GetItemText(0).utf8_string());
    EXPECT_EQ("Extras", control->GetItemText(1).utf8_string());
    EXPECT_EQ(TaskDisabled, frame->taskRows[1].state);
    EXPECT_EQ(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT), control->GetItemTextColour(1));
    int w = 0;
    int h = 0;
    ASSERT_NE(nullptr, control->GetImageList(wxIMAGE_LIST_SMALL));
    control->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(0, w, h);
    EXPECT_EQ(24, w) << "size 16 at scale 1.5";
    EXPECT_EQ(24, h);
    wxImage blended = control->GetImageList(wxIMAGE_LIST_SMALL)->GetBitmap(0).ConvertToImage();
    // The half-transparent image is blended onto the background, so wherever alpha is kept it is
    // full at the centre.
    EXPECT_TRUE(!blended.HasAlpha() || blended.GetAlpha(12, 12) == 255) << "blended onto the background";
    wxListCtrl* other = dynamic_cast<wxListCtrl*>(element(1).window);
    other->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(0, w, h);
    EXPECT_EQ(32, w) << "the key is case-sensitive: the image's own size";
}

TEST_F(PageElementsTest, TheThemeColoursElementsButNotTheirTexts) {
    // With a theme, an element's own colours (0xBBGGRR) colour its panel and its label's text. A
    // plain text box instead takes the theme's entry 10 in place of its record's foreground, and
    // the progress bar is the custom kind.
    run.engine.themeActive = 1;
    run.engine.theme[10] = 0x00FF00;  // ActiveText: green
    run.engine.payload["readme.txt"] = "text";
    ElementRecord& title = add(ElementText, "Title");
    title.setText("Hi");
    title.foreground = 0x0000FF;  // red
    title.background = 0xFF0000;  // blue
    ElementRecord& readme = add(ElementPlainEditText, "Readme");
    readme.setText("readme.txt");
    readme.foreground = 0x0000FF;
    add(ElementProgress, "Bar");
    run.start();
    EXPECT_EQ(wxColour(255, 0, 0), element(0).window->GetForegroundColour());
    EXPECT_EQ(wxColour(0, 0, 255), element(0).window->GetBackgroundColour());
    EXPECT_EQ(wxColour(255, 0, 0), innerText(element(0).window)->GetForegroundColour());
    EXPECT_EQ(wxColour(0, 255, 0), element(1).window->GetForegroundColour()) << "the theme's text, not FgColour";
    EXPECT_NE(nullptr, dynamic_cast<wxCustomProgressBar*>(element(2).window));
}

// The keyboard stops only where a control can show that it has the focus:
// not on a text, which only shows.
TEST_F(PageElementsTest, TextsAndLinesAreNoTabStops) {
    // In both the plain and the themed look, only the two buttons take the focus from the
    // keyboard; the texts and the line shown with them do not.
    for (bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        GuiRun page;
        page.engine.themeActive = themed ? 1 : 0;
        DialogRecord& dialog = page.engine.addDialog();
        ScriptedEngine::addElement(dialog, ElementText, "Title", 10, 10, 300, 20).setText("Welcome");
        ScriptedEngine::addElement(dialog, ElementText, "Hint", 10, 40, 300, 20).setText("Press Next.");
        ScriptedEngine::addElement(dialog, ElementHLine, "Rule", 1, 70, -1, 1).vAlign = AlignBottom;
        ScriptedEngine::addButton(dialog, "&Next", ButtonShift, 100, 50).hAlign = AlignRight;
        ScriptedEngine::addButton(dialog, "&Cancel", ButtonAction, 20, 50);
        MainFrame* frame = page.start();
        page.ui->showElements(0, -1, true);
        int stops = 0;
        for (wxWindow* child : frame->getPanel()->GetChildren()) {
            if (!child->IsShown() || !child->CanAcceptFocusFromKeyboard())
                continue;
            ++stops;
            // findButton finds each stop by its id, so every stop is a page button.
            EXPECT_NE(nullptr, frame->findButton(child->GetId())) << child->GetName() << " " << child->GetId();
        }
        EXPECT_EQ(2, stops);
    }
}

// A picture without a size of its own is shown at its size, but never
// larger than the room above the page's buttons: it does not cover them,
// nor the line above them, which comes after it in the description.
TEST_F(PageElementsTest, APictureWithoutASizeLeavesTheButtonsUncovered) {
    // The 2000 x 1500 image is far larger than the page, while the 40 x 30 one fits.
    run.engine.payload["Photo"] = solidPng(2000, 1500, 10, 200, 10);
    run.engine.payload["Small"] = solidPng(40, 30, 10, 200, 10);
    // A width and height of 0 mean the picture has no size of its own.
    add(ElementImage, "Photo", 20, 20, 0, 0).setText("Photo");
    add(ElementImage, "Small", 400, 20, 0, 0).setText("Small");
    add(ElementHLine, "Line", 1, 70, -1, 1).vAlign = AlignBottom;
    ButtonRecord& next = ScriptedEngine::addButton(page(), "&Next", ButtonShift, 100, 50);
    next.hAlign = AlignRight;
    next.vAlign = AlignBottom;
    ScriptedEngine::addButton(page(), "&Cancel", ButtonAction, 20, 50).vAlign = AlignBottom;
    MainFrame* frame = run.start();
    run.ui->showElements(0, -1, true);
    wxWindow* photo = element(0).window;
    ASSERT_NE(nullptr, photo);
    const wxRect shown = photo->GetRect();
    // The picture must share no pixels with either button or with the line, and must stay inside
    // the client area.
    for (int i = 0; i < frame->dialogButtons.Count(); ++i)
        EXPECT_FALSE(shown.Intersects(frame->dialogButtons[i].window->GetRect())) << i;
    EXPECT_FALSE(shown.Intersects(element(2).window->GetRect())) << "the line";
    EXPECT_LE(shown.GetRight(), frame->GetClientSize().x);
    // Made smaller as a whole: 2000 x 1500 keeps its proportions.
    EXPECT_NEAR(2000.0 / 1500.0, static_cast<double>(shown.width) / shown.height, 0.02);
    // The small picture keeps its own 40 x 30.
    EXPECT_EQ(wxSize(40, 30), element(1).bitmap.GetSize());
}

// A long plain text opens at its beginning.
TEST_F(PageElementsTest, APlainTextOpensAtItsStart) {
    std::string text;
    // 200 lines reach far beyond the 100-pixel box, so the view would have to scroll to show them.
    for (int i = 0; i < 200; ++i)
        text += "Line " + std::to_string(i) + " of the read me.\n";
    run.engine.payload["readme"] = text;
    add(ElementPlainEditText, "Readme", 10, 10, 300, 100).setText("readme");
    run.start();
    run.ui->showElements(0, -1, true);
    // Pending events run first, so a later move of the caret would show up.
    GuiRun::settle();
    wxTextCtrl* control = dynamic_cast<wxTextCtrl*>(element(0).window);
    ASSERT_NE(nullptr, control);
    EXPECT_EQ(0, control->GetInsertionPoint());
    long column = -1, line = -1;
    ASSERT_TRUE(control->PositionToXY(control->GetInsertionPoint(), &column, &line));
    EXPECT_EQ(0, line);
}

// The licence box lays its text out as the toolkit's own control does, with
// the spacing, indents and wrapping of its paragraphs, though it asks the
// display for its resolution once per layout instead of at every paragraph.
TEST_F(PageElementsTest, TheLicenceIsLaidOutAsTheToolkitLaysItOut) {
    // A centred bold title comes first. It is followed by 40 paragraphs whose space after cycles
    // through 0, 100 and 200 twips and whose left indent cycles through 0, 200, 400 and 600 twips.
    // Each ends with \par\par, so an empty paragraph follows it, giving more than 80 paragraphs in
    // all.
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs28 Licence\\b0\\par";
    for (int i = 0; i < 40; ++i)
        rtf += "\\pard\\sa" + std::to_string(100 * (i % 3)) + "\\li" + std::to_string(200 * (i % 4)) +
               "\\fs20 Paragraph " + std::to_string(i) +
               " is long enough to wrap in a box of two hundred pixels, \\b once or twice\\b0 .\\par\\par";
    run.engine.payload["licence.rtf"] = rtf + "}";
    add(ElementRichEditText, "Licence", 10, 10, 200, 150).setText("licence.rtf");
    run.start();
    wxRichTextCtrl* licence = dynamic_cast<wxRichTextCtrl*>(element(0).window);
    ASSERT_NE(nullptr, licence);
    wxRichTextBuffer& buffer = licence->GetBuffer();
    // The control lays out first, so the buffer is built and sized before the reference layout
    // runs.
    licence->LayoutContent();

    // The toolkit's layout of the same text in the same box, on the box's
    // own drawing context.
    std::vector<std::pair<wxPoint, wxSize>> expected;
    {
        // The reference layout uses the box's client DC and font, with fixed width and variable
        // height over the client area. The buffer is invalidated so every paragraph is measured
        // again.
        wxClientDC dc(licence);
        licence->PrepareDC(dc);
        dc.SetFont(licence->GetFont());
        wxRichTextDrawingContext context(&buffer);
        const wxRect space(licence->GetClientSize());
        buffer.Invalidate(wxRICHTEXT_ALL);
        buffer.Layout(dc, context, space, space, wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
        for (wxRichTextObject* paragraph : buffer.GetChildren())
            expected.emplace_back(paragraph->GetPosition(), paragraph->GetCachedSize());
    }
    // More than 80 paragraphs shows the empty paragraphs were kept as paragraphs of their own.
    ASSERT_GT(expected.size(), 80u);
    // The buffer is invalidated once more so that LayoutContent must recompute every paragraph,
    // rather than leave the reference results in place.
    buffer.Invalidate(wxRICHTEXT_ALL);
    licence->LayoutContent();
    size_t i = 0;
    for (wxRichTextObject* paragraph : buffer.GetChildren()) {
        ASSERT_LT(i, expected.size());
        // Each paragraph's position and cached size must match the toolkit's.
        EXPECT_EQ(expected[i].first, paragraph->GetPosition()) << "paragraph " << i;
        EXPECT_EQ(expected[i].second, paragraph->GetCachedSize()) << "paragraph " << i;
        ++i;
    }
    // Both layouts must hold the same number of paragraphs.
    EXPECT_EQ(expected.size(), i);
}

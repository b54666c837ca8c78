// A whole themed page as the screen shows it: the picture is taken from the
// screen and checked for the theme's colours where the page puts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/imagpng.h>
#include <wx/panel.h>

#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/scriptedengine.h"

using testsupport::GuiRun;
using testsupport::ScriptedEngine;

namespace {

wxImage grabClientArea(wxWindow* window) {
    const wxSize size = window->GetClientSize();
    wxBitmap shot(size.x, size.y, 24);
    wxClientDC screen(window);
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    memory.SelectObject(wxNullBitmap);
    return shot.ConvertToImage();
}

// Lets the window system draw what is waiting.
void drawNow(wxWindow* window) {
    for (int i = 0; i < 10; ++i) {
        window->Refresh();
        window->Update();
        // The toolkit paints from its own frame clock, which a yield runs.
        wxTheApp->Yield(true);
        GuiRun::settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool near(const wxImage& image, int x, int y, const wxColour& colour) {
    return std::abs(image.GetRed(x, y) - colour.Red()) < 8 && std::abs(image.GetGreen(x, y) - colour.Green()) < 8 &&
           std::abs(image.GetBlue(x, y) - colour.Blue()) < 8;
}

}  // namespace

TEST(PageScreenshotTest, AThemedPageShowsItsColoursWhereItsElementsAre) {
    if (!std::getenv("ZELAN_SCREEN_TESTS"))
        GTEST_SKIP() << "reads the screen: runs alone as installer_ui_gui_screen";
    setUIScale(1.0);
    GuiRun run;
    run.engine.themeActive = 1;
    run.engine.theme[0] = 0x503010;   // page background: dark blue (red 0x10)
    run.engine.theme[10] = 0xFFFFFF;  // text
    run.engine.theme[11] = 0x909090;
    run.engine.theme[13] = 0x00C0FF;  // progress fill
    run.engine.theme[14] = 0x404040;
    DialogRecord& page = run.engine.addDialog(600, 400);
    ElementRecord& title = ScriptedEngine::addElement(page, ElementText, "Title", 20, 15, 400, 30);
    title.setText("Installing Demo Product");
    title.setDetails("bold");
    ElementRecord& band = ScriptedEngine::addElement(page, ElementText, "Band", 0, 60, 600, 40);
    band.setText("");
    band.background = 0x00A000;  // green band across the page
    ScriptedEngine::addElement(page, ElementProgress, "Overall", 20, 120, 560, 24);
    ScriptedEngine::addElement(page, ElementHLine, "Rule", 20, 340, 560, 2);
    FieldRecord& folder = ScriptedEngine::addField(page, FieldDirectory, "Folder", "InstallDir");
    folder.y = 170;
    FieldRecord& check = ScriptedEngine::addField(page, FieldCheckBox, "Create shortcuts", "Shortcuts");
    (void)check;
    ButtonRecord& next = ScriptedEngine::addButton(page, "&Next", ButtonShift | ButtonDefault, 110, 45);
    next.hAlign = AlignRight;
    next.vAlign = AlignBottom;
    ButtonRecord& cancel = ScriptedEngine::addButton(page, "Cancel", ButtonAction, 200, 45);
    cancel.hAlign = AlignRight;
    cancel.vAlign = AlignBottom;
    run.engine.variables = {{"InstallDir", "C:\\Program Files\\Demo"}, {"Shortcuts", "1"}};
    MainFrame* frame = run.start();
    run.ui->showElements(0, -1, true);
    run.ui->setOverallProgress(50);
    drawNow(frame);

    wxImage shot = grabClientArea(frame->getPanel());
    ASSERT_TRUE(shot.IsOk());
    if (const char* keep = std::getenv("ZELAN_KEEP_SCREENSHOT")) {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        shot.SaveFile(keep, wxBITMAP_TYPE_PNG);
    }
    const wxColour background(0x10, 0x30, 0x50);
    EXPECT_TRUE(near(shot, 5, 300, background)) << "the page's own colour";
    EXPECT_TRUE(near(shot, 590, 390, background));
    EXPECT_TRUE(near(shot, 300, 80, wxColour(0, 0xA0, 0))) << "the band's background";
    // The bar at 50: its left half is filled, its right half is the track.
    const wxColour track(shot.GetRed(450, 132), shot.GetGreen(450, 132), shot.GetBlue(450, 132));
    EXPECT_FALSE(near(shot, 100, 132, track));
    EXPECT_FALSE(near(shot, 270, 132, track));
    EXPECT_TRUE(near(shot, 550, 132, track));
    EXPECT_FALSE(near(shot, 450, 132, background));
    // Something is drawn where the title's text and the buttons are.
    int titleInk = 0;
    for (int x = 20; x < 200; ++x)
        titleInk += shot.GetRed(x, 25) > 200 && shot.GetGreen(x, 25) > 200 ? 1 : 0;
    EXPECT_GT(titleInk, 3);
    EXPECT_FALSE(near(shot, 600 - 110 + 40, 400 - 45 + 15, background)) << "the Next button";
}

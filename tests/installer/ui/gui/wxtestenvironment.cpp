#include "tests/installer/ui/gui/wxtestenvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/log.h>

// The sanitizer build reads its leak suppressions for the toolkit's
// libraries from the file beside the tests.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" ZELAN_SOURCE_DIR "/tests/lsan-toolkit.supp";
}

namespace {

wxFrame* frame = nullptr;

void failOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << function.utf8_str().data() << ": " << condition.utf8_str().data() << " "
        << message.utf8_str().data();
}

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static char name[] = "installer_ui_gui_tests";
        static char* argv[] = {name, nullptr};
        // Xvfb starts afresh whenever its last client leaves, and refuses
        // connections meanwhile: parallel test programs come and go, so a
        // refused start is tried again for a while.
        bool started = false;
        for (int attempt = 0; attempt < 50 && !started; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int argc = 1;
            wxApp::SetInstance(new wxApp());
            started = wxEntryStart(argc, argv);
        }
        ASSERT_TRUE(started) << "the toolkit needs a display: run under xvfb-run";
        ASSERT_TRUE(wxTheApp->CallOnInit());
        wxSetAssertHandler(failOnAssert);
        // Messages go to standard error: a message box would wait for a click.
        delete wxLog::SetActiveTarget(new wxLogStderr());
    }

    void TearDown() override {
        if (frame)
            frame->Destroy();
        frame = nullptr;
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
        }
        wxEntryCleanup();
    }
};

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment());

}  // namespace

namespace testsupport {

wxFrame* testFrame() {
    if (!frame) {
        frame = new wxFrame(nullptr, wxID_ANY, "tests", wxPoint(0, 0), wxSize(400, 300));
        frame->Show();
        processEvents();
    }
    return frame;
}

void processEvents() {
    if (!wxTheApp)
        return;
    for (int i = 0; i < 5 && wxTheApp->Pending(); ++i)
        wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents();
}

}  // namespace testsupport

namespace testsupport {

wxImage renderDrawing(int width, int height, const std::function<void(wxDC&)>& paint) {
    wxBitmap bitmap(width, height, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
        dc.Clear();
        paint(dc);
    }
    return bitmap.ConvertToImage();
}

}  // namespace testsupport

// The toolkit for the graphical tests: one application for the whole
// program (the display comes from Xvfb in CI), toolkit assertions reported
// as test failures, and a shown frame to put controls in.
#pragma once

#include <functional>

#include <wx/dc.h>
#include <wx/frame.h>
#include <wx/image.h>

namespace testsupport {

// A shown frame of 400 x 300 pixels, made on first use and kept.
wxFrame* testFrame();

// Handles what is waiting in the event queue.
void processEvents();

// What a drawing function paints on a bitmap of the given size that starts
// out magenta (255, 0, 255).
wxImage renderDrawing(int width, int height, const std::function<void(wxDC&)>& paint);

}  // namespace testsupport

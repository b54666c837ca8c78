// The toolkit for the graphical tests: one application for the whole
// program (the display comes from Xvfb in CI), toolkit assertions reported
// as test failures, and a shown frame to put controls in.
#pragma once

#include <wx/frame.h>

namespace testsupport {

// A shown frame of 400 x 300 pixels, made on first use and kept.
wxFrame* testFrame();

// Handles what is waiting in the event queue.
void processEvents();

}  // namespace testsupport

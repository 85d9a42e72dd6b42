// What the display server shows of a program's top-level window, with the window manager's frame
// when one runs: shared by the window tests of both programs for position checks and screenshots.
#ifndef QZ_TESTS_TOOLS_SCREENCAPTURE_H
#define QZ_TESTS_TOOLS_SCREENCAPTURE_H

#include <string>

#include <wx/gdicmn.h>
#include <wx/image.h>

namespace qz::test {

// Whether a window manager owns the display (it then frames, places and focuses the windows).
bool WindowManagerRuns();

// The screen rectangle of the shown top-level window of that title, with its frame
// (the window manager's, when one runs); empty when no such window is shown.
wxRect ShownRect(const std::string& title);

// What the screen shows in that rectangle, as a user sees it; an empty image when no such window
// is shown.
wxImage CaptureShown(const std::string& title);

}  // namespace qz::test

#endif

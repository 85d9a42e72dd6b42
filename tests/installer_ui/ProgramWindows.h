// The top-level windows of another process on the display, found and closed the way a window
// manager would: by the process id the toolkit records on each window, and WM_DELETE_WINDOW.
#ifndef QZ_TESTS_INSTALLER_UI_PROGRAMWINDOWS_H
#define QZ_TESTS_INSTALLER_UI_PROGRAMWINDOWS_H

#include <sys/types.h>

#include <optional>
#include <string>

#include <wx/gdicmn.h>

namespace qz::installer::test {

struct ProgramWindow {
    unsigned long id = 0;  // the X window
    wxRect rect;           // on the screen
    std::string title;
};

// The shown top-level window of `pid` whose title is `title` (any title when empty).
std::optional<ProgramWindow> FindProgramWindow(pid_t pid, const std::string& title = "");
// Gives the window the keyboard focus of the display.
void FocusProgramWindow(const ProgramWindow& window);
// Asks the window to close, as its close box does.
void CloseProgramWindow(const ProgramWindow& window);

}  // namespace qz::installer::test

#endif

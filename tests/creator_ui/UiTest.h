// What the creator's window tests share: a running toolkit, a driver for modal dialogs, a temporary
// program folder, and screenshots.
#ifndef QZ_TESTS_CREATOR_UI_UITEST_H
#define QZ_TESTS_CREATOR_UI_UITEST_H

#include <deque>
#include <functional>
#include <string>

#include <wx/dialog.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "ScreenCapture.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace qz::creator::test {

// Acts on modal dialogs as they come up, one step per appearance, in order. A step runs on the
// innermost shown modal dialog; it should end it or open another one over it. The same dialog
// gets the next step again once something else has been on top of it.
class ModalScript : public wxEvtHandler {
  public:
    using Step = std::function<void(wxDialog*)>;
    ModalScript();
    ~ModalScript() override;

    ModalScript& Then(Step step);
    bool Done() const { return steps_.empty(); }
    size_t Remaining() const { return steps_.size(); }

  private:
    void Poll();

    std::deque<Step> steps_;
    wxTimer timer_;
    wxDialog* lastActedOn_ = nullptr;
    bool sawOtherSince_ = true;
    wxDialog* waitingFor_ = nullptr;
    wxStopWatch waited_;
};

using qz::test::WindowManagerRuns;

// The innermost shown modal dialog, or null.
wxDialog* TopModalDialog();

// Lets pending events and repaints run for a while.
void Settle(int milliseconds = 50);

// Lets events run until the condition holds or the time is up; whether it holds.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000);

// Where the display server shows the top-level window of that title with its frame (the window
// manager's, when one runs); empty when no such window is shown.
wxRect OuterRect(wxWindow* window);

// Captures what a window shows on the screen and keeps it as <name>.png in the screenshot folder
// (QZ_SCREENSHOT_DIR, else "screenshots" in the working directory). Returns the file's path.
std::string Screenshot(wxWindow* window, const std::string& name);

// The same at once, without letting events run first: for a window seen from inside a call that
// lets only its repaints run.
std::string ScreenshotNow(wxWindow* window, const std::string& name);

using qz::test::ReadFile;
using qz::test::TempFolder;
void WriteWholeFile(const std::string& path, const std::string& text);

// The text of the message box that is up; the box is then closed with OK.
std::string TakeBox(wxDialog* box);

// Clicks a control as the user would: a button event from the control itself.
void Click(wxWindow* dialog, int id);

}  // namespace qz::creator::test

#endif

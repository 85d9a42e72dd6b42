// Support for tests that drive the installer's real windows on a (virtual) display: waiting in a
// live event loop, input through the display server, message boxes answered and recorded, and
// screenshots of a window as the screen shows it.
#ifndef QZ_TESTS_INSTALLER_UI_WINDOWTEST_H
#define QZ_TESTS_INSTALLER_UI_WINDOWTEST_H

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "MainDialog.h"
#include "TempFolder.h"

namespace qz::installer::test {

// Runs the event loop until `done` holds or `timeout` passes; returns whether `done` held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Lets the windows handle what is pending for a short while.
void Settle(std::chrono::milliseconds time = std::chrono::milliseconds(300));

// Input as a user gives it: the pointer moves onto the control and clicks; keys are typed into
// whichever control has the keyboard focus.
void Click(wxWindow* control);
void TypeText(const std::string& text);
void PressKey(int keyCode);
// Sends the key and returns at once. Use it to close a modal dialog from inside it: the dialog's
// own loop must be the one that handles the key.
void SendKey(int keyCode);
// Gives `window` the keyboard focus and waits until it has it.
void FocusOn(wxWindow* window);

// Answers every modal dialog while it is registered: message boxes are recorded and answered OK
// (or yesNoAnswer, when the box asks Yes or No) without being shown; other dialogs are shown and
// `onDialog` runs once each is on screen. It closes the dialog with input given through SendKey; a
// dialog still open 5 seconds later is ended, so that a failing test cannot hang.
class ModalAnswerer : public wxModalDialogHook {
  public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    std::vector<std::string> messages;  // the text of every message box, in order
    std::vector<long> messageStyles;
    // The answer to a box with Yes and No buttons.
    int yesNoAnswer = wxID_NO;
    std::function<void(wxDialog*)> onDialog;
    // Runs as a shown dialog closes; `byInput` is false when the 5-second guard ended it.
    std::function<void(wxDialog*, bool byInput)> onClosed;

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

  private:
    std::set<wxDialog*> open_;
    std::set<wxDialog*> forced_;
    // The 5-second guards; they go with the answerer, so none fires into a finished test.
    std::vector<std::unique_ptr<wxTimer>> guards_;
};

// The window's client area as drawn on the screen.
wxBitmap CaptureClientArea(wxWindow* window);
// Saves a PNG of the window into $QZ_SCREENSHOT_DIR or screenshots/ of the working folder (and
// returns the path): its client area, or under a window manager the window in the manager's frame.
std::filesystem::path SaveScreenshot(wxWindow* window, const std::string& name);

using qz::test::TempFolder;

// The installer's main window started in `installerFolder` as the program starts it, but shown
// without a modal loop of its own so that the test can drive it; destroyed with this object.
class ShownInstaller {
  public:
    explicit ShownInstaller(const std::string& installerFolder);
    ~ShownInstaller();
    ShownInstaller(const ShownInstaller&) = delete;
    ShownInstaller& operator=(const ShownInstaller&) = delete;

    InstallerState state;
    MainDialog* dialog = nullptr;
    bool initialised = false;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
// A manifest line: the key padded to 18 characters, ": ", the value, CR LF.
std::string ManifestLine(const std::string& key, const std::string& value);

}  // namespace qz::installer::test

#endif

// What the install pipeline needs of its window, a headless window that records every call, and
// the pipeline's entry point. The installer's dialog, the command-line tool and the tests each
// give their own window; the pipeline itself includes no window code.
#ifndef QZ_INSTALLER_ENGINE_INSTALLERWINDOW_H
#define QZ_INSTALLER_ENGINE_INSTALLERWINDOW_H

#include <functional>
#include <string>
#include <vector>

#include "InstallerState.h"

namespace qz::installer {

// The values carry the window ids of the installer's dialogs.
enum class InstallerPage { Login = 102, Messages = 132 };
enum class InstallerPicture { Complete = 1017, Busy = 1018 };
enum class InstallerButton { About = 1008, Install = 1011, ExitSetup = 1015 };
enum class InstallerCursor { Arrow, Wait };
enum class MessageIcon { None, Information, Warning, Error };

class InstallerWindow {
  public:
    virtual ~InstallerWindow() = default;

    // The two-line status line of the messages page (control 1012).
    virtual void SetStatusText(const std::string& text) = 0;
    // Shows that page, hides the other one, and repaints the shown page at once.
    virtual void ShowPage(InstallerPage page) = 0;
    // Shows or hides one picture of the messages page.
    virtual void ShowPicture(InstallerPicture picture, bool shown) = 0;
    virtual void EnableButton(InstallerButton button, bool enabled) = 0;
    // A modal box with the text and an OK button; returns when it is closed.
    virtual void ShowMessageBox(const std::string& text, MessageIcon icon) = 0;
    virtual void SetCursor(InstallerCursor cursor) = 0;
    // Lets pending window messages run; called only between steps, never during a server call.
    virtual void PumpMessages() = 0;
    // The message log of the messages page (control 1016); the pipeline only ever appends to it.
    virtual std::string MessageLogText() const = 0;
    virtual void SetMessageLogText(const std::string& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskQuestion(const std::string& text) = 0;
};

// A window without a screen: keeps the state that the calls set and records each call as one
// line of text, such as "status Importing Filters.....", "page Messages", "picture Busy shown",
// "button Install disabled", "message None Unable to login to the server.", "cursor Wait",
// "pump", "log" (the log's text itself is in messageLog), "question <text>" (answered with
// questionAnswer).
class RecordingInstallerWindow : public InstallerWindow {
  public:
    void SetStatusText(const std::string& text) override;
    void ShowPage(InstallerPage page) override;
    void ShowPicture(InstallerPicture picture, bool shown) override;
    void EnableButton(InstallerButton button, bool enabled) override;
    void ShowMessageBox(const std::string& text, MessageIcon icon) override;
    void SetCursor(InstallerCursor cursor) override;
    void PumpMessages() override;
    std::string MessageLogText() const override;
    void SetMessageLogText(const std::string& text) override;
    bool AskQuestion(const std::string& text) override;

    // The answer every question gets: true for Yes.
    bool questionAnswer = true;
    // Every call, in order.
    std::vector<std::string> calls;
    // Called with each call's line right after it is recorded: tests step in at a chosen moment.
    std::function<void(const std::string&)> onCall;
    // Every status line set, in order, and every message box's text, in order.
    std::vector<std::string> statusLines;
    std::vector<std::string> messageBoxes;
    std::vector<std::string> questions;

    // The state the calls left; the initial values are those of a window just shown.
    std::string statusText;
    InstallerPage page = InstallerPage::Login;
    bool busyPictureShown = true;
    bool completePictureShown = false;
    bool installEnabled = true;
    bool exitSetupEnabled = true;
    bool aboutEnabled = true;
    InstallerCursor cursor = InstallerCursor::Arrow;
    std::string messageLog;

  private:
    void Record(const std::string& line);
};

// The four texts of the login page (Server 1000, Port 1001, User 1002, Password 1003) exactly as
// the fields hold them when Install is pressed.
struct LoginValues {
    std::string server;
    std::string port;
    std::string user;
    std::string password;
};

// The last status line of a run that went through, without and with failed steps.
inline constexpr const char* kSetupFinishedText =
    "Setup has finished copying data to your Mendara system.";
inline constexpr const char* kSetupFinishedWithErrorsText =
    "Setup has finished, but some steps failed. See the messages below.";
inline constexpr const char* kSetupInterruptedText =
    "Setup was interrupted. Run it again to resume it.";

enum class InstallOutcome {
    Finished = 0,            // every step ran without a failure
    FinishedWithErrors = 1,  // the run went through, but a step failed (see the message log)
    Stopped = 2,     // stopped before the imports (login or initialisation); login page again
    Interrupted = 3  // a signal stopped the run between two steps (see InterruptingSignal)
};

// The Install command (button 1011): logs in to the target with the login values, disables the
// target's enabled filters if the manifest asks so, imports the setup, enables the filters again
// and reports through the window. Runs on the caller's thread.
// Before anything else on the target it restores the filters that unfinished runs recorded in
// their journals, and offers to resume this setup's unfinished run through AskQuestion.
InstallOutcome Install(InstallerState& state, const LoginValues& login, InstallerWindow& window);

// How a recovery ended.
enum class RecoverOutcome {
    Recovered = 0,   // every journal's filters were enabled again and this setup's journal closed
    Incomplete = 1,  // a filter could not be enabled, or a journal could not be trusted or updated
    Stopped = 2      // the login failed; nothing was done
};

// Logs in as Install does and only restores the filters that unfinished runs on the target
// disabled; this setup's journal is closed. Reports through the window's message log.
RecoverOutcome Recover(InstallerState& state, const LoginValues& login, InstallerWindow& window);

}  // namespace qz::installer

#endif

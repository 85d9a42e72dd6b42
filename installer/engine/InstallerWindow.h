// What the install pipeline needs of its window. The installer's dialog, the command-line tool and
// the tests each give their own window; the pipeline itself includes no window code.
#ifndef QZ_INSTALLER_ENGINE_INSTALLERWINDOW_H
#define QZ_INSTALLER_ENGINE_INSTALLERWINDOW_H

#include <string>

#include "RecordProgress.h"

namespace qz::installer {

// What the pipeline names on its window; each window maps them to controls of its own.
enum class InstallerPage { Login, Messages };
// Complete: a run without a failed step; Warning: a run that went through with failed steps.
enum class InstallerPicture { Complete, Busy, Warning };
enum class InstallerButton { About, Install, ExitSetup };
enum class InstallerCursor { Arrow, Wait };
enum class MessageIcon { None, Information, Warning, Error };

// A data import's count is shown through RecordProgressView: ShowProgress runs inside the
// server call, EndProgress after it.
class InstallerWindow : public RecordProgressView {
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
    // Lets pending window messages run. Called between steps and, through ShowProgress, inside a
    // data import's server call: what it lets run must start no install step or server call
    // (the buttons stay disabled, a close request waits for the run's end).
    virtual void PumpMessages() = 0;
    // The message log of the messages page (control 1016). The pipeline only ever appends to it,
    // through AppendMessageLog, so that a run's log costs time in proportion to its length.
    virtual std::string MessageLogText() const = 0;
    virtual void SetMessageLogText(const std::string& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskQuestion(const std::string& text) = 0;
    virtual void AppendMessageLog(const std::string& text) = 0;
};

}  // namespace qz::installer

#endif

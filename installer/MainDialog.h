// MainDialog: the installer's main window (dialog 134): the two pages over the Install, Exit Setup
// and About buttons; the window through which the install pipeline shows its progress.
#ifndef QZ_INSTALLER_MAINDIALOG_H
#define QZ_INSTALLER_MAINDIALOG_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "Installer.h"
#include "QZInstallerDlg.h"
#include "engine/Backup.h"
#include "engine/InstallPipeline.h"
#include "engine/InstallerWindow.h"
#include "engine/RunLog.h"

namespace qz::installer {

class MainDialog : public wxDialog, public InstallerWindow {
  public:
    // Creates the window with both pages (the login page shown, the messages page hidden); it is
    // not shown until Initialise has filled it.
    explicit MainDialog(InstallerState& state);
    ~MainDialog() override;

    // Reads the manifest into the state and fills the login page and the banner lines from it.
    // False when the manifest cannot be read (or the installer's folder is unknown); the caller
    // then tells the user and ends the program.
    bool Initialise();

    QZInstallerDlg* LoginPage() const { return loginPage_; }
    Installer* MessagesPage() const { return messagesPage_; }
    wxButton* InstallButton() const { return installButton_; }
    wxButton* ExitSetupButton() const { return exitSetupButton_; }
    wxButton* AboutButton() const { return aboutButton_; }

    bool IsInstalling() const { return installing_; }
    // How the last Install run ended; nothing before the first one.
    std::optional<InstallOutcome> LastOutcome() const { return lastOutcome_; }
    // How the last Undo ended; nothing before the first one, or when it was not confirmed.
    std::optional<RollbackOutcome> LastUndo() const { return lastUndo_; }
    // The transcript of the last run, as the run log in the target's state folder holds it;
    // "" before the first run.
    std::string LastTranscript() const { return runLog_ ? runLog_->Text() : std::string(); }
    // Writes that transcript to `path` (Save Log... after its file dialog); an error box when it
    // cannot be written.
    bool SaveLog(const std::string& path);
    // Copies the selected text of the message log, or all of it when nothing is selected.
    bool CopyMessageLog();

    // The pipeline's window.
    void SetStatusText(const std::string& text) override;
    void ShowPage(InstallerPage page) override;
    void ShowPicture(InstallerPicture picture, bool shown) override;
    void EnableButton(InstallerButton button, bool enabled) override;
    void ShowMessageBox(const std::string& text, MessageIcon icon) override;
    using wxDialog::SetCursor;
    void SetCursor(InstallerCursor cursor) override;
    void PumpMessages() override;
    std::string MessageLogText() const override;
    void SetMessageLogText(const std::string& text) override;
    bool AskQuestion(const std::string& text) override;
    void AppendMessageLog(const std::string& text) override;
    // The count of a data import under the status text; the window is repainted from here while
    // the import runs.
    void ShowProgress(const std::string& form, uint64_t done, uint64_t total) override;
    void EndProgress(const std::string& summary) override;

  private:
    void OnInstall(wxCommandEvent& event);
    void OnExitSetup(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnSignalTimer(wxTimerEvent& event);
    // Show Changes, the check after an install and Undo (MainDialogTrust.cpp).
    void BindTrustButtons();
    LoginValues TypedLogin() const;
    void OnShowChanges(wxCommandEvent& event);
    // The check after an install, told through `window` so that the run's log keeps its verdict.
    void AfterInstall(const LoginValues& login, InstallerWindow& window);
    void OnUndo(wxCommandEvent& event);
    void OnCopyLog(wxCommandEvent& event);
    void OnSaveLog(wxCommandEvent& event);

    InstallerState& state_;
    QZInstallerDlg* loginPage_ = nullptr;
    Installer* messagesPage_ = nullptr;
    wxButton* installButton_ = nullptr;
    wxButton* exitSetupButton_ = nullptr;
    wxButton* aboutButton_ = nullptr;
    bool installing_ = false;
    bool busyCursor_ = false;
    // The close box or Escape during a run: the window closes once the run has ended.
    bool closeRequested_ = false;
    std::chrono::steady_clock::time_point progressShown_;
    std::optional<InstallOutcome> lastOutcome_;
    std::optional<RollbackOutcome> lastUndo_;
    std::unique_ptr<RunLog> runLog_;
    // Looks for SIGINT, SIGTERM and SIGHUP, which only set a flag, while no install runs.
    wxTimer signalTimer_;
};

// A modal box with the text, the icon and an OK button, captioned with the installer's name.
void ShowInstallerMessage(wxWindow* parent, const std::string& text, MessageIcon icon);

}  // namespace qz::installer

#endif

// MainDialog: the installer's main window (dialog 134).
#include "MainDialog.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "About.h"
#include "MessageBox.h"
#include "ProgressText.h"
#include "Resources.h"
#include "engine/InstallSignals.h"

namespace qz::installer {

namespace {

// Each button's id, caption and rectangle, given in the units that DialogRect converts.
struct ButtonLayout {
    int id;
    const char* text;
    int x, y, width, height;
};

constexpr int kSignalPollMilliseconds = 200;
// A count is drawn at most ten times a second; the window's messages run as often.
constexpr std::chrono::milliseconds kProgressInterval(100);

// The Install and Exit Setup buttons sit side by side on the bottom row (y 181), and About sits at
// the left of the same row.
constexpr ButtonLayout kInstall{kInstallButton, "Install", 140, 181, 50, 14};
constexpr ButtonLayout kExitSetup{kExitSetupButton, "Exit Setup", 194, 181, 50, 14};
constexpr ButtonLayout kAbout{kAboutButton, "About QZ Installer...", 7, 181, 76, 14};

// The new button is a child of the dialog, which destroys it.
wxButton* AddButton(wxWindow* dialog, const ButtonLayout& layout) {
    const wxRect rect = DialogRect(dialog, layout.x, layout.y, layout.width, layout.height);
    return new wxButton(dialog, layout.id, layout.text, rect.GetPosition(), rect.GetSize());
}

// The control number of each button the pipeline names.
int ButtonId(InstallerButton button) {
    // ExitSetup, and any value not listed, map to kExitSetupButton.
    switch (button) {
        case InstallerButton::About:
            return kAboutButton;
        case InstallerButton::Install:
            return kInstallButton;
        case InstallerButton::ExitSetup:
            break;
    }
    return kExitSetupButton;
}

// None, and any value not listed, map to wxICON_NONE.
long IconStyle(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return wxICON_INFORMATION;
        case MessageIcon::Warning:
            return wxICON_WARNING;
        case MessageIcon::Error:
            return wxICON_ERROR;
        case MessageIcon::None:
            break;
    }
    return wxICON_NONE;
}

}  // namespace

// Returns only after the box has been dismissed.
void ShowInstallerMessage(wxWindow* parent, const std::string& text, MessageIcon icon) {
    InstallerMessageBox box(parent, ToWindowText(text), wxOK | IconStyle(icon));
    box.ShowModal();
}

MainDialog::MainDialog(InstallerState& state)
    : wxDialog(nullptr, kMainDialogId, kProgramCaption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      state_(state) {
    SetFont(DialogFont());
    SetClientSize(DialogSize(this, 251, 202));

    // Both pages take the same rectangle above the button row, and ShowPage hides one while it
    // shows the other.
    const wxRect pageRect = DialogRect(this, 0, 0, 251, 178);
    loginPage_ = new QZInstallerDlg(this, pageRect);
    messagesPage_ = new Installer(this, pageRect);

    installButton_ = AddButton(this, kInstall);
    exitSetupButton_ = AddButton(this, kExitSetup);
    aboutButton_ = AddButton(this, kAbout);
    // As the default button, Install is pressed by Enter.
    installButton_->SetDefault();

    Bind(wxEVT_BUTTON, &MainDialog::OnInstall, this, kInstallButton);
    Bind(wxEVT_BUTTON, &MainDialog::OnExitSetup, this, kExitSetupButton);
    Bind(wxEVT_BUTTON, &MainDialog::OnAbout, this, kAboutButton);
    BindTrustButtons();
    Bind(wxEVT_BUTTON, &MainDialog::OnCopyLog, this, kCopyLogButton);
    Bind(wxEVT_BUTTON, &MainDialog::OnSaveLog, this, kSaveLogButton);
    // OnClose may veto the close while a run is under way.
    Bind(wxEVT_CLOSE_WINDOW, &MainDialog::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &MainDialog::OnCharHook, this);
    // The timer belongs to this window, so its events reach OnSignalTimer every
    // kSignalPollMilliseconds (200 ms).
    signalTimer_.SetOwner(this);
    Bind(wxEVT_TIMER, &MainDialog::OnSignalTimer, this);
    signalTimer_.Start(kSignalPollMilliseconds);
    Centre();
}

// A wait cursor left on by SetCursor is ended here, so that wxBeginBusyCursor and wxEndBusyCursor
// stay paired.
MainDialog::~MainDialog() {
    if (busyCursor_) {
        wxEndBusyCursor();
    }
}

bool MainDialog::Initialise() {
    // An empty installer folder returns false before the settings are read.
    if (state_.installerFolder.empty() || !ReadInstallerSettings(state_)) {
        return false;
    }
    const InstallerSettings& settings = state_.settings;
    // ChangeValue fills the fields without sending text-change events.
    loginPage_->UserField()->ChangeValue(ToWindowText(settings.userName));
    loginPage_->ServerField()->ChangeValue(ToWindowText(settings.server));
    loginPage_->PortField()->ChangeValue(ToWindowText(settings.tcpPort));
    loginPage_->PasswordField()->ChangeValue(ToWindowText(settings.password));

    // Who signed the setup shows before anything is typed; Install refuses as qzsetup does.
    const SignatureVerdict verdict =
        JudgeSetupSignature(state_.installerFolder, state_.extraTrustedKeys,
                            state_.trustFolders ? *state_.trustFolders : DefaultTrustFolders());
    loginPage_->SignatureLine()->SetLabelText(ToWindowText(verdict.PageLine()));
    // Only a Bad verdict turns the signature line red; other verdicts keep the default colour.
    if (verdict.kind == SignatureVerdict::Kind::Bad) {
        loginPage_->SignatureLine()->SetForegroundColour(*wxRED);
    }

    // The banner texts are trimmed before both banner lines are built from them.
    TrimBannerTexts(state_.settings);
    loginPage_->BannerLine1()->SetLabel(ToWindowText(BannerLine1(state_.settings)));
    loginPage_->BannerLine2()->SetLabel(ToWindowText(BannerLine2(state_.settings)));

    // Typing starts where the person running setup has to fill something in.
    wxTextCtrl* empty = loginPage_->FirstEmptyField();
    if (empty != nullptr) {
        empty->SetFocus();
    } else {
        installButton_->SetFocus();
    }
    return true;
}

void MainDialog::OnInstall(wxCommandEvent&) {
    // The pipeline yields to the event loop through PumpMessages, so a second click could arrive
    // here during a run; installing_ turns it away.
    if (installing_) {
        return;
    }
    installing_ = true;
    const LoginValues login{
        FromWindowText(loginPage_->ServerField()->GetValue()),
        FromWindowText(loginPage_->PortField()->GetValue()),
        FromWindowText(loginPage_->UserField()->GetValue()),
        FromWindowText(loginPage_->PasswordField()->GetValue()),
    };
    // Each run keeps its transcript in the target's state folder, as qzsetup's runs do.
    messagesPage_->SaveLogButton()->Disable();
    // The header reads, for example, "QZInstaller in <folder> as bob on srv:1234". When the port
    // is empty, the ":1234" part is left out.
    runLog_ = std::make_unique<RunLog>(
        "install", std::string("QZInstaller in ") + state_.installerFolder + " as " + login.user +
                       " on " + login.server + (login.port.empty() ? "" : ":" + login.port));
    std::string logError;
    // If the log cannot be placed, the reason is recorded as a note and the install still runs.
    if (!runLog_->PlaceFor("", &logError)) runLog_->Record("note", logError);
    // Messages from the pipeline pass through this wrapper, so they reach both the window and the
    // run log.
    RecordedInstallerWindow recorded(*this, *runLog_, state_.serverId);
    // Install runs to its end before it returns.
    lastOutcome_ = Install(state_, login, recorded);
    AfterInstall(login, recorded);
    // The table is indexed by the outcome's integer value, so its order must match
    // InstallOutcome's values 0 to 3. The same integer becomes the exit status.
    static const char* const kOutcomes[] = {"finished", "finished with errors", "stopped",
                                            "interrupted"};
    RunLogEnd end;
    end.outcome = kOutcomes[static_cast<int>(*lastOutcome_)];
    end.exitStatus = static_cast<int>(*lastOutcome_);
    end.backup = state_.backupFolder;
    end.rejected = state_.rejectedFolder;
    if (state_.historyLine) end.history = HistoryLineText(*state_.historyLine);
    for (const StepReport& step : state_.steps) {
        // Each step becomes a line such as "3 Copy files: ok".
        end.steps.push_back(std::to_string(step.number) + " " + step.description + ": " +
                            step.result);
    }
    runLog_->Finish(end);
    // Save Log is enabled again only once the transcript has been finished.
    messagesPage_->SaveLogButton()->Enable();
    // installing_ is cleared before a deferred Close, so OnClose no longer vetoes it.
    installing_ = false;
    if (lastOutcome_ == InstallOutcome::Interrupted) {
        // The filters are on again and the journal knows where to resume: the program ends.
        if (IsModal()) EndModal(wxID_CANCEL);
        return;
    }
    // A close asked for during the run, by the close box or Escape, takes effect now.
    if (closeRequested_) {
        closeRequested_ = false;
        Close();
        return;
    }
    if (lastOutcome_ == InstallOutcome::Stopped) {
        // After a stopped run, focus goes back to the password field so it can be typed again.
        loginPage_->PasswordField()->SetFocus();
    } else {
        exitSetupButton_->SetFocus();
    }
}

void MainDialog::OnExitSetup(wxCommandEvent&) {
    // Close goes through OnClose, which may defer it during a run.
    Close();
}

void MainDialog::OnAbout(wxCommandEvent&) {
    About about(this);
    about.ShowModal();
}

void MainDialog::OnClose(wxCloseEvent& event) {
    // An install stopped half-way would leave the target with part of the setup and, when the
    // setup disables filters, with its filters switched off; the window stays until it ends.
    // The request is kept: the window closes when the run ends.
    if (installing_ && event.CanVeto()) {
        closeRequested_ = true;
        event.Veto();
        return;
    }
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        Hide();
    }
}

void MainDialog::OnCharHook(wxKeyEvent& event) {
    // Escape closes the window the same way the close box does. Every other key goes on to normal
    // handling.
    if (event.GetKeyCode() == WXK_ESCAPE) {
        Close();
        return;
    }
    event.Skip();
}

void MainDialog::OnSignalTimer(wxTimerEvent&) {
    // During an install the pipeline itself stops at the next step.
    if (InterruptingSignal() != 0 && !installing_ && IsModal()) EndModal(wxID_CANCEL);
}

void MainDialog::OnCopyLog(wxCommandEvent&) {
    CopyMessageLog();
}

bool MainDialog::CopyMessageLog() {
    wxTextCtrl* log = messagesPage_->MessageLog();
    wxString text = log->GetStringSelection();
    // An empty selection copies the whole log.
    if (text.empty()) text = log->GetValue();
    wxClipboardLocker clipboard;
    // This returns false when the clipboard cannot be opened or SetData fails. The clipboard takes
    // the data object it is given.
    return !!clipboard && wxTheClipboard->SetData(new wxTextDataObject(text));
}

void MainDialog::OnSaveLog(wxCommandEvent&) {
    // The suggested file name is QZInstaller.log, and replacing an existing file asks first.
    wxFileDialog dialog(this, "Save Log", wxEmptyString, "QZInstaller.log",
                        "Log files (*.log)|*.log|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    // The result is not used here; SaveLog shows its own error box.
    SaveLog(FromWindowText(dialog.GetPath()));
}

bool MainDialog::SaveLog(const std::string& path) {
    std::string error;
    // Before the first run, the transcript copied is empty.
    if (SaveRunLogCopy(LastTranscript(), path, &error)) return true;
    ShowInstallerMessage(this, error, MessageIcon::Error);
    return false;
}

void MainDialog::SetStatusText(const std::string& text) {
    // The progress line is cleared whenever the status text changes.
    messagesPage_->SetProgressText("");
    messagesPage_->SetStatusText(text);
}

void MainDialog::ShowProgress(const std::string& form, uint64_t done, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // The opening call (0, 0) and the closing one (done equal to a nonzero total) are always
    // shown. A call with total 0 and done above 0 is neither.
    const bool first = done == 0 && total == 0, last = total > 0 && done == total;
    // Any other call is dropped within 100 ms of the last shown count. For example, calls at 0,
    // 40, 90 and 130 ms are shown at 0 and 130.
    if (!first && !last && now - progressShown_ < kProgressInterval) return;
    progressShown_ = now;
    messagesPage_->SetProgressText(first ? qz::PrintableName(form) + ": starting"
                                         : qz::RecordsCountText(form, done, total));
    // Inside the server call: the buttons are disabled and a close waits for the run's end, so
    // nothing that runs here starts another step.
    PumpMessages();
}

void MainDialog::EndProgress(const std::string& summary) {
    messagesPage_->SetProgressText(summary);
}

void MainDialog::ShowPage(InstallerPage page) {
    wxWindow* shown =
        page == InstallerPage::Login ? static_cast<wxWindow*>(loginPage_) : messagesPage_;
    wxWindow* hidden =
        page == InstallerPage::Login ? static_cast<wxWindow*>(messagesPage_) : loginPage_;
    // The other page is hidden before this one is shown, so the two never overlap.
    hidden->Hide();
    shown->Show();
    // The page is painted at once because the pipeline may not return to the event loop for a
    // while.
    shown->Refresh();
    shown->Update();
}

void MainDialog::ShowPicture(InstallerPicture picture, bool shown) {
    // Busy and Complete map to their own pictures, and any other value maps to the warning
    // picture.
    wxStaticBitmap* control = picture == InstallerPicture::Busy ? messagesPage_->BusyPicture()
                              : picture == InstallerPicture::Complete
                                  ? messagesPage_->CompletePicture()
                                  : messagesPage_->WarningPicture();
    control->Show(shown);
}

void MainDialog::EnableButton(InstallerButton button, bool enabled) {
    FindWindow(ButtonId(button))->Enable(enabled);
}

void MainDialog::ShowMessageBox(const std::string& text, MessageIcon icon) {
    // While the window is hidden, the box is given no parent.
    ShowInstallerMessage(IsShown() ? this : nullptr, text, icon);
}

void MainDialog::SetCursor(InstallerCursor cursor) {
    const bool wait = cursor == InstallerCursor::Wait;
    // The busy cursor is begun or ended only when the requested state changes, so repeated Wait
    // calls nest no deeper than one.
    if (wait && !busyCursor_) {
        wxBeginBusyCursor();
    } else if (!wait && busyCursor_) {
        wxEndBusyCursor();
    }
    busyCursor_ = wait;
}

void MainDialog::PumpMessages() {
    wxWindow* focus = wxWindow::FindFocus();
    // If focus is outside this window, it is taken back before yielding.
    if (focus == nullptr || wxGetTopLevelParent(focus) != this) {
        SetFocus();
    }
    // Yield(true) does nothing if a yield is already under way.
    wxTheApp->Yield(true);
}

bool MainDialog::AskQuestion(const std::string& text) {
    InstallerMessageBox box(IsShown() ? this : nullptr, ToWindowText(text),
                            wxYES_NO | wxICON_QUESTION);
    // Yes gives true. No, or Escape (which the box maps to No), gives false.
    return box.ShowModal() == wxID_YES;
}

std::string MainDialog::MessageLogText() const {
    return messagesPage_->MessageLogText();
}

void MainDialog::SetMessageLogText(const std::string& text) {
    messagesPage_->SetMessageLogText(text);
}

void MainDialog::AppendMessageLog(const std::string& text) {
    messagesPage_->AppendMessageLogText(text);
}

}  // namespace qz::installer

// MainDialog: Show Changes before an install, the check of the target after it, and Undo.
#include "MainDialog.h"

#include "PlanDialog.h"
#include "Resources.h"
#include "engine/InstallerReports.h"
#include "engine/MessageLog.h"

namespace qz::installer {

void MainDialog::BindTrustButtons() {
    // Both undo buttons share OnUndo, which tells them apart by the event id.
    Bind(wxEVT_BUTTON, &MainDialog::OnShowChanges, this, kShowChangesButton);
    Bind(wxEVT_BUTTON, &MainDialog::OnUndo, this, kUndoLastInstallButton);
    Bind(wxEVT_BUTTON, &MainDialog::OnUndo, this, kUndoInstallButton);
}

LoginValues MainDialog::TypedLogin() const {
    // These are the same four fields that OnInstall reads.
    return LoginValues{
        FromWindowText(loginPage_->ServerField()->GetValue()),
        FromWindowText(loginPage_->PortField()->GetValue()),
        FromWindowText(loginPage_->UserField()->GetValue()),
        FromWindowText(loginPage_->PasswordField()->GetValue()),
    };
}

void MainDialog::OnShowChanges(wxCommandEvent&) {
    if (installing_) return;
    // The plan only reads the target, but the window must not close under it.
    installing_ = true;
    SetCursor(InstallerCursor::Wait);
    CheckFailure failure;
    // When the plan fails, PlanSetup returns nothing and fills failure.
    std::optional<SetupPlan> plan = PlanSetup(state_, TypedLogin(), &failure);
    SetCursor(InstallerCursor::Arrow);
    installing_ = false;
    if (!plan) {
        // A target that would refuse the install is a finding of the plan, not a failure of it.
        ShowMessageBox(failure.message,
                       failure.refused ? MessageIcon::Warning : MessageIcon::Error);
        loginPage_->PasswordField()->SetFocus();
        return;
    }
    PlanDialog dialog(this, *plan);
    dialog.ShowModal();
    installButton_->SetFocus();
}

void MainDialog::AfterInstall(const LoginValues& login, InstallerWindow& window) {
    // Any outcome other than Finished or FinishedWithErrors, including no outcome at all, skips
    // the check.
    if (lastOutcome_ != InstallOutcome::Finished &&
        lastOutcome_ != InstallOutcome::FinishedWithErrors) {
        return;
    }
    VerifyAfterInstall(state_, login, *lastOutcome_, window);
    wxButton* undo = messagesPage_->UndoInstallButton();
    // The undo button is shown and enabled only when this run recorded a backup folder.
    undo->Show(!state_.backupFolder.empty());
    undo->Enable(!state_.backupFolder.empty());
}

void MainDialog::OnUndo(wxCommandEvent& event) {
    if (installing_) return;
    installing_ = true;
    // The undo button on the messages page undoes this run's install. The other button looks up
    // the last install on the target with the typed login.
    const bool thisInstall = event.GetId() == kUndoInstallButton;
    const LoginValues login = TypedLogin();
    std::string why;
    SetCursor(InstallerCursor::Wait);
    std::optional<UndoableInstall> undo =
        thisInstall ? ThisInstall(state_, &why) : FindLastInstall(state_, login, &why);
    SetCursor(InstallerCursor::Arrow);
    if (!undo) {
        ShowMessageBox(why, MessageIcon::Information);
        installing_ = false;
        return;
    }
    // If the answer is No, nothing changes and lastUndo_ keeps its earlier value.
    if (!AskQuestion(UndoQuestion(*undo))) {
        installing_ = false;
        return;
    }

    wxButton* undoButton = messagesPage_->UndoInstallButton();
    SetCursor(InstallerCursor::Wait);
    for (InstallerButton button :
         {InstallerButton::About, InstallerButton::ExitSetup, InstallerButton::Install}) {
        EnableButton(button, false);
    }
    undoButton->Disable();
    ShowPicture(InstallerPicture::Complete, false);
    ShowPicture(InstallerPicture::Warning, false);
    ShowPicture(InstallerPicture::Busy, true);
    ShowPage(InstallerPage::Messages);
    SetStatusText("Undoing the install.....");
    AppendLogLine(*this, "");
    // Each line has its trailing CR and LF characters removed before it is logged; for example,
    // "done\r\n" becomes "done".
    lastUndo_ = UndoInstall(*undo, login, [this](const std::string& text) {
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        AppendLogLine(*this, line);
        // Each line shows as it comes; input waits until the rollback has ended.
        messagesPage_->Update();
    });

    ShowPicture(InstallerPicture::Busy, false);
    ShowPicture(*lastUndo_ == RollbackOutcome::Finished ? InstallerPicture::Complete
                                                        : InstallerPicture::Warning,
                true);
    SetStatusText(UndoStatusText(*lastUndo_));
    SetCursor(InstallerCursor::Arrow);
    EnableButton(InstallerButton::About, true);
    EnableButton(InstallerButton::ExitSetup, true);
    // A finished rollback cannot be run again; one with failed steps can.
    const bool again = *lastUndo_ == RollbackOutcome::FinishedWithErrors ||
                       (*lastUndo_ == RollbackOutcome::Refused && thisInstall);
    // After an undo of this install the button stays visible, but it is enabled only when the
    // rollback can be run again.
    undoButton->Show(thisInstall || again);
    undoButton->Enable(again);
    installing_ = false;
    exitSetupButton_->SetFocus();
}

}  // namespace qz::installer

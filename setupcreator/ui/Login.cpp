// The login dialog: connects to the default account's server and proves the login with a query.
#include "Login.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Accounts.h"
#include "DialogIds.h"
#include "DialogSupport.h"
#include "SourceServer.h"

namespace qz::creator {

Login::Login(wxWindow* parent, const std::string& programFolder)
    : wxDialog(parent, ID_DIALOG, "Login Information"), programFolder_(programFolder) {
    const wxSize fieldSize = wxDLG_UNIT(this, wxSize(110, -1));
    user_ = new wxComboBox(this, ID_USER, wxEmptyString, wxDefaultPosition, fieldSize, 0, nullptr,
                           wxCB_SORT);
    password_ = new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition, fieldSize,
                               wxTE_PASSWORD);
    // The connection record holds at most 30 characters of a password; a longer one could
    // never log in, so the field takes no more.
    password_->SetMaxLength(API_MAX_ACCESS - 1);
    server_ =
        new wxTextCtrl(this, ID_SERVER, wxEmptyString, wxDefaultPosition, fieldSize, wxTE_READONLY);
    ShowAsReadOnly(server_);
    auto* accounts = new wxButton(this, ID_ACCOUNTS, "Accounts");
    auto* ok = new wxButton(this, IDOK, "OK");
    auto* cancel = new wxButton(this, IDCANCEL, "Cancel");
    ok->SetDefault();
    SetAffirmativeId(IDOK);
    SetEscapeId(IDCANCEL);

    const int gap = wxDLG_UNIT(this, wxSize(4, 4)).x;
    auto* fields = new wxFlexGridSizer(2, gap, gap);
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(this, wxID_ANY, "User Name:"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(user_, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, "Password:"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(password_, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, "Server:"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(server_, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(ok, 0, wxEXPAND | wxBOTTOM, gap);
    buttons->Add(cancel, 0, wxEXPAND | wxBOTTOM, gap);
    buttons->Add(accounts, 0, wxEXPAND);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    const int margin = wxDLG_UNIT(this, wxSize(7, 0)).x;
    top->Add(fields, 1, wxALL, margin);
    top->Add(buttons, 0, wxTOP | wxBOTTOM | wxRIGHT, margin);
    SetSizerAndFit(top);
    CentreOnParent();
    // Tab runs from the fields to OK and Cancel; Accounts, the rarer errand, comes last.
    accounts->MoveAfterInTabOrder(cancel);

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnLogin(); }, IDOK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(IDCANCEL); }, IDCANCEL);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnAccounts(); }, ID_ACCOUNTS);

    ReadDefaultEntry();
    user_->SetValue(ToWx(defaultUser_));
    if (!defaultUser_.empty())
        password_->SetFocus();
    else
        user_->SetFocus();
}

void Login::ReadDefaultEntry() {
    std::vector<AccountEntry> entries;
    if (!ReadAccountsFile(programFolder_ + kAccountsFileName, entries)) return;
    // With several default entries the last one wins; a missing line keeps the value before it.
    for (const AccountEntry& entry : entries) {
        if (!entry.isDefault) continue;
        defaultServer_ = entry.server;
        server_->ChangeValue(ToWx(defaultServer_));
        if (entry.port) defaultPort_ = *entry.port;
        if (entry.user) defaultUser_ = *entry.user;
    }
}

void Login::OnAccounts() {
    {
        Accounts accounts(this, programFolder_);
        accounts.ShowModal();
    }
    ReadDefaultEntry();
    if (user_->GetValue().empty()) user_->SetValue(ToWx(defaultUser_));
    user_->SetFocus();
}

void Login::OnLogin() {
    wxBeginBusyCursor();
    if (defaultServer_.empty()) {
        wxEndBusyCursor();
        ShowErrorBox(this, "Server not selected, check Accounts");
        return;
    }
    const SourceLogin login{defaultServer_, defaultPort_, FromWx(user_->GetValue()),
                            FromWx(password_->GetValue())};
    if (!InitialiseClient(connection_)) {
        wxEndBusyCursor();
        ShowPlainBox(this, "Could not initialize the QZ System.");
        wxBeginBusyCursor();
    }
    const LoginOutcome outcome = LogIn(connection_, login);
    wxEndBusyCursor();
    if (outcome.ok) {
        EndModal(IDOK);
        return;
    }
    // The server's reason (unknown user, wrong password, a busy server) follows the sentence, as
    // in the installer, so that the person knows what to correct.
    std::string message = "Unable to login to a server.";
    std::string reason = outcome.messages;
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    if (!reason.empty()) message += "\n" + reason;
    ShowErrorBox(this, message);
}

}  // namespace qz::creator

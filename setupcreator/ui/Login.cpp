// The login dialog: connects to the default account's server and proves the login with a query.
#include "Login.h"

#include <climits>
#include <cstring>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Accounts.h"
#include "DialogIds.h"
#include "DialogSupport.h"
#include "Query.h"

namespace qz::creator {

int LeadingPort(const std::string& portText) {
    long long port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') break;
        port = port * 10 + (c - '0');
        if (port > INT_MAX) return 0;  // no port of that size exists; leave the port unset
    }
    return static_cast<int>(port);
}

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

Login::~Login() {
    ApiFreeStatusList(&status_, 0);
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
    const std::string user = FromWx(user_->GetValue());
    const std::string password = FromWx(password_->GetValue());
    const int port = LeadingPort(defaultPort_);

    if (ApiInitialize(&control_, &status_) > 1) {
        wxEndBusyCursor();
        ApiFreeStatusList(&status_, 0);
        ShowPlainBox(this, "Could not initialize the QZ System.");
        wxBeginBusyCursor();
    }
    ApiFreeStatusList(&status_, 0);

    control_.cacheId = 0;
    const std::string shortUser = CutToBytes(user, API_MAX_ACCESS - 1);
    std::memset(control_.user, 0, sizeof control_.user);
    std::memcpy(control_.user, shortUser.data(), shortUser.size());
    const std::string shortPassword = CutToBytes(password, API_MAX_ACCESS - 1);
    std::memset(control_.password, 0, sizeof control_.password);
    std::memcpy(control_.password, shortPassword.data(), shortPassword.size());
    std::memset(control_.language, 0, sizeof control_.language);
    const std::string server = CutToBytes(defaultServer_, API_MAX_SERVER - 1);
    std::memset(control_.server, 0, sizeof control_.server);
    std::memcpy(control_.server, server.data(), server.size());

    if (port > 0) ApiSetServerPort(&control_, control_.server, port, 0, &status_);

    QueryResult probe;
    RunQuery(control_, "SELECT schemaId FROM qzschema", probe);
    wxEndBusyCursor();
    if (probe.RowCount() > 0) {
        EndModal(IDOK);
        return;
    }
    ShowErrorBox(this, "Unable to login to a server.");
}

}  // namespace qz::creator

// The server accounts: the file QZUServers.svr in the program folder and the dialog that edits it.
#include "Accounts.h"

#include <fstream>

#include <wx/button.h>
#include <wx/sizer.h>

#include "DialogSupport.h"
#include "DialogIds.h"

namespace qz::creator {

const char* const kAccountsFileName = "QZUServers.svr";

namespace {

struct EntryTags {
    const char* server;
    const char* port;
    const char* user;
};
constexpr EntryTags kOrdinaryTags{"[SERVER]", "[PORT]", "[USER]"};
constexpr EntryTags kDefaultTags{"[DSERVER]", "[DPORT]", "[DUSER]"};

bool StartsWith(const std::string& line, const char* tag) {
    return line.compare(0, std::char_traits<char>::length(tag), tag) == 0;
}

std::string Rest(const std::string& line, const char* tag) {
    return line.substr(std::char_traits<char>::length(tag));
}

// A line ends at LF; a CR before it is dropped.
std::vector<std::string> ReadLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool ReadAccountsFile(const std::string& path, std::vector<AccountEntry>& entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<std::string> lines = ReadLines(in);
    for (size_t at = 0; at < lines.size();) {
        const std::string& line = lines[at++];
        const EntryTags* tags = nullptr;
        if (StartsWith(line, kOrdinaryTags.server))
            tags = &kOrdinaryTags;
        else if (StartsWith(line, kDefaultTags.server))
            tags = &kDefaultTags;
        else
            continue;
        AccountEntry entry;
        entry.server = Rest(line, tags->server);
        entry.isDefault = tags == &kDefaultTags;
        if (at < lines.size() && StartsWith(lines[at], tags->port))
            entry.port = Rest(lines[at++], tags->port);
        if (at < lines.size() && StartsWith(lines[at], tags->user))
            entry.user = Rest(lines[at++], tags->user);
        entries.push_back(std::move(entry));
    }
    return true;
}

bool WriteAccountsFile(const std::string& path, const std::vector<AccountEntry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const AccountEntry& entry : entries) {
        const EntryTags& tags = entry.isDefault ? kDefaultTags : kOrdinaryTags;
        out << tags.server << entry.server << "\r\n"
            << tags.port << entry.port.value_or("") << "\r\n"
            << tags.user << entry.user.value_or("") << "\r\n";
    }
    out.close();
    return static_cast<bool>(out);
}

Accounts::Accounts(wxWindow* parent, const std::string& programFolder)
    : wxDialog(parent, ID_DIALOG, "Account Information"), programFolder_(programFolder) {
    list_ = new EditAccountList(
        this, ID_LIST, wxDefaultPosition, wxDLG_UNIT(this, wxSize(230, 90)),
        wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN);
    auto* add = new wxButton(this, ID_ADD, "Add");
    auto* remove = new wxButton(this, ID_DELETE, "Delete");
    auto* ok = new wxButton(this, IDOK, "OK");
    auto* cancel = new wxButton(this, IDCANCEL, "Cancel");
    ok->SetDefault();
    SetAffirmativeId(IDOK);
    SetEscapeId(IDCANCEL);

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(ok, 0, wxEXPAND | wxBOTTOM, wxDLG_UNIT(this, wxSize(0, 3)).y);
    buttons->Add(cancel, 0, wxEXPAND | wxBOTTOM, wxDLG_UNIT(this, wxSize(0, 12)).y);
    buttons->Add(add, 0, wxEXPAND | wxBOTTOM, wxDLG_UNIT(this, wxSize(0, 3)).y);
    buttons->Add(remove, 0, wxEXPAND);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    const int margin = wxDLG_UNIT(this, wxSize(7, 0)).x;
    top->Add(list_, 1, wxEXPAND | wxALL, margin);
    top->Add(buttons, 0, wxTOP | wxBOTTOM | wxRIGHT, margin);
    SetSizerAndFit(top);

    lastChecked_ = -1;
    list_->editFirstColumn = false;
    list_->InsertColumn(0, "", wxLIST_FORMAT_LEFT);
    list_->InsertColumn(1, "Server", wxLIST_FORMAT_LEFT);
    list_->InsertColumn(2, "TCP", wxLIST_FORMAT_LEFT);
    list_->InsertColumn(3, "Default User", wxLIST_FORMAT_LEFT);
    list_->EnableCheckBoxes(true);
    ReadFile();
    FitListColumns(list_);
    CentreOnParent();

    list_->Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent&) { KeepOneDefault(); });
    list_->Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent&) { KeepOneDefault(); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { AddRow(); }, ID_ADD);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { DeleteSelectedRow(); }, ID_DELETE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); }, IDOK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(IDCANCEL); }, IDCANCEL);
}

void Accounts::ReadFile() {
    std::vector<AccountEntry> entries;
    if (!ReadAccountsFile(programFolder_ + kAccountsFileName, entries)) return;
    for (const AccountEntry& entry : entries) {
        const long row = list_->InsertItem(list_->GetItemCount(), "");
        list_->SetItem(row, 1, ToWx(entry.server));
        list_->SetItem(row, 2, ToWx(entry.port.value_or("")));
        list_->SetItem(row, 3, ToWx(entry.user.value_or("")));
        if (entry.isDefault) {
            list_->CheckItem(row, true);
            KeepOneDefault();
        }
    }
}

void Accounts::KeepOneDefault() {
    const long rows = list_->GetItemCount();
    long checked = 0;
    for (long row = 0; row < rows; ++row)
        if (list_->IsItemChecked(row)) ++checked;
    if (checked > 1 && lastChecked_ >= 1 && lastChecked_ - 1 < rows)
        list_->CheckItem(lastChecked_ - 1, false);
    for (long row = 0; row < rows; ++row) {
        if (list_->IsItemChecked(row)) {
            lastChecked_ = static_cast<int>(row) + 1;
            break;
        }
    }
    FitListColumns(list_);
}

std::vector<AccountEntry> Accounts::Rows() const {
    std::vector<AccountEntry> rows;
    for (long row = 0; row < list_->GetItemCount(); ++row) {
        rows.push_back(AccountEntry{CellText(list_, row, 1), CellText(list_, row, 2),
                                    CellText(list_, row, 3), list_->IsItemChecked(row)});
    }
    return rows;
}

void Accounts::AddRow() {
    const long row = list_->InsertItem(list_->GetItemCount(), "");
    FitListColumns(list_);
    list_->EditCell(row, 1);
}

void Accounts::DeleteSelectedRow() {
    const long selected = SelectedRow(list_);
    if (selected == -1) return;
    list_->DeleteItem(selected);
    const long next = std::min<long>(selected, list_->GetItemCount() - 1);
    list_->SetFocus();
    SelectOnly(list_, next);
    FitListColumns(list_);
}

void Accounts::Save() {
    // The dialog closes whether or not the file could be written; the old file then stays.
    WriteAccountsFile(programFolder_ + kAccountsFileName, Rows());
    if (IsModal()) EndModal(IDOK);
}

}  // namespace qz::creator

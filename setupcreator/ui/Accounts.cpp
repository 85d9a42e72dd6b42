// The accounts dialog, which edits the accounts file of the program folder.
#include "Accounts.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "DialogSupport.h"
#include "DialogIds.h"

namespace qz::creator {

Accounts::Accounts(wxWindow* parent, const std::string& programFolder)
    : wxDialog(parent, ID_DIALOG, "Account Information"), programFolder_(programFolder) {
    // Column 0 carries only the check box that marks the default account; the other three columns
    // hold the server, the port and the user.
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

    // lastChecked_ holds the default row plus one, and -1 when no row has been remembered.
    lastChecked_ = -1;
    list_->editFirstColumn = false;
    list_->InsertColumn(0, "", wxLIST_FORMAT_LEFT);
    list_->InsertColumn(1, "Server", wxLIST_FORMAT_LEFT);
    list_->InsertColumn(2, "TCP", wxLIST_FORMAT_LEFT);
    list_->InsertColumn(3, "Default User", wxLIST_FORMAT_LEFT);
    list_->EnableCheckBoxes(true);
    // The check handlers are bound only after this load, so ReadFile calls KeepOneDefault itself
    // for each default row.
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
    // When the file cannot be read, the list stays empty.
    if (!ReadAccountsFile(programFolder_ + kAccountsFileName, entries)) return;
    for (const AccountEntry& entry : entries) {
        const long row = list_->InsertItem(list_->GetItemCount(), "");
        list_->SetItem(row, 1, ToWx(entry.server));
        list_->SetItem(row, 2, ToWx(entry.port.value_or("")));
        list_->SetItem(row, 3, ToWx(entry.user.value_or("")));
        if (entry.isDefault) {
            list_->CheckItem(row, true);
            // With defaults in rows 0 and 2, checking row 0 remembers 1; checking row 2 makes two
            // checks, unchecks row 0, and remembers 3, so the last default in the file wins.
            KeepOneDefault();
        }
    }
}

// Allows at most one checked row: when a second is checked, the row remembered before is
// unchecked. Then the first checked row is remembered. Unchecking every row leaves the old value
// in lastChecked_.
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
    // A new row opens straight into editing its Server cell.
    list_->EditCell(row, 1);
}

void Accounts::DeleteSelectedRow() {
    const long selected = SelectedRow(list_);
    if (selected == -1) return;
    list_->DeleteItem(selected);
    // Selection moves to the row that took the deleted one's place, or to the new last row:
    // deleting index 2 of 3 rows gives min(2, 1) = 1. An emptied list gives -1.
    const long next = std::min<long>(selected, list_->GetItemCount() - 1);
    list_->SetFocus();
    SelectOnly(list_, next);
    FitListColumns(list_);
}

void Accounts::Save() {
    // The dialog closes whether or not the file could be written; the old file then stays.
    WriteAccountsFile(programFolder_ + kAccountsFileName, Rows());
    // EndModal is only called while the dialog runs modally.
    if (IsModal()) EndModal(IDOK);
}

}  // namespace qz::creator

// The selection dialog: lists the applications, the packing lists, or a packing list's regular
// forms with records, and returns what the user chose.
#include "ListDlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "CSortClass.h"
#include "DialogIds.h"
#include "DialogSupport.h"

namespace qz::creator {

// Both sort fields are static, so every ListDlg shares them and they carry over to the next
// dialog. A click on the column sorted last flips the direction, and a click on any other column
// starts ascending.
bool ListDlg::sortAscending = true;
int ListDlg::lastSortedColumn = 0;

namespace {

// One column set per mode. A nullptr ends the set early, so RegularForms gets two columns and the
// other modes get four.
struct ModeColumns {
    ListMode mode;
    const char* columns[4];
};
constexpr ModeColumns kModeColumns[] = {
    {ListMode::PackingList, {"Packing List Name", "Label", "Description", "Last Modified"}},
    {ListMode::Application, {"Application Name", "Label", "Description", "Last Modified"}},
    {ListMode::RegularForms, {"Regular Form Name", "Records", nullptr, nullptr}},
};

}  // namespace

// Only the widgets are built here. Columns and rows are added in Initialise on wxEVT_INIT_DIALOG,
// so mode, message and (for RegularForms) name must be set before the dialog is shown.
ListDlg::ListDlg(wxWindow* parent, const ApiControl& control)
    : wxDialog(parent, ID_DIALOG, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      control_(control) {
    messageLabel_ = new wxStaticText(this, ID_MESSAGE, "Message here....", wxDefaultPosition,
                                     wxDLG_UNIT(this, wxSize(400, 20)), wxST_NO_AUTORESIZE);
    list_ = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxDLG_UNIT(this, wxSize(400, 130)),
                           wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN);
    auto* ok = new wxButton(this, IDOK, "OK");
    auto* cancel = new wxButton(this, IDCANCEL, "Cancel");
    ok->SetDefault();
    SetAffirmativeId(IDOK);
    SetEscapeId(IDCANCEL);

    const int margin = wxDLG_UNIT(this, wxSize(7, 0)).x;
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0, wxRIGHT, margin);
    buttons->Add(cancel, 0);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(messageLabel_, 0, wxEXPAND | wxALL, margin);
    top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, margin);
    top->Add(buttons, 0, wxEXPAND | wxALL, margin);
    SetSizerAndFit(top);
    CentreOnParent();

    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
        currentRow = event.GetIndex();
        event.Skip();
    });
    // Activation remembers the row so ChosenRow prefers it over the focus and selection, then
    // closes the dialog as OK does.
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        currentRow = event.GetIndex();
        doubleClickedRow_ = event.GetIndex();
        OnOK();
    });
    // Whatever width the desktop finally gives the list, the columns share it.
    list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Deferred so that ShareWidth reads the list's client width after the size change has been
        // applied, not the old width.
        CallAfter([this] { ShareWidth(); });
    });
    list_->Bind(wxEVT_LIST_COL_CLICK,
                [this](wxListEvent& event) { SortByColumn(event.GetColumn()); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, IDOK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, IDCANCEL);
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent&) { Initialise(); });
}

void ListDlg::Initialise() {
    messageLabel_->SetLabelText(ToWx(message));
    // The label grows to show every line of the message.
    const wxSize text = messageLabel_->GetTextExtent("M");
    // Counts the lines of the message, e.g. "a\nb" gives 2, so the label is 2 times the height of
    // "M" plus 4 pixels tall.
    const int lines = 1 + static_cast<int>(std::count(message.begin(), message.end(), '\n'));
    messageLabel_->SetMinSize(wxSize(messageLabel_->GetSize().x, lines * text.y + 4));
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
    for (const ModeColumns& entry : kModeColumns) {
        if (mode != entry.mode) continue;
        for (int column = 0; column < 4 && entry.columns[column]; ++column)
            list_->InsertColumn(column, entry.columns[column], wxLIST_FORMAT_LEFT);
    }
    switch (mode) {
        case ListMode::PackingList:
            ShowContainers(ListPackingLists(control_));
            break;
        case ListMode::Application: {
            const auto applications = ListApplications(control_);
            // An empty result stops here, after the columns are inserted but before any rows are
            // added or the columns are fitted.
            if (!applications) {
                ShowErrorBox(this, "This version of QZS is not supported");
                return;
            }
            ShowContainers(*applications);
            break;
        }
        case ListMode::RegularForms:
            ShowForms();
            break;
    }
    FitListColumns(list_);
    FitToColumns();
}

// Columns wider than the list would hide their right part behind a scroll bar that the desktop
// may show only on hover. The dialog grows to show them, up to most of the screen; beyond that the
// widest column gives up what does not fit, and the last column ends at the list's right edge.
void ListDlg::FitToColumns() {
    // Keeps the widths that FitListColumns chose, so each later ShareWidth starts from them and
    // repeated resizes do not build on one another.
    fittedWidths_.clear();
    for (int column = 0; column < list_->GetColumnCount(); ++column)
        fittedWidths_.push_back(list_->GetColumnWidth(column));
    int total = 0;
    for (int width : fittedWidths_) total += width;
    const int frame = list_->GetSize().x - list_->GetClientSize().x;
    // The widest the list may grow: 90% of the display's work area minus the dialog's width
    // outside the list. For a 1920 work area and a 700-wide dialog with a 600-wide list, that is
    // 1728 − 100 = 1628.
    const int most =
        wxDisplay(this).GetClientArea().width * 9 / 10 - (GetSize().x - list_->GetSize().x);
    if (total + frame > list_->GetSize().x) {
        list_->SetMinSize(wxSize(std::min(total + frame, most), list_->GetMinSize().y));
        GetSizer()->SetSizeHints(this);
        CentreOnParent();
    }
    ShareWidth();
}

void ListDlg::ShareWidth() {
    const int columns = static_cast<int>(fittedWidths_.size());
    // Does nothing before FitToColumns has run, or once the column count differs from the
    // snapshot.
    if (columns == 0 || columns != list_->GetColumnCount()) return;
    std::vector<int> widths = fittedWidths_;
    int total = 0;
    for (int width : widths) total += width;
    const int space = list_->GetClientSize().x;
    // Too wide: only the widest column shrinks, to no less than 40. For widths 100, 300, 200 in a
    // space of 500, the 300 becomes 200. Too narrow: the last column takes the slack.
    if (total > space) {
        const auto widest = std::max_element(widths.begin(), widths.end());
        *widest = std::max(*widest - (total - space), 40);
    } else {
        widths.back() += space - total;
    }
    for (int column = 0; column < columns; ++column) list_->SetColumnWidth(column, widths[column]);
}

void ListDlg::ShowContainers(const std::vector<ContainerRow>& rows) {
    for (const ContainerRow& row : rows) {
        const long item = list_->InsertItem(list_->GetItemCount(), ToWx(row.name));
        list_->SetItem(item, 1, ToWx(row.label));
        list_->SetItem(item, 2, ToWx(row.description));
        list_->SetItem(item, 3, row.modified ? ToWx(LastModifiedText(*row.modified)) : wxString());
    }
}

void ListDlg::ShowForms() {
    {
        wxBusyCursor wait;
        // The busy cursor shows only while the forms are fetched and ends before the rows are
        // inserted.
        forms_ = ListDataForms(control_, name);
    }
    for (std::size_t at = 0; at < forms_.size(); ++at) {
        const long item = list_->InsertItem(list_->GetItemCount(), ToWx(forms_[at].name));
        list_->SetItem(item, 1, wxString::Format("%zu", forms_[at].records));
        // The item data holds the row's index into forms_. Sorting keeps this, because CSortClass
        // puts each row's own data back when it is destroyed, so OnOK can find the form after any
        // sort.
        list_->SetItemData(item, static_cast<long>(at));
    }
}

void ListDlg::SortByColumn(int column) {
    sortAscending = column != lastSortedColumn ? true : !sortAscending;
    lastSortedColumn = column;
    // Only the record counts are numbers; "Last Modified" sorts by its time, the rest as text.
    int type = SORT_TEXT;
    // Column 1 is "Records" only in RegularForms, and column 3 is "Last Modified" only in the
    // other modes.
    if (mode == ListMode::RegularForms && column == 1) type = SORT_INTEGER;
    if (mode != ListMode::RegularForms && column == 3) type = SORT_DATETIME;
    // The sorter must go out of scope at the end of this method, which restores the rows' item
    // data.
    CSortClass sort(list_, column);
    sort.SortColumn(sortAscending, type);
}

// Prefers the double-clicked row, then the focused row if it is also selected, then the first
// selected row. It returns -1 when there is none.
long ListDlg::ChosenRow() const {
    if (doubleClickedRow_ >= 0) return doubleClickedRow_;
    const long focused = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focused >= 0 && list_->GetItemState(focused, wxLIST_STATE_SELECTED)) return focused;
    return SelectedRow(list_);
}

void ListDlg::OnOK() {
    // CellText gives an empty name for row -1, so OK with nothing chosen returns an empty name.
    name = CellText(list_, ChosenRow(), 0);
    chosenForms.clear();
    if (mode == ListMode::RegularForms) {
        // In RegularForms every selected row is collected, not only the chosen one.
        for (long row = SelectedRow(list_); row != -1;
             row = list_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            chosenForms.push_back(forms_.at(list_->GetItemData(row)));
    }
    EndModal(IDOK);
}

void ListDlg::OnCancel() {
    // Cancel clears name so callers see no choice.
    name.clear();
    EndModal(IDCANCEL);
}

}  // namespace qz::creator

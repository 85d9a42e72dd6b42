// The selection dialog: lists the applications, the packing lists, or a packing list's regular
// forms with records, and returns what the user chose.
#include "ListDlg.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "CSortClass.h"
#include "DialogIds.h"
#include "DialogSupport.h"
#include "Query.h"

namespace qz::creator {

const char* const kDefaultDataOption = "5. Update Old Record with New Record's Data";

bool ListDlg::sortAscending = true;
int ListDlg::lastSortedColumn = 0;

namespace {

constexpr const char* kGroupForm = "Group";
constexpr const char* kCurrencyForm = "QZ System Currency Codes";

struct ModeColumns {
    const char* mode;
    const char* columns[4];
};
constexpr ModeColumns kModeColumns[] = {
    {"PACKINGLIST", {"Packing List Name", "Label", "Description", "Last Modified"}},
    {"APPLICATION", {"Application Name", "Label", "Description", "Last Modified"}},
    {"REGULARFORMS", {"Regular Form Name", "Records", nullptr, nullptr}},
};

// A "Last Modified" cell: an integer directly, a text as a decimal number; anything else has no
// time and shows empty.
std::string TimeCell(const ApiQueryResult& result, size_t row, size_t column) {
    if (row >= result.numItems || column >= result.valueListList[row].numItems) return {};
    const ApiValue& value = result.valueListList[row].valueList[column];
    switch (value.dataType) {
        case API_VALUE_INTEGER:
            return LastModifiedText(value.u.intVal);
        case API_VALUE_ULONG:
            return LastModifiedText(value.u.ulongVal);
        case API_VALUE_CHAR:
            return value.u.charVal ? LastModifiedText(std::strtoll(value.u.charVal, nullptr, 10))
                                   : std::string();
        default:
            return {};
    }
}

}  // namespace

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
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        currentRow = event.GetIndex();
        doubleClickedRow_ = event.GetIndex();
        OnOK();
    });
    // Whatever width the desktop finally gives the list, the columns share it.
    list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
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

ListDlg::~ListDlg() {
    ApiFreeStatusList(&status_, 0);
}

void ListDlg::Initialise() {
    messageLabel_->SetLabelText(ToWx(message));
    // The label grows to show every line of the message.
    const wxSize text = messageLabel_->GetTextExtent("M");
    const int lines = 1 + static_cast<int>(std::count(message.begin(), message.end(), '\n'));
    messageLabel_->SetMinSize(wxSize(messageLabel_->GetSize().x, lines * text.y + 4));
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
    for (const ModeColumns& entry : kModeColumns) {
        if (mode != entry.mode) continue;
        for (int column = 0; column < 4 && entry.columns[column]; ++column)
            list_->InsertColumn(column, entry.columns[column], wxLIST_FORMAT_LEFT);
    }
    if (mode == "PACKINGLIST") {
        ListContainers(
            "SELECT name, label, description, timestamp FROM qzcontainer WHERE containerType = 3 "
            "ORDER BY name");
    } else if (mode == "APPLICATION") {
        if (!ListApplications()) return;
    } else if (mode == "REGULARFORMS") {
        ListRegularForms();
    }
    FitListColumns(list_);
    FitToColumns();
}

// Columns wider than the list would hide their right part behind a scroll bar that the desktop
// may show only on hover. The dialog grows to show them, up to most of the screen; beyond that the
// widest column gives up what does not fit, and the last column ends at the list's right edge.
void ListDlg::FitToColumns() {
    fittedWidths_.clear();
    for (int column = 0; column < list_->GetColumnCount(); ++column)
        fittedWidths_.push_back(list_->GetColumnWidth(column));
    int total = 0;
    for (int width : fittedWidths_) total += width;
    const int frame = list_->GetSize().x - list_->GetClientSize().x;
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
    if (columns == 0 || columns != list_->GetColumnCount()) return;
    std::vector<int> widths = fittedWidths_;
    int total = 0;
    for (int width : widths) total += width;
    const int space = list_->GetClientSize().x;
    if (total > space) {
        const auto widest = std::max_element(widths.begin(), widths.end());
        *widest = std::max(*widest - (total - space), 40);
    } else {
        widths.back() += space - total;
    }
    for (int column = 0; column < columns; ++column) list_->SetColumnWidth(column, widths[column]);
}

void ListDlg::ListContainers(const std::string& statement) {
    QueryResult result;
    RunQuery(control_, statement, result);
    for (size_t row = 0; row < result.RowCount(); ++row) {
        const long item = list_->InsertItem(list_->GetItemCount(), ToWx(ValueText(result, row, 0)));
        list_->SetItem(item, 1, ToWx(ValueText(result, row, 1)));
        list_->SetItem(item, 2, ToWx(ValueText(result, row, 2)));
        list_->SetItem(item, 3, ToWx(TimeCell(*result, row, 3)));
    }
}

bool ListDlg::ListApplications() {
    QueryResult probe;
    RunQuery(control_, "SELECT schemaId FROM qzschema WHERE name = 'QZ System Application State'",
             probe);
    std::string table;
    if (probe.RowCount() == 0 || !FormTableName(ValueText(probe, 0, 0), table)) {
        ShowErrorBox(this, "This version of QZS is not supported");
        return false;
    }
    ListContainers("SELECT a.name, a.label, a.description, a.timestamp FROM qzcontainer a, " +
                   table + " b WHERE a.containerType = 2 AND a.name = b.C2200 ORDER BY a.name");
    return true;
}

unsigned long ListDlg::CountRecords(const std::string& idStatement) {
    QueryResult id;
    RunQuery(control_, idStatement, id);
    std::string table;
    if (id.RowCount() == 0 || !FormTableName(ValueText(id, 0, 0), table)) return 0;
    // Every request ID is fetched to count them.
    QueryResult records;
    RunQuery(control_, "SELECT C1 FROM " + table, records);
    return records.RowCount();
}

void ListDlg::AppendForm(const std::string& form, unsigned long records) {
    const long item = list_->InsertItem(list_->GetItemCount(), ToWx(form));
    list_->SetItem(item, 1, wxString::Format("%lu", records));
}

void ListDlg::ListRegularForms() {
    wxBusyCursor wait;
    int32_t formReferences = API_REF_FORM;
    ApiReferenceTypeList types{1, &formReferences};
    ApiReferenceList references{};
    ApiGetContainer(&control_, name.c_str(), &types, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, &references, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &status_);
    bool groupListed = false;
    bool currencyListed = false;
    for (uint32_t at = 0; at < references.numItems; ++at) {
        const std::string form = references.referenceList[at].objectName;
        const unsigned long records =
            CountRecords("SELECT schemaId FROM qzschema WHERE name = " + SqlStringLiteral(form) +
                         " AND schemaType = 1");
        if (records == 0) continue;
        AppendForm(form, records);
        if (form == kGroupForm) groupListed = true;
        if (form == kCurrencyForm) currencyListed = true;
    }
    ApiFreeReferenceList(&references);
    for (const char* extra : {kGroupForm, kCurrencyForm}) {
        if ((extra == kGroupForm ? groupListed : currencyListed)) continue;
        const unsigned long records =
            CountRecords("SELECT schemaId FROM qzschema WHERE name = " + SqlStringLiteral(extra));
        if (records > 0) AppendForm(extra, records);
    }
}

void ListDlg::SortByColumn(int column) {
    sortAscending = column != lastSortedColumn ? true : !sortAscending;
    lastSortedColumn = column;
    // Only the record counts are numbers; "Last Modified" sorts by its time, the rest as text.
    int type = SORT_TEXT;
    if (mode == "REGULARFORMS" && column == 1) type = SORT_INTEGER;
    if (mode != "REGULARFORMS" && column == 3) type = SORT_DATETIME;
    CSortClass sort(list_, column);
    sort.SortColumn(sortAscending, type);
}

long ListDlg::ChosenRow() const {
    if (doubleClickedRow_ >= 0) return doubleClickedRow_;
    const long focused = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focused >= 0 && list_->GetItemState(focused, wxLIST_STATE_SELECTED)) return focused;
    return SelectedRow(list_);
}

void ListDlg::OnOK() {
    name = CellText(list_, ChosenRow(), 0);
    if (mode == "REGULARFORMS" && dataList) {
        for (long row = SelectedRow(list_); row != -1;
             row = list_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
            const wxString form = list_->GetItemText(row, 0);
            bool present = false;
            for (long existing = 0; existing < dataList->GetItemCount() && !present; ++existing)
                present = dataList->GetItemText(existing, 0) == form;
            if (present) continue;
            const long item = dataList->InsertItem(dataList->GetItemCount(), form);
            dataList->SetItem(item, 1, list_->GetItemText(row, 1));
            dataList->SetItem(item, 2, kDefaultDataOption);
        }
    }
    EndModal(IDOK);
}

void ListDlg::OnCancel() {
    name.clear();
    EndModal(IDCANCEL);
}

}  // namespace qz::creator

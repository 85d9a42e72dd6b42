// Sorts the rows of a report-style list by the text of one column, with a data type and a
// direction, for as long as one object lives.
#include "CSortClass.h"

#include <cstdlib>

#include <wx/datetime.h>

namespace qz::creator {

namespace {

struct SortEntry {
    wxUIntPtr previousData;
    wxString text;
};

template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The leading decimal number of a text (leading blanks and a sign allowed), 0 when it has none.
long long LeadingInteger(const wxString& text) {
    return std::strtoll(text.utf8_str().data(), nullptr, 10);
}

double LeadingDecimal(const wxString& text) {
    return std::strtod(text.utf8_str().data(), nullptr);
}

// A date and time as the lists show it ("Last Modified"), else as the locale writes one.
bool ParseTime(const wxString& text, wxDateTime& time) {
    wxString::const_iterator end;
    if (time.ParseFormat(text, "%Y/%m/%d %I:%M:%S %p", &end) && end == text.end()) return true;
    return time.ParseDateTime(text, &end) && end == text.end();
}

}  // namespace

CSortClass::CSortClass(wxListCtrl* list, int column) : list_(list) {
    const long rows = list_->GetItemCount();
    for (long row = 0; row < rows; ++row) {
        auto* entry = new SortEntry{list_->GetItemData(row), list_->GetItemText(row, column)};
        list_->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(entry));
    }
}

CSortClass::~CSortClass() {
    const long rows = list_->GetItemCount();
    for (long row = 0; row < rows; ++row) {
        auto* entry = reinterpret_cast<SortEntry*>(list_->GetItemData(row));
        list_->SetItemPtrData(row, entry->previousData);
        delete entry;
    }
}

void CSortClass::SortColumn(bool ascending, int type) {
    list_->SortItems(&CSortClass::CompareEntries, ascending ? type : -type);
}

int CSortClass::CompareTexts(const wxString& a, const wxString& b, int type) {
    switch (type) {
        case SORT_INTEGER:
            return Order(LeadingInteger(a), LeadingInteger(b));
        case SORT_TEXT:
            return a.CmpNoCase(b);
        case SORT_DATETIME: {
            wxDateTime timeA, timeB;
            if (!ParseTime(a, timeA) || !ParseTime(b, timeB)) return 0;
            return Order(timeA.GetValue(), timeB.GetValue());
        }
        case SORT_DECIMAL:
            return Order(LeadingDecimal(a), LeadingDecimal(b));
        default:
            return 0;
    }
}

int CSortClass::CompareEntries(wxIntPtr a, wxIntPtr b, wxIntPtr parameter) {
    const int sign = parameter < 0 ? -1 : 1;
    const int type = static_cast<int>(parameter * sign);
    const auto* entryA = reinterpret_cast<const SortEntry*>(a);
    const auto* entryB = reinterpret_cast<const SortEntry*>(b);
    const int order = CSortClass::CompareTexts(entryA->text, entryB->text, type);
    return (order > 0 ? 1 : (order < 0 ? -1 : 0)) * sign;
}

}  // namespace qz::creator

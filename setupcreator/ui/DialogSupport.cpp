// What every dialog of the setup creator shares: 8-bit text across the toolkit, list fitting and
// the error box.
#include "DialogSupport.h"

#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/strconv.h>

namespace qz::creator {

const char* const kBoxCaption = "QZSetupCreator";

wxString ToWx(const std::string& text) {
    if (text.empty()) return {};
    wxString wide(text.c_str(), wxConvLibc);
    if (wide.empty()) wide = wxString::FromUTF8(text.c_str(), text.size());
    if (wide.empty()) wide = wxString::From8BitData(text.c_str(), text.size());
    return wide;
}

std::string FromWx(const wxString& text) {
    if (text.empty()) return {};
    wxCharBuffer narrow = text.mb_str(wxConvLibc);
    if (narrow.length() > 0) return std::string(narrow.data(), narrow.length());
    wxCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void FitListColumns(wxListCtrl* list) {
    const int columns = list->GetColumnCount();
    if (columns == 0) return;
    for (int column = 0; column < columns; ++column) {
        list->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        if (column > 0) list->SetColumnWidth(column, list->GetColumnWidth(column) + 30);
    }
    // The last column takes whatever width the others leave, so a list whose texts fit shows
    // no horizontal scroll bar.
    int others = 0;
    for (int column = 0; column + 1 < columns; ++column) others += list->GetColumnWidth(column);
    const int rest = list->GetClientSize().GetWidth() - others;
    if (rest > list->GetColumnWidth(columns - 1)) list->SetColumnWidth(columns - 1, rest);
}

void ShowAsReadOnly(wxTextCtrl* field) {
    field->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    field->SetCanFocus(false);
}

bool ShadedListCtrl::Enable(bool enable) {
    const bool changed = wxListCtrl::Enable(enable);
    SetBackgroundColour(
        wxSystemSettings::GetColour(enable ? wxSYS_COLOUR_LISTBOX : wxSYS_COLOUR_BTNFACE));
    SetForegroundColour(
        wxSystemSettings::GetColour(enable ? wxSYS_COLOUR_LISTBOXTEXT : wxSYS_COLOUR_GRAYTEXT));
    Refresh();
    return changed;
}

// The generic box is a dialog of the toolkit's own, so it behaves the same everywhere and can be
// found and closed like any other modal dialog.
static void ShowBox(wxWindow* parent, const std::string& text, long style) {
    wxGenericMessageDialog box(parent, ToWx(text), kBoxCaption, style);
    box.ShowModal();
}

void ShowErrorBox(wxWindow* parent, const std::string& text) {
    ShowBox(parent, text, wxOK | wxICON_ERROR);
}

void ShowPlainBox(wxWindow* parent, const std::string& text) {
    ShowBox(parent, text, wxOK);  // no icon flag: no icon
}

std::string LastModifiedText(long long seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local)) return {};
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %I:%M:%S %p", &local);
    return std::string(text, length);
}

std::string CellText(const wxListCtrl* list, long row, int column) {
    if (row < 0 || row >= list->GetItemCount()) return {};
    return FromWx(list->GetItemText(row, column));
}

long SelectedRow(const wxListCtrl* list) {
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

long RowAt(const wxListCtrl* list, const wxPoint& point) {
    for (long row = std::max(0L, list->GetTopItem()); row < list->GetItemCount(); ++row) {
        wxRect bounds;
        if (!list->GetItemRect(row, bounds)) break;
        if (bounds.Contains(point)) return row;
        if (bounds.y > point.y) break;
    }
    return -1;
}

void SelectOnly(wxListCtrl* list, long row) {
    for (long other = SelectedRow(list); other != -1;
         other = list->GetNextItem(other, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        list->SetItemState(other, 0, wxLIST_STATE_SELECTED);
    if (row < 0 || row >= list->GetItemCount()) return;
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list->EnsureVisible(row);
}

}  // namespace qz::creator

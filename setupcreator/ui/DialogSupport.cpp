// What every dialog of the setup creator shares: 8-bit text across the toolkit, list fitting and
// the error box.
#include "DialogSupport.h"

#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>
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

namespace {

// Where a line may break: after a blank, and after a separator of a path.
bool BreaksAfter(wxUniChar character) {
    return character == ' ' || character == '/' || character == '\\';
}

wxString WrapLine(const wxWindow* window, const wxString& line, int width) {
    const auto fits = [&](const wxString& text) { return window->GetTextExtent(text).x <= width; };
    if (fits(line)) return line;
    wxString wrapped;
    wxString current;
    wxString piece;
    const auto emit = [&] {
        wrapped += current;
        wrapped += '\n';
        current.clear();
    };
    // A piece runs up to and with its break character; it goes whole onto a line where it fits,
    // else onto a new line, and a piece wider than a whole line is cut between characters.
    const auto place = [&](const wxString& text) {
        if (fits(current + text)) {
            current += text;
            return;
        }
        if (!current.empty()) emit();
        for (wxUniChar character : text) {
            if (!current.empty() && !fits(current + character)) emit();
            current += character;
        }
    };
    for (wxUniChar character : line) {
        piece += character;
        if (BreaksAfter(character)) {
            place(piece);
            piece.clear();
        }
    }
    place(piece);
    wrapped += current;
    return wrapped;
}

// The generic box is a dialog of the toolkit's own, so it behaves the same everywhere and can be
// found and closed like any other modal dialog. Its text lines are wrapped once the box has made
// them and before it sizes itself.
class WrappedMessageDialog : public wxGenericMessageDialog {
  public:
    using wxGenericMessageDialog::wxGenericMessageDialog;

  protected:
    void AddMessageDialogCheckBox(wxSizer*) override {
        const int width = WrapWidth(this);
        for (wxWindow* child : GetChildren()) {
            auto* line = dynamic_cast<wxStaticText*>(child);
            if (!line) continue;
            const wxString text = line->GetLabelText();
            const wxString wrapped = WrapToWidth(line, text, width);
            if (wrapped != text) line->SetLabelText(wrapped);
        }
    }
};

}  // namespace

int WrapWidth(const wxWindow* window) {
    const int screen = wxDisplay(static_cast<unsigned>(0)).GetClientArea().GetWidth();
    return std::max(200, std::min(60 * window->GetCharWidth(), screen / 2));
}

wxString WrapToWidth(const wxWindow* window, const wxString& text, int width) {
    wxString wrapped;
    wxString line;
    for (wxUniChar character : text) {
        if (character == '\n') {
            wrapped += WrapLine(window, line, width);
            wrapped += '\n';
            line.clear();
        } else {
            line += character;
        }
    }
    wrapped += WrapLine(window, line, width);
    return wrapped;
}

int ShowMessageBox(wxWindow* parent, const std::string& text, long style) {
    WrappedMessageDialog box(parent, ToWx(text), kBoxCaption, style);
    return box.ShowModal();
}

void ShowErrorBox(wxWindow* parent, const std::string& text) {
    ShowMessageBox(parent, text, wxOK | wxICON_ERROR);
}

void ShowPlainBox(wxWindow* parent, const std::string& text) {
    ShowMessageBox(parent, text, wxOK | wxICON_INFORMATION);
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

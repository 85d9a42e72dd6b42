// What every dialog of the setup creator shares: 8-bit text across the toolkit, list fitting and
// the error box.
#ifndef QZ_SETUPCREATOR_UI_DIALOGSUPPORT_H
#define QZ_SETUPCREATOR_UI_DIALOGSUPPORT_H

#include <string>

#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/string.h>
#include <wx/window.h>

namespace qz::creator {

// The program keeps its text 8-bit in the locale's encoding; the toolkit wants wide strings.
// Bytes that the locale cannot decode are kept one character per byte, so nothing is lost.
wxString ToWx(const std::string& text);
std::string FromWx(const wxString& text);

// Every list of the creator is fitted this way after its rows change: each column to its header
// and cells, every column but the first 30 pixels wider, and the last one also taking the rest of
// the list's width.
void FitListColumns(wxListCtrl* list);

// Gives a read-only text field the look of one: the dialog's face colour behind the text, and no
// keyboard focus, so that no caret ever blinks in it as if it took typing.
void ShowAsReadOnly(wxTextCtrl* field);

// A list view that looks disabled while it is: the toolkit's own list keeps its white face and
// black text, so a disabled list could not be told from one that takes clicks.
class ShadedListCtrl : public wxListCtrl {
  public:
    using wxListCtrl::wxListCtrl;
    bool Enable(bool enable = true) override;
};

// The caption of the program's message boxes.
extern const char* const kBoxCaption;

// A modal message box of the program: the caption, the desktop's icon for the style and the text
// wrapped to a readable width (WrapToWidth), so that one long path cannot stretch it across the
// screen. style takes the toolkit's wxOK, wxYES_NO, wxCANCEL and wxICON_* flags; returns the
// button's id.
int ShowMessageBox(wxWindow* parent, const std::string& text, long style);

// Breaks every line of the text that is wider than width pixels in the window's font: after a
// blank where it can, after a "/" or "\\" in a long path, between characters in a longer word.
// No character is lost or added but the line breaks.
wxString WrapToWidth(const wxWindow* window, const wxString& text, int width);

// The widest a box's text runs before it is wrapped: about 60 characters, never more than half of
// the screen.
int WrapWidth(const wxWindow* window);

// A modal box with the text, the error icon and an OK button.
void ShowErrorBox(wxWindow* parent, const std::string& text);

// A modal box with the text, the information icon and an OK button.
void ShowPlainBox(wxWindow* parent, const std::string& text);

// Seconds since 1970-01-01 00:00 UTC as the lists show a "Last Modified" time (local time).
std::string LastModifiedText(long long seconds);

// The text of one cell of a report-style list.
std::string CellText(const wxListCtrl* list, long row, int column);

// The index of the selected row of a single-selection list, or -1.
long SelectedRow(const wxListCtrl* list);

// The row under a point of the list's client area, or -1.
long RowAt(const wxListCtrl* list, const wxPoint& point);

// Selects exactly that row, gives it the keyboard focus mark and shows it.
void SelectOnly(wxListCtrl* list, long row);

}  // namespace qz::creator

#endif

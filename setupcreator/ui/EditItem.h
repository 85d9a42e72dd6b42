// The single-line editor that sits over one cell of an editable list, grows with its text and
// reports the end of the edit back to the list.
#ifndef QZ_SETUPCREATOR_UI_EDITITEM_H
#define QZ_SETUPCREATOR_UI_EDITITEM_H

#include <wx/listctrl.h>
#include <wx/textctrl.h>

namespace qz::creator {

enum { ID_EDIT_ITEM = 4660 };

// Created on the heap for one edit; it owns itself and is destroyed when the edit ends.
class EditItem : public wxTextCtrl {
  public:
    // parent is the window that draws the list's rows; rect is in its coordinates.
    EditItem(wxListCtrl* list, wxWindow* parent, long row, int column, const wxString& initialText,
             const wxRect& rect, long alignment);

    long row() const { return row_; }
    int column() const { return column_; }
    bool cancelled() const { return cancelled_; }

    // Ends the edit as the loss of focus does: notifies the list once, then goes away.
    void FinishEdit();

  private:
    void OnCharHook(wxKeyEvent& event);
    void OnText(wxCommandEvent& event);
    void OnKillFocus(wxFocusEvent& event);

    wxListCtrl* list_;
    long row_;
    int column_;
    wxString initialText_;
    bool cancelled_ = false;
    bool finished_ = false;
};

}  // namespace qz::creator

#endif

// A report-style list whose cells are edited in place; a row whose server cell (column 1) ends an
// edit empty is removed.
#ifndef QZ_SETUPCREATOR_UI_EDITACCOUNTLIST_H
#define QZ_SETUPCREATOR_UI_EDITACCOUNTLIST_H

#include <wx/listctrl.h>

#include "EditItem.h"

namespace qz::creator {

class EditAccountList : public wxListCtrl {
  public:
    EditAccountList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                    long style);

    // Opens the in-place editor over a cell; none when column 0 is not editable or the row does
    // not exist.
    EditItem* EditCell(long row, int column);

    // The row and column of the cell at a point of the window that draws the rows, below the
    // header; row -1 when none.
    void CellAt(const wxPoint& point, long& row, int& column) const;

    bool editFirstColumn = true;

  private:
    void OnRowsLeftDown(wxMouseEvent& event);
    void OnEndEdit(wxListEvent& event);
    void OnKeyDown(wxListEvent& event);

    wxWindow* rowsWindow_ = nullptr;
};

}  // namespace qz::creator

#endif

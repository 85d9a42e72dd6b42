// A report-style list whose cells are edited in place; a row whose server cell (column 1) ends an
// edit empty is removed.
#include "EditAccountList.h"

namespace qz::creator {

EditAccountList::EditAccountList(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style) {
    // The list draws its rows in a child window of its own (the other child is the header);
    // clicks arrive there, and the editor lives there so that it scrolls with the rows.
    for (wxWindow* child : GetChildren()) {
        if (!rowsWindow_ || child->GetSize().GetHeight() > rowsWindow_->GetSize().GetHeight() ||
            child->GetClassInfo()->GetClassName() == wxString("wxListMainWindow"))
            rowsWindow_ = child;
    }
    if (!rowsWindow_) rowsWindow_ = this;
    rowsWindow_->Bind(wxEVT_LEFT_DOWN, &EditAccountList::OnRowsLeftDown, this);
    Bind(wxEVT_LIST_END_LABEL_EDIT, &EditAccountList::OnEndEdit, this);
    Bind(wxEVT_LIST_KEY_DOWN, &EditAccountList::OnKeyDown, this);
}

void EditAccountList::CellAt(const wxPoint& point, long& row, int& column) const {
    row = -1;
    column = -1;
    const wxPoint inList = point + (rowsWindow_ == this ? wxPoint() : rowsWindow_->GetPosition());
    for (long candidate = GetTopItem(); candidate >= 0 && candidate < GetItemCount(); ++candidate) {
        wxRect bounds;
        if (!GetItemRect(candidate, bounds)) break;
        if (bounds.y > inList.y) break;
        if (inList.y < bounds.y || inList.y >= bounds.GetBottom() + 1) continue;
        for (int c = 0; c < GetColumnCount(); ++c) {
            wxRect cell;
            if (GetSubItemRect(candidate, c, cell) && inList.x >= cell.x &&
                inList.x < cell.x + cell.width) {
                row = candidate;
                column = c;
                return;
            }
        }
        return;
    }
}

void EditAccountList::OnRowsLeftDown(wxMouseEvent& event) {
    event.Skip();
    long row;
    int column;
    CellAt(event.GetPosition(), row, column);
    if (row < 0) return;
    // The editor opens after the list has taken the click, so the list's own focus and
    // selection handling cannot steal the focus from it.
    CallAfter([this, row, column] {
        if (FindFocus() != rowsWindow_ && FindFocus() != this) SetFocus();
        EditCell(row, column);
    });
}

EditItem* EditAccountList::EditCell(long row, int column) {
    if (column == 0 && !editFirstColumn) return nullptr;
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount())
        return nullptr;
    if (!EnsureVisible(row)) return nullptr;

    wxRect cell;
    if (!GetSubItemRect(row, column, cell)) return nullptr;
    const wxPoint origin = rowsWindow_ == this ? wxPoint() : rowsWindow_->GetPosition();
    cell.Offset(-origin);
    const wxSize client = rowsWindow_->GetClientSize();
    if (cell.x < 0 || cell.x > client.GetWidth()) {
        ScrollList(cell.x, 0);
        GetSubItemRect(row, column, cell);
        cell.Offset(-origin);
    }
    cell.width = std::min(GetColumnWidth(column), client.GetWidth() - cell.x);

    wxListItem columnInfo;
    columnInfo.SetMask(wxLIST_MASK_FORMAT);
    GetColumn(column, columnInfo);
    long alignment = wxTE_CENTRE;
    if (columnInfo.GetAlign() == wxLIST_FORMAT_LEFT) alignment = wxTE_LEFT;
    if (columnInfo.GetAlign() == wxLIST_FORMAT_RIGHT) alignment = wxTE_RIGHT;

    return new EditItem(this, rowsWindow_, row, column, GetItemText(row, column), cell, alignment);
}

void EditAccountList::OnEndEdit(wxListEvent& event) {
    const long row = event.m_itemIndex;
    if (row != -1 && row < GetItemCount()) {
        if (!event.IsEditCancelled()) SetItem(row, event.m_col, event.m_item.GetText());
        if (GetItemText(row, 1).empty()) DeleteItem(row);
    }
}

void EditAccountList::OnKeyDown(wxListEvent& event) {
    if (event.GetKeyCode() != WXK_DELETE) {
        event.Skip();
        return;
    }
    const long mark = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (mark != -1) DeleteItem(mark);
}

}  // namespace qz::creator

// The single-line editor that sits over one cell of an editable list, grows with its text and
// reports the end of the edit back to the list.
#include "EditItem.h"

namespace qz::creator {

EditItem::EditItem(wxListCtrl* list, wxWindow* parent, long row, int column,
                   const wxString& initialText, const wxRect& rect, long alignment)
    : wxTextCtrl(parent, ID_EDIT_ITEM, wxEmptyString, rect.GetPosition(), rect.GetSize(),
                 wxBORDER_SIMPLE | wxTE_PROCESS_ENTER | alignment),
      list_(list),
      row_(row),
      column_(column),
      initialText_(initialText) {
    SetFont(list_->GetFont());
    ChangeValue(initialText_);
    SetFocus();
    SetInsertionPoint(0);
    SetSelection(0, 0);
    // Enter, Esc and Delete belong to the editor while it is open: the dialog around the list
    // must neither press its default button nor cancel.
    Bind(wxEVT_CHAR_HOOK, &EditItem::OnCharHook, this);
    Bind(wxEVT_TEXT, &EditItem::OnText, this);
    Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { list_->SetFocus(); });
    Bind(wxEVT_KILL_FOCUS, &EditItem::OnKillFocus, this);
}

void EditItem::OnCharHook(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_ESCAPE:
            cancelled_ = true;
            list_->SetFocus();
            if (!finished_) FinishEdit();  // the focus may not move on a display without focus
            return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            list_->SetFocus();
            if (!finished_) FinishEdit();
            return;
        default:
            // Delete and every other key edit the text; none of them reaches the dialog.
            event.DoAllowNextEvent();
            event.Skip();
    }
}

void EditItem::OnText(wxCommandEvent& event) {
    event.Skip();
    const int wanted = list_->GetTextExtent(GetValue()).GetWidth() + 5;
    wxRect rect = GetRect();
    if (rect.width >= wanted) return;
    const int rightEdge = GetParent()->GetClientSize().GetWidth();
    rect.width = std::min(wanted, rightEdge - rect.x);
    if (rect.width > GetRect().width) SetSize(rect);
}

void EditItem::OnKillFocus(wxFocusEvent& event) {
    event.Skip();
    if (!finished_) FinishEdit();
}

void EditItem::FinishEdit() {
    if (finished_) return;
    finished_ = true;
    wxListEvent notification(wxEVT_LIST_END_LABEL_EDIT, ID_EDIT_ITEM);
    notification.SetEventObject(list_);
    notification.m_itemIndex = row_;
    notification.m_col = column_;
    notification.m_item.SetId(row_);
    notification.m_item.SetColumn(column_);
    notification.m_item.SetMask(wxLIST_MASK_TEXT);
    notification.SetEditCanceled(cancelled_);
    if (!cancelled_) notification.m_item.SetText(GetValue());
    Hide();
    // The window goes once the toolkit has finished with the event that ended the edit.
    CallAfter([this] { Destroy(); });
    list_->GetEventHandler()->ProcessEvent(notification);
}

}  // namespace qz::creator

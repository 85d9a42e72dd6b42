// The selection dialog: lists the applications, the packing lists, or a packing list's regular
// forms with records, and returns what the user chose.
#ifndef QZ_SETUPCREATOR_UI_LISTDLG_H
#define QZ_SETUPCREATOR_UI_LISTDLG_H

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "SourceServer.h"

namespace qz::creator {

// What the dialog lists.
enum class ListMode { Application, PackingList, RegularForms };

// The selection dialog (dialog 130). Set message, mode, and for RegularForms also name (the packing
// list), then run it modally. After OK, name is the chosen application or packing list; in
// RegularForms mode chosenForms holds the selected forms, top to bottom.
class ListDlg : public wxDialog {
  public:
    enum {
        ID_DIALOG = 130,
        ID_MESSAGE = 1008,
        ID_LIST = 1007,
    };

    ListDlg(wxWindow* parent, const ApiControl& control);

    std::string message;
    ListMode mode = ListMode::PackingList;
    std::string name;
    long currentRow = -1;
    std::vector<DataForm> chosenForms;

    wxListCtrl* list() const { return list_; }

    // The sort state that every selection dialog of the run shares.
    static bool sortAscending;
    static int lastSortedColumn;

    // The handlers of a column header click, OK and Cancel.
    void SortByColumn(int column);
    void OnOK();
    void OnCancel();

  private:
    void Initialise();
    void ShowContainers(const std::vector<ContainerRow>& rows);
    void ShowForms();
    void FitToColumns();
    void ShareWidth();
    // The row that OK returns: the focused row when it is selected, else the first selected one.
    long ChosenRow() const;

    ApiControl control_;
    std::vector<DataForm> forms_;  // RegularForms: what is listed; each row's item data indexes it
    std::vector<int> fittedWidths_;  // each column sized to its header and cells
    wxStaticText* messageLabel_ = nullptr;
    wxListCtrl* list_ = nullptr;
    long doubleClickedRow_ = -1;
};

}  // namespace qz::creator

#endif

// The selection dialog: lists the applications, the packing lists, or a packing list's regular
// forms with records, and returns what the user chose.
#ifndef QZ_SETUPCREATOR_UI_LISTDLG_H
#define QZ_SETUPCREATOR_UI_LISTDLG_H

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "qzapi.h"

namespace qz::creator {

extern const char* const kDefaultDataOption;  // "5. Update Old Record with New Record's Data"

// The selection dialog (dialog 130). Set message, mode, control, and for "REGULARFORMS" also name
// and dataList, then run it modally; after OK read name (the forms are already in dataList).
class ListDlg : public wxDialog {
  public:
    enum {
        ID_DIALOG = 130,
        ID_MESSAGE = 1008,
        ID_LIST = 1007,
    };

    ListDlg(wxWindow* parent, const ApiControl& control);
    ~ListDlg() override;

    std::string message;
    std::string mode;  // "APPLICATION", "PACKINGLIST" or "REGULARFORMS"
    std::string name;
    long currentRow = -1;
    wxListCtrl* dataList = nullptr;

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
    void FitToColumns();
    void ShareWidth();
    void ListContainers(const std::string& statement);
    bool ListApplications();
    void ListRegularForms();
    // The number of records of a form found by an id query; 0 when it has none or no table.
    unsigned long CountRecords(const std::string& idStatement);
    void AppendForm(const std::string& form, unsigned long records);
    // The row that OK returns: the focused row when it is selected, else the first selected one.
    long ChosenRow() const;

    ApiControl control_;
    std::vector<int> fittedWidths_;  // each column sized to its header and cells
    ApiStatusList status_{};
    wxStaticText* messageLabel_ = nullptr;
    wxListCtrl* list_ = nullptr;
    long doubleClickedRow_ = -1;
};

}  // namespace qz::creator

#endif

// The accounts dialog, which edits the accounts file of the program folder.
#ifndef QZ_SETUPCREATOR_UI_ACCOUNTS_H
#define QZ_SETUPCREATOR_UI_ACCOUNTS_H

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "AccountsFile.h"
#include "EditAccountList.h"

namespace qz::creator {

// The accounts dialog (dialog 132).
class Accounts : public wxDialog {
  public:
    enum {
        ID_DIALOG = 132,
        ID_LIST = 1045,
        ID_ADD = 3,
        ID_DELETE = 4,
    };

    Accounts(wxWindow* parent, const std::string& programFolder);

    EditAccountList* list() const { return list_; }
    int lastChecked() const { return lastChecked_; }

    // The rows as they would be saved.
    std::vector<AccountEntry> Rows() const;

    void AddRow();
    void DeleteSelectedRow();
    void Save();

  private:
    void ReadFile();
    void KeepOneDefault();

    std::string programFolder_;
    EditAccountList* list_ = nullptr;
    int lastChecked_ = -1;
};

}  // namespace qz::creator

#endif

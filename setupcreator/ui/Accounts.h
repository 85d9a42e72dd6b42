// The server accounts: the file QZUServers.svr in the program folder and the dialog that edits it.
#ifndef QZ_SETUPCREATOR_UI_ACCOUNTS_H
#define QZ_SETUPCREATOR_UI_ACCOUNTS_H

#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "EditAccountList.h"

namespace qz::creator {

extern const char* const kAccountsFileName;  // "QZUServers.svr"

// One server account as the file holds it. A missing "[PORT]" or "[USER]" line leaves its field
// unset (the dialog shows it empty).
struct AccountEntry {
    std::string server;
    std::optional<std::string> port;
    std::optional<std::string> user;
    bool isDefault = false;
};

// Reads the accounts file; false when it cannot be opened. A line that begins a new entry always
// starts that entry, even where the previous entry's "[PORT]" or "[USER]" line was expected.
bool ReadAccountsFile(const std::string& path, std::vector<AccountEntry>& entries);

// Writes every entry as three lines ending in CR LF; false when the file cannot be written.
bool WriteAccountsFile(const std::string& path, const std::vector<AccountEntry>& entries);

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

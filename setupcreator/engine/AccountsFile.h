// The accounts file QZUServers.svr in the creator's program folder: the servers the login box and
// the accounts dialog offer, one of them the default.
#ifndef QZ_CREATOR_ACCOUNTSFILE_H
#define QZ_CREATOR_ACCOUNTSFILE_H

#include <optional>
#include <string>
#include <vector>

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

}  // namespace qz::creator

#endif

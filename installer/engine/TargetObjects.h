// What a target server holds of a setup's objects and records, read with queries and exports
// only: the ground both the install plan and the check after an install stand on.
#ifndef QZ_INSTALLER_ENGINE_TARGETOBJECTS_H
#define QZ_INSTALLER_ENGINE_TARGETOBJECTS_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TargetSession.h"
#include "SetupContents.h"

namespace qz::installer {

// A logged-in, read-only connection to the target. Nothing is imported through it.
class TargetReader {
  public:
    TargetReader() = default;
    TargetReader(const TargetReader&) = delete;
    TargetReader& operator=(const TargetReader&) = delete;

    // Opens the reader's session with the login page's values (TargetSession::Open). False with
    // *error saying why.
    bool LogIn(const LoginValues& fields, std::string* error);
    const std::string& server() const { return session_.server(); }
    // The logged-in connection, for reads the plan shares with the backup.
    const ApiControl& control() const { return control_; }

    // Reads at once what the target holds of these objects (item type, name; 0 for a distributed
    // mapping): every name of their kinds, one query per kind, and the exports of those it has,
    // many objects per call. The calls below then answer from what was read, so that a setup of
    // thousands of objects costs a few calls, not some per object. What cannot be read so is
    // asked object by object when it is wanted.
    void ReadAhead(const std::vector<std::pair<uint32_t, std::string>>& objects);

    // The target's export of one object alone; nothing when it has no such object.
    std::optional<std::string> ExportObject(uint32_t itemType, const std::string& name);
    // The schema type of a form on the target; nothing when it has no such form.
    std::optional<std::string> FormType(const std::string& name);
    // The request IDs of a form's records (as numbers); nothing when it has no such form.
    std::optional<std::set<uint64_t>> RequestIds(const std::string& form);
    // The records of a form as its export writes them; nothing when it has no such form.
    std::optional<DataFileContents> Records(const std::string& form);
    // Filters enabled now, by name.
    std::vector<std::string> EnabledFilters();
    // True when the target has a distributed mapping of this name.
    bool HasMapping(const std::string& name);

  private:
    std::optional<std::string> FormId(const std::string& name);
    std::optional<std::string> Export(uint32_t itemType, const std::string& name);

    void ExportAhead(const std::vector<std::pair<uint32_t, std::string>>& objects);

    TargetSession session_;
    ApiControl& control_ = session_.control;
    ApiStatusList& status_ = session_.status;
    // Read ahead: every name of a kind by item type, each form's id and schema type, and exports
    // not yet asked for.
    std::map<uint32_t, std::set<std::string>> names_;
    std::map<std::string, std::pair<std::string, std::string>> forms_;
    std::map<std::pair<uint32_t, std::string>, std::string> exports_;
};

// Definition text in the form an export from the named server takes: each place that names this
// server ("@", "\1\@\", or its own name in any letter case) reads "@". Both a setup's text and the
// target's export go through it before they are compared.
std::string ComparableDefinition(std::string_view text, std::string_view server);

// The schema type of a form definition ("1" when it states none).
std::string SchemaTypeOf(std::string_view definition);

// The values of a record line by field id.
std::map<std::string, std::string> RecordValues(const std::string& fields, const std::string& line);

// A request ID's number; nothing when it is not 1 to 15 digits.
std::optional<uint64_t> RequestIdNumber(std::string_view id);

// JSON text of a string, in quotes, every byte that needs it escaped.
std::string JsonString(std::string_view text);

}  // namespace qz::installer

#endif

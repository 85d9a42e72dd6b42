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
#include <vector>

#include "InstallSteps.h"
#include "SetupContents.h"

namespace qz::installer {

// A logged-in, read-only connection to the target. Nothing is imported through it.
class TargetReader {
  public:
    TargetReader() = default;
    TargetReader(const TargetReader&) = delete;
    TargetReader& operator=(const TargetReader&) = delete;
    ~TargetReader();

    // Initialises, sets the port and runs the login probe. False with *error saying why.
    bool LogIn(const LoginValues& fields, std::string* error);
    const std::string& server() const { return server_; }
    const ApiControl& control() const { return control_; }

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

    ApiControl control_{};
    ApiStatusList status_{};
    std::string server_;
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

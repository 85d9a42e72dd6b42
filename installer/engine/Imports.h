// The definition and data imports of an Install run: one whole file, one server call, the
// server's messages to the message log.
#ifndef QZ_INSTALLER_ENGINE_IMPORTS_H
#define QZ_INSTALLER_ENGINE_IMPORTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Connection.h"
#include "InstallRun.h"
#include "InstallerState.h"

namespace qz::installer {

// The option word of a definition import, from REPLACEOBJECTS, CONFLICTINGTYPES and
// DELETEEXTRAFIELDS.
uint32_t DefinitionOptionWord(const InstallerSettings& settings);

// The option word of a data import, from its duplicate option ("1" to "5"; anything else gives 0).
uint32_t DataOptionWord(char duplicateOption);

// Imports the definition file that the manifest key names. 1 on success; 0 when the path is
// refused, the file cannot be opened or is refused (SetupFile.h), or the server returned any
// status entry. A refused file is a failed step with its reason in the log; so is any exception.
int ImportDefinitionFile(InstallRun& run, std::string_view key, const std::string& value);

// Imports the records of one data reference. 1 on success; 0 when the reference is malformed,
// its path is refused, the file cannot be opened, or the server returned any status entry.
int ImportDataFile(InstallRun& run, std::string_view key, const std::string& reference);

// The folder of this run's rejected records, "<target state folder>/rejected/<run>/", made when
// first asked for. Nothing, with *error saying why, when it cannot be made.
std::optional<std::string> RejectedFolder(InstallerState& state, std::string* error);

// The number of records a form holds on the target: 0 when the form does not exist; nothing when
// they cannot be counted.
std::optional<int64_t> TargetRecordCount(const TargetConnection& target, const std::string& form);

// The number of records a data file's text carries: its "record" lines.
int64_t RecordsInDataText(std::string_view text);

}  // namespace qz::installer

#endif

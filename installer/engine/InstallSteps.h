// The steps under the Install command: login values, option words, the message log, the checks on
// paths that come from the manifest, and the definition and data imports.
#ifndef QZ_INSTALLER_ENGINE_INSTALLSTEPS_H
#define QZ_INSTALLER_ENGINE_INSTALLSTEPS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "InstallerWindow.h"

namespace qz::installer {

// ---- login values ----

// What one Install attempt logs in with: the login page's texts trimmed, the user cut to 30
// characters, the server to 64, and the port read from the Port text's leading digits (PortNumber).
struct TargetLogin {
    std::string server;
    std::string user;
    std::string password;
    int32_t port = 0;
};
TargetLogin ReadLoginValues(const LoginValues& fields);

// Puts the login into the control record: cache id 0, user, password, an empty language and the
// server name, each within its field and terminated. Every other byte keeps what it held.
void FillControl(ApiControl& control, const TargetLogin& login);

// ---- option words ----

// The option word of a definition import, from REPLACEOBJECTS, CONFLICTINGTYPES and
// DELETEEXTRAFIELDS.
uint32_t DefinitionOptionWord(const InstallerSettings& settings);

// The option word of a data import, from its duplicate option ("1" to "5"; anything else gives 0).
uint32_t DataOptionWord(char duplicateOption);

// ---- message log ----

// The name written for a status entry's type: "OK", "WARNING", "ERROR", "FATAL", "BAD STATUS".
std::string MessageTypeName(uint32_t type);

// The text blocks of a status list as the message log shows them: the first entry whatever its
// type, after it only ERROR and FATAL entries; six lines a block, each ended by CR LF.
std::string StatusListBlocks(const ApiStatusList& status);

// True when a status list holds an entry that is neither OK nor WARNING.
bool StatusListHasFailure(const ApiStatusList& status);

// Appends the blocks of the list to the window's message log and empties the list.
void RenderStatusList(ApiStatusList& status, InstallerWindow& window);

// Appends one line (ended by CR LF) to the window's message log.
void AppendLogLine(InstallerWindow& window, const std::string& line);

// ---- paths from the manifest ----

// The file that a manifest value names, given the installer's folder and the value as the
// settings hold it (folder in front). The manifest text's backslashes become "/". Nothing when the
// text is empty, absolute, has a ".." component, or otherwise leads out of the folder; then
// *refusal says why.
std::optional<std::string> SetupFilePath(const std::string& installerFolder,
                                         const std::string& value, std::string* refusal);

// The manifest text of a value: the value without the installer's folder in front.
std::string ManifestText(const std::string& installerFolder, const std::string& value);

// ---- imports ----

// One Install run: the state, the window, and whether any step has failed so far.
struct InstallRun {
    InstallerState& state;
    InstallerWindow& window;
    bool failed = false;
};

// Imports the definition file that the manifest key names. 1 on success; 0 when the path is
// refused, the file cannot be opened, or the server returned any status entry.
int ImportDefinitionFile(InstallRun& run, std::string_view key, const std::string& value);

// Imports the records of one data reference. 1 on success; 0 when the reference is malformed,
// its path is refused, the file cannot be opened, or the server returned any status entry.
int ImportDataFile(InstallRun& run, std::string_view key, const std::string& reference);

// The fifteen steps of a packing-list setup; always 1.
int InstallPackingList(InstallRun& run);

// The one definition file of an application setup; the result of its import.
int InstallApplication(InstallRun& run);

}  // namespace qz::installer

#endif

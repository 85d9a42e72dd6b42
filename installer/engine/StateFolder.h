// Where an installer keeps what must outlive one run for a target: its journal and its backups.
#ifndef QZ_INSTALLER_ENGINE_STATEFOLDER_H
#define QZ_INSTALLER_ENGINE_STATEFOLDER_H

#include <cstdint>
#include <optional>
#include <string>

namespace qz::installer {

// The user's state folder for the installer: $XDG_STATE_HOME/qz, else $HOME/.local/state/qz
// (an XDG_STATE_HOME that is not absolute is ignored, as the XDG rules ask). Ends with "/".
// Nothing when neither variable gives an absolute folder.
std::optional<std::string> InstallerStateFolder();

// The folder name of one target: the server name with every byte outside [A-Za-z0-9._-] written
// as %XX (upper-case hex), then "@" and the port (0 when the server's own port is used). Two
// targets never share a name, and no name can step out of its parent folder.
std::string TargetKey(const std::string& server, int32_t port);

// The state folder of one target, "<state>/targets/<key>/", created 0700 with its parents when
// missing. Nothing on failure; then *error says which folder could not be made and why.
std::optional<std::string> TargetStateFolder(const std::string& server, int32_t port,
                                             std::string* error);

// The text of a file the installer keeps in its own state folder (a journal, a backup's files),
// with each CR LF turned into "\n". Only a regular file is read, never through a final link.
// Nothing when it cannot be read; then *error (when given) holds the system's reason.
std::optional<std::string> ReadStateFileText(const std::string& path, std::string* error = nullptr);

}  // namespace qz::installer

#endif

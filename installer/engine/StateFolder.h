// Where an installer keeps what must outlive one run for a target: its journal and its backups.
#ifndef QZ_INSTALLER_ENGINE_STATEFOLDER_H
#define QZ_INSTALLER_ENGINE_STATEFOLDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::installer {

// The user's state folder for the installer: $XDG_STATE_HOME/qz, else $HOME/.local/state/qz
// (an XDG_STATE_HOME that is not absolute is ignored, as the XDG rules ask). Ends with "/".
// Nothing when neither variable gives an absolute folder.
std::optional<std::string> InstallerStateFolder();

// Whether `id` is a server identity as the client API gives it: 32 lower-case hex digits.
bool IsServerId(const std::string& id);

// The folder name older versions gave a target: the server name as typed with every byte outside
// [A-Za-z0-9._-] written as %XX (upper-case hex), then "@" and the port as typed (0 for the
// server's own port). Only read now, to take over what those versions left.
std::string TargetKey(const std::string& server, int32_t port);

// The state folder of one target, "<state>/targets/<server id>/", created 0700 with its parents
// when missing. Keyed by the server's own identity, so that every way of naming or reaching one
// server finds the same folder. Nothing on failure; then *error says which folder could not be
// made and why.
std::optional<std::string> TargetStateFolder(const std::string& serverId, std::string* error);

// The folder of run logs, created 0700 with its parents when missing: "<state>/logs/" for ""
// (runs that reach no server), else the one of the server with this identity,
// "<state>/targets/<server id>/logs/". Nothing, with *error, when it cannot be made.
std::optional<std::string> RunLogFolder(const std::string& serverId, std::string* error);

// Moves what older versions kept for this server under the names it was typed with (the server
// name with each of `ports`) into the target's folder: journals, set-aside journals, backups and
// rejected records. An entry whose name is taken in the target's folder stays where it is. The
// old folder is removed once empty (and its lock is free). Returns one line per folder taken
// over, for the log.
std::vector<std::string> AdoptOldTargetFolders(const std::string& serverId,
                                               const std::string& server,
                                               const std::vector<int32_t>& ports);

// The text of a file the installer keeps in its own state folder (a journal, a backup's files),
// with each CR LF turned into "\n". Only a regular file is read, never through a final link.
// Nothing when it cannot be read; then *error (when given) holds the system's reason.
std::optional<std::string> ReadStateFileText(const std::string& path, std::string* error = nullptr);

}  // namespace qz::installer

#endif

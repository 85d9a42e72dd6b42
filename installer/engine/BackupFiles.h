// The files of a backup folder: how they are written, 0600 and synced, and how they are read back
// only after their integrity record matches.
#ifndef QZ_INSTALLER_ENGINE_BACKUPFILES_H
#define QZ_INSTALLER_ENGINE_BACKUPFILES_H

#include <string>
#include <string_view>

#include "Backup.h"

namespace qz::installer {

// SHA-256 of bytes, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// SHA-256 of the setup's manifest followed by its integrity record (when it has one): which setup
// a backup belongs to.
bool SetupDigest(const std::string& setupFolder, std::string& digest, std::string* error);

// Writes a new file 0600 (never an existing one) and syncs it to the disk.
bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string* error);

// Makes `folder` (0700, must not exist) and writes the backup into it, integrity record last. A
// folder begun is removed again on failure.
bool WriteBackupFolder(const std::string& folder, const Backup& backup,
                       const std::string& replacedText, std::string* error);

}  // namespace qz::installer

#endif

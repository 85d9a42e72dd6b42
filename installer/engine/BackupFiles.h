// The files of a backup folder: how they are written, 0600 and synced, and how they are read back
// only after their integrity record matches.
#ifndef QZ_INSTALLER_ENGINE_BACKUPFILES_H
#define QZ_INSTALLER_ENGINE_BACKUPFILES_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Backup.h"
#include "Sha256.h"

namespace qz::installer {

// Writes a new file 0600 (never an existing one) and syncs it to the disk.
bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string* error);

// The key that seals this user's backups: 32 random bytes in <state>/backup-seal.key, 0600, made on
// first use when `create` is set. A key file that is not this user's regular 0600 file of 32 bytes
// is refused. Nothing, with *error, when there is no usable key.
std::optional<std::string> BackupSealKey(bool create, std::string* error);

// HMAC-SHA-256 of a backup's integrity record under the key, as 64 lower-case hex digits.
std::string BackupSeal(std::string_view record, std::string_view key);

// One line of a backup's integrity record.
struct BackupRecordLine {
    std::string sha256;
    std::string size;
    std::string path;
};

// Takes a backup's integrity record apart: its file lines, its digest line checked, and the seal
// of the text before the seal line. False, with *error, when it is not a whole record.
bool ParseBackupRecord(std::string_view record, std::vector<BackupRecordLine>& lines,
                       std::string_view& sealed, std::string& seal, std::string* error);

// QZBackup.ini into `backup`, and its FORM lines into `forms` by number.
bool ParseBackupInfo(std::string_view text, Backup& backup, std::map<size_t, std::string>& forms,
                     std::string* error);

// A records/<n>.ids file into the form's newIds, newAbove and newAtMost.
bool ParseBackupIds(std::string_view text, BackupForm& form, std::string* error);

// Makes `folder` (0700, must not exist) and writes the backup into it, its integrity record last,
// sealed with the user's key. A folder begun is removed again on failure.
bool WriteBackupFolder(const std::string& folder, const Backup& backup,
                       const std::string& replacedText, std::string* error);

}  // namespace qz::installer

#endif

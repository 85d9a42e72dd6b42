// The backup an install takes of what it will change on its target, and the rollback that puts the
// target back from it.
#ifndef QZ_INSTALLER_ENGINE_BACKUP_H
#define QZ_INSTALLER_ENGINE_BACKUP_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InstallerState.h"
#include "RecordProgress.h"
#include "SetupContents.h"

namespace qz::installer {

// The files of a backup folder.
inline constexpr const char* kBackupInfoFile = "QZBackup.ini";
inline constexpr const char* kBackupRecordFile = "QZBackup.sha256";
inline constexpr const char* kBackupReplacedFile = "replaced.def";
inline constexpr const char* kBackupRolledBackFile = "ROLLED-BACK";

// An object the install creates, or a form whose records it adds or overwrites.
struct BackupObject {
    uint32_t itemType = 0;  // API_ITEM_*
    std::string name;
};

struct BackupForm {
    std::string name;
    std::vector<std::string> newIds;  // request IDs (15 digits) the install adds with their own ID
    std::optional<int64_t> newAbove;  // request IDs above this one may be given by the install...
    int64_t newAtMost = 0;            // ...to at most this many records besides newIds
    std::string overwritten;  // data-file text of the records the install replaces; "" for none
    // Data-file text of every record the form held, when replacing its definition takes records
    // or values with it (another form type, or fields deleted); "" otherwise.
    std::string whole;
};

// What one backup folder says.
struct Backup {
    std::string folder;  // ends with "/"
    std::string server;
    int32_t port = 0;
    std::string serverId;  // the server's own identity; empty in backups of older versions
    std::string user;
    std::string setupFolder;
    std::string setupDigest;             // SHA-256 of the setup's manifest and integrity record
    std::string taken;                   // UTC, "2026-12-14 12:00:07 UTC"
    std::vector<BackupObject> replaced;  // their definitions are in replaced.def
    std::vector<BackupObject> created;
    std::vector<BackupForm> forms;
};

// A regular form of the target whose replacement by the setup's definition takes data with it.
struct ReplacedFormLoss {
    std::string form;
    int64_t records = 0;              // that the target's form holds
    std::string newType;              // the setup's form type when it differs ("" otherwise): every
                                      // record goes
    std::vector<std::string> fields;  // data fields deleted with their values: "name (id)"
};

// The forms that installing `contents` with `settings` replaces in a way that takes records or
// field values with it, those holding records only. Nothing, with *error, when the target cannot
// be read.
std::optional<std::vector<ReplacedFormLoss>> ReplacedFormLosses(const ApiControl& target,
                                                                const InstallerSettings& settings,
                                                                const SetupContents& contents,
                                                                std::string* error);

// The folder name of one run: UTC time and process id, "20261214T120007Z-4711", and from the
// process's second run on its number ("-2", ...). The backup and the rejected records of one
// install share it.
std::string RunFolderName();

// The time now as the backup writes it: "2026-12-14 12:00:07 UTC".
std::string UtcTimeText();

// What an install of these settings imports: the definition files of the setup type that the
// install can open and the server can read at all (refused paths, unreadable files and text whose
// blocks do not close are skipped by the install or refused whole by the server, so they change
// nothing), and the data files the install can open, named but not read: TakeBackup reads a data
// file, in pieces, only when the target holds its form already.
SetupContents ImportedContents(const std::string& folder, const InstallerSettings& settings);

// Works out what installing `contents` will change on the logged-in target and writes it as a
// new backup folder in the target's state folder (backups/<run>/, 0700, files 0600), with its
// integrity record. The folder's path, or nothing with *error saying what failed; a folder
// begun is removed again then.
std::optional<std::string> TakeBackup(const ApiControl& target, const InstallerState& state,
                                      const SetupContents& contents, const std::string& runName,
                                      std::string* error, RecordProgressView* progress = nullptr);

// Reads a backup folder after checking its integrity record. Nothing, with *error naming what is
// missing or changed, when the folder is not a whole, unchanged backup.
std::optional<Backup> ReadBackup(const std::string& folder, std::string* error);

// The login of a rollback: each empty or zero value is taken from the backup.
struct RollbackLogin {
    std::string server;
    std::optional<int32_t> port;
    std::string user;
    std::string password;
};

enum class RollbackOutcome {
    Finished,            // the target is back where the backup found it
    FinishedWithErrors,  // some steps failed; the lines say which; it may be run again
    Refused              // nothing was changed; the lines say why
};

// Puts the target back to the state the backup recorded: restores the replaced objects, deletes
// the created objects and records, restores the overwritten records. Filters enabled on the
// target are switched off around it. Refuses a damaged backup, a backup of another target and a
// backup that was rolled back already. Every line of its report goes to `log`; how far the
// records being restored are goes to `progress`, when given.
RollbackOutcome Rollback(const std::string& folder, const RollbackLogin& login,
                         const std::function<void(const std::string&)>& log,
                         RecordProgressView* progress = nullptr);

}  // namespace qz::installer

#endif

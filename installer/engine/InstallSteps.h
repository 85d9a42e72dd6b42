// The steps under the Install command: login values, option words, the message log, the checks on
// paths that come from the manifest, and the definition and data imports.
#ifndef QZ_INSTALLER_ENGINE_INSTALLSTEPS_H
#define QZ_INSTALLER_ENGINE_INSTALLSTEPS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "InstallJournal.h"
#include "InstallPipeline.h"
#include "InstallerWindow.h"
#include "SetupPaths.h"
#include "TargetLease.h"

namespace qz::installer {

// ---- login values ----

// What one Install attempt logs in with: the login page's texts trimmed, the user cut to 30
// characters, the server to 64, and the port read from the Port text's leading digits (PortNumber).
struct TargetLogin {
    std::string server;
    std::string user;
    std::string password;
    int32_t port = 0;
    std::string serverId = {};  // the server's own identity, once logged in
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

// ---- filters ----

// Enables each filter again and examines each call: the message log gets the server's messages
// and one line per filter that stays disabled. Returns the filters left disabled.
std::vector<std::string> EnableFilters(TargetConnection& target, InstallerWindow& window,
                                       const std::vector<std::string>& names);

// The names in double quotes, separated by ", ".
std::string JoinNames(const std::vector<std::string>& names);

// Switches one filter on (1) or off (0); the server's messages stay in target.status.
void SetFilterEnabled(TargetConnection& target, const std::string& name, uint32_t enable);

// What restoring a target's unfinished journals found.
struct TargetRecovery {
    // The unfinished run of this very setup (same folder and digest), its filters restored,
    // when it is to be resumed.
    std::optional<InstallJournal> ownJournal;
    // Filters that some journal lists as disabled by this tool and that could not be enabled
    // again; that journal keeps them.
    std::vector<std::string> leftDisabled;
    // A journal could not be trusted (the user was told which filters it names) or updated.
    bool untrusted = false;
    // The path of this setup's own journal when it cannot be trusted and was left in place.
    std::string ownUntrusted;
};

// Which journals a run settles, and how.
struct RecoveryScope {
    // The setup the run installs; for a rollback, its backup.
    SetupIdentity setup;
    // Install: this setup's journal is handed back to be resumed. Otherwise its steps stay in
    // the journal for the setup's next install.
    bool resumeOwn = false;
    // This setup's journal, when it cannot be trusted, stays in place rather than being set
    // aside, so that no later run takes its steps for undone.
    bool keepOwnUntrusted = false;
    // Rollback: the journals of the install it undoes (this setup folder) are closed.
    std::string undoneSetupFolder;
};

// Restores the filters that unfinished runs on the target recorded (only those still disabled),
// telling the user through the message log. Another setup's journal keeps its steps for that
// setup's own next run.
TargetRecovery RecoverTarget(TargetConnection& target, InstallerWindow& window,
                             const TargetLogin& login, const RecoveryScope& scope);

// ---- imports ----

// One Install run: the state, the window, and whether any step has failed so far; its journal,
// and where it stands in the fixed order of steps.
struct InstallRun {
    InstallerState& state;
    InstallerWindow& window;
    bool failed = false;
    InstallJournal* journal = nullptr;  // every completed step is recorded here when set
    TargetLease* lease = nullptr;       // renewed after every step when set
    std::set<int> doneBefore = {};  // steps an earlier run completed (or that must not run again)
    int stepNumber = 0;             // the number of the last step reached, run or skipped
    bool stopped = false;   // a signal, or a journal that cannot be written, ended the steps
    int lastCompleted = 0;  // the number of the last step that ran to its end, in any run
    std::string lastCompletedDescription = {};
    std::string stepDescription = {};  // the words of the step running now
    // Set by a failed import that must not run twice: it stored records (changedTarget), or
    // whether it did could not be counted (unsettled: its pending record stays in the journal).
    bool stepChangedTarget = false;
    bool stepUnsettled = false;
};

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

// Runs one step of the fixed order: skipped when an earlier run completed it or the run has
// stopped; otherwise the status text is shown (when given), the import runs and the step is
// recorded in the journal. The first signal stops the run here, before the step.
void RunStep(InstallRun& run, const std::string& description, const char* status,
             const std::function<void()>& import);

// The number of records a form holds on the target: 0 when the form does not exist; nothing when
// they cannot be counted.
std::optional<int64_t> TargetRecordCount(const TargetConnection& target, const std::string& form);

// The number of records a data file's text carries: its "record" lines.
int64_t RecordsInDataText(std::string_view text);

// The fifteen steps of a packing-list setup; always 1.
int InstallPackingList(InstallRun& run);

// The one definition file of an application setup; the result of its import.
int InstallApplication(InstallRun& run);

}  // namespace qz::installer

#endif

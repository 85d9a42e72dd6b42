// What the installer's window tells of a setup beside the install itself: the plan before it, the
// check of the target after it, and the undo of an install. The window lays these texts out; the
// work and the words are here, so that they are tested without a display.
#ifndef QZ_INSTALLER_ENGINE_INSTALLERREPORTS_H
#define QZ_INSTALLER_ENGINE_INSTALLERREPORTS_H

#include <functional>
#include <optional>
#include <string>

#include "Backup.h"
#include "InstallHistory.h"
#include "InstallPipeline.h"
#include "InstallerState.h"
#include "InstallerWindow.h"
#include "SetupPlan.h"

namespace qz::installer {

// ---- the plan ----

// A few lines over the plan's details: how many objects are new, different, identical or of
// another type and what the install does with them; the records and their IDs already on the
// target; the filters it switches; data that replaced forms take along; an earlier install.
std::string PlanSummaryText(const SetupPlan& plan);
// What the install does with one object, in words for a list: "create", "replace", ...
std::string ObjectActionPhrase(ObjectAction action);
// What the install does with one data file's records: "400 rejected; 20 imported with their own
// IDs", or why the whole file would be rejected.
std::string DataPlanPhrase(const DataPlan& data);

// ---- the check after an install ----

// "Verified: every object and record of the setup is on S." or the differences, a line each.
std::string VerdictText(const SetupVerification& verification);

// The status line while the target is checked, and the last one when the install went through
// without a failed step but the target differs from the setup.
inline constexpr const char* kVerifyingText = "Verifying the target.....";
inline constexpr const char* kSetupDiffersText =
    "Setup has finished, but the target differs from the setup. See the messages below.";

// Checks the target after a run of Install that went through (Finished or FinishedWithErrors)
// and ends the message log with the verdict. The window keeps its finished state; a target that
// differs from the setup, or cannot be checked, turns the complete picture into the warning.
// True when the target holds everything the setup carries.
bool VerifyAfterInstall(const InstallerState& state, const LoginValues& login,
                        InstallOutcome outcome, InstallerWindow& window);

// ---- undo ----

// An install of this setup that can be undone: its history line and its backup, read and checked.
struct UndoableInstall {
    HistoryLine install;  // entryId 0 for the install this window has just run
    Backup backup;
};

// The last install of the setup in state.installerFolder recorded in the target's history, when
// its backup is on this machine, whole and not rolled back. Logs in read-only with `login`.
// Nothing, with *why in words for the user, otherwise.
std::optional<UndoableInstall> FindLastInstall(const InstallerState& state,
                                               const LoginValues& login, std::string* why);

// The backup the window's own install has just taken (state.backupFolder).
std::optional<UndoableInstall> ThisInstall(const InstallerState& state, std::string* why);

// The confirmation asked before an undo: which install, what is restored, what is deleted.
std::string UndoQuestion(const UndoableInstall& undo);

// Runs the rollback of the install's backup with the login values (server, port and user as
// typed; the rollback refuses a backup of another target) and reports each line.
RollbackOutcome UndoInstall(const UndoableInstall& undo, const LoginValues& login,
                            const std::function<void(const std::string&)>& log);

// The status line after an undo.
std::string UndoStatusText(RollbackOutcome outcome);

}  // namespace qz::installer

#endif

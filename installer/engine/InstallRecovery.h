// Putting a target right after runs that did not end: the filters their journals recorded as
// disabled go back on before anything else touches the target.
#ifndef QZ_INSTALLER_ENGINE_INSTALLRECOVERY_H
#define QZ_INSTALLER_ENGINE_INSTALLRECOVERY_H

#include <optional>
#include <string>
#include <vector>

#include "InstallJournal.h"
#include "InstallerWindow.h"
#include "TargetSession.h"

namespace qz::installer {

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

}  // namespace qz::installer

#endif

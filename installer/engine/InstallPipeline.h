// The install pipeline's entry points: Install and Recover over a target server, reporting through
// an InstallerWindow.
#ifndef QZ_INSTALLER_ENGINE_INSTALLPIPELINE_H
#define QZ_INSTALLER_ENGINE_INSTALLPIPELINE_H

#include <string>

#include "InstallerState.h"
#include "InstallerWindow.h"
#include "TargetSession.h"

namespace qz::installer {

// The last status line of a run that went through, without and with failed steps.
inline constexpr const char* kSetupFinishedText =
    "Setup has finished copying data to your Mendara system.";
inline constexpr const char* kSetupFinishedWithErrorsText =
    "Setup has finished, but some steps failed. See the messages below.";
inline constexpr const char* kSetupInterruptedText =
    "Setup was interrupted. Run it again to resume it.";

enum class InstallOutcome {
    Finished = 0,            // every step ran without a failure
    FinishedWithErrors = 1,  // the run went through, but a step failed (see the message log)
    Stopped = 2,     // stopped before the imports (login or initialisation); login page again
    Interrupted = 3  // a signal stopped the run between two steps (see InterruptingSignal)
};

// The Install command (button 1011): logs in to the target with the login values, disables the
// target's enabled filters if the manifest asks so, imports the setup, enables the filters again
// and reports through the window. Runs on the caller's thread.
// Before anything else on the target it restores the filters that unfinished runs recorded in
// their journals, and offers to resume this setup's unfinished run through AskQuestion.
InstallOutcome Install(InstallerState& state, const LoginValues& login, InstallerWindow& window);

// How a recovery ended.
enum class RecoverOutcome {
    Recovered = 0,   // every journal's filters were enabled again and this setup's journal closed
    Incomplete = 1,  // a filter could not be enabled, or a journal could not be trusted or updated
    Stopped = 2      // the login failed; nothing was done
};

// Logs in as Install does and only restores the filters that unfinished runs on the target
// disabled; this setup's journal is closed. Reports through the window's message log.
RecoverOutcome Recover(InstallerState& state, const LoginValues& login, InstallerWindow& window);

}  // namespace qz::installer

#endif

// Interruption of an install by SIGINT, SIGTERM or SIGHUP: the running import call finishes, then
// the install stops between steps and enables the filters it disabled.
#ifndef QZ_INSTALLER_ENGINE_INSTALLSIGNALS_H
#define QZ_INSTALLER_ENGINE_INSTALLSIGNALS_H

namespace qz::installer {

// Installs the handlers. The first of these signals is only noted; a second one ends the process
// at once with 128 + its number (the install journal lets the next run put the target right).
void CatchInstallSignals();

// The signal that asked the install to stop, or 0.
int InterruptingSignal();

// The exit status of a command-line run that a signal stopped: 128 + the signal's number.
int InterruptedExitStatus(int signal);

}  // namespace qz::installer

#endif

// Interruption of an install by SIGINT, SIGTERM or SIGHUP: the running import call finishes, then
// the install stops between steps and enables the filters it disabled.
#ifndef QZ_INSTALLER_ENGINE_INSTALLSIGNALS_H
#define QZ_INSTALLER_ENGINE_INSTALLSIGNALS_H

#include <string>

namespace qz::installer {

// Installs the handlers. The first of these signals is noted and answered at once with the first
// reply; a second one writes the second reply and ends the process at once with 128 + its number
// (the install journal lets the next run put the target right).
void CatchInstallSignals();

// The signal that asked the install to stop, or 0.
int InterruptingSignal();

// The exit status of a command-line run that a signal stopped: 128 + the signal's number.
int InterruptedExitStatus(int signal);

// Where the handlers write their replies: a descriptor, standard error unless set; -1 for none.
void SetSignalReplyDescriptor(int fd);

// The line the first signal is answered with, and the text written before a second one ends the
// process ("" writes nothing). The handlers only write what was set before the signal came, so
// that they stay safe to run at any moment; each text is cut at 64 KiB.
void SetFirstSignalReply(const std::string& line);
void SetSecondSignalReply(const std::string& text);

// The first reply between the steps of an install, and while one step runs (`what` is the form
// whose records are imported, or the step's description).
std::string FirstReplyBetweenSteps();
std::string FirstReplyDuringImport(const std::string& what);

}  // namespace qz::installer

#endif

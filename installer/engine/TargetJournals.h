// The install journals kept on the target itself beside each machine's own: so that a run that
// died on one machine is put right from any other.
#ifndef QZ_INSTALLER_ENGINE_TARGETJOURNALS_H
#define QZ_INSTALLER_ENGINE_TARGETJOURNALS_H

#include <functional>
#include <string>
#include <vector>

#include "InstallJournal.h"
#include "qzapi.h"

namespace qz::installer {

// Writes every journal the target keeps that this machine's state folder of the target lacks
// (neither as a journal nor set aside) into that folder, where recovery reads it as its own.
// Returns one line per journal taken, and per one that could not be, for the log.
std::vector<std::string> PullTargetJournals(const ApiControl& control, const std::string& serverId);

// The mirror that keeps each journal write on the target too. A write the target refuses is
// reported through `log` once; the local journal still holds it.
JournalMirror TargetJournalMirror(ApiControl& control, std::function<void(const std::string&)> log);

}  // namespace qz::installer

#endif

// The run log and the --json report of qzsetup create, install, recover and rollback.
#ifndef QZ_TOOLS_QZSETUP_RUNTRANSCRIPT_H
#define QZ_TOOLS_QZSETUP_RUNTRANSCRIPT_H

#include <ostream>
#include <string>
#include <vector>

#include "Arguments.h"
#include "InstallPipeline.h"
#include "RunLog.h"

namespace qz::qzsetup {

// The command line as the run log shows it: the subcommand and every option it was given, as
// understood. No password is among them: none is taken as an argument.
std::string CommandText(const char* subcommand, const InstallArguments& arguments);
std::string CommandText(const RollbackArguments& arguments);
std::string CommandText(const CreateArguments& arguments);

// Begins the transcript in the state folder's own logs folder, until the run names its server;
// a warning on err when no file can be written there.
void BeginRunLog(installer::RunLog& log, std::ostream& err);

// Moves the transcript to the logs folder of the server with this identity; a note in the
// transcript when it cannot be moved.
void PlaceRunLog(installer::RunLog& log, const std::string& serverId);

// One line per step of an install: "3 Importing Regular forms: failed, 2 records not stored".
std::vector<std::string> StepLines(const std::vector<installer::StepReport>& steps);

// The words an install or a recovery ended with, as its history line says them; "stopped" for a
// run that ended before it changed anything.
std::string OutcomeWords(installer::InstallOutcome outcome);
std::string OutcomeWords(installer::RecoverOutcome outcome);

// The --json report of an install or a recovery: outcome, exit status, every step with its
// result and counts, the backup, rejected-records and log paths (null when there is none), the
// history line and the message log.
std::string InstallJson(const char* subcommand, const installer::InstallerState& state,
                        const std::string& outcome, int exitStatus, const std::string& messages,
                        const std::string& logPath);

// The --json report of a rollback: its lines, each a string, besides outcome, status and paths.
std::string RollbackJson(const std::string& backupFolder, const std::string& outcome,
                         int exitStatus, const std::vector<std::string>& lines,
                         const std::string& logPath);

// The --json report of a create: the new setup folder (null when none was made) with the objects
// and records its integrity record counts, the progress lines, and the error of a failed build.
std::string CreateJson(const std::string& outcome, int exitStatus, const std::string& setupFolder,
                       const std::vector<std::string>& lines, const std::string& error,
                       const std::string& logPath);

// Prints "Log: PATH" (nothing when no file was written). Each command prints it once, on the
// stream of its lines, where its path is final.
void PrintLogPath(const installer::RunLog& log, std::ostream& lines);

}  // namespace qz::qzsetup

#endif

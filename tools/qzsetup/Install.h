// qzsetup install and recover: the installer's Install command, or its recovery alone, in a setup
// folder, without a window.
#ifndef QZ_TOOLS_QZSETUP_INSTALL_H
#define QZ_TOOLS_QZSETUP_INSTALL_H

#include <iosfwd>
#include <optional>
#include <string>

#include "Arguments.h"

namespace qz::qzsetup {

// Runs the install and prints to out (status lines, then the message log) and err (message boxes).
// password: the one read for --password-stdin or at the prompt; nothing to use the manifest's.
// Returns the exit status: 0 no step failed, 1 finished with errors, 2 stopped before the imports,
// 128 + the signal's number when a signal stopped it.
int RunInstall(const InstallArguments& arguments, const std::optional<std::string>& password,
               std::ostream& out, std::ostream& err);

// Rolls back the target of a backup folder, printing each line of the report to out. Returns
// the exit status: 0 rolled back, 1 some steps failed, 2 refused (nothing changed).
int RunRollback(const RollbackArguments& arguments, const std::string& password, std::ostream& out,
                std::ostream& err);

// Restores the filters that unfinished installs of the target disabled and closes this setup's
// journal. Returns the exit status: 0 recovered, 1 incomplete (see the messages), 2 the setup or
// the login failed.
int RunRecover(const InstallArguments& arguments, const std::optional<std::string>& password,
               std::ostream& out, std::ostream& err);

// Whether the setup's manifest carries a password (then no prompt is needed); nothing when the
// manifest cannot be read.
std::optional<bool> ManifestHasPassword(const std::string& setupFolder);

// Why a setup folder has no readable manifest: the folder does not exist, is a file, or lacks
// QZInstaller.ini. One sentence ending with ".".
std::string MissingManifestText(const std::string& setupFolder);

// The prompt for the target's password, naming the user and server the install will log in as.
std::string TargetPasswordPrompt(const InstallArguments& arguments);

// The prompt for the password of a rollback's target, naming its user and server; "" when the
// folder is no usable backup (the rollback refuses it without a login). Nothing, with *refusal,
// when the folder given is a setup folder instead of a backup.
std::optional<std::string> RollbackPasswordPrompt(const RollbackArguments& arguments,
                                                  std::string* refusal);

// The setup folder as the installer's folder: absolute, ending with "/"; given the manifest
// QZInstaller.ini itself, its folder.
std::string SetupFolderPath(const std::string& setupFolder);

}  // namespace qz::qzsetup

#endif

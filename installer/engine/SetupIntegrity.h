// The check of a setup folder against its integrity record, before an install reaches a server.
#ifndef QZ_INSTALLER_ENGINE_SETUPINTEGRITY_H
#define QZ_INSTALLER_ENGINE_SETUPINTEGRITY_H

#include <string>

#include "InstallerState.h"
#include "InstallerWindow.h"

namespace qz::installer {

// Checks every file of the installer's folder against QZInstaller.sha256 and logs the outcome in
// one line; the record as checked is kept in state.verifiedFiles. False when the folder does not
// match, *refusal then naming each bad file, or when a signal asked the install to stop. A folder
// without a record passes, with a log line saying its files were not verified.
bool CheckSetupFiles(InstallerState& state, InstallerWindow& window, std::string* refusal);

// Checks who signed the setup against the trust of the target server and logs the signer or the
// warning. False when the signature is bad or the target's policy refuses the setup; *refusal then
// says why. Sets state.signer.
bool CheckSetupSignatureTrust(InstallerState& state, const std::string& targetServer,
                              InstallerWindow& window, std::string* refusal);

}  // namespace qz::installer

#endif

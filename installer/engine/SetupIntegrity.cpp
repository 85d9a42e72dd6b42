// A setup that differs from what was built must not reach the target: a definition file cut at an
// object boundary would otherwise import its first objects and report success.
#include "SetupIntegrity.h"

#include "InstallSignals.h"
#include "MessageLog.h"
#include "IntegrityRecord.h"
#include "SetupTrust.h"

namespace qz::installer {

bool CheckSetupFiles(InstallerState& state, InstallerWindow& window, std::string* refusal) {
    state.verifiedFiles.reset();
    // A forged record can list huge files: a signal ends the hashing between two pieces.
    IntegrityCheck check =
        CheckIntegrityRecord(state.installerFolder, [] { return InterruptingSignal() != 0; });
    switch (check.status) {
        case IntegrityStatus::NoRecord:
            AppendLogLine(window, std::string("This setup has no integrity record (") +
                                      kIntegrityRecordFileName + "): its files were not verified.");
            return true;
        case IntegrityStatus::Verified:
            state.verifiedFiles = std::move(check.files);
            return true;
        case IntegrityStatus::Interrupted:
            if (refusal) {
                *refusal =
                    "The install was interrupted while the setup's files were checked against "
                    "their integrity record, so nothing was installed.";
            }
            return false;
        case IntegrityStatus::Failed:
            break;
    }
    std::string text = std::string("The setup folder does not match its integrity record (") +
                       kIntegrityRecordFileName +
                       "), so nothing was installed. These files are missing, changed or not part "
                       "of the setup:\n";
    for (const std::string& problem : check.problems) text += "  " + problem + "\n";
    text += "Copy the whole setup folder again from where it was built, or build it again.";
    if (refusal) *refusal = text;
    return false;
}

bool CheckSetupSignatureTrust(InstallerState& state, const std::string& targetServer,
                              InstallerWindow& window, std::string* refusal) {
    state.signer.reset();
    SignerCheck check =
        CheckSetupSigner(state.installerFolder, targetServer, state.extraTrustedKeys,
                         state.trustFolders ? *state.trustFolders : DefaultTrustFolders());
    if (!check.allowed) {
        if (refusal) *refusal = check.refusal;
        return false;
    }
    for (const std::string& line : check.logLines) AppendLogLine(window, line);
    state.signer = check.signer;
    return true;
}

}  // namespace qz::installer

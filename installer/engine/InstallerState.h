// The installer's program-wide state: its folder, its copy of the manifest, its target connection.
#ifndef QZ_INSTALLER_ENGINE_INSTALLERSTATE_H
#define QZ_INSTALLER_ENGINE_INSTALLERSTATE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "InstallHistory.h"
#include "IntegrityRecord.h"
#include "Manifest.h"
#include "SetupTrust.h"
#include "TargetSession.h"

namespace qz::installer {

// The manifest's values: file-valued keys hold the installer's folder in front of the manifest
// text, so that each is a full path (or, for the data keys, a data reference with the folder in
// front).
using InstallerSettings = qz::ManifestSettings;

// How one step of an Install run ended.
struct StepReport {
    int number = 0;
    std::string description;
    // "succeeded", "failed", "done before" (an earlier run completed it), "not run" (the run had
    // stopped before it).
    std::string result;
    int64_t recordsNotStored = 0;  // records of its data file the target refused
};

struct InstallerState {
    // The working directory at start-up with "/" appended; every file of the setup is taken from
    // here. Never changes after start-up.
    std::string installerFolder;
    InstallerSettings settings;
    TargetSession target;  // every server call of the installer uses this one session
    // The logged-in target's own identity, which keys its state folder ("" before a login).
    std::string serverId;
    // Whether Install takes a backup of the target before its first change (qzsetup
    // --no-backup turns it off).
    bool takeBackup = true;
    // Whether Install runs every step even when this setup's journal cannot be trusted (qzsetup
    // --restart); without it, such a journal stops the install before it changes anything.
    bool restart = false;
    // Whether a setup that was installed on the target before, and whose data files give records
    // new request IDs, is installed again: unset, the window asks (qzsetup --again sets it).
    std::optional<bool> installAgain;
    // Set by each Install: the name shared by the run's backup and rejected-records folders, the
    // backup folder ("" without one) and the folder of rejected records ("" when none were).
    std::string runName;
    std::string backupFolder;
    std::string rejectedFolder;
    // The setup's integrity record as the check before the login read it, when the setup has one
    // and every file matched: each import compares what it reads with its entry here.
    std::optional<std::map<std::string, qz::RecordedFile>> verifiedFiles;
    // Public key files trusted for this process only, besides the trust folders (qzsetup
    // --trust), and the trust folders themselves (nothing: DefaultTrustFolders()).
    std::vector<std::string> extraTrustedKeys;
    std::optional<TrustFolders> trustFolders;
    // Set by each Install's signature check: the signer of a validly signed setup, trusted or
    // not; nothing for an unsigned one.
    std::optional<SetupSigner> signer;
    // Set by each Install: why the target would refuse the setup, as the check after the login
    // found before any change (empty when it passed or was not reached).
    std::vector<std::string> refusals;
    // The command that enables again the filters a run leaves disabled, as the program running
    // the install names it (qzsetup: "qzsetup recover ..."), named when a second signal ends the
    // run; empty: none is named.
    std::string recoverCommand;
    // Set by each Install and Recover: the steps in their order, and the run's line for the
    // target's install history as the run left it (nothing when the run stopped before it).
    std::vector<StepReport> steps;
    std::optional<HistoryLine> historyLine;
};

// The working directory with "/" appended, or nothing when it cannot be determined.
std::optional<std::string> InstallerFolderFromWorkingDirectory();

// Reads installerFolder + "QZInstaller.ini" into state.settings. False only when the manifest
// cannot be opened; the installer then shows "QZInstaller.ini cannot be found. Setup has been
// cancelled." and ends with exit code 3.
bool ReadInstallerSettings(InstallerState& state);

// Trims white space from both ends of TITLE and SUBTITLE (start-up, after reading the manifest).
void TrimBannerTexts(InstallerSettings& settings);

// The two banner lines of the login page, from the trimmed TITLE and SUBTITLE.
std::string BannerLine1(const InstallerSettings& settings);
std::string BannerLine2(const InstallerSettings& settings);

}  // namespace qz::installer

#endif

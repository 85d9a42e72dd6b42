// qzsetup history and backups: a read-only login to the target and its history table.
#include "History.h"

#include <sys/stat.h>

#include "Backup.h"
#include "InstallHistory.h"
#include "TargetSession.h"
#include "Install.h"
#include "Query.h"
#include "StateFolder.h"

namespace qz::qzsetup {

namespace {

using namespace qz::installer;

// Every failure of this command returns 2; each listing that is printed returns 0.
constexpr int kFailed = 2;

bool IsFolder(const std::string& path) {
    struct stat info {};
    // stat follows links; a missing path or one that is not a directory gives false.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int RunHistory(const CheckArguments& arguments, const std::optional<std::string>& password,
               bool backups, std::ostream& out, std::ostream& err) {
    const InstallArguments& target = arguments.target;
    // Without a setup folder only the options name the target: unset ones are empty, and the port
    // is "0".
    LoginValues fields{target.server.value_or(""), target.port.value_or("0"),
                       target.user.value_or(""), password.value_or("")};
    if (!target.setupFolder.empty()) {
        InstallerState state;
        state.installerFolder = SetupFolderPath(target.setupFolder);
        if (!ReadInstallerSettings(state)) {
            err << "qzsetup: QZInstaller.ini cannot be found in " << state.installerFolder << "."
                << std::endl;
            return kFailed;
        }
        // A manifest fills only what the options leave unset, as plan and verify do.
        fields = {target.server.value_or(state.settings.server),
                  target.port.value_or(state.settings.tcpPort),
                  target.user.value_or(state.settings.userName),
                  password.value_or(state.settings.password)};
    }
    TargetLogin login = ReadLoginValues(fields);
    TargetSession session;
    std::string error;
    if (!session.Open(login, &error)) {
        err << "qzsetup: " << error << std::endl;
        return kFailed;
    }
    std::optional<std::vector<HistoryLine>> history = ReadHistory(session.control, &error);
    if (!history) {
        err << "qzsetup: " << error << std::endl;
        return kFailed;
    }
    if (!backups) {
        // JSON returns before the empty-history sentence, so the JSON output never holds that
        // text.
        if (arguments.json) {
            out << HistoryJson(*history) << std::flush;
            return 0;
        }
        if (history->empty()) out << "No install has been recorded on " << login.server << ".\n";
        for (const HistoryLine& line : *history) out << HistoryLineText(line) << "\n";
        out << std::flush;
        return 0;
    }
    bool any = false;
    for (const HistoryLine& line : *history) {
        // Only install lines that name a backup folder are listed; rollbacks and other operations
        // are skipped.
        if (line.operation != "install" || line.backupFolder.empty()) continue;
        any = true;
        // Checked in order: a folder missing here comes first, then the rolled-back marker inside
        // the backup, and otherwise the backup is listed as one that can be rolled back.
        std::string where = !IsFolder(line.backupFolder) ? "not on this machine"
                            : ReadStateFileText(line.backupFolder + kBackupRolledBackFile)
                                ? "rolled back"
                                : "can be rolled back";
        out << HistoryTime(line.started) << "  \"" << line.setupTitle << "\" by " << line.user
            << " on host " << line.host << "  " << where << "\n    " << line.backupFolder << "\n";
    }
    // An empty list still exits with 0.
    if (!any) out << "The history of " << login.server << " names no backup.\n";
    out << std::flush;
    return 0;
}

}  // namespace qz::qzsetup

// qzsetup install: a window that prints what the installer's window would show.
#include "Install.h"

#include <filesystem>
#include <ostream>

#include "Backup.h"
#include "Fields.h"
#include "InstallSignals.h"
#include "InstallPipeline.h"
#include "InstallerWindow.h"
#include "RecordLines.h"
#include "RecoverCommand.h"
#include "RunLog.h"
#include "RunTranscript.h"
#include "StateFolder.h"

namespace qz::qzsetup {

namespace {

using namespace qz::installer;

std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Status lines go to the output as they are set; message boxes to the error stream; the one
// question (resume an unfinished install?) is answered from --restart.
class PrintingInstallerWindow : public InstallerWindow {
  public:
    PrintingInstallerWindow(std::ostream& out, std::ostream& err, bool restart = false)
        : out_(out), err_(err), restart_(restart) {}

    void SetStatusText(const std::string& text) override { out_ << text << std::endl; }
    void ShowPage(InstallerPage) override {}
    void ShowPicture(InstallerPicture, bool) override {}
    void EnableButton(InstallerButton, bool) override {}
    void ShowMessageBox(const std::string& text, MessageIcon) override {
        err_ << "qzsetup: " << text << std::endl;
    }
    void SetCursor(InstallerCursor) override {}
    void PumpMessages() override {}
    void ShowProgress(const std::string& form, uint64_t done, uint64_t total) override {
        records_.ShowProgress(form, done, total);
    }
    void EndProgress(const std::string& summary) override { records_.EndProgress(summary); }
    std::string MessageLogText() const override { return log_; }
    void SetMessageLogText(const std::string& text) override { log_ = text; }
    void AppendMessageLog(const std::string& text) override { log_ += text; }
    bool AskQuestion(const std::string& text) override {
        err_ << "qzsetup: " << text << " "
             << (restart_ ? "No: --restart runs every step." : "Yes (--restart runs every step).")
             << std::endl;
        return !restart_;
    }

    // The log is printed once, at the end of the run.
    void PrintLog() {
        std::string log = WithoutCarriageReturns(log_);
        if (!log.empty()) out_ << log << std::flush;
    }

  private:
    std::ostream& out_;
    std::ostream& err_;
    bool restart_;
    std::string log_;
    RecordLines records_;
};

// Ends the transcript of an install or a recovery and, with --json, prints the report; returns
// the exit status.
int EndInstallRun(const char* subcommand, RunLog& log, const InstallerState& state,
                  const std::string& outcome, int status, const PrintingInstallerWindow& window,
                  bool json, std::ostream& out) {
    RunLogEnd end{outcome,
                  status,
                  StepLines(state.steps),
                  state.backupFolder,
                  state.rejectedFolder,
                  state.historyLine ? HistoryLineText(*state.historyLine) : std::string()};
    log.Finish(end);
    if (json) {
        out << InstallJson(subcommand, state, outcome, status,
                           WithoutCarriageReturns(window.MessageLogText()), log.Path())
            << std::flush;
    }
    return status;
}

// The installer's state for a setup folder, or nothing (with a message) without a manifest.
bool ReadSetup(const InstallArguments& arguments, InstallerState& state, std::ostream& err) {
    state.installerFolder = SetupFolderPath(arguments.setupFolder);
    if (!ReadInstallerSettings(state)) {
        err << "qzsetup: " << MissingManifestText(arguments.setupFolder)
            << " Setup has been cancelled." << std::endl;
        return false;
    }
    TrimBannerTexts(state.settings);
    return true;
}

// "Password of USER on SERVER: ". The names come from the manifest or a backup, outside input:
// control characters are shown as "?" so that none reaches the terminal.
std::string PasswordPrompt(const std::string& user, const std::string& server) {
    auto printable = [](std::string text) {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        return text;
    };
    return "Password of " + (user.empty() ? std::string("the target user") : printable(user)) +
           (server.empty() ? std::string() : " on " + printable(server)) + ": ";
}

LoginValues LoginFor(const InstallArguments& arguments, const InstallerSettings& settings,
                     const std::optional<std::string>& password) {
    return {arguments.server.value_or(settings.server), arguments.port.value_or(settings.tcpPort),
            arguments.user.value_or(settings.userName), password.value_or(settings.password)};
}

}  // namespace

std::string SetupFolderPath(const std::string& setupFolder) {
    std::error_code error;
    std::filesystem::path given = setupFolder;
    // The manifest itself names its folder as well as the folder does, also when the manifest
    // or its folder is missing: what is then said missing is the folder, or the manifest in it.
    if (given.filename() == "QZInstaller.ini" && !std::filesystem::is_directory(given, error))
        given = given.parent_path().empty() ? "." : given.parent_path();
    std::filesystem::path absolute = std::filesystem::absolute(given, error);
    std::string folder = error ? setupFolder : absolute.lexically_normal().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string MissingManifestText(const std::string& setupFolder) {
    const std::string folder = SetupFolderPath(setupFolder);
    std::error_code error;
    // Without its final "/": a file named as the folder is found as a file.
    const std::filesystem::file_status status =
        std::filesystem::status(folder.substr(0, folder.size() - 1), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return "The setup folder " + folder + " does not exist.";
    if (status.type() != std::filesystem::file_type::directory && !error)
        return setupFolder + " is not a setup folder: give the folder that holds QZInstaller.ini.";
    return "QZInstaller.ini cannot be found in " + folder + ".";
}

std::string TargetPasswordPrompt(const InstallArguments& arguments) {
    InstallerState state;
    state.installerFolder = SetupFolderPath(arguments.setupFolder);
    // Without a setup folder (history, backups) the options alone name the target.
    if (!arguments.setupFolder.empty() && ReadInstallerSettings(state))
        TrimBannerTexts(state.settings);
    const std::string user = arguments.user.value_or(state.settings.userName);
    const std::string server = arguments.server.value_or(state.settings.server);
    return PasswordPrompt(user, server);
}

std::optional<std::string> RollbackPasswordPrompt(const RollbackArguments& arguments,
                                                  std::string* refusal) {
    const std::string folder = SetupFolderPath(arguments.backupFolder);
    std::error_code error;
    if (std::filesystem::is_regular_file(folder + "QZInstaller.ini", error) &&
        !std::filesystem::exists(folder + kBackupRecordFile, error)) {
        // Point at where targets keep their backups; which folder is this target's is known only
        // to a login (the server's own identity names it), which `qzsetup backups` makes.
        std::string where = "in the state folder of its target";
        if (std::optional<std::string> stateFolder = InstallerStateFolder())
            where = "under " + *stateFolder + "targets/<server id>/backups/";
        *refusal =
            folder + " is a setup folder, not a backup. Each install writes its backup " + where +
            " and prints it on a line \"Backup: FOLDER\"; `qzsetup backups " + folder +
            "` lists the backups of this setup's target. Roll back with one of those folders.";
        return std::nullopt;
    }
    // A folder that is no backup is refused by the rollback itself, before any login: nothing is
    // asked for then.
    std::optional<Backup> backup = ReadBackup(folder, nullptr);
    if (!backup) return std::string();
    const std::string user = arguments.user.value_or(backup->user);
    const std::string server = arguments.server.value_or(backup->server);
    return PasswordPrompt(user, server);
}

std::optional<bool> ManifestHasPassword(const std::string& setupFolder) {
    InstallerState state;
    state.installerFolder = SetupFolderPath(setupFolder);
    if (!ReadInstallerSettings(state)) return std::nullopt;
    return !state.settings.password.empty();
}

int RunInstall(const InstallArguments& arguments, const std::optional<std::string>& password,
               std::ostream& out, std::ostream& err) {
    RunLog log("install", CommandText("install", arguments));
    BeginRunLog(log, err);
    // With --json the lines go to the error stream and the output holds the report alone.
    std::ostream& lines = arguments.json ? err : out;
    PrintingInstallerWindow window(lines, err, arguments.restart);
    InstallerState state;
    // The login names the target; the transcript moves to its state folder then.
    RecordedInstallerWindow recorded(window, log, state.serverId);
    if (!ReadSetup(arguments, state, err)) {
        log.Record("error", MissingManifestText(arguments.setupFolder));
        PrintLogPath(log, lines);
        return EndInstallRun("install", log, state, "stopped", 2, window, arguments.json, out);
    }
    state.takeBackup = !arguments.noBackup;
    state.restart = arguments.restart;
    state.extraTrustedKeys = arguments.trustedKeys;
    state.installAgain = arguments.again;
    if (arguments.noBackup) {
        recorded.ShowMessageBox(
            "warning: --no-backup: no backup of the target is taken, so this install cannot be "
            "rolled back.",
            MessageIcon::Warning);
    }
    const LoginValues login = LoginFor(arguments, state.settings, password);
    state.recoverCommand = RecoverCommand(state.installerFolder, login);
    InstallOutcome outcome = Install(state, login, recorded);
    if (!state.backupFolder.empty()) lines << "Backup: " << state.backupFolder << std::endl;
    PrintLogPath(log, lines);
    if (!arguments.json) window.PrintLog();
    int status = outcome == InstallOutcome::Interrupted
                     ? InterruptedExitStatus(InterruptingSignal())
                     : static_cast<int>(outcome);
    // As the plan says it: the target would refuse this setup, and nothing was changed.
    if (outcome != InstallOutcome::Interrupted && !state.refusals.empty()) status = 1;
    return EndInstallRun("install", log, state, OutcomeWords(outcome), status, window,
                         arguments.json, out);
}

int RunRecover(const InstallArguments& arguments, const std::optional<std::string>& password,
               std::ostream& out, std::ostream& err) {
    RunLog log("recover", CommandText("recover", arguments));
    BeginRunLog(log, err);
    std::ostream& lines = arguments.json ? err : out;
    PrintingInstallerWindow window(lines, err);
    InstallerState state;
    RecordedInstallerWindow recorded(window, log, state.serverId);
    if (!ReadSetup(arguments, state, err)) {
        log.Record("error", MissingManifestText(arguments.setupFolder));
        PrintLogPath(log, lines);
        return EndInstallRun("recover", log, state, "stopped", 2, window, arguments.json, out);
    }
    RecoverOutcome outcome =
        Recover(state, LoginFor(arguments, state.settings, password), recorded);
    PrintLogPath(log, lines);
    if (!arguments.json) window.PrintLog();
    // The caller learns that its signal was seen, as after an install.
    int status = static_cast<int>(outcome);
    if (int signal = InterruptingSignal()) status = InterruptedExitStatus(signal);
    return EndInstallRun("recover", log, state, OutcomeWords(outcome), status, window,
                         arguments.json, out);
}

int RunRollback(const RollbackArguments& arguments, const std::string& password, std::ostream& out,
                std::ostream& err) {
    RunLog log("rollback", CommandText(arguments));
    BeginRunLog(log, err);
    // The backup names its target; the rollback itself refuses a backup of another one.
    if (std::optional<Backup> backup = ReadBackup(SetupFolderPath(arguments.backupFolder), nullptr))
        PlaceRunLog(log, backup->serverId);
    std::vector<std::string> reported;
    RollbackLogin login;
    login.server = arguments.server.value_or("");
    if (arguments.port) login.port = qz::PortNumber(*arguments.port);
    login.user = arguments.user.value_or("");
    login.password = password;
    RecordLines records;
    RollbackOutcome outcome = Rollback(
        arguments.backupFolder, login,
        [&](const std::string& line) {
            std::string text = WithoutCarriageReturns(line);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            log.Record("message", text);
            reported.push_back(text);
            (arguments.json ? err : out) << text << std::endl;
        },
        &records);
    int status = 2;
    std::string words = "refused";
    if (outcome == RollbackOutcome::Finished) {
        status = 0;
        words = "rolled back";
    } else if (outcome == RollbackOutcome::FinishedWithErrors) {
        status = 1;
        words = "finished with errors";
    } else {
        const char* refusal = "rollback refused; nothing was changed.";
        log.Record("error", refusal);
        err << "qzsetup: " << refusal << std::endl;
    }
    RunLogEnd end;
    end.outcome = words;
    end.exitStatus = status;
    end.backup = arguments.backupFolder;
    log.Finish(end);
    PrintLogPath(log, arguments.json ? err : out);
    if (arguments.json)
        out << RollbackJson(arguments.backupFolder, words, status, reported, log.Path())
            << std::flush;
    return status;
}

}  // namespace qz::qzsetup

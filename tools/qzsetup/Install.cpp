// qzsetup install: a window that prints what the installer's window would show.
#include "Install.h"

#include <filesystem>
#include <ostream>

#include "Backup.h"
#include "Fields.h"
#include "InstallSignals.h"
#include "InstallSteps.h"
#include "InstallPipeline.h"
#include "InstallerWindow.h"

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
};

// The installer's state for a setup folder, or nothing (with a message) without a manifest.
bool ReadSetup(const InstallArguments& arguments, InstallerState& state, std::ostream& err) {
    state.installerFolder = SetupFolderPath(arguments.setupFolder);
    if (!ReadInstallerSettings(state)) {
        err << "qzsetup: QZInstaller.ini cannot be found in " << state.installerFolder
            << ". Setup has been cancelled." << std::endl;
        return false;
    }
    TrimBannerTexts(state.settings);
    return true;
}

LoginValues LoginFor(const InstallArguments& arguments, const InstallerSettings& settings,
                     const std::optional<std::string>& password) {
    return {arguments.server.value_or(settings.server), arguments.port.value_or(settings.tcpPort),
            arguments.user.value_or(settings.userName), password.value_or(settings.password)};
}

}  // namespace

std::string SetupFolderPath(const std::string& setupFolder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(setupFolder, error);
    std::string folder = error ? setupFolder : absolute.lexically_normal().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::optional<bool> ManifestHasPassword(const std::string& setupFolder) {
    InstallerState state;
    state.installerFolder = SetupFolderPath(setupFolder);
    if (!ReadInstallerSettings(state)) return std::nullopt;
    return !state.settings.password.empty();
}

int RunInstall(const InstallArguments& arguments, const std::optional<std::string>& password,
               std::ostream& out, std::ostream& err) {
    InstallerState state;
    if (!ReadSetup(arguments, state, err)) return 2;
    state.takeBackup = !arguments.noBackup;
    state.installAgain = arguments.again;
    if (arguments.noBackup) {
        err << "qzsetup: warning: --no-backup: no backup of the target is taken, so this install "
               "cannot be rolled back."
            << std::endl;
    }
    PrintingInstallerWindow window(out, err, arguments.restart);
    InstallOutcome outcome = Install(state, LoginFor(arguments, state.settings, password), window);
    if (!state.backupFolder.empty()) out << "Backup: " << state.backupFolder << std::endl;
    window.PrintLog();
    if (outcome == InstallOutcome::Interrupted) return InterruptedExitStatus(InterruptingSignal());
    return static_cast<int>(outcome);
}

int RunRecover(const InstallArguments& arguments, const std::optional<std::string>& password,
               std::ostream& out, std::ostream& err) {
    InstallerState state;
    if (!ReadSetup(arguments, state, err)) return 2;
    PrintingInstallerWindow window(out, err);
    RecoverOutcome outcome = Recover(state, LoginFor(arguments, state.settings, password), window);
    window.PrintLog();
    return static_cast<int>(outcome);
}

int RunRollback(const RollbackArguments& arguments, const std::string& password, std::ostream& out,
                std::ostream& err) {
    RollbackLogin login;
    login.server = arguments.server.value_or("");
    if (arguments.port) login.port = qz::PortNumber(*arguments.port);
    login.user = arguments.user.value_or("");
    login.password = password;
    RollbackOutcome outcome = Rollback(arguments.backupFolder, login, [&](const std::string& line) {
        std::string text = WithoutCarriageReturns(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        out << text << std::endl;
    });
    switch (outcome) {
        case RollbackOutcome::Finished:
            return 0;
        case RollbackOutcome::FinishedWithErrors:
            return 1;
        case RollbackOutcome::Refused:
            break;
    }
    err << "qzsetup: rollback refused; nothing was changed." << std::endl;
    return 2;
}

}  // namespace qz::qzsetup

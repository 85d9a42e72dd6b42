// qzsetup install: a window that prints what the installer's window would show.
#include "Install.h"

#include <filesystem>
#include <ostream>

#include "Backup.h"
#include "InstallSteps.h"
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

// Status lines go to the output as they are set; message boxes to the error stream.
class PrintingInstallerWindow : public InstallerWindow {
  public:
    PrintingInstallerWindow(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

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

  private:
    std::ostream& out_;
    std::ostream& err_;
    std::string log_;
};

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
    state.installerFolder = SetupFolderPath(arguments.setupFolder);
    if (!ReadInstallerSettings(state)) {
        err << "qzsetup: QZInstaller.ini cannot be found in " << state.installerFolder
            << ". Setup has been cancelled." << std::endl;
        return 2;
    }
    TrimBannerTexts(state.settings);
    LoginValues login{arguments.server.value_or(state.settings.server),
                      arguments.port.value_or(state.settings.tcpPort),
                      arguments.user.value_or(state.settings.userName),
                      password.value_or(state.settings.password)};
    state.takeBackup = !arguments.noBackup;
    if (arguments.noBackup) {
        err << "qzsetup: warning: --no-backup: no backup of the target is taken, so this install "
               "cannot be rolled back."
            << std::endl;
    }
    PrintingInstallerWindow window(out, err);
    InstallOutcome outcome = Install(state, login, window);
    if (!state.backupFolder.empty()) out << "Backup: " << state.backupFolder << std::endl;
    std::string log = WithoutCarriageReturns(window.MessageLogText());
    if (!log.empty()) out << log << std::flush;
    return static_cast<int>(outcome);
}

int RunRollback(const RollbackArguments& arguments, const std::string& password, std::ostream& out,
                std::ostream& err) {
    RollbackLogin login;
    login.server = arguments.server.value_or("");
    if (arguments.port) login.port = PortNumber(*arguments.port);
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

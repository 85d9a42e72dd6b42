// qzsetup: create a setup folder from a source server; install, plan or verify one on a target;
// recover a target after an install that did not finish, or roll an install back; without windows.
#include <iostream>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Check.h"
#include "Create.h"
#include "History.h"
#include "Install.h"
#include "InstallSignals.h"
#include "Password.h"

namespace {

using namespace qz::qzsetup;

constexpr int kWrongArguments = 2;

int Complain(const std::string& text) {
    std::cerr << "qzsetup: " << text << std::endl;
    return kWrongArguments;
}

// --password-stdin reads one line; otherwise the terminal is asked without echo.
std::optional<std::string> ObtainPassword(bool fromStdin, const std::string& prompt,
                                          std::string* error) {
    std::optional<std::string> password = fromStdin ? ReadPasswordLine() : PromptPassword(prompt);
    if (!password) {
        *error = fromStdin ? "--password-stdin: standard input holds no line"
                           : "there is no terminal to ask for the password; use --password-stdin";
    }
    return password;
}

// The password of install and recover: the manifest's, unless --password-stdin is given.
std::optional<std::string> TargetPassword(const InstallArguments& arguments, bool* ok) {
    std::optional<std::string> password;
    std::optional<bool> manifestHasPassword = ManifestHasPassword(arguments.setupFolder);
    // A setup without a manifest is reported by the install itself, before any question.
    if (arguments.passwordStdin || (manifestHasPassword && !*manifestHasPassword)) {
        std::string error;
        password = ObtainPassword(arguments.passwordStdin, "Password of the target user: ", &error);
        if (!password) {
            Complain(error);
            *ok = false;
        }
    }
    return password;
}

int Install(const InstallArguments& arguments, bool recoverOnly) {
    bool ok = true;
    std::optional<std::string> password = TargetPassword(arguments, &ok);
    if (!ok) return kWrongArguments;
    // Only now: a signal at the password prompt still ends the program at once.
    qz::installer::CatchInstallSignals();
    return recoverOnly ? RunRecover(arguments, password, std::cout, std::cerr)
                       : RunInstall(arguments, password, std::cout, std::cerr);
}

int Rollback(const RollbackArguments& arguments) {
    std::string error;
    std::optional<std::string> password =
        ObtainPassword(arguments.passwordStdin, "Password of the target user: ", &error);
    if (!password) return Complain(error);
    return RunRollback(arguments, *password, std::cout, std::cerr);
}

// plan and verify ask for the password as install does.
int Check(const CheckArguments& arguments, bool plan) {
    std::optional<std::string> password;
    std::optional<bool> manifestHasPassword = ManifestHasPassword(arguments.target.setupFolder);
    if (arguments.target.passwordStdin || (manifestHasPassword && !*manifestHasPassword)) {
        std::string error;
        password =
            ObtainPassword(arguments.target.passwordStdin, "Password of the target user: ", &error);
        if (!password) return Complain(error);
    }
    return plan ? RunPlan(arguments, password, std::cout, std::cerr)
                : RunVerify(arguments, password, std::cout, std::cerr);
}

// history and backups: the manifest's password when a setup folder has one, else asked.
int History(const CheckArguments& arguments, bool backups) {
    std::optional<std::string> password;
    std::optional<bool> manifestHasPassword =
        arguments.target.setupFolder.empty() ? std::nullopt
                                             : ManifestHasPassword(arguments.target.setupFolder);
    if (arguments.target.passwordStdin || !manifestHasPassword || !*manifestHasPassword) {
        std::string error;
        password =
            ObtainPassword(arguments.target.passwordStdin, "Password of the target user: ", &error);
        if (!password) return Complain(error);
    }
    return RunHistory(arguments, password, backups, std::cout, std::cerr);
}

int Create(const CreateArguments& arguments) {
    std::string error;
    std::optional<std::string> password =
        ObtainPassword(arguments.passwordStdin,
                       "Password of " + arguments.user + " on " + arguments.server + ": ", &error);
    if (!password) return Complain(error);
    return RunCreate(arguments, *password, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedCommand command = ParseArguments(arguments);
    switch (command.kind) {
        case ParsedCommand::Kind::Help:
            std::cout << HelpText();
            return 0;
        case ParsedCommand::Kind::Create:
            return Create(command.create);
        case ParsedCommand::Kind::Install:
            return Install(command.install, false);
        case ParsedCommand::Kind::Recover:
            return Install(command.install, true);
        case ParsedCommand::Kind::Rollback:
            return Rollback(command.rollback);
        case ParsedCommand::Kind::Plan:
            return Check(command.check, true);
        case ParsedCommand::Kind::Verify:
            return Check(command.check, false);
        case ParsedCommand::Kind::History:
            return History(command.check, false);
        case ParsedCommand::Kind::Backups:
            return History(command.check, true);
        case ParsedCommand::Kind::Error:
            break;
    }
    return Complain(command.error + " (see qzsetup --help)");
}

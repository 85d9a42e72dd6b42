// qzsetup: create a setup folder from a source server; install, plan or verify one on a target;
// recover a target after an install that did not finish, or roll an install back; make signing
// keys and sign setups; without windows.
#include <cerrno>
#include <cstring>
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
#include "ProcessSecrets.h"
#include "Sign.h"

namespace {

using namespace qz::qzsetup;
using qz::SecretKey;

// Exit status for every refusal here, whether bad arguments, a failed prompt, a key that does not
// open or a sign that fails; it matches RunKeygen's 2 for a key not made.
constexpr int kWrongArguments = 2;

// Writes the message on standard error with the program's prefix and returns 2, so a caller can
// return its result directly; TargetPassword and OpenKey ignore the return and report failure
// their own way.
int Complain(const std::string& text) {
    std::cerr << "qzsetup: " << text << std::endl;
    return kWrongArguments;
}

// --password-stdin reads one line; otherwise the terminal is asked without echo.
std::optional<std::string> ObtainPassword(bool fromStdin, const std::string& prompt,
                                          std::string* error) {
    // An empty result means no password could be had; the error text depends on the source, so the
    // user is told which way to supply it instead.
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
    // Empty means the setup folder has no manifest, true that the manifest holds a password. A
    // password is asked only with --password-stdin or when the manifest holds none; with a
    // manifest password and no flag, this returns empty with ok still true and the run uses the
    // manifest's.
    std::optional<bool> manifestHasPassword = ManifestHasPassword(arguments.setupFolder);
    // A setup without a manifest is reported by the install itself, before any question.
    if (arguments.passwordStdin || (manifestHasPassword && !*manifestHasPassword)) {
        std::string error;
        password = ObtainPassword(arguments.passwordStdin, TargetPasswordPrompt(arguments), &error);
        if (!password) {
            Complain(error);
            *ok = false;
        }
    }
    return password;
}

int Install(const InstallArguments& arguments, bool recoverOnly) {
    bool ok = true;
    // An empty password with ok still true is not a failure; only a failed prompt clears ok.
    std::optional<std::string> password = TargetPassword(arguments, &ok);
    if (!ok) return kWrongArguments;
    // Only now: a signal at the password prompt still ends the program at once.
    qz::installer::CatchInstallSignals();
    const int result = recoverOnly ? RunRecover(arguments, password, std::cout, std::cerr)
                                   : RunInstall(arguments, password, std::cout, std::cerr);
    // The result is kept first, so the password is wiped whether the run succeeded or not.
    if (password) qz::WipeSecret(*password);
    return result;
}

int Rollback(const RollbackArguments& arguments) {
    std::string error;
    // Empty with an error when no prompt can be chosen; an empty prompt means no password is
    // needed, and an empty string is passed on without asking.
    std::optional<std::string> prompt = RollbackPasswordPrompt(arguments, &error);
    if (!prompt) return Complain(error);
    std::optional<std::string> password =
        prompt->empty() ? std::string() : ObtainPassword(arguments.passwordStdin, *prompt, &error);
    if (!password) return Complain(error);
    const int result = RunRollback(arguments, *password, std::cout, std::cerr);
    qz::WipeSecret(*password);
    return result;
}

// plan and verify ask for the password as install does.
int Check(const CheckArguments& arguments, bool plan) {
    std::optional<std::string> password;
    // Same rule as TargetPassword, but a failed prompt returns 2 here at once.
    std::optional<bool> manifestHasPassword = ManifestHasPassword(arguments.target.setupFolder);
    if (arguments.target.passwordStdin || (manifestHasPassword && !*manifestHasPassword)) {
        std::string error;
        password = ObtainPassword(arguments.target.passwordStdin,
                                  TargetPasswordPrompt(arguments.target), &error);
        if (!password) return Complain(error);
    }
    const int result = plan ? RunPlan(arguments, password, std::cout, std::cerr)
                            : RunVerify(arguments, password, std::cout, std::cerr);
    if (password) qz::WipeSecret(*password);
    return result;
}

// A key file's passphrase, asked as passwords are.
std::optional<SecretKey> OpenKey(const std::string& keyFile, bool fromStdin) {
    std::string error;
    std::optional<std::string> passphrase =
        ObtainPassword(fromStdin, "Passphrase of " + keyFile + ": ", &error);
    if (!passphrase) {
        Complain(error);
        return std::nullopt;
    }
    // A wrong passphrase is reported by OpenKeyFile on standard error; the passphrase is wiped
    // either way, and both failures leave the caller returning 2.
    std::optional<SecretKey> key = OpenKeyFile(keyFile, *passphrase, std::cerr);
    qz::WipeSecret(*passphrase);
    return key;
}

// history and backups: the manifest's password when a setup folder has one, else asked.
int History(const CheckArguments& arguments, bool backups) {
    std::optional<std::string> password;
    // Without a setup folder there is no manifest to read, so the value stays empty and the
    // password is always asked.
    std::optional<bool> manifestHasPassword =
        arguments.target.setupFolder.empty() ? std::nullopt
                                             : ManifestHasPassword(arguments.target.setupFolder);
    // Unlike install, a setup folder given without a manifest is an error here, before any
    // question.
    if (!arguments.target.setupFolder.empty() && !manifestHasPassword)
        return Complain(MissingManifestText(arguments.target.setupFolder));
    // Asked unless a manifest password exists and --password-stdin is absent; e.g. no folder gives
    // an empty value, so !manifestHasPassword is true and the prompt runs.
    if (arguments.target.passwordStdin || !manifestHasPassword || !*manifestHasPassword) {
        std::string error;
        password = ObtainPassword(arguments.target.passwordStdin,
                                  TargetPasswordPrompt(arguments.target), &error);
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
    // The key is opened before the build, so that a wrong passphrase costs no export.
    std::optional<SecretKey> key;
    if (!arguments.signKey.empty()) {
        // With --password-stdin and a sign key, standard input must hold two lines in order: the
        // server password first, then the key's passphrase.
        key = OpenKey(arguments.signKey, arguments.passwordStdin);
        if (!key) return kWrongArguments;
    }
    // A null key pointer means the setup is created without a signature.
    const int result = RunCreate(arguments, *password, std::cout, std::cerr, key ? &*key : nullptr);
    qz::WipeSecret(*password);
    return result;
}

int Keygen(const KeygenArguments& arguments) {
    std::string error;
    std::optional<std::string> passphrase = ObtainPassword(
        arguments.passwordStdin, "Passphrase for the new key of " + arguments.name + ": ", &error);
    if (!passphrase) return Complain(error);
    // Only a terminal prompt is asked twice, to catch a mistyped passphrase; a line from standard
    // input is taken as given.
    if (!arguments.passwordStdin) {
        std::optional<std::string> again =
            ObtainPassword(false, "The same passphrase again: ", &error);
        if (!again) return Complain(error);
        // The comparison is kept before wiping, so both copies can be wiped before the answer is
        // acted on.
        const bool same = *again == *passphrase;
        qz::WipeSecret(*again);
        if (!same) {
            qz::WipeSecret(*passphrase);
            return Complain("the two passphrases differ; no key was made");
        }
    }
    const int result = RunKeygen(arguments, *passphrase, std::cout, std::cerr);
    qz::WipeSecret(*passphrase);
    return result;
}

int Sign(const SignArguments& arguments) {
    // The folder path is resolved once, so the check and the signing see the same folder.
    const std::string folder = SetupFolderPath(arguments.setupFolder);
    // No passphrase is asked for a setup that cannot be signed.
    if (!CheckSignable(folder, std::cerr)) return kWrongArguments;
    std::optional<SecretKey> key = OpenKey(arguments.keyFile, arguments.passwordStdin);
    if (!key) return kWrongArguments;
    // A signature that cannot be written also ends with status 2.
    return SignSetup(folder, *key, std::cout, std::cerr) ? 0 : kWrongArguments;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before parsing, so even help and version refuse to start when core dumps cannot be kept
    // free of secrets.
    if (!qz::KeepSecretsOutOfDumps()) {
        return Complain(std::string("cannot keep passwords out of core dumps: ") +
                        std::strerror(errno));
    }
    // argv[0], the program's own name, is left out.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedCommand command = ParseArguments(arguments);
    switch (command.kind) {
        case ParsedCommand::Kind::Help:
            std::cout << HelpText();
            return 0;
        case ParsedCommand::Kind::Version:
            std::cout << "qzsetup " << QZ_TOOLS_VERSION << std::endl;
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
        case ParsedCommand::Kind::Keygen:
            return Keygen(command.keygen);
        case ParsedCommand::Kind::Sign:
            return Sign(command.sign);
        case ParsedCommand::Kind::History:
            return History(command.check, false);
        case ParsedCommand::Kind::Backups:
            return History(command.check, true);
        case ParsedCommand::Kind::Error:
            break;
    }
    // Error leaves the switch and reaches this line, which reports the parser's message with a
    // pointer to the help.
    return Complain(command.error + " (see qzsetup --help)");
}

// qzsetup plan and verify: thin commands over the installer engine's plan and check.
#include "Check.h"

#include <filesystem>

#include "Install.h"
#include "TargetSession.h"
#include "IntegrityRecord.h"
#include "SetupPlan.h"
#include "SetupTrust.h"

namespace qz::qzsetup {

namespace {

using namespace qz::installer;

constexpr int kBadSetup = 2;
constexpr int kWouldBeRefused = 1;

// Each reason the target would refuse the install on a line of its own.
void PrintFailure(const CheckFailure& failure, std::ostream& err) {
    if (!failure.refused) {
        err << "qzsetup: " << failure.message << std::endl;
        return;
    }
    size_t start = 0;
    while (start <= failure.message.size()) {
        size_t end = failure.message.find('\n', start);
        if (end == std::string::npos) end = failure.message.size();
        err << "qzsetup: " << failure.message.substr(start, end - start) << std::endl;
        start = end + 1;
    }
}

// The setup's manifest and the login values: the manifest's, each replaced by its option.
bool ReadSetup(const CheckArguments& arguments, const std::optional<std::string>& password,
               InstallerState& state, LoginValues& login, std::ostream& err) {
    state.installerFolder = SetupFolderPath(arguments.target.setupFolder);
    if (!ReadInstallerSettings(state)) {
        err << "qzsetup: " << MissingManifestText(arguments.target.setupFolder) << std::endl;
        return false;
    }
    const InstallArguments& target = arguments.target;
    state.extraTrustedKeys = target.trustedKeys;
    login = {
        target.server.value_or(state.settings.server), target.port.value_or(state.settings.tcpPort),
        target.user.value_or(state.settings.userName), password.value_or(state.settings.password)};
    return true;
}

// Who signed the setup, or the warning that nobody trusted did: the plan itself refuses a setup
// whose signature is refused.
void PrintSigner(const InstallerState& state, const LoginValues& login, std::ostream& err) {
    SignerCheck check = CheckSetupSigner(state.installerFolder, ReadLoginValues(login).server,
                                         state.extraTrustedKeys, DefaultTrustFolders());
    for (const std::string& line : check.logLines) err << "qzsetup: " << line << std::endl;
}

}  // namespace

int RunPlan(const CheckArguments& arguments, const std::optional<std::string>& password,
            std::ostream& out, std::ostream& err) {
    InstallerState state;
    LoginValues login;
    if (!ReadSetup(arguments, password, state, login, err)) return kBadSetup;
    // The install says the same in its log; a plan that kept quiet would look verified.
    std::error_code error;
    if (!std::filesystem::exists(state.installerFolder + kIntegrityRecordFileName, error)) {
        err << "qzsetup: warning: this setup has no integrity record (" << kIntegrityRecordFileName
            << "): its files were not verified." << std::endl;
    }
    CheckFailure failure;
    std::optional<SetupPlan> plan = PlanSetup(state, login, &failure);
    if (!plan) {
        PrintFailure(failure, err);
        return failure.refused ? kWouldBeRefused : kBadSetup;
    }
    PrintSigner(state, login, err);
    out << (arguments.json ? PlanJson(*plan) : PlanText(*plan)) << std::flush;
    return plan->Refused() + plan->Rejected() > 0 ? 1 : 0;
}

int RunVerify(const CheckArguments& arguments, const std::optional<std::string>& password,
              std::ostream& out, std::ostream& err) {
    InstallerState state;
    LoginValues login;
    if (!ReadSetup(arguments, password, state, login, err)) return kBadSetup;
    CheckFailure failure;
    std::optional<SetupVerification> verification = VerifySetup(state, login, &failure);
    if (!verification) {
        err << "qzsetup: " << failure.message << std::endl;
        return kBadSetup;
    }
    out << (arguments.json ? VerificationJson(*verification) : VerificationText(*verification))
        << std::flush;
    return verification->differences.empty() ? 0 : 1;
}

}  // namespace qz::qzsetup

// qzsetup create: the creator's login and builders, with surroundings that print.
#include "Create.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "BuildSurroundings.h"
#include "Fields.h"
#include "RecordLines.h"
#include "Sign.h"
#include "SetupBuilder.h"
#include "SetupRequest.h"
#include "SourceServer.h"

namespace qz::qzsetup {

namespace {

constexpr int kCreated = 0;
constexpr int kBuildFailed = 1;
constexpr int kLoginFailed = 2;
constexpr int kNotConfirmed = 3;

// Progress texts become lines; the question is answered from --yes; the final box is left to the
// caller, which prints the folder.
class PrintingSurroundings : public qz::BuildSurroundings {
  public:
    PrintingSurroundings(bool yes, std::ostream& out, std::ostream& err)
        : yes_(yes), out_(out), err_(err) {}

    bool questionDeclined = false;

    void ShowWaitCursor() override {}
    void ShowArrowCursor() override {}
    qz::QuestionAnswer AskQuestion(const std::string& text) override {
        records_.Interrupt();
        err_ << text << std::endl;
        if (yes_) {
            err_ << "qzsetup: --yes given: continuing" << std::endl;
            return qz::QuestionAnswer::Yes;
        }
        err_ << "qzsetup: not created; give --yes to create the setup anyway" << std::endl;
        questionDeclined = true;
        return qz::QuestionAnswer::No;
    }
    void ShowMessageBox(const std::string&) override {}
    void ShowErrorBox(const std::string& text) override {
        records_.Interrupt();
        err_ << "qzsetup: " << text << std::endl;
    }
    bool OpenWindow(const std::string& caption) override {
        PrintLine(caption);
        return true;
    }
    void ShowMessage(const std::string& text) override { PrintLine(text); }
    void ShowRecordProgress(const std::string& form, std::uint64_t done,
                            std::uint64_t total) override {
        records_.ShowExportProgress(form, done, total);
    }
    bool MakeModal(const std::string&) override { return true; }
    void PumpMessages() override {}
    void Dismiss() override {}

  private:
    // A progress text may span two lines of the window ("Exporting data from form\nName").
    void PrintLine(std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        out_ << text << std::endl;
    }

    bool yes_;
    std::ostream& out_;
    std::ostream& err_;
    RecordLines records_;
};

// The login dialog's OK: initialise, fill the control record, set the port, prove it by a probe.
bool Login(const CreateArguments& arguments, const std::string& password,
           qz::SourceConnection& connection, std::ostream& err) {
    if (!qz::PasswordFits(password)) {
        err << "qzsetup: " << qz::kPasswordTooLongText << std::endl;
        return false;
    }
    if (!qz::InitialiseClient(connection)) {
        err << "qzsetup: Could not initialize the QZ System." << std::endl;
    }
    const qz::LoginOutcome outcome =
        qz::LogIn(connection, {arguments.server, arguments.port, arguments.user, password});
    if (!outcome.ok) {
        err << "qzsetup: Unable to login to a server." << std::endl;
        if (!outcome.messages.empty()) err << outcome.messages << std::endl;
        return false;
    }
    return true;
}

std::string ProgramFolder(const std::string& given) {
    std::error_code error;
    std::filesystem::path folder = given.empty() ? std::filesystem::current_path(error)
                                                 : std::filesystem::absolute(given, error);
    std::string text = folder.lexically_normal().string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// Checked before the login, so that a wrong folder costs no export; the builders check it too.
bool ProgramFolderComplete(const std::string& folder, std::ostream& err) {
    const std::vector<std::string> missing = qz::MissingProgramFiles(folder);
    if (missing.empty()) return true;
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    err << "qzsetup: the program folder " << folder << " lacks " << names
        << ". Give the folder that holds the installer QZInstaller.dat and the runtime libraries "
           "qzapi60.dll, qzrpc60.dll, qzutl60.dll and qzcatalog_eng.dll with --program-folder; "
           "nothing was exported."
        << std::endl;
    return false;
}

}  // namespace

int RunCreate(const CreateArguments& arguments, const std::string& password, std::ostream& out,
              std::ostream& err, const SecretKey* signKey) {
    if (!ProgramFolderComplete(ProgramFolder(arguments.programFolder), err)) return kBuildFailed;
    qz::SourceConnection connection;
    if (!Login(arguments, password, connection, err)) return kLoginFailed;

    qz::SetupRequest request;
    request.containerKind =
        arguments.packingList ? qz::ContainerKind::PackingList : qz::ContainerKind::Application;
    request.containerName = arguments.containerName;
    for (const auto& [form, option] : arguments.dataRows)
        request.dataRows.push_back({form, option});
    request.targetServer = arguments.targetServer;
    request.targetPort = arguments.targetPort;
    request.targetUser = arguments.targetUser;
    request.disableFilters = arguments.disableFilters ? 1 : 0;
    request.replaceObjects = arguments.replaceObjects ? 1 : 0;
    request.deleteExtraFields = arguments.deleteExtraFields ? 1 : 0;
    request.conflictingTypes = arguments.conflictingTypes;
    request.title = arguments.title;
    request.subtitle = arguments.subtitle;

    PrintingSurroundings surroundings(arguments.yes, out, err);
    qz::BuildReport report;
    std::string programFolder = ProgramFolder(arguments.programFolder);
    int built =
        arguments.packingList
            ? qz::CreatePackingListSetup(request, connection, programFolder, surroundings, &report)
            : qz::CreateApplicationSetup(request, connection, programFolder, surroundings, &report);
    if (built == 1 && !report.setupFolder.empty()) {
        bool signedIfAsked = !signKey || SignSetup(report.setupFolder, *signKey, out, err);
        if (!signedIfAsked) {
            err << "qzsetup: the setup was built but is not signed; sign it with qzsetup sign."
                << std::endl;
        }
        out << report.setupFolder << std::endl;
        return signedIfAsked ? kCreated : kBuildFailed;
    }
    if (report.cancelled || surroundings.questionDeclined) return kNotConfirmed;
    return kBuildFailed;
}

}  // namespace qz::qzsetup

// qzsetup create: the creator's login and builders, with surroundings that print.
#include "Create.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "BuildSurroundings.h"
#include "Fields.h"
#include "RecordLines.h"
#include "RunLog.h"
#include "RunTranscript.h"
#include "Sign.h"
#include "SetupBuilder.h"
#include "SetupRequest.h"
#include "SourceServer.h"
#include "TargetLease.h"

namespace qz::qzsetup {

namespace {

// RunCreate uses the status as an index into its outcome words, so these four values must stay 0
// to 3 in this order, matching "created", "build failed", "login failed" and "not created".
constexpr int kCreated = 0;
constexpr int kBuildFailed = 1;
constexpr int kLoginFailed = 2;
constexpr int kNotConfirmed = 3;

// Progress texts become lines; the question is answered from --yes; the final box is left to the
// caller, which prints the folder. Each is recorded in the run log too.
class PrintingSurroundings : public qz::BuildSurroundings {
  public:
    // The streams and the log are held by reference and must outlive the object; RunCreate passes
    // its lines stream as out, which is the error stream under --json.
    PrintingSurroundings(bool yes, std::ostream& out, std::ostream& err, installer::RunLog& log)
        : yes_(yes), out_(out), err_(err), log_(log) {}

    // Set only when the question is answered No; BuildSetup then returns kNotConfirmed instead of
    // kBuildFailed, even when the builder's report does not say it was cancelled.
    bool questionDeclined = false;
    // Kept for the JSON report, which is the only place the lines show on standard output under
    // --json.
    std::vector<std::string> lines;  // every progress text, as printed

    void ShowWaitCursor() override {}
    void ShowArrowCursor() override {}
    // Progress is interrupted first so that the question does not land in the middle of a record
    // progress line; the log holds the question and its answer as one entry.
    qz::QuestionAnswer AskQuestion(const std::string& text) override {
        records_.Interrupt();
        err_ << text << std::endl;
        log_.Record("question", text + "\nAnswer: " + (yes_ ? "Yes (--yes)" : "No"));
        if (yes_) {
            err_ << "qzsetup: --yes given: continuing" << std::endl;
            return qz::QuestionAnswer::Yes;
        }
        err_ << "qzsetup: not created; give --yes to create the setup anyway" << std::endl;
        questionDeclined = true;
        return qz::QuestionAnswer::No;
    }
    // Only logged, never printed: the caller prints the setup folder itself.
    void ShowMessageBox(const std::string& text) override { log_.Record("box", text); }
    void ShowErrorBox(const std::string& text) override {
        records_.Interrupt();
        log_.Record("error", text);
        err_ << "qzsetup: " << text << std::endl;
    }
    // A window's caption is printed as a progress line; returning true lets the builder go on.
    bool OpenWindow(const std::string& caption) override {
        PrintLine(caption);
        return true;
    }
    void ShowMessage(const std::string& text) override { PrintLine(text); }
    void ShowRecordProgress(const std::string& form, std::uint64_t done,
                            std::uint64_t total) override {
        records_.ShowExportProgress(form, done, total);
        // Logged once per form, when the count reaches the total; a form with no records logs
        // nothing.
        if (done == total && total > 0) {
            log_.Record("progress", form + ": " + std::to_string(total) + " records exported");
        }
    }
    // Without windows there is nothing to make modal, pump or dismiss, so these succeed at once.
    bool MakeModal(const std::string&) override { return true; }
    void PumpMessages() override {}
    void Dismiss() override {}

  private:
    // A progress text may span two lines of the window ("Exporting data from form\nName").
    void PrintLine(std::string text) {
        // Newlines become spaces, so each progress text is one line in the output, in the log and
        // in lines.
        std::replace(text.begin(), text.end(), '\n', ' ');
        log_.Record("status", text);
        lines.push_back(text);
        out_ << text << std::endl;
    }

    bool yes_;
    std::ostream& out_;
    std::ostream& err_;
    RecordLines records_;
    installer::RunLog& log_;
};

// The login dialog's OK: initialise, fill the control record, set the port, prove it by a probe.
bool Login(const CreateArguments& arguments, const std::string& password,
           qz::SourceConnection& connection, std::ostream& err, installer::RunLog& log) {
    // Checked before the client is initialised, so a password that is too long fails with status 2
    // without contacting the server.
    if (!qz::PasswordFits(password)) {
        log.Record("error", qz::kPasswordTooLongText);
        err << "qzsetup: " << qz::kPasswordTooLongText << std::endl;
        return false;
    }
    if (!qz::InitialiseClient(connection)) {
        log.Record("error", "Could not initialize the QZ System.");
        err << "qzsetup: Could not initialize the QZ System." << std::endl;
    }
    // The log names the server and the user, never the password.
    log.Record("status", "Logging in to " + arguments.server + " as " + arguments.user);
    const qz::LoginOutcome outcome =
        qz::LogIn(connection, {arguments.server, arguments.port, arguments.user, password});
    if (!outcome.ok) {
        log.Record("error", "Unable to login to a server.\n" + outcome.messages);
        err << "qzsetup: Unable to login to a server." << std::endl;
        // The login's own messages may be empty; the fixed error line is printed in either case.
        if (!outcome.messages.empty()) err << outcome.messages << std::endl;
        return false;
    }
    return true;
}

// An empty argument means the working directory and a relative one is made absolute, e.g. "prog"
// in /home/q gives "/home/q/prog/"; the result ends in exactly one '/'.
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
    // Names are joined with ", ", e.g. "a.dll, b.dll".
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    err << "qzsetup: the program folder " << folder << " lacks " << names
        << ". Give the folder that holds the installer QZInstaller.dat and the runtime libraries "
           "qzapi60.dll, qzrpc60.dll, qzutl60.dll and qzcatalog_eng.dll with --program-folder; "
           "nothing was exported."
        << std::endl;
    return false;
}

// Logs in, builds the setup and signs it when asked; the exit status.
int BuildSetup(const CreateArguments& arguments, const std::string& password, std::ostream& out,
               std::ostream& err, const SecretKey* signKey, installer::RunLog& log,
               PrintingSurroundings& surroundings, qz::BuildReport& report, bool* logShown) {
    // Failing here returns 1 before any login, so nothing is exported.
    if (!ProgramFolderComplete(ProgramFolder(arguments.programFolder), err)) {
        log.Record("error",
                   "The program folder lacks files the setup needs; nothing was exported.");
        return kBuildFailed;
    }
    qz::SourceConnection connection;
    if (!Login(arguments, password, connection, err, log)) return kLoginFailed;
    // A create's transcript is kept with the source server's state, keyed by its identity as a
    // target's is.
    std::string error;
    // If the server's identity cannot be read, the log stays where BeginRunLog put it, and the
    // note says why.
    std::optional<std::string> serverId = installer::ReadServerId(connection.control, &error);
    if (serverId) {
        PlaceRunLog(log, *serverId);
    } else {
        log.Record("note", "The run log stays in the state folder's own logs: " + error);
    }

    qz::SetupRequest request;
    // packingList chooses both the container kind and the builder below, so the two always agree.
    request.containerKind =
        arguments.packingList ? qz::ContainerKind::PackingList : qz::ContainerKind::Application;
    request.containerName = arguments.containerName;
    for (const auto& [form, option] : arguments.dataRows)
        request.dataRows.push_back({form, option});
    request.targetServer = arguments.targetServer;
    request.targetPort = arguments.targetPort;
    request.targetUser = arguments.targetUser;
    // The request takes these options as 0 or 1.
    request.disableFilters = arguments.disableFilters ? 1 : 0;
    request.replaceObjects = arguments.replaceObjects ? 1 : 0;
    request.deleteExtraFields = arguments.deleteExtraFields ? 1 : 0;
    request.conflictingTypes = arguments.conflictingTypes;
    request.title = arguments.title;
    request.subtitle = arguments.subtitle;

    std::string programFolder = ProgramFolder(arguments.programFolder);
    int built =
        arguments.packingList
            ? qz::CreatePackingListSetup(request, connection, programFolder, surroundings, &report)
            : qz::CreateApplicationSetup(request, connection, programFolder, surroundings, &report);
    // Success needs both a return of 1 and a non-empty folder; anything else falls through to the
    // failure statuses below.
    if (built == 1 && !report.setupFolder.empty()) {
        log.Record("message", "Setup folder: " + report.setupFolder);
        // Without a key this is true; a failed signing leaves the built setup on disk but makes
        // the status kBuildFailed.
        bool signedIfAsked = !signKey || SignSetup(report.setupFolder, *signKey, out, err);
        if (!signedIfAsked) {
            const std::string notSigned =
                "the setup was built but is not signed; sign it with qzsetup sign.";
            log.Record("error", notSigned);
            err << "qzsetup: " << notSigned << std::endl;
        } else if (signKey) {
            log.Record("message", "Signed with the key " + arguments.signKey);
        }
        // The folder stays the last line, for scripts that take it from there.
        PrintLogPath(log, out);
        *logShown = true;
        out << report.setupFolder << std::endl;
        return signedIfAsked ? kCreated : kBuildFailed;
    }
    // Cleared so that the JSON report of a failed run names no folder.
    report.setupFolder.clear();
    // A cancellation by the builder or a declined question gives 3; every other failure gives 1.
    if (report.cancelled || surroundings.questionDeclined) return kNotConfirmed;
    return kBuildFailed;
}

}  // namespace

int RunCreate(const CreateArguments& arguments, const std::string& password, std::ostream& out,
              std::ostream& err, const SecretKey* signKey) {
    // The log starts before anything else, so a failure at any step is still recorded.
    installer::RunLog log("create", CommandText(arguments));
    BeginRunLog(log, err);
    // With --json the lines go to the error stream and the output holds the report alone.
    std::ostream& lines = arguments.json ? err : out;
    PrintingSurroundings surroundings(arguments.yes, lines, err, log);
    qz::BuildReport report;
    bool logShown = false;
    const int status =
        BuildSetup(arguments, password, lines, err, signKey, log, surroundings, report, &logShown);
    // Printed here only when BuildSetup returned before printing it.
    if (!logShown) PrintLogPath(log, lines);
    static const char* const kOutcomes[] = {"created", "build failed", "login failed",
                                            "not created"};
    // BuildSetup returns only the four statuses above, so the index stays in range.
    const std::string outcome = kOutcomes[status];
    installer::RunLogEnd end;
    end.outcome = outcome;
    end.exitStatus = status;
    log.Finish(end);
    // Written after log.Finish, so the report carries the log's final path; the progress lines
    // have already gone to the error stream.
    if (arguments.json) {
        out << CreateJson(outcome, status, report.setupFolder, surroundings.lines, report.error,
                          log.Path())
            << std::flush;
    }
    return status;
}

}  // namespace qz::qzsetup

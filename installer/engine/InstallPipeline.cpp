// The Install command: login, filters off, the setup's imports in their fixed order, filters on.
#include <algorithm>
#include <csignal>
#include <map>
#include <ctime>
#include <memory>
#include <vector>

#include "Backup.h"
#include "Fields.h"
#include "InstallHistory.h"
#include "Manifest.h"
#include "InstallSignals.h"
#include "InstallPipeline.h"
#include "FilterSwitching.h"
#include "Imports.h"
#include "InstallRecovery.h"
#include "InstallRun.h"
#include "MessageLog.h"
#include "SetupPaths.h"
#include "SetupContents.h"
#include "SetupFile.h"
#include "Query.h"
#include "SetupIntegrity.h"
#include "StateFolder.h"
#include "TargetJournals.h"
#include "TargetLease.h"
#include "TargetPreflight.h"

namespace qz::installer {

namespace {

const char* const kEnabledFilters = "SELECT name FROM filter WHERE enable = 1";

void ShowStatus(InstallerWindow& window, const std::string& text) {
    window.SetStatusText(text);
    window.PumpMessages();
}

// Back to the login page with the buttons enabled, ready for another attempt.
InstallOutcome Stop(InstallerWindow& window, const std::string& message) {
    window.SetCursor(InstallerCursor::Arrow);
    window.ShowMessageBox(message, MessageIcon::None);
    window.EnableButton(InstallerButton::About, true);
    window.EnableButton(InstallerButton::ExitSetup, true);
    window.EnableButton(InstallerButton::Install, true);
    window.ShowPicture(InstallerPicture::Busy, true);
    window.ShowPicture(InstallerPicture::Complete, false);
    window.ShowPicture(InstallerPicture::Warning, false);
    window.ShowPage(InstallerPage::Login);
    return InstallOutcome::Stopped;
}

// What the user sees while each file of a packing list is imported.
const char* StepStatus(const qz::InstallOrderStep& step) {
    using qz::ManifestKey;
    switch (step.key) {
        case ManifestKey::FormsGroup:
            return step.alsoNeeds ? "Updating Group form....." : "Importing Group form.....";
        case ManifestKey::DataFileGroup:
            return "Importing Group form data.....";
        case ManifestKey::FormsCurrency:
            return "Importing Currency form.....";
        case ManifestKey::DataFileCurrency:
            return "Importing QZ System Currency Codes form data.....";
        case ManifestKey::FormsRegular:
            return "Importing Regular forms.....";
        case ManifestKey::FormsJoin:
            return "Importing Join forms.....";
        case ManifestKey::FormsOther:
            return "Importing other forms.....";
        case ManifestKey::ActiveLinks:
            return "Importing Active Links.....";
        case ManifestKey::Filters:
            return "Importing Filters.....";
        case ManifestKey::Escalations:
            return "Importing Escalations.....";
        case ManifestKey::Containers:
            return "Importing Containers.....";
        case ManifestKey::Menus:
            return "Importing Menus.....";
        case ManifestKey::PackingList:
            return "Importing Packing List.....";
        default:
            return "Importing.....";
    }
}

const char* const kPreparingData = "Preparing to import data....";

// While a data file is imported, a signal is answered with the form that receives its records.
void AnswerSignalsWithForm(InstallRun& run, const std::string& reference) {
    qz::DataReference parts;
    if (qz::SplitDataReference(ManifestText(run.state.installerFolder, reference), parts))
        SetFirstSignalReply(FirstReplyDuringImport(parts.formName));
}

// What a second signal leaves behind: the filters still disabled and how to enable them again.
std::string SecondSignalReply(const std::string& server, const std::vector<std::string>& filters,
                              const std::string& recoverCommand) {
    if (filters.empty()) return "Stopped now; this install left no filter disabled.\n";
    // The handler writes at most 64 KiB: a very long list is cut, with what was left out counted.
    constexpr size_t kNamesShown = 60 * 1024;
    std::string names;
    size_t shown = 0;
    for (; shown < filters.size() && names.size() < kNamesShown; ++shown)
        names += (shown ? ", \"" : "\"") + filters[shown] + "\"";
    if (shown < filters.size()) names += " and " + std::to_string(filters.size() - shown) + " more";
    std::string text =
        "Stopped now. These filters of " + server + " are left disabled: " + names + ".\n";
    text += recoverCommand.empty()
                ? "The next install or recovery of this setup enables them again.\n"
                : "Restore them with:\n  " + recoverCommand + "\n";
    return text;
}

// The words for a step in the journal and the resume question: its status text without the dots.
std::string StepDescription(const char* status) {
    std::string text = status;
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

void RunAndRecordStep(InstallRun& run, const std::string& description, const char* status,
                      const std::function<void()>& import) {
    int number = ++run.stepNumber;
    std::vector<StepReport>& reports = run.state.steps;
    if (run.doneBefore.count(number)) {
        reports.push_back({number, description, "done before"});
        return;
    }
    if (run.stopped || InterruptingSignal() != 0) {
        run.stopped = true;
        reports.push_back({number, description, "not run"});
        return;
    }
    if (status) ShowStatus(run.window, status);
    run.stepDescription = description;
    bool failedBefore = run.failed;
    run.failed = false;
    run.stepChangedTarget = false;
    run.stepUnsettled = false;
    const std::string_view importing = "Importing ";
    SetFirstSignalReply(FirstReplyDuringImport(
        description.rfind(importing, 0) == 0 ? description.substr(importing.size()) : description));
    run.stepRecordsNotStored = 0;
    import();
    SetFirstSignalReply(FirstReplyBetweenSteps());
    bool stepFailed = run.failed;
    reports.push_back(
        {number, description, stepFailed ? "failed" : "succeeded", run.stepRecordsNotStored});
    run.failed = failedBefore || stepFailed;
    run.lastCompleted = number;
    run.lastCompletedDescription = description;
    std::string error;
    if (run.lease && !run.lease->Renew(&error)) {
        if (run.lease->Token().empty()) {
            // Another run holds the target now: no further step of this one may start.
            AppendLogLine(run.window, error + " This install stops here.");
            run.failed = true;
            run.stopped = true;
        } else {
            AppendLogLine(run.window, error);
        }
    }
    if (!run.journal) return;
    JournalStep step{number, stepFailed, description, stepFailed && run.stepChangedTarget};
    if (!run.journal->RecordCompletedStep(step, &error, stepFailed && run.stepUnsettled)) {
        // Without a journal that knows this step, a crash from here on could import it twice.
        AppendLogLine(run.window,
                      "The install stops here: its journal cannot be written (" + error + ").");
        run.failed = true;
        run.stopped = true;
    }
}

int InstallPackingList(InstallRun& run) {
    InstallerWindow& window = run.window;
    const InstallerSettings& settings = run.state.settings;
    window.SetCursor(InstallerCursor::Wait);
    for (const qz::InstallOrderStep& step : qz::kInstallOrder) {
        const std::string& value = settings.Value(step.key);
        if (value.empty()) continue;
        if (step.alsoNeeds && settings.Value(*step.alsoNeeds).empty()) continue;
        const char* status = StepStatus(step);
        const std::string_view key = qz::ManifestKeyInfo(step.key).word;
        RunAndRecordStep(run, StepDescription(status), status, [&] {
            if (step.kind == qz::SetupFileKind::Definition) {
                ImportDefinitionFile(run, key, value);
            } else {
                AnswerSignalsWithForm(run, value);
                ImportDataFile(run, key, value);
            }
        });
    }
    if (!settings.dataFiles.empty()) {
        bool anyLeft = false;
        for (size_t i = 1; i <= settings.dataFiles.size() && !anyLeft; ++i)
            anyLeft = !run.doneBefore.count(run.stepNumber + static_cast<int>(i));
        if (anyLeft && !run.stopped && InterruptingSignal() == 0)
            ShowStatus(window, kPreparingData);
        for (const std::string& reference : settings.dataFiles) {
            RunAndRecordStep(
                run, "Importing data file " + ManifestText(run.state.installerFolder, reference),
                kPreparingData, [&] {
                    AnswerSignalsWithForm(run, reference);
                    ImportDataFile(run, qz::ManifestKeyInfo(qz::ManifestKey::DataFile).word,
                                   reference);
                });
        }
    }
    return 1;
}

int InstallApplication(InstallRun& run) {
    int result = 0;
    RunAndRecordStep(run, "Installing application", "Installing application.....", [&] {
        SetFirstSignalReply(FirstReplyDuringImport("the application"));
        result = ImportDefinitionFile(run, qz::ManifestKeyInfo(qz::ManifestKey::Application).word,
                                      run.state.settings.application);
    });
    return result;
}

namespace {

// The login phase of Install and Recover: the window set up for work, the login values read and
// checked, the client initialised and the login proven by a probe. Nothing (after Stop) on failure.
std::optional<TargetLogin> LogInToTarget(InstallerState& state, const LoginValues& fields,
                                         InstallerWindow& window, bool checkSetupFiles) {
    state.serverId.clear();
    state.steps.clear();
    state.historyLine.reset();
    window.SetCursor(InstallerCursor::Wait);
    window.EnableButton(InstallerButton::About, false);
    window.EnableButton(InstallerButton::ExitSetup, false);
    window.EnableButton(InstallerButton::Install, false);
    window.ShowPicture(InstallerPicture::Busy, true);
    window.ShowPicture(InstallerPicture::Complete, false);
    window.ShowPicture(InstallerPicture::Warning, false);
    window.ShowPage(InstallerPage::Messages);

    // Recovery only enables filters again, which a damaged setup must not prevent.
    std::string refusal;
    if (checkSetupFiles &&
        (!CheckSetupFiles(state, window, &refusal) ||
         !CheckSetupSignatureTrust(state, ReadLoginValues(fields).server, window, &refusal))) {
        Stop(window, refusal);
        return std::nullopt;
    }

    ShowStatus(window, "Attempting to login to Mendara.....");
    TargetLogin login = ReadLoginValues(fields);
    // Refused before the client library is called at all.
    if (!PasswordFits(login.password)) {
        Stop(window, std::string(kPasswordTooLongText) + " Check the password and try again.");
        return std::nullopt;
    }
    ShowStatus(window, "Attempting to Login to Mendara.....");
    std::string error;
    if (!state.target.Open(login, &error)) {
        Stop(window, error);
        return std::nullopt;
    }
    return login;
}

// What Install and Recover need before they touch the target: the setup's identity, the
// target's own identity, its local lock and its lease. Nothing (after Stop) when any cannot be
// had.
struct TargetClaim {
    SetupIdentity setup;
    TargetLock lock;
    TargetLease lease;
    std::unique_ptr<JournalMirrorScope> mirror;  // every journal write reaches the target too
};

std::optional<TargetClaim> ClaimTarget(InstallerState& state, TargetLogin& login,
                                       InstallerWindow& window, const char* operation) {
    std::string error;
    std::optional<SetupIdentity> setup = IdentifySetup(state.installerFolder, &error);
    if (!setup) {
        Stop(window, "The setup cannot be identified for its install journal: " + error);
        return std::nullopt;
    }
    std::optional<std::string> serverId = ReadServerId(state.target.control, &error);
    if (!serverId) {
        Stop(window, error);
        return std::nullopt;
    }
    login.serverId = *serverId;
    state.serverId = *serverId;
    std::optional<TargetLock> lock = TargetLock::Acquire(*serverId, login.server, &error);
    if (!lock) {
        std::optional<LeaseHolder> holder = ReadLeaseHolder(state.target.control);
        Stop(window, holder ? HeldMessage(*holder, login.server) : error);
        return std::nullopt;
    }
    for (const std::string& line : AdoptOldTargetFolders(
             *serverId, login.server, PortsOfTarget(state.target.control, login.port))) {
        AppendLogLine(window, line);
    }
    std::string takenOver;
    std::optional<TargetLease> lease =
        TargetLease::Take(state.target.control, login.server, operation, &error, &takenOver);
    if (!lease) {
        Stop(window, error);
        return std::nullopt;
    }
    if (!takenOver.empty()) AppendLogLine(window, takenOver);
    // Journals of runs on other machines join this machine's before recovery reads them.
    for (const std::string& line : PullTargetJournals(state.target.control, *serverId)) {
        AppendLogLine(window, line);
    }
    auto mirror = std::make_unique<JournalMirrorScope>(TargetJournalMirror(
        state.target.control, [&window](const std::string& line) { AppendLogLine(window, line); }));
    return TargetClaim{std::move(*setup), std::move(*lock), std::move(*lease), std::move(mirror)};
}

// A run that did not go through whole never shows the check mark: `failed` shows the warning.
void FinishWindow(InstallerWindow& window, const char* statusText, bool failed) {
    window.ShowPicture(failed ? InstallerPicture::Warning : InstallerPicture::Complete, true);
    window.ShowPicture(InstallerPicture::Busy, false);
    window.SetCursor(InstallerCursor::Arrow);
    window.SetStatusText(statusText);
    window.EnableButton(InstallerButton::About, true);
    window.EnableButton(InstallerButton::ExitSetup, true);
}

// Whether the imports that a run had under way when it died, or that failed in a way it could not
// count, went through, told by the form's record count: unchanged, it did not, and it runs again;
// grown by the file's records, it did, and counts as completed; anything else cannot be told, and
// it counts as failed without being run again rather than storing the records a second time.
// Returns what the log should say.
std::vector<std::string> SettlePendingImports(const TargetConnection& target,
                                              JournalContents& unfinished) {
    std::vector<std::string> notes;
    for (const PendingImport& pending : unfinished.pendingImports) {
        std::optional<int64_t> now = TargetRecordCount(target, pending.form);
        if (now && *now == pending.recordsBefore) continue;
        bool imported = now && *now == pending.recordsBefore + pending.recordsInFile;
        unfinished.completedSteps.push_back(
            {pending.number, !imported, pending.description, !imported});
        if (imported) {
            notes.push_back("The step \"" + pending.description +
                            "\" had gone through when the previous install stopped: it is not "
                            "run again.");
            continue;
        }
        notes.push_back(
            "The form \"" + pending.form + "\" holds " +
            (now ? std::to_string(*now) : std::string("an unknown number of")) +
            " records; before the step \"" + pending.description + "\" it held " +
            std::to_string(pending.recordsBefore) + " and the step adds " +
            std::to_string(pending.recordsInFile) +
            ". Whether that step went through cannot be told, so it is not run again: check "
            "the records of that form.");
    }
    unfinished.pendingImports.clear();
    return notes;
}

// The last record of each step, in step order: a step run again after it failed is recorded again.
std::vector<JournalStep> LatestSteps(const std::vector<JournalStep>& steps) {
    std::map<int, JournalStep> latest;
    for (const JournalStep& step : steps) latest[step.number] = step;
    std::vector<JournalStep> list;
    for (auto& [number, step] : latest) list.push_back(step);
    return list;
}

bool RunAgain(const JournalStep& step) {
    return step.failed && !step.changedTarget;
}

// Whether the setup's data files give records new request IDs (duplicate options 1 and 3):
// installed a second time, they add those records again.
bool AddsRecordsAgain(const InstallerState& state) {
    std::vector<std::string> references = state.settings.dataFiles;
    references.push_back(state.settings.dataFileGroup);
    references.push_back(state.settings.dataFileCurrency);
    for (const std::string& reference : references) {
        qz::DataReference parts;
        if (!reference.empty() &&
            qz::SplitDataReference(ManifestText(state.installerFolder, reference), parts) &&
            (parts.handling == '1' || parts.handling == '3')) {
            return true;
        }
    }
    return false;
}

// The name of the setup's container, from the first name line of its definition file.
std::string ContainerName(const InstallerState& state) {
    const InstallerSettings& settings = state.settings;
    const std::string& file =
        settings.setupType == qz::kApplicationSetup ? settings.application : settings.packingList;
    if (file.empty()) return "";
    std::string relative = ManifestText(state.installerFolder, file);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string error;
    std::optional<FileText> text = ReadSetupFileText(state.installerFolder, relative, &error);
    if (!text) return "";
    std::string_view view = text->view();
    size_t at = view.find("\n   name");
    size_t colon = at == std::string_view::npos ? at : view.find(':', at);
    if (colon == std::string_view::npos) return "";
    size_t end = view.find('\n', colon);
    std::string name(view.substr(colon + 1, end == std::string_view::npos ? end : end - colon - 1));
    size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? "" : name.substr(first);
}

// The history line of a run of this setup, before its outcome is known.
HistoryLine SetupHistoryLine(const InstallerState& state, const SetupIdentity& setup,
                             const char* operation) {
    SetupSummary summary = SummariseSetup(state.installerFolder, setup.digest);
    HistoryLine line;
    line.operation = operation;
    line.setupTitle = state.settings.title;
    line.container = ContainerName(state);
    line.setupDigest = summary.digest;
    line.setupFolder = setup.folder;
    line.host = ThisHost();
    line.started = static_cast<int64_t>(std::time(nullptr));
    line.objects = summary.objects;
    line.records = summary.records;
    // The signer the check before the login verified: "name (fingerprint)", trusted here or not.
    if (state.signer) {
        line.signer = state.signer->name + " (" + state.signer->fingerprint + ")" +
                      (state.signer->trusted ? "" : ", not trusted here");
    }
    return line;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "a signal";
}

}  // namespace

InstallOutcome Install(InstallerState& state, const LoginValues& fields, InstallerWindow& window) {
    TargetConnection& target = state.target;
    const InstallerSettings& settings = state.settings;

    state.refusals.clear();
    SetSecondSignalReply(SecondSignalReply(fields.server, {}, state.recoverCommand));
    std::optional<TargetLogin> login = LogInToTarget(state, fields, window, true);
    if (!login)
        return InterruptingSignal() != 0 ? InstallOutcome::Interrupted : InstallOutcome::Stopped;
    state.refusals = PreflightRefusals(target.control, login->user, login->server, state);
    if (!state.refusals.empty()) {
        std::string message;
        for (const std::string& refusal : state.refusals)
            message += (message.empty() ? "" : "\n") + refusal;
        Stop(window, message);
        return InstallOutcome::Stopped;
    }
    std::optional<TargetClaim> claim = ClaimTarget(state, *login, window, "install");
    if (!claim) return InstallOutcome::Stopped;

    InstallRun run{state, window};
    run.lease = &claim->lease;
    RecoveryScope scope;
    scope.setup = claim->setup;
    scope.resumeOwn = true;
    scope.keepOwnUntrusted = !state.restart;
    TargetRecovery recovery = RecoverTarget(target, window, *login, scope);
    if (!recovery.leftDisabled.empty()) {
        // Starting now would stack a new run on filters nobody can tell apart any more.
        Stop(window,
             "These filters, disabled by an earlier install that did not finish, could "
             "not be enabled again: " +
                 JoinNames(recovery.leftDisabled) +
                 ". The install does not start; try again when the server can be reached.");
        return InstallOutcome::Stopped;
    }
    if (!recovery.ownUntrusted.empty()) {
        // Running every step could store again what the lost steps stored; only the user can
        // tell, after checking the target.
        Stop(window, "The journal of an earlier install of this setup, " + recovery.ownUntrusted +
                         ", cannot be trusted (see the messages), so which of its steps went "
                         "through is not known: running them again could store records twice. "
                         "Nothing was installed. Check the target's records, then run the "
                         "install again with --restart to run every step.");
        return InstallOutcome::Stopped;
    }
    if (recovery.untrusted) run.failed = true;
    std::optional<JournalContents> unfinished;
    if (recovery.ownJournal) unfinished = recovery.ownJournal->Contents();
    std::vector<std::string> pendingNotes;
    if (unfinished && !unfinished->pendingImports.empty()) {
        pendingNotes = SettlePendingImports(target, *unfinished);
    }
    std::vector<JournalStep> resumedSteps;
    if (unfinished && !unfinished->completedSteps.empty()) {
        const JournalStep& last = unfinished->completedSteps.back();
        std::vector<JournalStep> latest = LatestSteps(unfinished->completedSteps);
        size_t again = std::count_if(latest.begin(), latest.end(), RunAgain);
        std::string question =
            "A previous install of this setup stopped after " + last.description + ".";
        if (again > 0) {
            question += " " + std::to_string(again) + (again == 1 ? " step" : " steps") +
                        " of it failed and would run again.";
        }
        if (window.AskQuestion(question + " Resume it?")) {
            AppendLogLine(window, "Resuming the previous install after " + last.description + ".");
            for (const std::string& note : pendingNotes) AppendLogLine(window, note);
            for (const JournalStep& step : latest) {
                if (RunAgain(step)) {
                    AppendLogLine(window, "The step \"" + step.description +
                                              "\" failed in the previous install and runs again.");
                    continue;
                }
                resumedSteps.push_back(step);
                run.doneBefore.insert(step.number);
                if (step.number > run.lastCompleted) {
                    run.lastCompleted = step.number;
                    run.lastCompletedDescription = step.description;
                }
                if (!step.failed) continue;
                // It stored some of its records before it failed: running it again would store
                // them twice. Its server messages were shown by the run that stopped.
                AppendLogLine(window, "The step \"" + step.description +
                                          "\" failed in the previous install after it had "
                                          "changed the target, so it is not run again: check "
                                          "what it imported, or start over with --restart, "
                                          "which runs every step again.");
                run.failed = true;
            }
        } else {
            AppendLogLine(window, "Running every step again.");
        }
    }

    HistoryLine line = SetupHistoryLine(state, claim->setup, "install");
    std::string historyError;
    std::optional<std::vector<HistoryLine>> history = ReadHistory(target.control, &historyError);
    if (!history) AppendLogLine(window, historyError);
    // An unfinished install of this setup that this run carries on is no earlier install: its
    // journal settles what it imported.
    std::optional<HistoryLine> earlier =
        history && !unfinished
            ? LastInstallOf(*history, line.setupDigest,
                            SummariseSetup(state.installerFolder, line.setupDigest).earlierDigest)
            : std::nullopt;
    if (earlier) {
        AppendLogLine(window, "This setup was installed on this server before: " +
                                  EarlierInstallText(*earlier) + ".");
        if (AddsRecordsAgain(state)) {
            std::string why = "This setup was installed on " + login->server +
                              " before: " + EarlierInstallText(*earlier) +
                              ". Its data files give records new request IDs, so installing it "
                              "again adds those records a second time.";
            bool again = state.installAgain ? *state.installAgain
                                            : window.AskQuestion(why + " Install it again?");
            if (!again) {
                Stop(window, why + (state.installAgain
                                        ? " Nothing was changed; give --again to install it again."
                                        : " Nothing was changed."));
                return InstallOutcome::Stopped;
            }
            AppendLogLine(window, "Installing it again, as asked.");
        }
    }

    if (InterruptingSignal() != 0) {
        AppendLogLine(window, std::string("The install was interrupted by ") +
                                  SignalName(InterruptingSignal()) +
                                  " before it changed anything on the target.");
        FinishWindow(window, kSetupInterruptedText, true);
        return InstallOutcome::Interrupted;
    }
    // The line is there before the first change, so that a run that dies leaves it too.
    HistoryRecorder recorder;
    if (!recorder.Begin(target.control, line, &historyError)) AppendLogLine(window, historyError);
    auto stopRun = [&](const std::string& message) {
        if (!recorder.Finish(kStoppedBeforeChange, &historyError))
            AppendLogLine(window, historyError);
        state.historyLine = recorder.Line();
        state.historyLine->user = login->user;  // the server writes the logged-in user
        return Stop(window, message);
    };

    state.runName = RunFolderName();
    state.backupFolder.clear();
    state.rejectedFolder.clear();
    if (!state.takeBackup) {
    } else if (!resumedSteps.empty()) {
        // The target is half-installed now; the backup of the run that stopped holds what was
        // there before it, and undoes both runs.
        AppendLogLine(window,
                      "No new backup is taken when an install is resumed: the backup of "
                      "the install that stopped undoes both.");
    } else {
        std::string error;
        std::optional<std::string> folder =
            TakeBackup(target.control, state, ImportedContents(state.installerFolder, settings),
                       state.runName, &error, &window);
        if (!folder) {
            stopRun("The backup of the target could not be taken, so nothing was installed: " +
                    error);
            return InstallOutcome::Stopped;
        }
        state.backupFolder = *folder;
        AppendLogLine(window, "Backup of the target before any change: " + *folder);
        // A run that dies from here on is still known by its backup: a rollback of it undoes it.
        recorder.Line().backupFolder = *folder;
        if (!recorder.Update(&historyError)) AppendLogLine(window, historyError);
    }

    std::string error;
    std::optional<InstallJournal> journal = std::move(recovery.ownJournal);
    if (journal) {
        // The journal of the run that stopped is carried on, never written over unread.
        if (!journal->Restart(resumedSteps, &error)) journal.reset();
    } else {
        journal = InstallJournal::Begin(login->serverId, login->server, login->port, claim->setup,
                                        resumedSteps, &error);
    }
    if (!journal) {
        stopRun("The install journal cannot be written, so the install does not start: " + error);
        return InstallOutcome::Stopped;
    }
    run.journal = &*journal;

    std::vector<std::string> enabledFilters;
    bool switchFilters = settings.disableFilters == "1";
    if (switchFilters) {
        qz::QueryResult filters;
        qz::RunQuery(target.control, kEnabledFilters, filters);
        for (size_t row = 0; row < filters.RowCount(); ++row) {
            enabledFilters.push_back(qz::ValueText(filters, row, 0));
        }
        if (!enabledFilters.empty()) {
            // The journal knows every filter before the first one is switched off.
            if (!journal->RecordDisabledFilters(enabledFilters, &error)) {
                stopRun(
                    "The install journal cannot be written, so the install does not "
                    "start: " +
                    error);
                return InstallOutcome::Stopped;
            }
            SetSecondSignalReply(
                SecondSignalReply(login->server, enabledFilters, state.recoverCommand));
            ShowStatus(window, "Disabling Filters.....");
            std::vector<std::string> disabled = DisableFilters(target, window, enabledFilters);
            if (disabled.size() != enabledFilters.size()) {
                // A filter that stayed enabled is no one's to enable again: the journal and the
                // end of the run name only those that were disabled.
                run.failed = true;
                enabledFilters = std::move(disabled);
                if (!journal->RecordDisabledFilters(enabledFilters, &error)) {
                    AppendLogLine(window, "The install journal " + journal->Path() +
                                              " could not be updated: " + error);
                }
            }
            SetSecondSignalReply(
                SecondSignalReply(login->server, enabledFilters, state.recoverCommand));
        }
    }

    if (settings.setupType == qz::kApplicationSetup) {
        InstallApplication(run);
    } else if (settings.setupType == qz::kPackingListSetup) {
        InstallPackingList(run);
    } else {
        // A run that imports nothing has not installed the setup.
        AppendLogLine(window, "Nothing was imported: the setup type \"" + settings.setupType +
                                  "\" is neither \"" + std::string(qz::kApplicationSetup) +
                                  "\" nor \"" + std::string(qz::kPackingListSetup) + "\".");
        run.failed = true;
    }
    // A signal seen at any moment of the run is reported, even when it came during the last
    // step and nothing was left to stop.
    int signal = InterruptingSignal();
    bool interrupted = signal != 0;
    bool stoppedBySignal = interrupted && run.stopped;
    auto reportSignal = [&] {
        std::string when = run.lastCompleted > 0 ? " after " + run.lastCompletedDescription
                                                 : std::string(" before its first step");
        AppendLogLine(window, std::string("The install was interrupted by ") + SignalName(signal) +
                                  when +
                                  (stoppedBySignal ? ". Run the setup again to resume it."
                                                   : ", its last step: no step was left to run."));
    };
    if (interrupted) reportSignal();

    std::vector<std::string> leftDisabled;
    if (switchFilters && !enabledFilters.empty()) {
        SetFirstSignalReply(
            "Stopping once the filters are enabled again; press Ctrl-C again to stop now.");
        ShowStatus(window, "Enabling Filters.....");
        leftDisabled = EnableFilters(target, window, enabledFilters);
        if (!leftDisabled.empty()) run.failed = true;
        SetSecondSignalReply(SecondSignalReply(login->server, leftDisabled, state.recoverCommand));
        SetFirstSignalReply(FirstReplyBetweenSteps());
    }

    // The journal stays while filters are left disabled (the next run enables them), while steps
    // are left to resume, and while steps failed that may run again (the next run runs only
    // those); otherwise the run has ended cleanly.
    const JournalContents& recorded = journal->Contents();
    std::vector<JournalStep> latest = LatestSteps(recorded.completedSteps);
    bool anyToRunAgain = std::any_of(latest.begin(), latest.end(), RunAgain);
    bool nothingToResume = !anyToRunAgain && recorded.pendingImports.empty() &&
                           (!run.stopped || recorded.completedSteps.empty());
    // A run that left only filters disabled keeps just those for the next run.
    bool journalDone = !nothingToResume       ? journal->RecordDisabledFilters(leftDisabled, &error)
                       : leftDisabled.empty() ? journal->Finish(&error)
                                              : journal->Restart({}, &error, leftDisabled);
    if (!journalDone) {
        AppendLogLine(window,
                      "The install journal " + journal->Path() + " could not be updated: " + error);
        run.failed = true;
    }

    if (!interrupted && (signal = InterruptingSignal()) != 0) {
        // It came while the filters were enabled again: the run was already complete.
        interrupted = true;
        reportSignal();
    }

    recorder.Line().backupFolder = state.backupFolder;
    recorder.Line().rejectedFolder = state.rejectedFolder;
    if (!recorder.Finish(interrupted  ? "interrupted"
                         : run.failed ? "finished with errors"
                                      : "finished",
                         &historyError)) {
        AppendLogLine(window, historyError);
    }
    state.historyLine = recorder.Line();
    state.historyLine->user = login->user;  // the server writes the logged-in user
    FinishWindow(window,
                 stoppedBySignal ? kSetupInterruptedText
                 : run.failed    ? kSetupFinishedWithErrorsText
                                 : kSetupFinishedText,
                 stoppedBySignal || run.failed);
    if (interrupted) return InstallOutcome::Interrupted;
    return run.failed ? InstallOutcome::FinishedWithErrors : InstallOutcome::Finished;
}

RecoverOutcome Recover(InstallerState& state, const LoginValues& fields, InstallerWindow& window) {
    std::optional<TargetLogin> login = LogInToTarget(state, fields, window, false);
    if (!login) return RecoverOutcome::Stopped;
    std::optional<TargetClaim> claim = ClaimTarget(state, *login, window, "recover");
    if (!claim) return RecoverOutcome::Stopped;
    HistoryRecorder recorder;
    std::string historyError;
    if (!recorder.Begin(state.target.control, SetupHistoryLine(state, claim->setup, "recover"),
                        &historyError)) {
        AppendLogLine(window, historyError);
    }
    RecoveryScope scope;
    scope.setup = claim->setup;
    scope.keepOwnUntrusted = true;
    TargetRecovery recovery = RecoverTarget(state.target, window, *login, scope);
    bool failed = recovery.untrusted || !recovery.leftDisabled.empty();
    if (!recorder.Finish(failed ? "incomplete" : "recovered", &historyError))
        AppendLogLine(window, historyError);
    state.historyLine = recorder.Line();
    state.historyLine->user = login->user;  // the server writes the logged-in user
    FinishWindow(window,
                 failed ? "Recovery has finished, but some filters could not be "
                          "restored. See the messages below."
                        : "Recovery has finished.",
                 failed);
    return failed ? RecoverOutcome::Incomplete : RecoverOutcome::Recovered;
}

}  // namespace qz::installer

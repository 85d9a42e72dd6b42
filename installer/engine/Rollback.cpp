// Rollback: puts a target back to what its backup recorded, under the same filter safety as an
// install.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <ctime>
#include <set>

#include "Backup.h"
#include "BackupFiles.h"
#include "Fields.h"
#include "InstallHistory.h"
#include "InstallJournal.h"
#include "FilterSwitching.h"
#include "InstallRecovery.h"
#include "TargetSession.h"
#include "Query.h"
#include "RecordProgress.h"
#include "StateFolder.h"
#include "TargetJournals.h"
#include "TargetLease.h"
#include "WholeFile.h"

namespace qz::installer {

namespace {

using Log = std::function<void(const std::string&)>;

// Object kinds in the order a restore imports them; deletes run the other way round.
const uint32_t kRestoreOrder[] = {API_ITEM_FORM,     API_ITEM_MENU,       API_ITEM_ACTIVE_LINK,
                                  API_ITEM_FILTER,   API_ITEM_ESCALATION, API_ITEM_MAPPING,
                                  API_ITEM_CONTAINER};

// Gives the kind's position in kRestoreOrder; a kind not listed gets the array's length, 7, so it
// ranks after all listed kinds. DeleteCreated sorts by this rank from high to low.
size_t Rank(uint32_t itemType) {
    const auto* found = std::find(std::begin(kRestoreOrder), std::end(kRestoreOrder), itemType);
    return static_cast<size_t>(found - std::begin(kRestoreOrder));
}

// Any kind not named in the switch, container included, reads as "container" in messages.
const char* KindName(uint32_t itemType) {
    switch (itemType) {
        case API_ITEM_FORM:
            return "form";
        case API_ITEM_MENU:
            return "menu";
        case API_ITEM_ACTIVE_LINK:
            return "active link";
        case API_ITEM_FILTER:
            return "filter";
        case API_ITEM_ESCALATION:
            return "escalation";
        case API_ITEM_MAPPING:
            return "distributed mapping";
        default:
            return "container";
    }
}

// True only when there is at least one message and every message is one of the numbers the switch
// lists. An empty list means the delete went through, so it is false. A list that mixes one of
// those numbers with any other message is also false, and Check then reports it.
bool IsMissingObject(const ApiStatusList& status) {
    for (uint32_t i = 0; i < status.numItems; ++i) {
        switch (status.statusList[i].messageNum) {
            case 303:  // form
            case 304:  // object
            case 305:  // container
            case 306:  // filter
                break;
            default:
                return false;
        }
    }
    return status.numItems > 0;
}

// A port of zero is worded as the server's own port rather than "port 0".
std::string PortText(int32_t port) {
    return port == 0 ? "the server's own port" : "port " + std::to_string(port);
}

// The message log of a recovery, line by line into the rollback's log.
class LogWindow : public InstallerWindow {
  public:
    // Holds the caller's log by reference, so it must not outlive it. RecoverJournals keeps it
    // local to one call. The destructor logs a last line that had no line end.
    explicit LogWindow(const Log& log) : log_(log) {}
    ~LogWindow() override {
        if (!pending_.empty()) log_(pending_);
    }
    void SetStatusText(const std::string&) override {}
    void ShowPage(InstallerPage) override {}
    void ShowPicture(InstallerPicture, bool) override {}
    void EnableButton(InstallerButton, bool) override {}
    // Boxes go straight to the log. Questions are answered "no" and are not logged, and the window
    // reports an empty message log.
    void ShowMessageBox(const std::string& text, MessageIcon) override { log_(text); }
    void SetCursor(InstallerCursor) override {}
    void PumpMessages() override {}
    void ShowProgress(const std::string&, uint64_t, uint64_t) override {}
    void EndProgress(const std::string&) override {}
    std::string MessageLogText() const override { return ""; }
    void SetMessageLogText(const std::string&) override {}
    bool AskQuestion(const std::string&) override { return false; }
    // Text is buffered until a '\n' arrives, and a CR before it is dropped. For example, "a\r\nb"
    // logs "a" and keeps "b" until more text comes or the window is destroyed.
    void AppendMessageLog(const std::string& text) override {
        pending_ += text;
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            log_(line);
            pending_.erase(0, end + 1);
        }
    }

  private:
    const Log& log_;
    std::string pending_;
};

// The folder of a setup as its journal names it: links resolved, ending with "/".
std::string JournalSetupFolder(const std::string& folder) {
    // When realpath fails, for example because the folder no longer exists, the folder is used as
    // given. Either way one "/" is added when missing, so "/setups/a" becomes "/setups/a/".
    char resolved[PATH_MAX];
    std::string path = realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Holds one target session for the rollback, and the steps share its state. LogIn and
// CheckAddedRecords come first: CheckAddedRecords fills addedAbove_ and unreadable_, which
// RestoreRecords reads later. DisableFilters fills enabled_, which EnableFilters reads. A step
// that refuses logs the reason and returns false before changing anything. A step that fails logs
// the reason, sets failed_, and lets the later steps run.
class RollbackRun {
  public:
    RollbackRun(const Backup& backup, const Log& log, RecordProgressView* progress)
        : backup_(backup), log_(log), progress_(progress) {}

    bool LogIn(const TargetLogin& login) {
        std::string error;
        if (!target_.Open(login, &error)) return Refuse(error + "\nNothing was changed.");
        return true;
    }

    // The journal knows every filter before the first one is switched off, so that a rollback
    // that dies half-way leaves the next install of the target filters to enable again.
    // Filters the install created are left as they are: they are deleted before any record is
    // touched, and switching each off and on would cost two calls per filter for nothing.
    bool DisableFilters(InstallJournal& journal) {
        // Filters named in the backup as created by the install are left out of enabled_, so they
        // are neither switched off nor on again.
        std::set<std::string> created;
        for (const BackupObject& object : backup_.created) {
            if (object.itemType == API_ITEM_FILTER) created.insert(object.name);
        }
        QueryResult filters;
        RunQuery(control_, "SELECT name FROM filter WHERE enable = 1", filters);
        for (size_t row = 0; row < filters.RowCount(); ++row) {
            std::string name = ValueText(filters, row, 0);
            if (!created.count(name)) enabled_.push_back(std::move(name));
        }
        std::string error;
        // The names are written to the journal before the first filter is switched off, so a run
        // that dies part-way leaves a record of them.
        if (!enabled_.empty() && !journal.RecordDisabledFilters(enabled_, &error)) {
            return Refuse(
                "The install journal cannot be written, so the rollback does not "
                "start: " +
                error + ". Nothing was changed.");
        }
        if (!enabled_.empty()) log_("Disabling Filters.....");
        // The status of each switch is freed without being checked, so a filter that cannot be
        // switched off does not stop the rollback.
        for (const std::string& name : enabled_) SetFilter(name, 0);
        return true;
    }

    // Filters whose definition the rollback restored or deleted keep what the backup says.
    void EnableFilters() {
        // Replaced filters get their enable state back from the backup's definitions. Created
        // filters have been deleted. Only the other filters switched off earlier are switched on
        // again.
        std::set<std::string> decided;
        for (const BackupObject& object : backup_.replaced) {
            if (object.itemType == API_ITEM_FILTER) decided.insert(object.name);
        }
        for (const BackupObject& object : backup_.created) {
            if (object.itemType == API_ITEM_FILTER) decided.insert(object.name);
        }
        if (!enabled_.empty()) log_("Enabling Filters.....");
        for (const std::string& name : enabled_) {
            if (!decided.count(name)) SetFilter(name, 1);
        }
    }

    void RestoreReplaced() {
        // When nothing was replaced, the file is not read at all. A read failure counts as a
        // failed step, not a refusal, so deletes and record restores still run.
        if (backup_.replaced.empty()) return;
        std::string error;
        std::optional<std::string> text =
            ReadStateFileText(backup_.folder + kBackupReplacedFile, &error);
        if (!text) return Failed("Cannot read " + std::string(kBackupReplacedFile) + ": " + error);
        log_("Restoring " + std::to_string(backup_.replaced.size()) + " replaced objects.....");
        // Replaces the definitions whole, even when a name now belongs to another kind. Check logs
        // whatever the server answered.
        ApiImportDefinitions(&control_, nullptr, text->c_str(),
                             API_IMPORT_REPLACE | API_IMPORT_CONFLICT_REPLACE_TYPE, &status_);
        Check("Restoring the replaced objects");
    }

    // One call and one commit for every object; when any of them is gone already or cannot be
    // deleted, nothing is, and they are taken one by one so that each gets its own message.
    bool DeleteAllAtOnce(const std::vector<BackupObject>& objects) {
        // With fewer than two objects, this returns false so the loop handles them: one object is
        // deleted on its own, and none means no delete at all. Any message, a warning included,
        // counts as not deleted.
        if (objects.size() < 2) return false;
        std::vector<ApiExportItem> items(objects.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            items[i].itemType = objects[i].itemType;
            // Names longer than itemName are cut to fit.
            std::snprintf(items[i].itemName, sizeof items[i].itemName, "%s",
                          objects[i].name.c_str());
        }
        ApiExportItemList list{static_cast<uint32_t>(items.size()), items.data()};
        ApiDeleteObjects(&control_, &list, &status_);
        const bool deleted = status_.numItems == 0;
        ApiFreeStatusList(&status_, 0);
        return deleted;
    }

    void DeleteCreated() {
        // Sorts a copy by rank from high to low, so containers go first and forms last. For
        // example, a filter (rank 3) is deleted before a form (rank 0). The stable sort keeps the
        // backup's order within a kind.
        std::vector<BackupObject> created = backup_.created;
        std::stable_sort(created.begin(), created.end(),
                         [](const BackupObject& a, const BackupObject& b) {
                             return Rank(a.itemType) > Rank(b.itemType);
                         });
        if (!created.empty()) {
            log_("Deleting " + std::to_string(created.size()) +
                 " objects the install created.....");
        }
        if (DeleteAllAtOnce(created)) return;
        for (const BackupObject& object : created) {
            ApiDeleteObject(&control_, object.itemType, object.name.c_str(), &status_);
            // An object that is already gone is logged as such and counted as done, not as a
            // failure.
            if (IsMissingObject(status_)) {
                log_(std::string("The ") + KindName(object.itemType) + " \"" + object.name +
                     "\" is gone already.");
                ApiFreeStatusList(&status_, 0);
                continue;
            }
            Check(std::string("Deleting the ") + KindName(object.itemType) + " \"" + object.name +
                  "\"");
        }
    }

    // Records above a form's old highest ID are deleted only when no more of them are there than
    // the install can have added: a backup never deletes records it does not account for.
    bool CheckAddedRecords() {
        // Only forms that have a newAbove boundary are checked.
        for (const BackupForm& form : backup_.forms) {
            if (!form.newAbove) continue;
            QueryResult table;
            RunQuery(control_,
                     "SELECT schemaId, schemaType FROM qzschema WHERE name = " +
                         SqlStringLiteral(form.name),
                     table);
            // An entry is made for every checked form, even one skipped below. RestoreRecords then
            // finds it empty.
            std::vector<std::string>& added = addedAbove_[form.name];
            // A form of another type now has no records; restoring it brings an empty table.
            if (table.RowCount() == 0 || ValueText(table, 0, 1) != "1") continue;
            std::string tableName;
            QueryResult above;
            // When the table name or its IDs cannot be read, the form is only marked here.
            // RestoreRecords reports it as a failed step instead of the whole rollback being
            // refused.
            if (!FormTableName(ValueText(table, 0, 0), tableName) ||
                !RunQuery(control_,
                          "SELECT C1 FROM " + tableName + " WHERE C1 > " +
                              std::to_string(*form.newAbove),
                          above)
                     .ok) {
                unreadable_.insert(form.name);
                continue;
            }
            // IDs the backup already lists are not counted as unaccounted. Example: newAbove 100,
            // the table holds 101, 102 and 103, and newIds is {101}. That leaves {102, 103}, and
            // with newAtMost 1 the rollback is refused because 2 > 1.
            const std::set<std::string> listed(form.newIds.begin(), form.newIds.end());
            for (size_t row = 0; row < above.RowCount(); ++row) {
                std::string id = ValueText(above, row, 0);
                if (!listed.count(id)) added.push_back(std::move(id));
            }
            if (static_cast<int64_t>(added.size()) > form.newAtMost) {
                return Refuse("Form \"" + form.name + "\" holds " + std::to_string(added.size()) +
                              " records above request ID " + std::to_string(*form.newAbove) +
                              " that the backup does not list, but the install added at most " +
                              std::to_string(form.newAtMost) +
                              " with new IDs: the rollback would delete records the install did "
                              "not add. Nothing was changed.");
            }
        }
        return true;
    }

    // For each form, the records the install added are deleted first, and then the backup's
    // records are imported back. A form whose IDs could not be read is only reported.
    void RestoreRecords() {
        for (const BackupForm& form : backup_.forms) {
            if (unreadable_.count(form.name)) {
                Failed("Cannot read the request IDs of form \"" + form.name + "\".");
                continue;
            }
            std::vector<std::string> ids = form.newIds;
            auto above = addedAbove_.find(form.name);
            if (above != addedAbove_.end()) {
                ids.insert(ids.end(), above->second.begin(), above->second.end());
            }
            if (!ids.empty()) {
                log_("Deleting " + std::to_string(ids.size()) + " records of form \"" + form.name +
                     "\" that the install added.....");
                std::vector<const char*> texts;
                // The pointers refer to the strings in ids, which stay alive until the delete call
                // returns.
                for (const std::string& id : ids) texts.push_back(id.c_str());
                ApiRequestIdList list{static_cast<uint32_t>(texts.size()), texts.data()};
                ApiDeleteRecords(&control_, form.name.c_str(), &list, &status_);
                Check("Deleting records of form \"" + form.name + "\"");
            }
            // Every record the form held, when replacing it took records or values with it; else
            // those the install overwrote. Either replaces each record whole.
            const std::string& records = form.whole.empty() ? form.overwritten : form.whole;
            if (!records.empty()) {
                log_(form.whole.empty() ? "Restoring the records of form \"" + form.name +
                                              "\" that the install overwrote....."
                                        : "Restoring every record form \"" + form.name +
                                              "\" held before the install.....");
                ApiExportItem item{};
                item.itemType = API_ITEM_RECORDS;
                std::snprintf(item.itemName, sizeof item.itemName, "%s", form.name.c_str());
                ApiExportItemList items{1, &item};
                // Reports the import's progress for this form until Finish.
                ReportedRecords progress(control_, progress_, form.name);
                // API_IMPORT_DUP_REPLACE replaces each record that has the same ID with the
                // backup's copy.
                ApiImportDefinitions(&control_, &items, records.c_str(), API_IMPORT_DUP_REPLACE,
                                     &status_);
                progress.Finish();
                Check("Restoring records of form \"" + form.name + "\"");
            }
        }
    }

    bool failed() const { return failed_; }
    ApiControl& Control() { return control_; }

    // What unfinished installs and rollbacks left on the target is put right first, as an
    // install does: their filters go back on, and the journal of the install this rollback
    // undoes is closed so that no later run resumes it.
    TargetRecovery RecoverJournals(const TargetLogin& login, const RecoveryScope& scope) {
        // The window lives only for this call. Its destructor logs any last partial line of the
        // recovery's message log.
        LogWindow window(log_);
        return RecoverTarget(target_, window, login, scope);
    }

  private:
    // Returns false so a caller can write "return Refuse(...)".
    bool Refuse(const std::string& text) {
        log_(text);
        return false;
    }

    void Failed(const std::string& text) {
        log_(text);
        failed_ = true;
    }

    // A WARNING alone (request IDs gone already) is reported but is no failure.
    void Check(const std::string& step) {
        // Any message is logged under the step's name. Only a failure sets failed_. The list is
        // always freed so the next call starts empty.
        if (status_.numItems > 0) {
            bool failure = StatusHasFailure(status_);
            log_(step + (failure ? " failed:" : ":"));
            log_(StatusText(status_));
            if (failure) failed_ = true;
        }
        ApiFreeStatusList(&status_, 0);
    }

    void SetFilter(const std::string& name, uint32_t enable) {
        // Names are cut to API_MAX_NAME - 1 bytes. The status of the call is freed without being
        // checked.
        std::string objectName = name.substr(0, API_MAX_NAME - 1);
        ApiSetFilter(&control_, objectName.c_str(), nullptr, nullptr, nullptr, nullptr, &enable,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status_);
        ApiFreeStatusList(&status_, 0);
    }

    const Backup& backup_;
    const Log& log_;
    RecordProgressView* progress_;
    TargetSession target_;
    // Both references point into target_. They stay valid only because target_ is declared, and so
    // constructed, before them.
    ApiControl& control_ = target_.control;
    ApiStatusList& status_ = target_.status;
    std::vector<std::string> enabled_;
    std::map<std::string, std::vector<std::string>> addedAbove_;  // by form, from the check
    // Forms whose added record IDs could not be read by CheckAddedRecords.
    std::set<std::string> unreadable_;
    bool failed_ = false;
};

}  // namespace

// Takes the steps in an order where everything before DisableFilters only reads or refuses. Each
// refusal before that point leaves the target unchanged. Every return after the history line is
// begun goes through ended, so the history line is closed with the outcome.
RollbackOutcome Rollback(const std::string& folder, const RollbackLogin& login, const Log& log,
                         RecordProgressView* progress) {
    std::string error;
    std::optional<Backup> backup = ReadBackup(folder, &error);
    if (!backup) {
        log("The backup " + folder + " cannot be used: " + error + ". Nothing was changed.");
        return RollbackOutcome::Refused;
    }
    // The marker's presence alone means the backup was used. Its text, with trailing line ends
    // stripped, is shown as when.
    std::optional<std::string> marker = ReadStateFileText(backup->folder + kBackupRolledBackFile);
    if (marker) {
        while (!marker->empty() && (marker->back() == '\n' || marker->back() == '\r')) {
            marker->pop_back();
        }
        log("The backup " + backup->folder + " was rolled back already (" + *marker +
            "). A second rollback would undo what was done since; nothing was changed.");
        return RollbackOutcome::Refused;
    }
    TargetLogin target;
    // An empty server or user, or an unset port, falls back to what the backup recorded. The
    // password always comes from the login.
    target.server = login.server.empty() ? backup->server : login.server;
    target.port = login.port ? *login.port : backup->port;
    target.user = login.user.empty() ? backup->user : login.user;
    target.password = login.password;
    // Backups of older versions know their server only by name; the port as typed may differ
    // and still reach it.
    if (backup->serverId.empty() && target.server != backup->server) {
        log("The backup " + backup->folder + " was taken of server " + backup->server + " on " +
            PortText(backup->port) + "; it cannot be rolled back on server " + target.server +
            " on " + PortText(target.port) + ". Nothing was changed.");
        return RollbackOutcome::Refused;
    }
    if (!PasswordFits(target.password)) {
        log(kPasswordTooLongText);
        return RollbackOutcome::Refused;
    }

    RollbackRun run(*backup, log, progress);
    log("Rolling back server " + backup->server + " to the backup taken " + backup->taken +
        " before the install of " + backup->setupFolder);
    // CheckAddedRecords only reads, so it can run before the server id is compared.
    if (!run.LogIn(target) || !run.CheckAddedRecords()) return RollbackOutcome::Refused;
    std::optional<std::string> serverId = ReadServerId(run.Control(), &error);
    if (!serverId) {
        log(error + " Nothing was changed.");
        return RollbackOutcome::Refused;
    }
    // A backup without a server id skips this comparison and relies on the name check above.
    if (!backup->serverId.empty() && *serverId != backup->serverId) {
        log("The backup " + backup->folder + " was taken of server " + backup->server +
            " (server id " + backup->serverId + "); it cannot be rolled back on server " +
            target.server + " on " + PortText(target.port) +
            ", which is another server (server id " + *serverId + "). Nothing was changed.");
        return RollbackOutcome::Refused;
    }
    // The same safety as an install: one run per target, and a journal of the filters it
    // switches off. The backup stands for the setup in the journal.
    std::optional<TargetLock> lock = TargetLock::Acquire(*serverId, target.server, &error);
    if (!lock) {
        std::optional<LeaseHolder> holder = ReadLeaseHolder(run.Control());
        log((holder ? HeldMessage(*holder, target.server) : error) + " Nothing was changed.");
        return RollbackOutcome::Refused;
    }
    std::string takenOver;
    // When the lease was taken over from another run, takenOver describes it, and it is logged.
    std::optional<TargetLease> lease =
        TargetLease::Take(run.Control(), target.server, "rollback", &error, &takenOver);
    if (!lease) {
        log(error + " Nothing was changed.");
        return RollbackOutcome::Refused;
    }
    if (!takenOver.empty()) log(takenOver);
    for (const std::string& line : PullTargetJournals(run.Control(), *serverId)) log(line);
    JournalMirrorScope mirror(TargetJournalMirror(run.Control(), log));
    HistoryLine line;
    line.operation = "rollback";
    line.setupFolder = backup->setupFolder;
    {
        // The title is the last path part after trailing slashes are cut. For example,
        // "/setups/app/" gives "app". When the folder has no "/", rfind returns npos, npos + 1
        // wraps to 0, and the whole text is used.
        std::string folder = backup->setupFolder;
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        line.setupTitle = folder.substr(folder.rfind('/') + 1);
    }
    line.setupDigest = backup->setupDigest;
    line.host = ThisHost();
    line.started = static_cast<int64_t>(std::time(nullptr));
    line.backupFolder = backup->folder;
    HistoryRecorder recorder;
    // A history line that cannot be begun is only logged, and the rollback goes on.
    if (!recorder.Begin(run.Control(), line, &error)) log(error);
    // Refused is recorded with kStoppedBeforeChange, because every refusal returns before any
    // change is made.
    auto ended = [&](RollbackOutcome outcome) {
        std::string why;
        if (!recorder.Finish(outcome == RollbackOutcome::Finished  ? "finished"
                             : outcome == RollbackOutcome::Refused ? kStoppedBeforeChange
                                                                   : "finished with errors",
                             &why)) {
            log(why);
        }
        return outcome;
    };
    std::optional<std::string> record = qz::ReadWholeFile(backup->folder + kBackupRecordFile, {});
    // The backup's record file stands for the setup in the journal and the recovery. When the file
    // cannot be read, it is hashed as empty text.
    SetupIdentity identity{backup->folder, kBackupRecordFile, Sha256Hex(record.value_or(""))};
    target.serverId = *serverId;
    RecoveryScope scope;
    scope.setup = identity;
    // Resolved the way journals name setups, so that the recovery can recognise and close the
    // journal of the install being undone.
    scope.undoneSetupFolder = JournalSetupFolder(backup->setupFolder);
    TargetRecovery recovery = run.RecoverJournals(target, scope);
    // Filters an earlier run left off would be lost from this run's own journal, so the rollback
    // does not start.
    if (!recovery.leftDisabled.empty()) {
        log("These filters, disabled by an earlier run that did not finish, could not be enabled "
            "again: " +
            JoinNames(recovery.leftDisabled) +
            ". The rollback does not start; try again when the server can be reached. Nothing "
            "was changed.");
        return ended(RollbackOutcome::Refused);
    }
    std::optional<InstallJournal> journal =
        InstallJournal::Begin(*serverId, target.server, target.port, identity, {}, &error);
    if (!journal) {
        log("The install journal cannot be written, so the rollback does not start: " + error +
            ". Nothing was changed.");
        return ended(RollbackOutcome::Refused);
    }
    // DisableFilters refuses only before switching any filter off, so the journal is closed with
    // nothing to restore. The result of closing it is not checked.
    if (!run.DisableFilters(*journal)) {
        journal->Finish(&error);
        return ended(RollbackOutcome::Refused);
    }
    // Definitions are restored and created objects deleted before records change. EnableFilters
    // comes last, so filters switched off earlier stay off while records are deleted and imported.
    run.RestoreReplaced();
    run.DeleteCreated();
    run.RestoreRecords();
    run.EnableFilters();
    // A journal that cannot be removed is logged but does not change the outcome.
    if (!journal->Finish(&error)) log("The install journal could not be removed: " + error);
    if (run.failed()) {
        log("The rollback finished, but some steps failed (see above). The backup is kept; the "
            "rollback may be run again.");
        return ended(RollbackOutcome::FinishedWithErrors);
    }
    if (recovery.untrusted) {
        // Filters an untrusted journal names may still be off: not what the backup recorded.
        log("The rollback finished, but an install journal of this server could not be trusted "
            "or updated (see above): check the filters it names. The backup is kept; the "
            "rollback may be run again.");
        return ended(RollbackOutcome::FinishedWithErrors);
    }
    std::string why;
    // The marker is written only after a rollback with no failed step and a trusted recovery.
    // Every other outcome leaves the backup usable for another run.
    if (!WritePrivateFile(backup->folder + kBackupRolledBackFile, "on " + UtcTimeText() + "\n",
                          &why)) {
        log("The target was rolled back, but the backup could not be marked as used: " + why);
        return ended(RollbackOutcome::FinishedWithErrors);
    }
    log("The rollback has finished: server " + backup->server +
        " is back to what the backup recorded.");
    return ended(RollbackOutcome::Finished);
}

}  // namespace qz::installer

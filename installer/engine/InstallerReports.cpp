// The plan, the check after an install and the undo as the installer's window tells them.
#include "InstallerReports.h"

#include <sys/stat.h>

#include <map>

#include "Fields.h"
#include "InstallJournal.h"
#include "MessageLog.h"
#include "StateFolder.h"

namespace qz::installer {

namespace {

// Puts the count before the singular or the plural word; only 1 takes the singular, so 0 reads "0
// records" and Counted(1, "ID is", "IDs are") reads "1 ID is".
std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "a, b and c"; "" for none.
std::string Listed(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Every part but the first is preceded by ", ", except the last, which gets " and ". So
        // {a, b, c} gives "a, b and c", {a, b} gives "a and b", and one part stands alone.
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

// The word a message uses for an item type; any type not listed here reads as "object".
const char* KindOfItem(uint32_t itemType) {
    switch (itemType) {
        case API_ITEM_FORM:
            return "form";
        case API_ITEM_FILTER:
            return "filter";
        case API_ITEM_ACTIVE_LINK:
            return "active link";
        case API_ITEM_MENU:
            return "menu";
        case API_ITEM_ESCALATION:
            return "escalation";
        case API_ITEM_CONTAINER:
            return "container";
        case API_ITEM_APPLICATION:
            return "application";
        case API_ITEM_MAPPING:
            return "distributed mapping";
        default:
            break;
    }
    return "object";
}

// At most `shown` objects by kind and name, and how many more there are.
std::string ObjectNames(const std::vector<BackupObject>& objects, size_t shown = 8) {
    std::string text;
    // Each name starts on its own line, indented four spaces, so the text can follow a heading
    // directly. With 10 objects and shown at 8, eight lines are written, then "and 2 more".
    for (size_t i = 0; i < objects.size() && i < shown; ++i) {
        text += std::string("\n    ") + KindOfItem(objects[i].itemType) + " \"" + objects[i].name +
                "\"";
    }
    if (objects.size() > shown)
        text += "\n    and " + std::to_string(objects.size() - shown) + " more";
    return text;
}

// Counts the lines that begin with "record " (the space included), from offsets 0 and just after
// each '\n'. A last line without a newline is still checked before the loop ends. "record
// 1\nx\nrecord 2" gives 2.
size_t RecordLines(const std::string& dataText) {
    size_t count = 0;
    for (size_t at = 0; at < dataText.size();) {
        if (dataText.compare(at, 7, "record ") == 0) ++count;
        size_t end = dataText.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    // False also when stat fails, so a missing path counts as no folder.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Refuse and Keep get their severity spelled out; the other actions are just the word.
std::string ObjectActionPhrase(ObjectAction action) {
    const std::string word = ObjectActionWord(action);
    if (action == ObjectAction::Refuse) return word + " (an error)";
    if (action == ObjectAction::Keep) return word + " the target's (a warning)";
    return word;
}

std::string DataPlanPhrase(const DataPlan& data) {
    // A refusal means the whole file is rejected, so its reason replaces the per-outcome text.
    if (!data.refusal.empty()) return "all rejected: " + data.refusal;
    const std::string outcomes = DataOutcomesText(data);
    return outcomes.empty() ? "nothing imported" : outcomes;
}

// Tallies objects by state and by action in maps. The fixed word tables below then set the order
// of the text and leave out kinds with no objects. Example: 5 objects, 3 new and 2 identical, give
// "Objects: 5 objects, 3 new and 2 identical."
std::string PlanSummaryText(const SetupPlan& plan) {
    std::map<ObjectState, size_t> states;
    std::map<ObjectAction, size_t> actions;
    for (const ObjectPlan& object : plan.objects) {
        ++states[object.state];
        ++actions[object.action];
    }
    std::string text;
    if (!plan.installedBefore.empty()) {
        text += "This setup was installed on " + plan.server + " before: " + plan.installedBefore +
                ".\n";
    }
    std::vector<std::string> parts;
    const std::pair<ObjectState, const char*> stateWords[] = {
        {ObjectState::New, "new"},
        {ObjectState::Different, "different"},
        {ObjectState::Identical, "identical"},
        {ObjectState::ConflictingType, "with a conflicting type"},
        {ObjectState::NotCompared, "present, not compared"},
    };
    for (const auto& [state, words] : stateWords) {
        if (states[state] > 0) parts.push_back(std::to_string(states[state]) + " " + words);
    }
    text += "Objects: " + Counted(plan.objects.size(), "object", "objects") +
            (parts.empty() ? "" : ", " + Listed(parts)) + ".\n";
    parts.clear();
    const std::pair<ObjectAction, const char*> actionWords[] = {
        {ObjectAction::Create, "create"},
        {ObjectAction::Replace, "replace"},
        {ObjectAction::Refuse, "refuse"},
        {ObjectAction::Keep, "keep the target's form of"},
    };
    for (const auto& [action, words] : actionWords) {
        if (actions[action] > 0)
            parts.push_back(std::string(words) + " " + std::to_string(actions[action]));
    }
    if (!parts.empty()) text += "The install would " + Listed(parts) + ".\n";

    size_t records = 0, existing = 0, rejected = 0;
    for (const DataPlan& data : plan.data) {
        records += data.records;
        existing += data.existingIds;
        // A refused file rejects every record it holds. A file with 40 records, a refusal and 0
        // rejected adds 40 here.
        rejected += data.rejected + (data.refusal.empty() ? 0 : data.records);
    }
    if (!plan.data.empty()) {
        text += "Records: " + Counted(records, "record", "records") + " in " +
                Counted(plan.data.size(), "data file", "data files") + "; " +
                Counted(existing, "ID is", "IDs are") + " on the target already; " +
                Counted(rejected, "record", "records") + " would be rejected.\n";
    }
    if (!plan.filtersSwitched.empty()) {
        // Only the number of filters is told, not their names.
        text += "Filters disabled during the install and enabled again: " +
                std::to_string(plan.filtersSwitched.size()) + ".\n";
    }
    if (!plan.losses.empty()) {
        text += "Replacing " + Counted(plan.losses.size(), "form", "forms") +
                " deletes records or field values; only the install's backup keeps them.\n";
    }
    return text;
}

std::string VerdictText(const SetupVerification& verification) {
    // With no differences, the verdict claims the whole setup is on the server.
    if (verification.differences.empty()) {
        return "Verified: every object and record of the setup is on " + verification.server + ".";
    }
    std::string text = "Verify found " +
                       Counted(verification.differences.size(), "difference", "differences") +
                       " between the setup and " + verification.server + ":";
    for (const Difference& difference : verification.differences) {
        text += "\n  " + difference.file + ": " + difference.what;
    }
    return text;
}

// Tells the verification verdict in the message log and sets the pictures and the status text. It
// returns true only when the check ran and found no differences.
bool VerifyAfterInstall(const InstallerState& state, const LoginValues& login,
                        InstallOutcome outcome, InstallerWindow& window) {
    // Nothing may close the window or start another run while the check reads the target.
    window.EnableButton(InstallerButton::About, false);
    window.EnableButton(InstallerButton::ExitSetup, false);
    window.SetCursor(InstallerCursor::Wait);
    window.SetStatusText(kVerifyingText);
    // Lets the window repaint with the wait cursor and the disabled buttons before VerifySetup
    // blocks.
    window.PumpMessages();

    CheckFailure failure;
    std::optional<SetupVerification> verification = VerifySetup(state, login, &failure);
    const bool verified = verification && verification->differences.empty();
    std::string verdict = verification ? VerdictText(*verification)
                                       : "The target could not be verified: " + failure.message;
    // Writes each line of the verdict as its own log entry. A verdict that ends in '\n' also gives
    // one empty last entry, because start then equals the size.
    for (size_t start = 0; start <= verdict.size();) {
        size_t end = verdict.find('\n', start);
        if (end == std::string::npos) end = verdict.size();
        AppendLogLine(window, verdict.substr(start, end - start));
        start = end + 1;
    }
    if (!verified) {
        window.ShowPicture(InstallerPicture::Complete, false);
        window.ShowPicture(InstallerPicture::Warning, true);
    }
    // FinishedWithErrors wins over the check's result; the return value still reports only the
    // check.
    window.SetStatusText(outcome == InstallOutcome::FinishedWithErrors
                             ? kSetupFinishedWithErrorsText
                         : verified ? kSetupFinishedText
                                    : kSetupDiffersText);
    window.SetCursor(InstallerCursor::Arrow);
    window.EnableButton(InstallerButton::About, true);
    window.EnableButton(InstallerButton::ExitSetup, true);
    return verified;
}

// Undoes the run just made in this window from state.backupFolder. It needs no history, so a
// default-built HistoryLine stands in for the install. `why` must point to a string.
std::optional<UndoableInstall> ThisInstall(const InstallerState& state, std::string* why) {
    if (state.backupFolder.empty()) {
        *why = "This install took no backup of the target, so it cannot be undone.";
        return std::nullopt;
    }
    std::string error;
    std::optional<Backup> backup = ReadBackup(state.backupFolder, &error);
    if (!backup) {
        *why = "The backup " + state.backupFolder + " cannot be used: " + error + ".";
        return std::nullopt;
    }
    // UndoQuestion's wording depends on install.entryId, so this form is worded as "this install".
    return UndoableInstall{HistoryLine{}, std::move(*backup)};
}

// The checks go in this order: open a session, read the history, identify the setup, and find its
// last install by the current or the earlier digest. Then the backup must exist, must be a folder
// on this machine, must not be marked rolled back, and must be readable. The first check that
// fails sets *why and returns nothing.
std::optional<UndoableInstall> FindLastInstall(const InstallerState& state,
                                               const LoginValues& login, std::string* why) {
    const TargetLogin target = ReadLoginValues(login);
    TargetSession session;
    std::string error;
    if (!session.Open(target, &error)) {
        *why = error;
        return std::nullopt;
    }
    std::optional<std::vector<HistoryLine>> history = ReadHistory(session.control, &error);
    if (!history) {
        *why = error;
        return std::nullopt;
    }
    std::optional<SetupIdentity> identity = IdentifySetup(state.installerFolder, &error);
    if (!identity) {
        *why = "The setup cannot be identified: " + error;
        return std::nullopt;
    }
    const SetupSummary summary = SummariseSetup(state.installerFolder, identity->digest);
    std::optional<HistoryLine> last =
        LastInstallOf(*history, summary.digest, summary.earlierDigest);
    if (!last) {
        *why = "The history of " + target.server +
               " records no install of this setup that is still in place.";
        return std::nullopt;
    }
    const std::string which = "The last install of this setup on " + target.server + " (" +
                              EarlierInstallText(*last) + ")";
    if (last->backupFolder.empty()) {
        *why = which + " took no backup, so it cannot be undone.";
        return std::nullopt;
    }
    if (!IsFolder(last->backupFolder)) {
        *why = which + " has its backup in " + last->backupFolder +
               ", which is not on this machine. Undo it where it was installed.";
        return std::nullopt;
    }
    // Any text read from the rolled-back marker in the backup folder counts as an earlier undo.
    if (ReadStateFileText(last->backupFolder + kBackupRolledBackFile)) {
        *why = which + " was undone already.";
        return std::nullopt;
    }
    std::optional<Backup> backup = ReadBackup(last->backupFolder, &error);
    if (!backup) {
        *why = which + " cannot be undone: its backup " + last->backupFolder +
               " cannot be used: " + error + ".";
        return std::nullopt;
    }
    return UndoableInstall{std::move(*last), std::move(*backup)};
}

std::string UndoQuestion(const UndoableInstall& undo) {
    const Backup& backup = undo.backup;
    // A nonzero entryId means the install came from the history; otherwise it is named by the
    // backup's folder and server.
    std::string text = undo.install.entryId != 0 ? "Undo " + EarlierInstallText(undo.install) + "?"
                                                 : "Undo this install of " + backup.setupFolder +
                                                       " on " + backup.server + "?";
    text += "\n\nThe target is put back as the backup taken " + backup.taken + " found it:";
    if (!backup.replaced.empty()) {
        text +=
            "\n  Restored as they were: " + Counted(backup.replaced.size(), "object", "objects") +
            ObjectNames(backup.replaced);
    }
    if (!backup.created.empty()) {
        text += "\n  Deleted, as the install created them: " +
                Counted(backup.created.size(), "object", "objects") + ObjectNames(backup.created);
    }
    size_t added = 0, overwritten = 0, formsAdded = 0;
    bool upTo = false;
    for (const BackupForm& form : backup.forms) {
        // Known new IDs plus the count newAtMost. Example: 3 newIds and newAtMost 2 give 5. A
        // newAbove on any form makes the total a bound, shown as "up to".
        size_t adds = form.newIds.size() + static_cast<size_t>(form.newAtMost);
        upTo = upTo || form.newAbove.has_value();
        added += adds;
        if (adds > 0) ++formsAdded;
        // Records the backup keeps are counted by their "record " lines, both in overwritten and
        // in whole form texts.
        overwritten += RecordLines(form.overwritten) + RecordLines(form.whole);
    }
    if (added > 0) {
        text += "\n  Deleted: " + std::string(upTo ? "up to " : "") +
                Counted(added, "record", "records") + " the install added to " +
                Counted(formsAdded, "form", "forms");
    }
    if (overwritten > 0) {
        text += "\n  Restored: " + Counted(overwritten, "record", "records") +
                " the install overwrote or took along";
    }
    // This line appears only when every section above was left out.
    if (backup.replaced.empty() && backup.created.empty() && added == 0 && overwritten == 0) {
        text += "\n  The install changed nothing the backup had to keep.";
    }
    text += "\n\nChanges made since then to these objects and records are lost too.";
    return text;
}

RollbackOutcome UndoInstall(const UndoableInstall& undo, const LoginValues& login,
                            const std::function<void(const std::string&)>& log) {
    const TargetLogin typed = ReadLoginValues(login);
    RollbackLogin rollback;
    rollback.server = typed.server;
    // A port of 0 means none was read from the login page, so the RollbackLogin keeps its own
    // port.
    if (typed.port != 0) rollback.port = typed.port;
    rollback.user = typed.user;
    rollback.password = typed.password;
    // The rollback works from the backup folder alone; the history line is not passed on.
    return Rollback(undo.backup.folder, rollback, log);
}

std::string UndoStatusText(RollbackOutcome outcome) {
    switch (outcome) {
        case RollbackOutcome::Finished:
            return "The install was undone: the target is back where the backup found it.";
        case RollbackOutcome::FinishedWithErrors:
            return "The undo has finished, but some steps failed. See the messages below.";
        case RollbackOutcome::Refused:
            break;
    }
    // Refused, and any value the switch does not name, end here.
    return "The undo was refused; nothing was changed. See the messages below.";
}

}  // namespace qz::installer

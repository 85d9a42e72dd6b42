// Putting a target right after runs that did not end: the filters their journals list go back on.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "InstallPipeline.h"
#include "FilterSwitching.h"
#include "InstallRecovery.h"
#include "MessageLog.h"
#include "Query.h"

namespace qz::installer {

namespace {

const char* const kDisabledFilters = "SELECT name FROM filter WHERE enable = 0";

// The target's disabled filters; nothing when the query fails (then nothing may be enabled).
std::optional<std::set<std::string>> DisabledFilters(const TargetConnection& target) {
    qz::QueryResult rows;
    qz::QueryOutcome outcome = qz::RunQuery(target.control, kDisabledFilters, rows);
    if (!outcome.ok) return std::nullopt;
    std::set<std::string> names;
    for (size_t row = 0; row < rows.RowCount(); ++row) names.insert(qz::ValueText(rows, row, 0));
    return names;
}

// True only when stat succeeds and the path is a directory. A missing path or a stat error also
// gives false, which RecoverTarget treats as a setup folder that is gone.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Builds one log line for a journal whose filters were left alone. It checks the journal's named
// filters against the freshly read set, then states one of three things: the journal was kept as
// this setup's own (kept wins over setAside), it was set aside, or it was left in place.
void ReportUntrusted(InstallerWindow& window, const FoundJournal& journal,
                     const std::optional<std::set<std::string>>& disabled, bool setAside,
                     bool kept) {
    std::string line = "The install journal " + journal.path + " cannot be trusted (" +
                       journal.problem + "), so no filter it names was enabled.";
    if (journal.namedFilters.empty()) {
        line += " It names no filters.";
    } else {
        std::vector<std::string> stillDisabled;
        for (const std::string& name : journal.namedFilters) {
            // When the query failed, disabled holds no value and stillDisabled stays empty, so the
            // text below reports that the state is unknown rather than that none are disabled.
            if (disabled && disabled->count(name)) stillDisabled.push_back(name);
        }
        line += " It names the filters " + JoinNames(journal.namedFilters) + "; ";
        line += !disabled ? "whether they are disabled could not be read."
                : stillDisabled.empty()
                    ? "none of them is disabled now."
                    : "of these, " + JoinNames(stillDisabled) +
                          " are disabled now: enable those that an install disabled yourself.";
    }
    if (kept) {
        line += " It is the journal of this setup and stays in place.";
    } else {
        line += setAside ? " The journal was set aside as " + journal.path + ".set-aside."
                         : " It could not be set aside; remove it once the filters are right.";
    }
    AppendLogLine(window, line);
}

}  // namespace

// Quotes each name and separates names with a comma and a space: {"a", "b"} gives "a", "b" with
// both names quoted. An empty vector gives an empty string.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += "\"" + name + "\"";
    }
    return joined;
}

// Only the enable field is passed; every other pointer argument is nullptr. A name longer than
// API_MAX_NAME - 1 characters reaches the server cut short. The call's results land in
// target.status for the caller to inspect.
void SetFilterEnabled(TargetConnection& target, const std::string& name, uint32_t enable) {
    // Filter names are object names: the server holds at most 255 characters of one.
    std::string objectName = name.substr(0, API_MAX_NAME - 1);
    ApiSetFilter(&target.control, objectName.c_str(), nullptr, nullptr, nullptr, nullptr, &enable,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &target.status);
}

std::vector<std::string> DisableFilters(TargetConnection& target, InstallerWindow& window,
                                        const std::vector<std::string>& names) {
    std::vector<std::string> disabled;
    std::vector<std::string> stayEnabled;
    for (const std::string& name : names) {
        // The status list is cleared before each call so that StatusListHasFailure judges only
        // this filter's result. It is cleared again afterwards so that no entries carry over to
        // the next name or to the caller.
        ApiFreeStatusList(&target.status, 0);
        SetFilterEnabled(target, name, 0);
        // Only filters without a failure are returned. A caller that enables the returned names
        // again therefore touches only what this call actually switched off.
        if (StatusListHasFailure(target.status)) {
            RenderStatusList(target.status, window);
            stayEnabled.push_back(name);
        } else {
            disabled.push_back(name);
        }
        ApiFreeStatusList(&target.status, 0);
    }
    // The per-filter summary lines follow all rendered status output, one line per filter that
    // stayed enabled.
    for (const std::string& name : stayEnabled) {
        AppendLogLine(window, "The filter \"" + name +
                                  "\" could not be disabled and stays enabled during the install.");
    }
    return disabled;
}

// Mirrors DisableFilters but returns the names that failed, not those that succeeded. An empty
// result means every name was enabled again, which RecoverTarget relies on when it decides how to
// update a journal.
std::vector<std::string> EnableFilters(TargetConnection& target, InstallerWindow& window,
                                       const std::vector<std::string>& names) {
    std::vector<std::string> leftDisabled;
    for (const std::string& name : names) {
        ApiFreeStatusList(&target.status, 0);
        SetFilterEnabled(target, name, 1);
        if (StatusListHasFailure(target.status)) {
            RenderStatusList(target.status, window);
            leftDisabled.push_back(name);
        }
        ApiFreeStatusList(&target.status, 0);
    }
    for (const std::string& name : leftDisabled) {
        AppendLogLine(window, "The filter \"" + name +
                                  "\" could not be enabled again and is still disabled.");
    }
    return leftDisabled;
}

// Finds this server's unfinished journals and reads the disabled filters once. For each journal it
// checks the server, reports an untrusted one, and enables again the listed filters that are still
// disabled. It then closes the journal, keeps it resumable, or hands it back as ownJournal. The
// flags in the result tell the caller whether everything was put right.
TargetRecovery RecoverTarget(TargetConnection& target, InstallerWindow& window,
                             const TargetLogin& login, const RecoveryScope& scope) {
    TargetRecovery recovery;
    std::string error;
    std::optional<std::vector<FoundJournal>> found = FindUnfinishedJournals(login.serverId, &error);
    // If the journal list itself cannot be read, nothing is enabled and the whole recovery counts
    // as untrusted.
    if (!found) {
        AppendLogLine(window, "The install journals of this server cannot be read: " + error);
        recovery.untrusted = true;
        return recovery;
    }
    // With no journals, the target is not queried and a default TargetRecovery is returned.
    if (found->empty()) return recovery;
    std::optional<std::set<std::string>> disabled = DisabledFilters(target);
    const SetupIdentity& setup = scope.setup;

    for (FoundJournal& journal : *found) {
        bool own = journal.NamedFor(setup);
        // Journals of older versions, taken over from the folders of this server's name, know
        // the server only by that name.
        if (journal.contents &&
            (journal.contents->serverId.empty() ? journal.contents->server != login.server
                                                : journal.contents->serverId != login.serverId)) {
            journal.problem = "it was written for the server " + journal.contents->server +
                              " port " + std::to_string(journal.contents->port) +
                              (journal.contents->serverId.empty()
                                   ? std::string()
                                   : " (server id " + journal.contents->serverId + ")");
            journal.namedFilters = journal.contents->disabledFilters;
            journal.contents.reset();
        }
        // This branch covers journals whose contents could not be read as well as those rejected
        // just above.
        if (!journal.contents) {
            recovery.untrusted = true;
            if (own && scope.keepOwnUntrusted) {
                // Which of this setup's steps went through is unknown; it stays where the next
                // run of this setup finds it, until the user chooses to run every step again.
                recovery.ownUntrusted = journal.path;
                ReportUntrusted(window, journal, disabled, false, true);
                continue;
            }
            // Set aside, it is kept for the user and no later run writes over it.
            bool setAside = SetJournalAside(journal.path, &error);
            ReportUntrusted(window, journal, disabled, setAside, false);
            continue;
        }
        JournalContents& contents = *journal.contents;
        std::vector<std::string> toEnable, alreadyEnabled;
        // Without the list of disabled filters nothing is enabled. All of this journal's filters
        // count as left disabled, and the continue leaves the journal file untouched.
        if (!contents.disabledFilters.empty() && !disabled) {
            AppendLogLine(window,
                          "The disabled filters of this server cannot be read, so the "
                          "filters of the unfinished install in " +
                              journal.path + " were not enabled again.");
            recovery.leftDisabled.insert(recovery.leftDisabled.end(),
                                         contents.disabledFilters.begin(),
                                         contents.disabledFilters.end());
            continue;
        }
        // Names still disabled go to toEnable; the rest were already enabled by someone and are
        // left alone. When disabled holds no value, this loop runs only over an empty list, so the
        // dereference always has a value.
        for (const std::string& name : contents.disabledFilters) {
            (disabled->count(name) ? toEnable : alreadyEnabled).push_back(name);
        }
        std::vector<std::string> left = EnableFilters(target, window, toEnable);
        if (!contents.disabledFilters.empty()) {
            std::string line = "An unfinished install of " + contents.setup.folder +
                               " had disabled filters on this server.";
            // The enabled names are toEnable minus left. For example, toEnable {a, b, c} with left
            // {b} logs "Enabled again" for a and c.
            if (toEnable.size() > left.size()) {
                std::vector<std::string> enabled;
                for (const std::string& name : toEnable) {
                    if (std::find(left.begin(), left.end(), name) == left.end())
                        enabled.push_back(name);
                }
                line += " Enabled again: " + JoinNames(enabled) + ".";
            }
            if (!alreadyEnabled.empty())
                line += " Already enabled, left as they are: " + JoinNames(alreadyEnabled) + ".";
            AppendLogLine(window, line);
        }
        recovery.leftDisabled.insert(recovery.leftDisabled.end(), left.begin(), left.end());

        // The order of the branches matters. Filters that are still disabled keep the journal open
        // with just those names. This setup's own identical run, when resuming is wanted, is
        // cleared and handed to the caller. Stale, undone or stepless runs are finished. Anything
        // else stays resumable with its filter list emptied.
        InstallJournal adopted = InstallJournal::Adopt(journal.path, contents);
        bool updated = true;
        bool undone =
            !scope.undoneSetupFolder.empty() && contents.setup.folder == scope.undoneSetupFolder;
        // A run counts as resumable when it completed a step or still has imports pending.
        bool resumable = !contents.completedSteps.empty() || !contents.pendingImports.empty();
        if (!left.empty()) {
            updated = adopted.RecordDisabledFilters(left, &error);
        } else if (contents.setup == setup && scope.resumeOwn) {
            updated = adopted.RecordDisabledFilters({}, &error);
            recovery.ownJournal = std::move(adopted);
        } else if (undone || (own && contents.setup != setup) || !IsFolder(contents.setup.folder) ||
                   !resumable) {
            // The journal of the install a rollback undoes, of an earlier version of this setup
            // folder, of a setup that is gone, or of one that completed no step: nothing is left
            // to resume.
            if (undone && resumable) {
                AppendLogLine(window, "The unfinished install of " + contents.setup.folder +
                                          " is closed: this rollback undoes it.");
            } else if (own && contents.setup != setup && !contents.completedSteps.empty()) {
                AppendLogLine(window, "The setup in " + contents.setup.folder +
                                          " has changed since its unfinished install: that "
                                          "install is not resumed.");
            }
            updated = adopted.Finish(&error);
        } else {
            // Its steps stay: running that setup again must not repeat what went through.
            updated = adopted.RecordDisabledFilters({}, &error);
            AppendLogLine(window, "The unfinished install of " + contents.setup.folder +
                                      " can be resumed by running that setup again.");
        }
        // Any failure to record or finish marks the recovery untrusted, and the error is logged
        // with the journal's path.
        if (!updated) {
            AppendLogLine(
                window, "The install journal " + journal.path + " could not be updated: " + error);
            recovery.untrusted = true;
        }
    }
    return recovery;
}

}  // namespace qz::installer

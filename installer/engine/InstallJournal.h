// The install journal: what a run is doing to a target, kept on disk so that a run that stops
// half-way (signal, crash, power cut) can be put right by the next one.
#ifndef QZ_INSTALLER_ENGINE_INSTALLJOURNAL_H
#define QZ_INSTALLER_ENGINE_INSTALLJOURNAL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qz::installer {

// Which setup a run installs: its folder and the SHA-256 of its integrity record, or of its
// manifest when the setup has no integrity record.
struct SetupIdentity {
    std::string folder;      // absolute, symbolic links resolved, ending with "/"
    std::string digestFile;  // "QZInstaller.sha256" or "QZInstaller.ini"
    std::string digest;      // 64 lower-case hex digits

    bool operator==(const SetupIdentity&) const = default;
};

// The identity of the setup in a folder. Nothing when the folder cannot be resolved or neither
// file can be read; then *error says why.
std::optional<SetupIdentity> IdentifySetup(const std::string& setupFolder, std::string* error);

// One step that ran to its end: its number in the run's fixed order (from 1), whether it failed,
// and the words the user is shown for it ("Importing Filters"). A failed step runs again when the
// setup is run again, unless it changed the target before it failed (some records of a data file
// stored, say): running it again would store them twice.
struct JournalStep {
    int number = 0;
    bool failed = false;
    std::string description;
    bool changedTarget = false;  // only with failed: the step is not run again

    bool operator==(const JournalStep&) const = default;
};

// A data import that must not run twice (its options add every record of its file again, or refuse
// the records it stored the first time as duplicates), recorded right before the call: the call
// may commit and the run die before the step is recorded. It stays recorded after a failed call
// whose effect could not be counted. The next run tells from the form's record count whether it
// went through.
struct PendingImport {
    int number = 0;
    std::string description;
    std::string form;
    int64_t recordsBefore = 0;  // the form's records on the target before the call
    int64_t recordsInFile = 0;  // the records the call adds when it commits

    bool operator==(const PendingImport&) const = default;
};

// Everything a journal holds. It never holds a password.
struct JournalContents {
    std::string server;  // as typed for the run that wrote it
    int32_t port = 0;
    std::string serverId;  // the server's own identity; empty in journals of older versions
    SetupIdentity setup;
    // Filters this tool disabled on the target and has not yet enabled again, in the order it
    // disabled them.
    std::vector<std::string> disabledFilters;
    // The steps that ran to their end, in order.
    std::vector<JournalStep> completedSteps;
    // Imports that must not run twice and whose effect is not known yet: the one under way, and
    // failed ones whose effect could not be counted. At most one per step number.
    std::vector<PendingImport> pendingImports;

    bool operator==(const JournalContents&) const = default;
};

// The journal's file text, and back. The text is a chain of entries, each sealed by a checksum
// line over the entry and the checksum before it; later entries are appended. A text that does not
// parse, or whose checksums do not match, is refused with *problem. An unsealed last line without
// its line end is a write a crash cut short: it is left out (and *torn set when given).
std::string JournalText(const JournalContents& contents);
std::optional<JournalContents> ParseJournalText(const std::string& text, std::string* problem,
                                                bool* torn = nullptr);

// The state folder that holds the journals and the lock of a target (the server's own identity):
// the one place that decides where a target's journals live.
std::optional<std::string> JournalFolder(const std::string& serverId, std::string* error);

// The file name of a setup's journal in a target's state folder: "journal-" and 16 hex digits
// derived from the setup's folder. One setup folder has one journal per target.
std::string JournalFileName(const SetupIdentity& setup);

// The journal of one run. Its first text is written to a temporary file, flushed to the disk and
// linked in under its name, the folder flushed; each change after it is one entry appended and
// flushed, so a step costs the same however long the journal has grown, and a crash leaves every
// entry before the one being written whole. The file is created 0600.
class InstallJournal {
  public:
    // Writes the first journal of a run for the target (the state folder of the server's
    // identity; server and port as typed are recorded too) and the setup; resumedSteps are the
    // steps an earlier run completed. Never writes over a journal that exists: one left by another
    // run must first be read and settled (Adopt). Nothing on failure, with *error saying why.
    static std::optional<InstallJournal> Begin(const std::string& serverId,
                                               const std::string& server, int32_t port,
                                               const SetupIdentity& setup,
                                               std::vector<JournalStep> resumedSteps,
                                               std::string* error);

    // Takes over a journal that FindUnfinishedJournals read, to change or finish it. Its first
    // change writes it whole again (a durable replace), dropping a torn last entry.
    static InstallJournal Adopt(std::string path, JournalContents contents);

    // Starts the adopted journal over: resumedSteps and disabledFilters are kept, every other
    // record is dropped. Written whole at once.
    bool Restart(std::vector<JournalStep> resumedSteps, std::string* error,
                 std::vector<std::string> disabledFilters = {});

    // Records the filters about to be disabled (before the first one is), or, later, the ones
    // still left disabled. False when the journal could not be written; *error says why.
    bool RecordDisabledFilters(std::vector<std::string> names, std::string* error);
    // Records one step that ran to its end. Its pending import is settled with it, unless
    // keepPending (a failed call whose effect could not be counted: the next run counts).
    bool RecordCompletedStep(JournalStep step, std::string* error, bool keepPending = false);
    // Records the import about to be called.
    bool RecordPendingImport(PendingImport pending, std::string* error);
    // The run ended cleanly: the journal is removed (and the removal flushed).
    bool Finish(std::string* error);

    const JournalContents& Contents() const { return contents_; }
    const std::string& Path() const { return path_; }

  private:
    InstallJournal(std::string path, JournalContents contents, std::string seal)
        : path_(std::move(path)), contents_(std::move(contents)), seal_(std::move(seal)) {}
    // Appends one entry, or writes the whole journal when it was adopted and not yet rewritten.
    // Each entry reaches the copy on the target at once, but once the journal has grown large an
    // entry that is not `urgent` (a step that went through) reaches it at most once a second, with
    // the next entry; filters and pending imports always reach it at once.
    bool Append(const std::string& entry, std::string* error, bool urgent = true);
    bool Rewrite(std::string* error);

    std::string path_;
    JournalContents contents_;
    std::string seal_;  // the checksum of the last entry on disk; empty until written whole
    std::chrono::steady_clock::time_point mirrored_{};  // when the copy was last written
    size_t mirroredBytes_ = 0;                          // and how long it was
};

// A journal left by a run that did not end cleanly.
struct FoundJournal {
    std::string path;
    // Nothing when the journal cannot be trusted (unreadable, malformed, checksum wrong); then
    // problem says why and namedFilters lists the filter names its text seems to hold, so that
    // the user can be told.
    std::optional<JournalContents> contents;
    std::string problem;
    std::vector<std::string> namedFilters;
    // The file's name is the one this setup's journal would have on the target.
    bool NamedFor(const SetupIdentity& setup) const;
};

// Every journal in the target's state folder, in file-name order. An error (the state folder
// cannot be made or read) gives nothing and *error.
std::optional<std::vector<FoundJournal>> FindUnfinishedJournals(const std::string& serverId,
                                                                std::string* error);

// A copy of every journal write kept elsewhere (on the target itself, so that another machine can
// put the target right): called with the journal's file name and its whole text after each
// write, and with no text when the journal is finished or set aside. Empty: no copy.
using JournalMirror = std::function<void(const std::string& name, const std::string* text)>;
// Sets the mirror of this process's journal writes until the returned guard ends.
class JournalMirrorScope {
  public:
    explicit JournalMirrorScope(JournalMirror mirror);
    ~JournalMirrorScope();
    JournalMirrorScope(const JournalMirrorScope&) = delete;
    JournalMirrorScope& operator=(const JournalMirrorScope&) = delete;
};

// Whether a file name is one a journal has ("journal-" and 16 hex digits).
bool IsJournalName(const std::string& name);

// Sets a journal that cannot be trusted aside (renamed with ".set-aside" added) so that it is no
// longer found, but kept for the user to read.
bool SetJournalAside(const std::string& path, std::string* error);

// One run at a time per target: an install or a recovery holds the target's lock file
// ("journal.lock" in its state folder) while it runs. The lock ends with the process, however
// it ends.
class TargetLock {
  public:
    // Nothing when the state folder cannot be made or another process holds the lock; *error
    // says which.
    // `server` names the target in the message.
    static std::optional<TargetLock> Acquire(const std::string& serverId, const std::string& server,
                                             std::string* error);
    TargetLock(TargetLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TargetLock& operator=(TargetLock&&) = delete;
    TargetLock(const TargetLock&) = delete;
    ~TargetLock();

  private:
    explicit TargetLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace qz::installer

#endif

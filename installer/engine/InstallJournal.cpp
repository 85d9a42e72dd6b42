// The install journal's file: its text, its durable writes, finding it again, and the target lock.
#include "InstallJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "EscapedText.h"
#include "SetupFingerprint.h"
#include "Sha256.h"
#include "StateFolder.h"
#include "WholeFile.h"

namespace qz::installer {

namespace {

// ParseJournalText refuses any text whose first line differs from this one, so a journal in
// another format is reported, not misread.
const char* const kFirstLine = "QZ install journal 2";
// A line that begins with this key closes an entry and holds its seal; every other line belongs to
// the entry being gathered.
const char* const kChecksumKey = "checksum ";
const char* const kLockFileName = "journal.lock";
// Journal names are this prefix followed by exactly kJournalNameDigits lowercase hex digits, so
// the ".tmp" and ".set-aside" files beside a journal never match IsJournalFileName.
const char* const kJournalPrefix = "journal-";
// Appended by SetJournalAside; the longer name no longer matches IsJournalFileName, so
// FindUnfinishedJournals stops listing that journal.
const char* const kSetAsideSuffix = ".set-aside";
// JournalFileName takes this many hex digits from the front of the SHA-256 of the resolved setup
// folder.
constexpr size_t kJournalNameDigits = 16;
// A journal names filters and steps; far below this even for a server with every filter enabled.
constexpr off_t kLargestJournal = 64 * 1024 * 1024;

// Reads errno, so it must run straight after the failing call; ReadRegularFile sets errno from the
// recorded failure before calling it.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Names may hold any byte; a line of the journal must stay one line.
std::string Escape(const std::string& text) {
    // Percent escaping keeps newlines and spaces out of a value, so SplitLines and SplitKey can
    // split on them safely.
    return EncodeText(text, Escaping::kPercent);
}

// Gives nothing for a malformed escape. ApplyEntry reports this as a broken escape, and
// NamedFilters shows the raw value instead.
std::optional<std::string> Unescape(const std::string& text) {
    std::string plain;
    if (!DecodeText(text, plain, Escaping::kPercent)) return std::nullopt;
    return plain;
}

// Accepts digits only, with no sign. At most 18 digits keeps the running value below 10^18, under
// INT64_MAX (about 9.2 * 10^18), so the loop cannot overflow. For example, "0042" gives 42, while
// "", "-1" and "+5" give nothing, as does any value outside [lowest, highest].
std::optional<int64_t> Number(const std::string& text, int64_t lowest, int64_t highest) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// Accepts exactly 64 lowercase hex digits; an uppercase digit or any other length is refused.
bool IsHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The whole content of a regular file, refusing links and anything larger than limit.
std::optional<std::string> ReadRegularFile(const std::string& path, off_t limit,
                                           std::string* error) {
    qz::WholeFileFailure failure;
    // The limit goes to ReadWholeFile as an option; the failure record says which stage failed, so
    // the message can name it.
    std::optional<std::string> bytes =
        qz::ReadWholeFile(path, {.limit = static_cast<std::uint64_t>(limit)}, &failure);
    // A message is built only when the caller asked for one; the empty optional alone already
    // reports the failure.
    if (!bytes && error) {
        // errno is set from the failure's code so that SystemError, which reads errno, names this
        // failure's cause.
        errno = failure.code;
        if (failure.kind == qz::WholeFileFailure::Open) {
            *error = SystemError("Cannot open", path);
        } else if (failure.kind == qz::WholeFileFailure::Read) {
            *error = SystemError("Cannot read", path);
        } else {
            *error =
                path + " is not a regular file of at most " + std::to_string(limit) + " bytes.";
        }
    }
    return bytes;
}

// Keeps the trailing slash: "/s/t/journal-x" gives "/s/t/", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A rename or removal reaches the disk only once the folder that holds the name is flushed.
bool SyncFolder(const std::string& folder, std::string* error) {
    // O_DIRECTORY makes the open fail for anything but a folder; the descriptor is used only for
    // the fsync.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        if (error) *error = SystemError("Cannot flush the folder", folder);
        // A failed open and a failed flush share one message; the descriptor is closed only if it
        // was actually opened.
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

// The whole text into a temporary file, flushed, then put under its name: renamed over the journal
// when replacing one this run adopted, else linked, which fails rather than write over a journal
// nobody has read.
bool WriteDurably(const std::string& path, const std::string& text, bool replace,
                  std::string* error) {
    std::string temporary = path + ".tmp";
    // A temporary file left by a crash is stale: only the holder of the target lock writes here.
    unlink(temporary.c_str());
    // With O_EXCL and O_NOFOLLOW, a file or link that appeared at the temporary name after the
    // unlink above makes this fail instead of being written through.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = SystemError("Cannot create", temporary);
        return false;
    }
    // Sets the mode to exactly 0600, whatever bits the umask removed at open.
    bool written = fchmod(fd, 0600) == 0;
    // Loops over short writes and retries on EINTR. A write of zero bytes counts as a failure, so
    // the loop cannot spin.
    for (size_t done = 0; written && done < text.size();) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    // The temporary file is flushed before it gets the journal's name, so that name never points
    // at text that is not yet on the disk.
    if (!written || fsync(fd) != 0) {
        if (error) *error = SystemError("Cannot write", temporary);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    // close can also report a deferred write error, so its result is checked before the file is
    // put in place.
    if (close(fd) != 0) {
        if (error) *error = SystemError("Cannot write", temporary);
        unlink(temporary.c_str());
        return false;
    }
    // rename swaps the whole new text in at once. link fails with EEXIST when a journal already
    // sits at path, and leaves that journal untouched.
    if (replace ? rename(temporary.c_str(), path.c_str()) != 0
                : link(temporary.c_str(), path.c_str()) != 0) {
        // EEXIST can come only from link, so that message is given only when Begin finds an
        // earlier journal for the same setup still in place.
        if (error) {
            *error = errno == EEXIST ? "An install journal " + path +
                                           " exists already and was not settled first"
                                     : SystemError("Cannot put the journal in place as", path);
        }
        unlink(temporary.c_str());
        return false;
    }
    // After a link the text has two names, and removing the temporary one leaves only the journal.
    // After a rename the temporary name is already gone.
    if (!replace) unlink(temporary.c_str());
    // The folder is flushed so the new name survives a crash. A failure here returns false even
    // though the journal is already in place.
    return SyncFolder(FolderOf(path), error);
}

// One entry at the end of the journal, flushed before the step it records goes on.
bool AppendDurably(const std::string& path, const std::string& text, std::string* error) {
    // There is no O_CREAT, so the journal must already exist, written by Begin or Rewrite.
    // O_APPEND puts each write at the current end of the file.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (error) *error = SystemError("Cannot open", path);
        return false;
    }
    struct stat info {};
    // Writes only when the path is a regular file; a folder or device opened here fails as a write
    // error.
    bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    for (size_t done = 0; written && done < text.size();) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    // fdatasync flushes the appended data and the new file size, which is enough for the entry to
    // be read back after a crash.
    if (!written || fdatasync(fd) != 0) {
        if (error) *error = SystemError("Cannot write", path);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        if (error) *error = SystemError("Cannot write", path);
        return false;
    }
    return true;
}

// The lines of a text, each without its "\n"; a last line without one is kept apart.
std::vector<std::string> SplitLines(const std::string& text, bool* lastLineEnded) {
    // For example, "a\nb" gives {"a", "b"} with *lastLineEnded false; "a\n" gives {"a"} with true;
    // "" gives no lines with true.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            *lastLineEnded = false;
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    *lastLineEnded = true;
    return lines;
}

// Splits at the first space only, so the value may hold more spaces: "step 3 ok x" gives key
// "step" and value "3 ok x". A line with no space yields nothing.
bool SplitKey(const std::string& line, std::string& key, std::string& value) {
    size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    key = line.substr(0, space);
    value = line.substr(space + 1);
    return true;
}

// Even a journal that is not trusted shows the user which filters it names.
std::vector<std::string> NamedFilters(const std::string& text) {
    // Scans every line without checking seals or entry order, so it works on text that
    // ParseJournalText refused.
    bool ended = false;
    std::vector<std::string> names;
    for (const std::string& line : SplitLines(text, &ended)) {
        std::string key, value;
        if (!SplitKey(line, key, value) || key != "disabled-filter") continue;
        std::optional<std::string> name = Unescape(value);
        // A value that fails to unescape is shown as it stands rather than dropped.
        names.push_back(name ? *name : value);
    }
    return names;
}

// Checks the length and prefix first, then requires each remaining character to be a lowercase hex
// digit.
bool IsJournalFileName(const std::string& name) {
    size_t prefix = std::strlen(kJournalPrefix);
    if (name.size() != prefix + kJournalNameDigits || name.compare(0, prefix, kJournalPrefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<SetupIdentity> IdentifySetup(const std::string& setupFolder, std::string* error) {
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts, so one folder reached by different paths gets
    // one journal name.
    if (!realpath(setupFolder.c_str(), resolved)) {
        if (error) *error = SystemError("Cannot resolve the setup folder", setupFolder);
        return std::nullopt;
    }
    SetupIdentity identity;
    identity.folder = resolved;
    // The folder is made to end in "/" so that FingerprintSetup, JournalFileName and the header
    // all see a single spelling of it.
    if (identity.folder.back() != '/') identity.folder += '/';
    std::optional<qz::SetupFingerprint> fingerprint = qz::FingerprintSetup(identity.folder, error);
    if (!fingerprint) return std::nullopt;
    identity.digestFile = fingerprint->file;
    identity.digest = fingerprint->digest;
    return identity;
}

namespace {

// Writes the keys that ApplyEntry accepts in the first entry. server-id is written only when
// known, while the other five are always written and are required when read.
std::string HeaderLines(const JournalContents& contents) {
    std::ostringstream text;
    text << kFirstLine << "\n";
    text << "server " << Escape(contents.server) << "\n";
    text << "port " << contents.port << "\n";
    if (!contents.serverId.empty()) text << "server-id " << contents.serverId << "\n";
    text << "setup-folder " << Escape(contents.setup.folder) << "\n";
    text << "setup-digest-file " << Escape(contents.setup.digestFile) << "\n";
    text << "setup-digest " << contents.setup.digest << "\n";
    return text.str();
}

std::string FilterLines(const std::vector<std::string>& names) {
    // The count comes first, and ApplyEntry then requires exactly that many disabled-filter lines
    // to follow it, so a half-written list is refused.
    std::string text = "disabled-filters " + std::to_string(names.size()) + "\n";
    for (const std::string& name : names) text += "disabled-filter " + Escape(name) + "\n";
    return text;
}

// A step that changed the target is always "partial". "unsettled" marks a failed, unchanged step
// whose pending import must stay, and only that result makes the parser keep the pending import.
const char* StepResult(const JournalStep& step, bool keepPending) {
    if (!step.failed) return "ok";
    if (step.changedTarget) return "partial";
    return keepPending ? "unsettled" : "failed";
}

// For example, step 4 that failed without changing the target, written with keepPending false,
// becomes "step 4 failed " followed by its escaped description.
std::string StepLine(const JournalStep& step, bool keepPending) {
    return "step " + std::to_string(step.number) + " " + StepResult(step, keepPending) + " " +
           Escape(step.description) + "\n";
}

// The two lines are always written together, because ApplyEntry requires a pending-form line right
// after each pending-step line.
std::string PendingLines(const PendingImport& pending) {
    return "pending-step " + std::to_string(pending.number) + " " +
           std::to_string(pending.recordsBefore) + " " + std::to_string(pending.recordsInFile) +
           " " + Escape(pending.description) + "\n" + "pending-form " + Escape(pending.form) + "\n";
}

// Every entry is sealed by the checksum of the seal before it and its own lines, so an entry can
// be appended without reading or hashing what the journal already holds.
std::string Seal(const std::string& previous, const std::string& entry) {
    // Starting from "" for the first entry, each seal covers the seal before it, so a change to
    // any earlier entry breaks every later checksum.
    return Sha256Hex(previous + entry);
}

// Returns the entry followed by its checksum line and leaves the new seal in *seal, ready to seal
// the next entry.
std::string Sealed(const std::string& previous, const std::string& entry, std::string* seal) {
    *seal = Seal(previous, entry);
    return entry + kChecksumKey + *seal + "\n";
}

// The text of the whole journal in two entries (the target and setup, then what the run did), and
// the seal of its last entry.
std::string WholeText(const JournalContents& contents, std::string* seal) {
    // The header is always its own first entry, sealed from "".
    std::string text = Sealed("", HeaderLines(contents), seal);
    std::string body;
    if (!contents.disabledFilters.empty()) body += FilterLines(contents.disabledFilters);
    // Steps are written with keepPending false, so none of them reads as "unsettled". A "failed"
    // line drops the pending import with its number while parsing, but the pending lines that
    // follow add the outstanding imports back.
    for (const JournalStep& step : contents.completedSteps) body += StepLine(step, false);
    for (const PendingImport& pending : contents.pendingImports) body += PendingLines(pending);
    // With no filters, steps or pending imports, the text is the header alone, and *seal is the
    // header's seal.
    if (!body.empty()) text += Sealed(*seal, body, seal);
    return text;
}

void DropPending(JournalContents& contents, int number) {
    std::erase_if(contents.pendingImports,
                  [number](const PendingImport& pending) { return pending.number == number; });
}

// At most one pending import is kept per step number; a newer one replaces the older.
void AddPending(JournalContents& contents, PendingImport pending) {
    DropPending(contents, pending.number);
    contents.pendingImports.push_back(std::move(pending));
}

// Applies the lines of one sealed entry to the contents; the first entry names the target and the
// setup and nothing else. Returns the problem, or "" when the entry is sound.
std::string ApplyEntry(const std::vector<std::string>& lines, size_t firstLineNumber, bool header,
                       JournalContents& contents) {
    // Messages count lines from 1 across the whole text, beginning at the entry's first line.
    auto at = [&](size_t i) { return "line " + std::to_string(firstLineNumber + i); };
    // Tracks server, port, setup-folder, setup-digest-file and setup-digest, all of which a header
    // must name; server-id is optional and is not tracked.
    bool seen[5] = {false, false, false, false, false};
    // The number of disabled-filter lines that the latest disabled-filters line still expects.
    size_t filtersLeft = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (header && i == 0) {
            if (lines[0] != kFirstLine)
                return "its first line is not \"" + std::string(kFirstLine) + "\"";
            continue;
        }
        std::string key, value;
        if (!SplitKey(lines[i], key, value)) return at(i) + " has no value";
        // Every value must unescape, even the ones used as written, such as the port, the digest
        // and the server id.
        std::optional<std::string> plain = Unescape(value);
        if (!plain) return at(i) + " holds a broken escape";
        // Once a count is given, only filter lines may follow until that count is reached.
        if (filtersLeft > 0 && key != "disabled-filter")
            return at(i) + " comes before the filters its entry counts";
        bool headerKey = key == "server" || key == "port" || key == "server-id" ||
                         key == "setup-folder" || key == "setup-digest-file" ||
                         key == "setup-digest";
        bool bodyKey = key == "disabled-filters" || key == "disabled-filter" || key == "step" ||
                       key == "pending-step" || key == "pending-form";
        if (!headerKey && !bodyKey) return at(i) + " has the unknown key \"" + key + "\"";
        // Header keys are allowed only in the first entry and body keys only in later ones.
        if (headerKey != header) {
            return header ? "it lacks the target or the setup"
                          : at(i) + " names the target or the setup again";
        }
        if (key == "server") {
            contents.server = *plain;
            seen[0] = true;
        } else if (key == "port") {
            // The port is read from the raw value and may be anything from 0 up to INT32_MAX.
            std::optional<int64_t> port = Number(value, 0, INT32_MAX);
            if (!port) return "its port \"" + value + "\" is not a port number";
            contents.port = static_cast<int32_t>(*port);
            seen[1] = true;
        } else if (key == "server-id") {
            if (!IsServerId(value)) return "its server id is not 32 hex digits";
            contents.serverId = value;
        } else if (key == "setup-folder") {
            contents.setup.folder = *plain;
            seen[2] = true;
        } else if (key == "setup-digest-file") {
            contents.setup.digestFile = *plain;
            seen[3] = true;
        } else if (key == "setup-digest") {
            if (!IsHexDigest(value)) return "its setup digest is not a SHA-256 digest";
            contents.setup.digest = value;
            seen[4] = true;
        } else if (key == "disabled-filters") {
            // The count is capped at kLargestJournal. Each new count line replaces the whole list,
            // just as RecordDisabledFilters replaces it in memory.
            std::optional<int64_t> count = Number(value, 0, kLargestJournal);
            if (!count) return at(i) + " does not count filters";
            contents.disabledFilters.clear();
            filtersLeft = static_cast<size_t>(*count);
        } else if (key == "disabled-filter") {
            if (filtersLeft == 0) return at(i) + " names a filter its entry does not count";
            contents.disabledFilters.push_back(*plain);
            --filtersLeft;
        } else if (key == "step") {
            std::string number, rest;
            std::string result, description;
            // The value splits as number, result and description; for example, "3 partial x" gives
            // 3, "partial" and "x".
            if (!SplitKey(value, number, rest) || !SplitKey(rest, result, description) ||
                (result != "ok" && result != "failed" && result != "partial" &&
                 result != "unsettled"))
                return at(i) + " is not a step";
            std::optional<int64_t> n = Number(number, 1, INT32_MAX);
            if (!n) return at(i) + " has no step number";
            std::optional<std::string> words = Unescape(description);
            if (!words) return at(i) + " holds a broken escape";
            int stepNumber = static_cast<int>(*n);
            // Only "unsettled" keeps a pending import with the same number; every other result
            // settles it, as RecordCompletedStep does when writing.
            if (result != "unsettled") DropPending(contents, stepNumber);
            // failed is true for every result but "ok", and changedTarget is true only for
            // "partial".
            contents.completedSteps.push_back(
                {stepNumber, result != "ok", *words, result == "partial"});
        } else if (key == "pending-step") {
            std::string number, before, rest, records, description;
            std::optional<int64_t> n, b, r;
            if (SplitKey(value, number, rest) && SplitKey(rest, before, rest) &&
                SplitKey(rest, records, description)) {
                n = Number(number, 1, INT32_MAX);
                b = Number(before, 0, INT64_MAX);
                r = Number(records, 0, INT64_MAX);
            }
            std::optional<std::string> words = Unescape(description);
            if (!n || !b || !r || !words) return at(i) + " is not a pending step";
            // The form must be on the very next line; the 13 characters skipped below are the
            // length of "pending-form ".
            if (i + 1 >= lines.size() || lines[i + 1].rfind("pending-form ", 0) != 0)
                return at(i) + " is a pending step without its form";
            std::optional<std::string> form = Unescape(lines[i + 1].substr(13));
            if (!form) return at(i + 1) + " holds a broken escape";
            AddPending(contents, {static_cast<int>(*n), *words, *form, *b, *r});
            // Skips the form line, which has already been read.
            ++i;
        } else {
            // Only pending-form is left here, and it is reached only when no pending-step line
            // came right before it.
            return at(i) + " names a form of no pending step";
        }
    }
    if (filtersLeft > 0) return "an entry counts more filters than it names";
    // The check for missing header keys runs after the loop, so the keys may come in any order.
    if (header && !std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; }))
        return "it lacks the target or the setup";
    return "";
}

}  // namespace

std::string JournalText(const JournalContents& contents) {
    std::string seal;
    // Only the text is wanted; the seal of the last entry is dropped.
    return WholeText(contents, &seal);
}

std::optional<JournalContents> ParseJournalText(const std::string& text, std::string* problem,
                                                bool* torn) {
    auto refuse = [problem](const std::string& why) {
        if (problem) *problem = why;
        return std::nullopt;
    };
    // *torn is cleared up front, so a refused text never reads as torn.
    if (torn) *torn = false;
    bool ended = false;
    std::vector<std::string> lines = SplitLines(text, &ended);
    JournalContents contents;
    std::string seal, entry;
    std::vector<std::string> entryLines;
    size_t entryStart = 1, entries = 0;
    // An unended last line is never checked; at most it marks the journal as torn.
    size_t complete = ended ? lines.size() : lines.size() - 1;
    for (size_t i = 0; i < complete; ++i) {
        const std::string& line = lines[i];
        if (line.rfind(kChecksumKey, 0) != 0) {
            entry += line + "\n";
            entryLines.push_back(line);
            continue;
        }
        if (entryLines.empty()) return refuse("line " + std::to_string(i + 1) + " seals nothing");
        // Each checksum must match the seal of the previous entry joined with this entry's lines.
        if (line.substr(std::strlen(kChecksumKey)) != Seal(seal, entry))
            return refuse("its checksum does not match its text");
        // The first sealed entry is read as the header, and every later entry as a body.
        std::string why = ApplyEntry(entryLines, entryStart, entries == 0, contents);
        if (!why.empty()) return refuse(why);
        seal = line.substr(std::strlen(kChecksumKey));
        entry.clear();
        entryLines.clear();
        // Line numbers count from 1, so the line after the checksum at index i is line i + 2.
        entryStart = i + 2;
        ++entries;
    }
    if (entries == 0) {
        if (!lines.empty() && lines[0] != kFirstLine)
            return refuse("its first line is not \"" + std::string(kFirstLine) + "\"");
        return refuse("it has no checksum line");
    }
    // Unsealed complete lines at a clean end of text are refused. Only when the text stops
    // mid-line is the unsealed tail taken as a write cut short.
    if (!entryLines.empty() && ended) return refuse("it ends with lines that no checksum covers");
    // A last entry whose write a crash cut short: it never counted.
    if (torn) *torn = !entryLines.empty() || !ended;
    return contents;
}

std::optional<std::string> JournalFolder(const std::string& serverId, std::string* error) {
    return TargetStateFolder(serverId, error);
}

std::string JournalFileName(const SetupIdentity& setup) {
    // The same resolved folder always gives the same name, so Begin's link fails while that
    // setup's journal still exists.
    return kJournalPrefix + Sha256Hex(setup.folder).substr(0, kJournalNameDigits);
}

bool FoundJournal::NamedFor(const SetupIdentity& setup) const {
    // Only the last part of the path is compared, so the folder the journal was found in does not
    // matter.
    size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1) == JournalFileName(setup);
}

std::optional<InstallJournal> InstallJournal::Begin(const std::string& serverId,
                                                    const std::string& server, int32_t port,
                                                    const SetupIdentity& setup,
                                                    std::vector<JournalStep> resumedSteps,
                                                    std::string* error) {
    std::optional<std::string> folder = JournalFolder(serverId, error);
    if (!folder) return std::nullopt;
    JournalContents contents;
    contents.server = server;
    contents.port = port;
    contents.serverId = serverId;
    contents.setup = setup;
    // Steps resumed from an earlier run are carried into the new journal's first durable write.
    contents.completedSteps = std::move(resumedSteps);
    std::string seal;
    std::string text = WholeText(contents, &seal);
    std::string path = *folder + JournalFileName(setup);
    // Written without replacing: if this setup already has a journal in the folder, Begin fails
    // and leaves that journal alone.
    if (!WriteDurably(path, text, false, error)) return std::nullopt;
    // The last seal is kept, so later appends can seal their entries without reading the file.
    return InstallJournal(std::move(path), std::move(contents), std::move(seal));
}

InstallJournal InstallJournal::Adopt(std::string path, JournalContents contents) {
    // With an empty seal, the first Append rewrites the whole journal from the contents given here
    // instead of appending to the file on disk.
    return InstallJournal(std::move(path), std::move(contents), "");
}

namespace {

JournalMirror& Mirror() {
    // One mirror per process, installed by JournalMirrorScope and left empty otherwise.
    static JournalMirror mirror;
    return mirror;
}

void Mirrored(const std::string& path, const std::string* text) {
    // The mirror receives the file name alone; a null text means the journal was removed or set
    // aside.
    if (!Mirror()) return;
    size_t slash = path.rfind('/');
    Mirror()(slash == std::string::npos ? path : path.substr(slash + 1), text);
}

}  // namespace

JournalMirrorScope::JournalMirrorScope(JournalMirror mirror) {
    Mirror() = std::move(mirror);
}

JournalMirrorScope::~JournalMirrorScope() {
    // Clears the mirror rather than restoring an earlier one, so these scopes are not meant to
    // nest.
    Mirror() = nullptr;
}

bool IsJournalName(const std::string& name) {
    return IsJournalFileName(name);
}

bool InstallJournal::Restart(std::vector<JournalStep> resumedSteps, std::string* error,
                             std::vector<std::string> disabledFilters) {
    // Disabled filters and completed steps are replaced, and every pending import is dropped,
    // before the whole journal is rewritten.
    contents_.disabledFilters = std::move(disabledFilters);
    contents_.completedSteps = std::move(resumedSteps);
    contents_.pendingImports.clear();
    return Rewrite(error);
}

bool InstallJournal::Rewrite(std::string* error) {
    std::string seal;
    std::string text = WholeText(contents_, &seal);
    // Replaces the journal by rename, and updates the seal only after the new text is safely in
    // place.
    if (!WriteDurably(path_, text, true, error)) return false;
    seal_ = std::move(seal);
    Mirrored(path_, &text);
    return true;
}

bool InstallJournal::Append(const std::string& entry, std::string* error, bool urgent) {
    // An adopted journal has no known seal, so its first append becomes a full rewrite.
    if (seal_.empty()) return Rewrite(error);
    std::string seal;
    std::string text = Sealed(seal_, entry, &seal);
    if (!AppendDurably(path_, text, error)) return false;
    seal_ = std::move(seal);
    // The copy elsewhere is of the whole journal, as read back from the disk. Sending a large
    // journal after every step would cost the square of the steps; a copy one second behind loses
    // nothing that matters: an import that adds records is always there as pending before it is
    // called, and is settled by count from the copy.
    constexpr size_t kSmallJournal = 64 * 1024;
    const auto now = std::chrono::steady_clock::now();
    if (Mirror() &&
        (urgent || mirroredBytes_ < kSmallJournal || now - mirrored_ >= std::chrono::seconds(1))) {
        std::string problem;
        // A failed read-back skips that copy but still resets the timer, so the next attempt waits
        // its turn.
        std::optional<std::string> whole = ReadRegularFile(path_, kLargestJournal, &problem);
        if (whole) {
            Mirrored(path_, &*whole);
            mirroredBytes_ = whole->size();
        }
        mirrored_ = now;
    }
    return true;
}

bool InstallJournal::RecordDisabledFilters(std::vector<std::string> names, std::string* error) {
    contents_.disabledFilters = std::move(names);
    return Append(FilterLines(contents_.disabledFilters), error);
}

bool InstallJournal::RecordCompletedStep(JournalStep step, std::string* error, bool keepPending) {
    // A pending import is kept only for a failed step that left the target unchanged and still has
    // a pending import with its number; in every other case that import is settled.
    keepPending = keepPending && step.failed && !step.changedTarget &&
                  std::any_of(contents_.pendingImports.begin(), contents_.pendingImports.end(),
                              [&](const PendingImport& p) { return p.number == step.number; });
    if (!keepPending) DropPending(contents_, step.number);
    std::string line = StepLine(step, keepPending);
    contents_.completedSteps.push_back(std::move(step));
    // A kept pending import is marked urgent, so the mirror gets that entry at once.
    return Append(line, error, keepPending);
}

bool InstallJournal::RecordPendingImport(PendingImport pending, std::string* error) {
    std::string lines = PendingLines(pending);
    // The pending line is written before the import runs, so a crash during the import leaves the
    // pending line behind to settle by record count.
    AddPending(contents_, std::move(pending));
    return Append(lines, error);
}

bool InstallJournal::Finish(std::string* error) {
    // A journal that is already gone counts as finished; any other unlink failure is reported.
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
        if (error) *error = SystemError("Cannot remove the journal", path_);
        return false;
    }
    Mirrored(path_, nullptr);
    return SyncFolder(FolderOf(path_), error);
}

std::optional<std::vector<FoundJournal>> FindUnfinishedJournals(const std::string& serverId,
                                                                std::string* error) {
    std::optional<std::string> folder = JournalFolder(serverId, error);
    if (!folder) return std::nullopt;
    DIR* listing = opendir(folder->c_str());
    if (!listing) {
        if (error) *error = SystemError("Cannot read the folder", *folder);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
        if (IsJournalFileName(entry->d_name)) names.push_back(entry->d_name);
    }
    closedir(listing);
    // Sorting by name gives the same order on every run, whatever order the folder listing
    // returns.
    std::sort(names.begin(), names.end());

    std::vector<FoundJournal> found;
    for (const std::string& name : names) {
        FoundJournal journal;
        journal.path = *folder + name;
        std::string problem;
        std::optional<std::string> text = ReadRegularFile(journal.path, kLargestJournal, &problem);
        if (text) {
            // A journal that was read but refused still records which filters it names, so the
            // user can see them.
            journal.contents = ParseJournalText(*text, &problem);
            if (!journal.contents) journal.namedFilters = NamedFilters(*text);
        }
        // The problem comes either from the read or from the parse, whichever failed first.
        if (!journal.contents) journal.problem = problem;
        found.push_back(std::move(journal));
    }
    return found;
}

bool SetJournalAside(const std::string& path, std::string* error) {
    std::string aside = path + kSetAsideSuffix;
    // rename keeps the journal's text under the new name while taking it out of the set of
    // unfinished journals.
    if (rename(path.c_str(), aside.c_str()) != 0) {
        if (error) *error = SystemError("Cannot set the journal aside as", aside);
        return false;
    }
    Mirrored(path, nullptr);
    return SyncFolder(FolderOf(path), error);
}

std::optional<TargetLock> TargetLock::Acquire(const std::string& serverId,
                                              const std::string& server, std::string* error) {
    std::optional<std::string> folder = JournalFolder(serverId, error);
    if (!folder) return std::nullopt;
    std::string path = *folder + kLockFileName;
    // Without O_TRUNC the lock file's content is left as it is; only the flock on the descriptor
    // matters.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = SystemError("Cannot open the lock file", path);
        return std::nullopt;
    }
    // LOCK_NB makes a busy lock fail at once instead of waiting. The lock lasts as long as the
    // descriptor is open, which is the life of the TargetLock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) {
            *error = errno == EWOULDBLOCK
                         ? "Another install or recovery is running for the server " + server +
                               " (it holds " + path + "). Wait until it has ended."
                         : SystemError("Cannot lock", path);
        }
        close(fd);
        return std::nullopt;
    }
    return TargetLock(fd);
}

TargetLock::~TargetLock() {
    // Closing the descriptor releases the flock; a moved-from lock presumably holds -1 and closes
    // nothing.
    if (fd_ >= 0) close(fd_);
}

}  // namespace qz::installer

// The transcript of one run, written as the run goes.
#include "RunLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "StateFolder.h"
#include "TargetLease.h"

namespace qz::installer {

namespace {

// Entry times are always 24 characters wide, such as "2026-12-15T04:45:01.123Z". With a space and
// the 9-wide kind column, continuation lines are indented by 34 spaces.
constexpr size_t kKindWidth = 9;
// Continuation lines start under the text of their entry: the time, a space, the kind column.
const std::string kContinuation(24 + 1 + kKindWidth, ' ');

// Formats the time in UTC. The 64-byte buffer holds every format used here.
std::string TimeText(const char* format, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// "2026-12-15T04:45:01.123Z"
std::string EntryTime() {
    const auto now = std::chrono::system_clock::now();
    // Milliseconds within the second: 1700000001234 ms gives 234, printed as ".234".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return TimeText("%Y-%m-%dT%H:%M:%S", now) + fraction + "Z";
}

// Texts come from servers and setups: a control character could drive the terminal of whoever
// reads the file, so each one but the tab is shown as "?". CR LF is a line end.
std::string PrintableLines(const std::string& text) {
    // A CR is dropped only before an LF, so a lone CR or an ESC becomes "?", and so does DEL.
    // Bytes of 0x80 and above pass unchanged. Trailing line ends are cut so Record adds no empty
    // continuation line. Example: "a\r\nb\x1b\n" gives "a\nb?".
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
            out += static_cast<char>(c);
        } else {
            out += '?';
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Goes on after partial writes and retries after EINTR. A write of zero bytes counts as a failure,
// so the loop cannot spin forever.
bool WriteAll(int file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(file, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Transcripts are named by their start, so that their names sort by time:
// "20261215T044501Z-install-4711.log", with "-2", "-3" ... when a name is taken.
bool IsRunLogName(const std::string& name) {
    // Checks the fixed positions of the name: 'T' at 8, 'Z' at 15 and '-' at 16. Only the eight
    // date digits are checked to be digits, and the name must end in ".log".
    return name.size() > 21 && name[8] == 'T' && name[15] == 'Z' && name[16] == '-' &&
           std::all_of(name.begin(), name.begin() + 8,
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           name.compare(name.size() - 4, 4, ".log") == 0;
}

// Removes the oldest transcripts of the folder beyond kKeptRunLogs; never `keep`.
void PruneRunLogs(const std::string& folder, const std::string& keep) {
    // Names begin with the start time, so sorting them puts the oldest first. Only regular files
    // are removed, checked with lstat so links are not followed. Only successful removals count
    // against the excess, and a name that cannot be removed is passed over for the next one.
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (IsRunLogName(name)) names.push_back(name);
    }
    closedir(listing);
    if (names.size() <= kKeptRunLogs) return;
    std::sort(names.begin(), names.end());
    size_t excess = names.size() - kKeptRunLogs;
    for (const std::string& name : names) {
        if (excess == 0) break;
        const std::string path = folder + name;
        if (path == keep) continue;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) == 0)
            --excess;
    }
}

}  // namespace

// Only the header is built here. No file exists until PlaceFor, which writes everything gathered
// so far.
RunLog::RunLog(std::string operation, std::string command) : operation_(std::move(operation)) {
    const auto now = std::chrono::system_clock::now();
    text_ = "Run log of " + operation_ + "\n";
    text_ += "Command: " + PrintableLines(command) + "\n";
    text_ +=
        "Process: " + std::to_string(getpid()) + " on host " + PrintableLines(ThisHost()) + "\n";
    text_ += "Started: " + TimeText("%Y-%m-%d %H:%M:%S UTC", now) + "\n";
}

RunLog::~RunLog() {
    if (file_ >= 0) close(file_);
}

// Tries the stem and then "-2" to "-99". When a file is already open for another server, it is
// renamed into the new folder without replacing any existing file. Otherwise a new file is created
// exclusively, refusing a link, and the whole text so far is written to it. A name that is taken
// moves on to the next attempt, and any other error stops.
bool RunLog::PlaceFor(const std::string& serverId, std::string* error) {
    std::optional<std::string> folder = RunLogFolder(serverId, error);
    if (!folder) return false;
    const std::string stem = *folder +
                             TimeText("%Y%m%dT%H%M%SZ", std::chrono::system_clock::now()) + "-" +
                             operation_ + "-" + std::to_string(getpid());
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string path =
            stem + (attempt > 1 ? "-" + std::to_string(attempt) : std::string()) + ".log";
        if (file_ >= 0) {
            // The file begun elsewhere keeps its place in the new folder's order by its new name.
            if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno == EEXIST) continue;
                if (error)
                    *error = "The run log " + path_ + " could not be moved to " + path + ": " +
                             std::strerror(errno);
                return false;
            }
        } else {
            const int file =
                open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND,
                     0600);
            if (file < 0) {
                if (errno == EEXIST) continue;
                if (error)
                    *error = "The run log " + path + " could not be made: " + std::strerror(errno);
                return false;
            }
            // A file that cannot take the header is removed, so no partial log is left under that
            // name.
            if (!WriteAll(file, text_)) {
                if (error)
                    *error =
                        "The run log " + path + " could not be written: " + std::strerror(errno);
                close(file);
                unlink(path.c_str());
                return false;
            }
            file_ = file;
        }
        path_ = path;
        placedFor_ = serverId;
        // Pruning runs after each placement and spares the file just placed.
        PruneRunLogs(*folder, path_);
        return true;
    }
    if (error) *error = "Every name tried for the run log in " + *folder + " is taken.";
    return false;
}

// After Finish, further text is dropped, even from memory.
void RunLog::Add(const std::string& text) {
    if (finished_) return;
    text_ += text;
    // A file that stops taking lines is left as it is; the text goes on in memory.
    if (file_ >= 0 && !WriteAll(file_, text)) {
        close(file_);
        file_ = -1;
    }
}

// A kind shorter than 9 characters is padded; a longer one pushes the text to the right.
// Record("note", "a\nb") gives the time, " note     a", and then "b" on a line under the text.
// Empty text still gives one line.
void RunLog::Record(const std::string& kind, const std::string& text) {
    std::string lines = PrintableLines(text);
    std::string entry = EntryTime() + " " + kind;
    if (kind.size() < kKindWidth) entry.append(kKindWidth - kind.size(), ' ');
    size_t start = 0;
    for (;;) {
        size_t end = lines.find('\n', start);
        entry += (start > 0 ? kContinuation : std::string()) +
                 lines.substr(start, end == std::string::npos ? end : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    Add(entry);
}

// Outcome and exit status are written as given; the other texts pass through PrintableLines.
void RunLog::Finish(const RunLogEnd& end) {
    std::string text;
    if (!end.steps.empty()) {
        text += "Steps:\n";
        for (const std::string& step : end.steps) text += "  " + PrintableLines(step) + "\n";
    }
    text += "Outcome: " + end.outcome + "\n";
    text += "Exit status: " + std::to_string(end.exitStatus) + "\n";
    if (!end.backup.empty()) text += "Backup: " + PrintableLines(end.backup) + "\n";
    if (!end.rejected.empty()) text += "Rejected records: " + PrintableLines(end.rejected) + "\n";
    if (!end.history.empty()) text += "History: " + PrintableLines(end.history) + "\n";
    text += "Ended: " + TimeText("%Y-%m-%d %H:%M:%S UTC", std::chrono::system_clock::now()) + "\n";
    Add(text);
    finished_ = true;
}

// An existing file at the path is truncated, and a link as the last part of the path is refused.
// The write's errno is kept before close can change it. A write that succeeded but a failed close
// reports the close's errno.
bool SaveRunLogCopy(const std::string& text, const std::string& path, std::string* error) {
    const int file =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        if (error) *error = "The log cannot be saved as " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(file, text);
    const int writeError = errno;
    const bool closed = close(file) == 0;
    if (!written || !closed) {
        if (error)
            *error = "The log could not be written to " + path + ": " +
                     std::strerror(written ? errno : writeError);
        return false;
    }
    return true;
}

// Placement is tried once per server id. A failure is noted once, and the log stays in memory
// until the server id changes.
void RecordedInstallerWindow::FollowTarget() {
    if (serverId_.empty() || serverId_ == log_.PlacedFor() || serverId_ == failedFor_) return;
    std::string error;
    if (!log_.PlaceFor(serverId_, &error)) {
        failedFor_ = serverId_;
        log_.Record("note", error);
    }
}

void RecordedInstallerWindow::SetStatusText(const std::string& text) {
    FollowTarget();
    log_.Record("status", text);
    window_.SetStatusText(text);
}

void RecordedInstallerWindow::ShowMessageBox(const std::string& text, MessageIcon icon) {
    FollowTarget();
    log_.Record(icon == MessageIcon::Error     ? "error"
                : icon == MessageIcon::Warning ? "warning"
                                               : "box",
                text);
    window_.ShowMessageBox(text, icon);
}

// Empty text is not recorded but is still passed on to the window.
void RecordedInstallerWindow::SetMessageLogText(const std::string& text) {
    FollowTarget();
    if (!text.empty()) log_.Record("message", text);
    window_.SetMessageLogText(text);
}

// The question is recorded after it is answered, so the entry holds the answer.
bool RecordedInstallerWindow::AskQuestion(const std::string& text) {
    FollowTarget();
    const bool yes = window_.AskQuestion(text);
    log_.Record("question", text + "\nAnswer: " + (yes ? "Yes" : "No"));
    return yes;
}

void RecordedInstallerWindow::AppendMessageLog(const std::string& text) {
    FollowTarget();
    log_.Record("message", text);
    window_.AppendMessageLog(text);
}

// Unlike the other calls, this does not move the log to follow the target. An empty summary is
// passed on but not recorded.
void RecordedInstallerWindow::EndProgress(const std::string& summary) {
    if (!summary.empty()) log_.Record("progress", summary);
    window_.EndProgress(summary);
}

}  // namespace qz::installer

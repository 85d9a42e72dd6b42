// The transcript of one run of create, install, recover or rollback: what was asked, what was
// shown when, and how it ended, kept as a file in the state folder of the server it ran against.
#ifndef QZ_INSTALLER_ENGINE_RUNLOG_H
#define QZ_INSTALLER_ENGINE_RUNLOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "InstallerWindow.h"

namespace qz::installer {

// How many transcripts one logs folder keeps; the oldest go first.
inline constexpr size_t kKeptRunLogs = 100;

// How a run ended, for the transcript's last lines. Empty folders and lines are left out.
struct RunLogEnd {
    std::string outcome;  // "finished", "finished with errors", "stopped", ...
    int exitStatus = 0;
    std::vector<std::string> steps;  // one line per step
    std::string backup;
    std::string rejected;
    std::string history;  // the run's line in the target's install history, as people read it
};

class RunLog {
  public:
    // operation names the run ("install"); command is the command line that started it, which
    // never holds a password: the programs take none as an argument.
    RunLog(std::string operation, std::string command);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Writes the transcript into the logs folder of the server with this identity (RunLogFolder;
    // "" for the state folder's own): a new file (0600, never through a link, never over another
    // file) holding everything recorded so far, or the file begun elsewhere moved there. Older
    // transcripts beyond kKeptRunLogs are removed from that folder. False, with *error, when no
    // file could be made or moved; the transcript goes on in memory then.
    bool PlaceFor(const std::string& serverId, std::string* error);

    // One entry with the time now: kind is a short word ("status", "message", "box"). Reaches
    // the file at once, so that a run killed later leaves everything up to here.
    void Record(const std::string& kind, const std::string& text);
    // The last lines; nothing is recorded after them.
    void Finish(const RunLogEnd& end);

    const std::string& Text() const { return text_; }
    // The file's path; "" while the transcript is kept in memory only.
    const std::string& Path() const { return path_; }
    // The server identity whose folder holds the file ("" for the state folder's own).
    const std::string& PlacedFor() const { return placedFor_; }

  private:
    void Add(const std::string& text);

    std::string operation_;
    std::string text_;
    std::string path_;
    std::string placedFor_;
    int file_ = -1;
    bool finished_ = false;
};

// Writes a transcript's text to a file the user chose, replacing it (never through a link).
// False, with *error, when it cannot be written.
bool SaveRunLogCopy(const std::string& text, const std::string& path, std::string* error);

// A window that records what the pipeline shows (status lines, the message log, message boxes,
// questions and their answers) into a run log before it passes each call on to the real window.
// Once `serverId` (the state's, which the login fills) names the target, the transcript moves to
// that target's logs folder.
class RecordedInstallerWindow : public InstallerWindow {
  public:
    RecordedInstallerWindow(InstallerWindow& window, RunLog& log, const std::string& serverId)
        : window_(window), log_(log), serverId_(serverId) {}

    void SetStatusText(const std::string& text) override;
    void ShowPage(InstallerPage page) override { window_.ShowPage(page); }
    void ShowPicture(InstallerPicture picture, bool shown) override {
        window_.ShowPicture(picture, shown);
    }
    void EnableButton(InstallerButton button, bool enabled) override {
        window_.EnableButton(button, enabled);
    }
    void ShowMessageBox(const std::string& text, MessageIcon icon) override;
    void SetCursor(InstallerCursor cursor) override { window_.SetCursor(cursor); }
    void PumpMessages() override { window_.PumpMessages(); }
    void ShowProgress(const std::string& form, uint64_t done, uint64_t total) override {
        window_.ShowProgress(form, done, total);
    }
    // The line that ends a data file's count is kept; the counts before it are not.
    void EndProgress(const std::string& summary) override;
    std::string MessageLogText() const override { return window_.MessageLogText(); }
    void SetMessageLogText(const std::string& text) override;
    bool AskQuestion(const std::string& text) override;
    void AppendMessageLog(const std::string& text) override;

  private:
    // Moves the transcript to the target's folder once the login has named the target.
    void FollowTarget();

    InstallerWindow& window_;
    RunLog& log_;
    const std::string& serverId_;
    std::string failedFor_;  // the identity a move was tried for and failed
};

}  // namespace qz::installer

#endif

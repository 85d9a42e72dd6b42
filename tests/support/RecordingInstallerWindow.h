// The headless installer window: keeps what the pipeline set and a line per call for tests.
#ifndef QZ_TESTS_SUPPORT_RECORDINGINSTALLERWINDOW_H
#define QZ_TESTS_SUPPORT_RECORDINGINSTALLERWINDOW_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "InstallerWindow.h"

namespace qz::installer {

// A window without a screen: keeps the state that the calls set and records each call as one
// line of text, such as "status Importing Filters.....", "page Messages", "picture Busy shown",
// "button Install disabled", "message None Unable to login to the server.", "cursor Wait",
// "pump", "log" (the log's text itself is in messageLog), "question <text>" (answered with
// questionAnswer).
class RecordingInstallerWindow : public InstallerWindow {
  public:
    void SetStatusText(const std::string& text) override;
    void ShowPage(InstallerPage page) override;
    void ShowPicture(InstallerPicture picture, bool shown) override;
    void EnableButton(InstallerButton button, bool enabled) override;
    void ShowMessageBox(const std::string& text, MessageIcon icon) override;
    void SetCursor(InstallerCursor cursor) override;
    void PumpMessages() override;
    std::string MessageLogText() const override;
    void SetMessageLogText(const std::string& text) override;
    bool AskQuestion(const std::string& text) override;
    void AppendMessageLog(const std::string& text) override;
    void ShowProgress(const std::string& form, uint64_t done, uint64_t total) override;
    void EndProgress(const std::string& summary) override;

    // The answer every question gets: true for Yes.
    bool questionAnswer = true;
    // Every call, in order.
    std::vector<std::string> calls;
    // Called with each call's line right after it is recorded: tests step in at a chosen moment.
    std::function<void(const std::string&)> onCall;
    // Every status line set, in order, and every message box's text, in order.
    std::vector<std::string> statusLines;
    std::vector<std::string> messageBoxes;
    std::vector<std::string> questions;
    // Every count shown, in order, and every summary that ended one ("" for a call that stopped
    // before its end); kept apart from `calls`, whose order tests compare.
    struct ProgressReport {
        std::string form;
        uint64_t done = 0, total = 0;
    };
    std::vector<ProgressReport> progressReports;
    std::vector<std::string> progressEnds;

    // The state the calls left; the initial values are those of a window just shown.
    std::string statusText;
    InstallerPage page = InstallerPage::Login;
    bool busyPictureShown = true;
    bool completePictureShown = false;
    bool warningPictureShown = false;
    bool installEnabled = true;
    bool exitSetupEnabled = true;
    bool aboutEnabled = true;
    InstallerCursor cursor = InstallerCursor::Arrow;
    std::string messageLog;

  private:
    void Record(const std::string& line);
};

}  // namespace qz::installer

#endif

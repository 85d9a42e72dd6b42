// The headless installer window: keeps what the pipeline set and a line per call for tests.
#include "RecordingInstallerWindow.h"

namespace qz::installer {

namespace {

// Any page other than Login is recorded as "Messages".
const char* PageName(InstallerPage page) {
    return page == InstallerPage::Login ? "Login" : "Messages";
}

// Warning leaves the switch for the final return, as does any value outside the three cases, so
// every such picture is recorded as "Warning".
const char* PictureName(InstallerPicture picture) {
    switch (picture) {
        case InstallerPicture::Busy:
            return "Busy";
        case InstallerPicture::Complete:
            return "Complete";
        case InstallerPicture::Warning:
            break;
    }
    return "Warning";
}

// A value outside the three buttons is recorded as "?".
const char* ButtonName(InstallerButton button) {
    switch (button) {
        case InstallerButton::About:
            return "About";
        case InstallerButton::Install:
            return "Install";
        case InstallerButton::ExitSetup:
            return "ExitSetup";
    }
    return "?";
}

// A value outside the four icons is recorded as "?".
const char* IconName(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::None:
            return "None";
        case MessageIcon::Information:
            return "Information";
        case MessageIcon::Warning:
            return "Warning";
        case MessageIcon::Error:
            return "Error";
    }
    return "?";
}

}  // namespace

// The line is in calls before onCall runs, so the hook finds it at calls.back(). Every recording
// setter changes its state before calling Record, so the hook also sees the state the call left.
void RecordingInstallerWindow::Record(const std::string& line) {
    calls.push_back(line);
    if (onCall) onCall(line);
}

void RecordingInstallerWindow::SetStatusText(const std::string& text) {
    statusText = text;
    statusLines.push_back(text);
    // statusText keeps only the latest text, while statusLines keeps every one, repeats included.
    Record("status " + text);
}

void RecordingInstallerWindow::ShowPage(InstallerPage shown) {
    page = shown;
    Record(std::string("page ") + PageName(shown));
}

// The conditional picks which flag to assign. Warning, and any value that is neither Busy nor
// Complete, sets warningPictureShown.
void RecordingInstallerWindow::ShowPicture(InstallerPicture picture, bool shown) {
    (picture == InstallerPicture::Busy       ? busyPictureShown
     : picture == InstallerPicture::Complete ? completePictureShown
                                             : warningPictureShown) = shown;
    Record(std::string("picture ") + PictureName(picture) + (shown ? " shown" : " hidden"));
}

// A value outside the three buttons changes no flag but is still recorded, as "button ? enabled"
// or "button ? disabled".
void RecordingInstallerWindow::EnableButton(InstallerButton button, bool enabled) {
    switch (button) {
        case InstallerButton::About:
            aboutEnabled = enabled;
            break;
        case InstallerButton::Install:
            installEnabled = enabled;
            break;
        case InstallerButton::ExitSetup:
            exitSetupEnabled = enabled;
            break;
    }
    Record(std::string("button ") + ButtonName(button) + (enabled ? " enabled" : " disabled"));
}

void RecordingInstallerWindow::ShowMessageBox(const std::string& text, MessageIcon icon) {
    messageBoxes.push_back(text);
    Record(std::string("message ") + IconName(icon) + " " + text);
}

void RecordingInstallerWindow::SetCursor(InstallerCursor shown) {
    cursor = shown;
    // Any cursor other than Wait is recorded as Arrow.
    Record(shown == InstallerCursor::Wait ? "cursor Wait" : "cursor Arrow");
}

void RecordingInstallerWindow::PumpMessages() {
    Record("pump");
}

std::string RecordingInstallerWindow::MessageLogText() const {
    return messageLog;
}

void RecordingInstallerWindow::SetMessageLogText(const std::string& text) {
    messageLog = text;
    // The "log" line carries no text. SetMessageLogText replaces messageLog, while
    // AppendMessageLog adds to its end.
    Record("log");
}

bool RecordingInstallerWindow::AskQuestion(const std::string& text) {
    questions.push_back(text);
    Record("question " + text);
    // The answer is read after Record, so an onCall hook that changes questionAnswer sets the
    // answer to this very question.
    return questionAnswer;
}

void RecordingInstallerWindow::AppendMessageLog(const std::string& text) {
    messageLog += text;
    Record("log");
}

void RecordingInstallerWindow::ShowProgress(const std::string& form, uint64_t done,
                                            uint64_t total) {
    // Neither progress method calls Record, so progress never shows in calls or reaches onCall.
    progressReports.push_back({form, done, total});
}

void RecordingInstallerWindow::EndProgress(const std::string& summary) {
    progressEnds.push_back(summary);
}

}  // namespace qz::installer

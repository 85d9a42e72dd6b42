// Installer: the messages page (dialog 132) with the running task and the server's messages.
#ifndef QZ_INSTALLER_INSTALLER_H
#define QZ_INSTALLER_INSTALLER_H

#include <string>

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace qz::installer {

class Installer : public wxPanel {
  public:
    // Created hidden inside the main window, filling `rect` of its client area. Enter and Escape
    // typed inside the page do nothing.
    Installer(wxWindow* parent, const wxRect& rect);

    // The status line (1012): centred, wrapped onto its two lines.
    void SetStatusText(const std::string& text);
    std::string StatusText() const;

    // The line under the status text that names the form being imported and its count; empty
    // text hides it.
    void SetProgressText(const std::string& text);
    std::string ProgressText() const;

    // The message log (1016) holds exactly the text set last; the window shows it with each
    // CR LF as one line end.
    void SetMessageLogText(const std::string& text);
    // Adds to the end of the log; the control receives only the new text.
    void AppendMessageLogText(const std::string& text);
    const std::string& MessageLogText() const { return messageLog_; }

    wxStaticBitmap* BusyPicture() const { return busyPicture_; }
    wxStaticBitmap* CompletePicture() const { return completePicture_; }
    wxStaticBitmap* WarningPicture() const { return warningPicture_; }
    wxTextCtrl* MessageLog() const { return messageLogControl_; }
    // Shown once an install has taken a backup that can undo it.
    wxButton* UndoInstallButton() const { return undoInstall_; }
    wxStaticText* ProgressLine() const { return progressLine_; }
    // Over the log: its text to the clipboard, and the run's transcript to a file.
    wxButton* CopyButton() const { return copyButton_; }
    wxButton* SaveLogButton() const { return saveLogButton_; }

  private:
    void OnPaint(wxPaintEvent& event);

    wxStaticBitmap* busyPicture_ = nullptr;
    wxStaticBitmap* completePicture_ = nullptr;
    wxStaticBitmap* warningPicture_ = nullptr;
    wxStaticText* statusLine_ = nullptr;
    wxStaticText* progressLine_ = nullptr;
    wxTextCtrl* messageLogControl_ = nullptr;
    wxButton* undoInstall_ = nullptr;
    wxButton* copyButton_ = nullptr;
    wxButton* saveLogButton_ = nullptr;
    wxRect statusFrame_;
    std::string statusText_;
    std::string progressText_;
    std::string messageLog_;
};

}  // namespace qz::installer

#endif

// Installer: the messages page (dialog 132).
#include "Installer.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "QZInstallerDlg.h"
#include "Resources.h"

namespace qz::installer {

// Every child is placed in dialog units through DialogRect, so the layout follows the dialog font.
// Children are created in the order they should stack, and only the logo, the busy picture, the
// status line, the caption, the log and the Copy and Save Log buttons start visible.
Installer::Installer(wxWindow* parent, const wxRect& rect)
    : wxPanel(parent, kMessagesPageId, rect.GetPosition(), rect.GetSize(),
              wxTAB_TRAVERSAL | wxBORDER_NONE) {
    Hide();

    // The logo first: the busy and complete pictures lie over its left part.
    const wxRect logoRect = DialogRect(this, 119, 0, 132, 37);
    new wxStaticBitmap(this, wxID_ANY, LoadPicture(Picture::Logo, logoRect.GetSize()),
                       logoRect.GetPosition(), logoRect.GetSize());
    // The busy, complete and warning pictures share this one rectangle. Which one shows is chosen
    // by showing it and hiding the other two; here busy is left visible.
    const wxRect pictureRect = DialogRect(this, 0, 0, 210, 37);
    busyPicture_ =
        new wxStaticBitmap(this, kBusyPicture, LoadPicture(Picture::Busy, pictureRect.GetSize()),
                           pictureRect.GetPosition(), pictureRect.GetSize());
    completePicture_ = new wxStaticBitmap(this, kCompletePicture,
                                          LoadPicture(Picture::Complete, pictureRect.GetSize()),
                                          pictureRect.GetPosition(), pictureRect.GetSize());
    completePicture_->Hide();
    warningPicture_ = new wxStaticBitmap(this, kWarningPicture,
                                         LoadPicture(Picture::Warning, pictureRect.GetSize()),
                                         pictureRect.GetPosition(), pictureRect.GetSize());
    warningPicture_->Hide();

    // The sunken frame around the status line is painted by the page itself, so that the status
    // text stays a plain control above it.
    statusFrame_ = DialogRect(this, 0, 38, 251, 35);
    // Inset inside the painted frame (x 9 to 242 within 0 to 251, y 45 to 65 within 38 to 73), so
    // the text stays clear of the edges drawn in OnPaint.
    const wxRect statusRect = DialogRect(this, 9, 45, 233, 20);
    statusLine_ =
        new wxStaticText(this, kStatusLine, wxEmptyString, statusRect.GetPosition(),
                         statusRect.GetSize(), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);

    // The count of a data import sits in the frame's last line, below the two of the status.
    const wxRect progressRect = DialogRect(this, 9, 64, 233, 8);
    progressLine_ =
        new wxStaticText(this, wxID_ANY, wxEmptyString, progressRect.GetPosition(),
                         progressRect.GetSize(), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    // Stays hidden until SetProgressText receives non-empty text.
    progressLine_->Hide();

    const wxRect captionRect = DialogRect(this, 0, 77, 80, 8);
    new wxStaticText(this, wxID_ANY, "Messages", captionRect.GetPosition(), captionRect.GetSize(),
                     wxST_NO_AUTORESIZE);
    const wxRect logRect = DialogRect(this, 0, 87, 251, 90);
    messageLogControl_ =
        new wxTextCtrl(this, kMessageLog, wxEmptyString, logRect.GetPosition(), logRect.GetSize(),
                       wxTE_MULTILINE | wxTE_READONLY | wxBORDER_SUNKEN | wxVSCROLL);
    // The main window answers both; Save Log waits for a run's transcript.
    const wxRect copyRect = DialogRect(this, 163, 74, 36, 12);
    copyButton_ =
        new wxButton(this, kCopyLogButton, "Copy", copyRect.GetPosition(), copyRect.GetSize());
    const wxRect saveRect = DialogRect(this, 203, 74, 48, 12);
    saveLogButton_ = new wxButton(this, kSaveLogButton, "Save Log...", saveRect.GetPosition(),
                                  saveRect.GetSize());
    saveLogButton_->Disable();

    const wxRect undoRect = DialogRect(this, 83, 74, 76, 12);
    undoInstall_ = new wxButton(this, kUndoInstallButton, "Undo This Install...",
                                undoRect.GetPosition(), undoRect.GetSize());
    undoInstall_->Hide();

    IgnoreDialogKeys(this);
    // The status frame is not a control, so this handler is the only thing that draws it.
    Bind(wxEVT_PAINT, &Installer::OnPaint, this);
}

// The unconverted text is kept so StatusText returns exactly what was set. Wrap runs after the new
// label is in place and breaks it at the control's fixed width, giving the two centred lines.
void Installer::SetStatusText(const std::string& text) {
    statusText_ = text;
    statusLine_->SetLabelText(ToWindowText(text));
    statusLine_->Wrap(statusLine_->GetSize().GetWidth());
}

std::string Installer::StatusText() const {
    return statusText_;
}

// Repeated identical text returns before touching the control. Showing and hiding follow
// emptiness, so clearing the text also removes the line.
void Installer::SetProgressText(const std::string& text) {
    if (text == progressText_) return;
    progressText_ = text;
    progressLine_->SetLabelText(ToWindowText(text));
    progressLine_->Show(!text.empty());
}

std::string Installer::ProgressText() const {
    return progressText_;
}

// Only the shown copy has CR LF turned into LF, so MessageLogText still returns "a\r\nb" after
// that text is set, while the control shows "a\nb". ChangeValue replaces the contents without
// sending a text-changed event.
void Installer::SetMessageLogText(const std::string& text) {
    messageLog_ = text;
    wxString shown = ToWindowText(text);
    shown.Replace("\r\n", "\n");
    messageLogControl_->ChangeValue(shown);
}

// The stored log grows by the raw text, and only the new piece is converted and appended to the
// control. The control is never reloaded in full.
void Installer::AppendMessageLogText(const std::string& text) {
    messageLog_ += text;
    wxString shown = ToWindowText(text);
    shown.Replace("\r\n", "\n");
    messageLogControl_->AppendText(shown);
}

// Draws the frame's edges one pixel wide with the system's button shadow and highlight colours.
void Installer::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxRect& frame = statusFrame_;
    // A sunken edge: shadow on the top and left, highlight on the bottom and right.
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawLine(frame.GetLeft(), frame.GetTop(), frame.GetRight(), frame.GetTop());
    dc.DrawLine(frame.GetLeft(), frame.GetTop(), frame.GetLeft(), frame.GetBottom());
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    // DrawLine leaves out its end point, so the bottom line runs to GetRight() + 1 to reach the
    // corner pixel. The right line, which also stops short of its end, meets it there.
    dc.DrawLine(frame.GetLeft(), frame.GetBottom(), frame.GetRight() + 1, frame.GetBottom());
    dc.DrawLine(frame.GetRight(), frame.GetTop(), frame.GetRight(), frame.GetBottom());
}

}  // namespace qz::installer

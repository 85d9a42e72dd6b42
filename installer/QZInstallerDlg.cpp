// QZInstallerDlg: the login page (dialog 102).
#include "QZInstallerDlg.h"

#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "Resources.h"

namespace qz::installer {

namespace {

// Dark blue of both banner lines.
const wxColour kBannerBlue(0, 0, 75);

// The first texts of the banner lines; start-up replaces both before the window is shown.
constexpr const char* kFirstBannerLine1 = "  QZ Installer";
constexpr const char* kFirstBannerLine2 = "   Setup";

// The caption takes its natural size; only its origin is given, in dialog units of the page. No
// pointer is kept, because the page owns the control and destroys it.
void AddCaption(wxWindow* page, const char* text, int x, int y) {
    new wxStaticText(page, wxID_ANY, text, page->ConvertDialogToPixels(wxPoint(x, y)));
}

// Every login field has the same 106 by 12 dialog-unit size. `style` adds flags such as password
// masking, and the validator can limit typing, as the port field's digits-only filter does.
wxTextCtrl* AddField(wxWindow* page, int id, int x, int y, long style,
                     const wxValidator& validator = wxDefaultValidator) {
    const wxRect rect = DialogRect(page, x, y, 106, 12);
    return new wxTextCtrl(page, id, wxEmptyString, rect.GetPosition(), rect.GetSize(), style,
                          validator);
}

}  // namespace

// The hook sees keys typed in any child before the parent dialog's own handling. Returning without
// Skip swallows Enter, keypad Enter and Escape, so no default button fires and the main window is
// not cancelled. Every other key goes on as usual.
void IgnoreDialogKeys(wxWindow* page) {
    page->Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        switch (event.GetKeyCode()) {
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER:
            case WXK_ESCAPE:
                return;  // neither the page nor the main window acts on them
            default:
                event.Skip();
        }
    });
}

QZInstallerDlg::QZInstallerDlg(wxWindow* parent, const wxRect& rect)
    : wxPanel(parent, kLoginPageId, rect.GetPosition(), rect.GetSize(),
              wxTAB_TRAVERSAL | wxBORDER_NONE) {
    // All geometry is in dialog units converted through this page's font, so the layout grows or
    // shrinks with the font. The logo bitmap is rescaled to fit its converted box.
    const wxRect logoRect = DialogRect(this, 119, 0, 132, 37);
    new wxStaticBitmap(this, wxID_ANY, LoadPicture(Picture::Logo, logoRect.GetSize()),
                       logoRect.GetPosition(), logoRect.GetSize());
    bannerLine1_ =
        new Label(this, kBannerLine1, DialogRect(this, 0, 0, 211, 20), Label::Layout::CentredLine);
    // The second line starts at 16, so it overlaps the first by 4 units of that line's 20-unit
    // height.
    bannerLine2_ = new Label(this, kBannerLine2, DialogRect(this, 0, 16, 211, 20),
                             Label::Layout::LeftNoWordWrap);

    const wxRect lineRect = DialogRect(this, 0, 36, 251, 1);
    new wxStaticLine(this, wxID_ANY, lineRect.GetPosition(), wxSize(lineRect.GetWidth(), -1),
                     wxLI_HORIZONTAL);

    const wxRect instructionRect = DialogRect(this, 7, 46, 201, 18);
    new wxStaticText(this, kInstructionText, wxEmptyString, instructionRect.GetPosition(),
                     instructionRect.GetSize(), wxST_NO_AUTORESIZE);

    const wxRect groupRect = DialogRect(this, 7, 71, 237, 98);
    new wxStaticBox(this, wxID_ANY, wxEmptyString, groupRect.GetPosition(), groupRect.GetSize());

    const wxRect signatureRect = DialogRect(this, 16, 79, 220, 9);
    signature_ = new wxStaticText(this, kSignatureLine, wxEmptyString, signatureRect.GetPosition(),
                                  signatureRect.GetSize(), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);

    AddCaption(this, "Server", 16, 93);
    server_ = AddField(this, kServerField, 16, 102, 0);
    AddCaption(this, "Port", 129, 92);
    port_ = AddField(this, kPortField, 129, 102, 0, wxTextValidator(wxFILTER_DIGITS));
    AddCaption(this, "User", 16, 127);
    user_ = AddField(this, kUserField, 16, 136, 0);
    AddCaption(this, "Password", 129, 127);
    password_ = AddField(this, kPasswordField, 129, 136, wxTE_PASSWORD);

    // Under the fields they use, so that tabbing reaches them after the password.
    const wxRect showChangesRect = DialogRect(this, 16, 151, 70, 14);
    showChanges_ = new wxButton(this, kShowChangesButton, "Show Changes...",
                                showChangesRect.GetPosition(), showChangesRect.GetSize());
    const wxRect undoRect = DialogRect(this, 155, 151, 80, 14);
    undoLastInstall_ = new wxButton(this, kUndoLastInstallButton, "Undo Last Install...",
                                    undoRect.GetPosition(), undoRect.GetSize());

    // OnInitialise runs last because it finds the instruction text by id and sets up both banner
    // labels, all of which must already exist.
    IgnoreDialogKeys(this);
    OnInitialise();
}

void QZInstallerDlg::OnInitialise() {
    auto* instruction = static_cast<wxStaticText*>(FindWindow(kInstructionText));
    instruction->SetLabelText(kInstructionString);
    // The control keeps its fixed size, so the text is fitted to that width by inserting line
    // breaks. The 18-unit height holds two lines of the dialog font, which is 8 vertical units
    // high.
    instruction->Wrap(instruction->GetSize().GetWidth());

    bannerLine1_->SetFontFace("Arial");
    bannerLine1_->SetFontHeight(16);
    bannerLine1_->SetFontBold(true);
    bannerLine1_->SetLabel(kFirstBannerLine1);
    bannerLine1_->SetBackground(*wxWHITE);
    bannerLine1_->SetForeground(kBannerBlue);

    bannerLine2_->SetFontFace("Arial");
    bannerLine2_->SetFontHeight(12);
    bannerLine2_->SetFontBold(false);
    bannerLine2_->SetLabel(kFirstBannerLine2);
    bannerLine2_->SetBackground(*wxWHITE);
    bannerLine2_->SetForeground(kBannerBlue);
}

wxTextCtrl* QZInstallerDlg::FirstEmptyField() const {
    // The fields are checked in tab order: server, port, user, password. With the server filled
    // and the port empty, the port field is returned even when the user field is also empty.
    for (wxTextCtrl* field : {server_, port_, user_, password_}) {
        if (field->IsEmpty()) {
            return field;
        }
    }
    return nullptr;
}

}  // namespace qz::installer

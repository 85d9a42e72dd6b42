// The installer's message boxes.
#include "MessageBox.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/arrstr.h>

#include "Resources.h"

namespace qz::installer {

namespace {

// A box without an icon of its own still shows the system's information icon.
wxArtID IconArt(long icon) {
    if (icon & wxICON_ERROR) return wxART_ERROR;
    if (icon & wxICON_WARNING) return wxART_WARNING;
    if (icon & wxICON_QUESTION) return wxART_QUESTION;
    return wxART_INFORMATION;
}

// The text broken into lines no wider than `width` on `window`: at spaces, and a word wider than
// a line (a long path) after its slashes or, failing those, anywhere. Lines the text ends itself
// stay, and so do the spaces that indent a line (each is an empty word here).
wxString WrappedText(const wxWindow* window, const wxString& text, int width) {
    auto fits = [&](const wxString& line) {
        return window->GetTextExtent(line).GetWidth() <= width;
    };
    wxString wrapped;
    wxString line;
    bool started = false;
    auto flush = [&] {
        wrapped += line + "\n";
        line.clear();
        started = false;
    };
    auto startLine = [&](wxString word) {
        while (word.length() > 1 && !fits(word)) {
            // The longest beginning that fits, found by halving: a path can be long.
            size_t low = 1, high = word.length() - 1;
            while (low < high) {
                const size_t middle = (low + high + 1) / 2;
                if (fits(word.Left(middle))) {
                    low = middle;
                } else {
                    high = middle - 1;
                }
            }
            const size_t slash = word.Left(low).rfind('/');
            const size_t cut = slash != wxString::npos && slash > 0 ? slash + 1 : low;
            line = word.Left(cut);
            flush();
            word = word.Mid(cut);
        }
        line = word;
        started = true;
    };
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            if (!started) {
                startLine(word);
            } else if (fits(line + " " + word)) {
                line += " " + word;
            } else {
                flush();
                startLine(word);
            }
        }
        flush();
    }
    if (!wrapped.empty()) wrapped.RemoveLast();
    return wrapped;
}

}  // namespace

InstallerMessageBox::InstallerMessageBox(wxWindow* parent, const wxString& text, long style)
    : wxMessageDialogBase(parent, text, kMessageBoxCaption, style) {
    wxDialog::Create(parent, wxID_ANY, kMessageBoxCaption, wxDefaultPosition, wxDefaultSize,
                     wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(
                 this, wxID_ANY,
                 wxArtProvider::GetBitmap(IconArt(GetEffectiveIcon()), wxART_MESSAGE_BOX)),
             0, wxALL | wxALIGN_TOP, FromDIP(12));
    auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString);
    // Broken here rather than by the toolkit, which would size the box to the unbroken text.
    label->SetLabelText(WrappedText(label, text, FromDIP(kTextWidth)));
    row->Add(label, 1, wxTOP | wxRIGHT | wxBOTTOM | wxALIGN_CENTRE_VERTICAL, FromDIP(12));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    const bool yesNo = (style & wxYES_NO) != 0;
    if (wxSizer* buttons = CreateSeparatedButtonSizer(yesNo ? wxYES_NO : wxOK)) {
        column->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(8));
    }
    if (yesNo) {
        // Either answer ends the box with its own id; Escape answers No.
        for (int id : {wxID_YES, wxID_NO}) {
            Bind(
                wxEVT_BUTTON, [this, id](wxCommandEvent&) { EndModal(id); }, id);
        }
        SetEscapeId(wxID_NO);
        if (wxWindow* yes = FindWindow(wxID_YES)) yes->SetFocus();
    } else {
        SetEscapeId(wxID_OK);
        if (wxWindow* ok = FindWindow(wxID_OK)) ok->SetFocus();
    }
    SetSizerAndFit(column);
    CentreOnParent();
}

}  // namespace qz::installer

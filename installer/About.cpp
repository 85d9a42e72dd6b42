// About: the about box (dialog 135).
#include "About.h"

#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Resources.h"

namespace qz::installer {

namespace {

struct CentredText {
    const char* text;
    int x, y, width, height;
};

constexpr CentredText kTexts[] = {
    {"Version 2.0", 26, 43, 119, 8},
    {"Copyright \u00a9 2004 Mendara", 26, 52, 119, 8},
    {"Build - 041113-6", 26, 65, 119, 8},
    {"www.mendara.example", 26, 78, 119, 8},
};

}  // namespace

About::About(wxWindow* parent)
    : wxDialog(parent, kAboutDialogId, "About QZ Installer", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetFont(DialogFont());
    SetClientSize(DialogSize(this, 172, 95));

    const wxRect logoRect = DialogRect(this, 6, 4, 159, 37);
    auto* logo = new wxStaticBitmap(this, wxID_ANY, wxNullBitmap, logoRect.GetPosition(),
                                    logoRect.GetSize(), wxBORDER_SUNKEN);
    // The sunken edge takes its share of the rectangle; the picture fills what is left.
    logo->SetBitmap(LoadPicture(Picture::AboutLogo, logo->GetClientSize()));

    for (const CentredText& line : kTexts) {
        const wxRect rect = DialogRect(this, line.x, line.y, line.width, line.height);
        new wxStaticText(this, wxID_ANY, wxString::FromUTF8(line.text), rect.GetPosition(),
                         rect.GetSize(), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    }
    // Without a Cancel button the toolkit would not close the box on Escape by itself.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            Close();
        } else {
            event.Skip();
        }
    });
    CentreOnParent();
}

}  // namespace qz::installer

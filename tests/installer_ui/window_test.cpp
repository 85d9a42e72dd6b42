// The installer's windows as they open: the login page filled from the manifest, the layout in
// dialog units, the banner labels, the about box and the keys that must start nothing.
#include <gtest/gtest.h>

#include <memory>

#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "MainDialog.h"
#include "QZInstaller.h"
#include "Resources.h"
#include "WindowTest.h"

namespace qz::installer::test {
namespace {

// The installer's window over a manifest written by the test.
class ManifestInstaller {
  public:
    // folder_ is declared before shown_, so the window is destroyed before the folder holding its
    // manifest.
    explicit ManifestInstaller(const std::string& manifest) {
        WriteFile(folder_.Path() / "QZInstaller.ini", manifest);
        shown_ = std::make_unique<ShownInstaller>(folder_.FolderText());
    }
    MainDialog* dialog() const { return shown_->dialog; }
    bool initialised() const { return shown_->initialised; }

  private:
    TempFolder folder_;
    std::unique_ptr<ShownInstaller> shown_;
};

// The title has spaces around it and the subtitle ends in a tab; the login test expects both
// trimmed and prefixed, "  Service Desk 3.1 " becoming "  Service Desk 3.1".
const std::string kManifest =
    ManifestLine("SETUPTYPE", "PACKINGLIST") + ManifestLine("SERVER", "helpdesk-prod") +
    ManifestLine("TCPPORT", "2090") + ManifestLine("USERNAME", "Demo") +
    ManifestLine("DISABLEFILTERS", "1") + ManifestLine("REPLACEOBJECTS", "1") +
    ManifestLine("TITLE", "  Service Desk 3.1 ") +
    ManifestLine("SUBTITLE", "Tickets, queues and escalations\t");

// Position and size in the parent's coordinates, as DialogRect gives them.
wxRect RectIn(wxWindow* window) {
    return wxRect(window->GetPosition(), window->GetSize());
}

TEST(LoginPage, shows_the_manifest_values_and_the_banner_lines) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    MainDialog& dialog = *installer.dialog();
    QZInstallerDlg& page = *dialog.LoginPage();

    EXPECT_EQ(dialog.GetTitle(), "QZ Installer 2.0");
    EXPECT_EQ(page.ServerField()->GetValue(), "helpdesk-prod");
    EXPECT_EQ(page.PortField()->GetValue(), "2090");
    EXPECT_EQ(page.UserField()->GetValue(), "Demo");
    EXPECT_EQ(page.PasswordField()->GetValue(), "");
    EXPECT_TRUE(page.PasswordField()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(page.BannerLine1()->GetLabel(), "  Service Desk 3.1");
    EXPECT_EQ(page.BannerLine2()->GetLabel(), "   Tickets, queues and escalations");
    // The text is wrapped onto the lines of its rectangle.
    wxString instruction =
        static_cast<wxStaticText*>(page.FindWindow(kInstructionText))->GetLabelText();
    // Turning the wrap's newlines back into spaces recovers the original text only when the wrap
    // broke at spaces.
    instruction.Replace("\n", " ");
    EXPECT_EQ(instruction, wxString(kInstructionString));

    EXPECT_TRUE(page.IsShown());
    EXPECT_FALSE(dialog.MessagesPage()->IsShown());
    for (wxButton* button :
         {dialog.InstallButton(), dialog.ExitSetupButton(), dialog.AboutButton()}) {
        EXPECT_TRUE(button->IsEnabled()) << button->GetLabel();
    }
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.InstallButton());
    EXPECT_EQ(dialog.InstallButton()->GetLabel(), "Install");
    EXPECT_EQ(dialog.ExitSetupButton()->GetLabel(), "Exit Setup");
    EXPECT_EQ(dialog.AboutButton()->GetLabel(), "About QZ Installer...");
    // The person running setup starts typing where something is missing: the password.
    EXPECT_EQ(wxWindow::FindFocus(), page.PasswordField());
    SaveScreenshot(&dialog, "installer-login");
}

TEST(LoginPage, empty_manifest_leaves_the_fields_empty_and_shows_the_default_banners) {
    // A title of spaces counts as no title, and the SERVER line is not written through
    // ManifestLine, so the fields stay empty and the banners fall back to their defaults.
    ManifestInstaller installer(ManifestLine("TITLE", "   ") + "SERVER: not a key text\r\n");
    ASSERT_TRUE(installer.initialised());
    QZInstallerDlg& page = *installer.dialog()->LoginPage();
    for (wxTextCtrl* field :
         {page.ServerField(), page.PortField(), page.UserField(), page.PasswordField()}) {
        EXPECT_TRUE(field->IsEmpty());
    }
    EXPECT_EQ(page.BannerLine1()->GetLabel(), "  Setup is ready to update your system");
    EXPECT_EQ(page.BannerLine2()->GetLabel(), "   click Install to continue");
}

TEST(LoginPage, password_line_of_the_manifest_fills_the_password_field) {
    ManifestInstaller installer(kManifest + ManifestLine("PASSWORD", "s3cret"));
    ASSERT_TRUE(installer.initialised());
    EXPECT_EQ(installer.dialog()->LoginPage()->PasswordField()->GetValue(), "s3cret");
}

TEST(MainDialog, controls_sit_where_the_dialog_units_put_them) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    MainDialog& dialog = *installer.dialog();
    // 251 by 202 dialog units, converted to pixels for this dialog's font.
    EXPECT_EQ(dialog.GetClientSize(), DialogSize(&dialog, 251, 202));

    struct Placed {
        wxWindow* parent;
        int id;
        int x, y, width, height;
    };
    wxWindow* login = dialog.LoginPage();
    wxWindow* messages = dialog.MessagesPage();
    const Placed table[] = {
        {&dialog, kLoginPageId, 0, 0, 251, 178},     {&dialog, kMessagesPageId, 0, 0, 251, 178},
        {&dialog, kInstallButton, 140, 181, 50, 14}, {&dialog, kExitSetupButton, 194, 181, 50, 14},
        {&dialog, kAboutButton, 7, 181, 76, 14},     {login, kBannerLine1, 0, 0, 211, 20},
        {login, kBannerLine2, 0, 16, 211, 20},       {login, kInstructionText, 7, 46, 201, 18},
        {login, kServerField, 16, 102, 106, 12},     {login, kPortField, 129, 102, 106, 12},
        {login, kUserField, 16, 136, 106, 12},       {login, kPasswordField, 129, 136, 106, 12},
        {messages, kBusyPicture, 0, 0, 210, 37},     {messages, kCompletePicture, 0, 0, 210, 37},
        {messages, kStatusLine, 9, 45, 233, 20},     {messages, kMessageLog, 0, 87, 251, 90},
    };
    // Each control must exist under the stated parent, be its direct child and fill its rectangle
    // in dialog units.
    for (const Placed& placed : table) {
        wxWindow* control = placed.parent->FindWindow(placed.id);
        ASSERT_NE(control, nullptr) << placed.id;
        EXPECT_EQ(control->GetParent(), placed.parent) << placed.id;
        EXPECT_EQ(RectIn(control),
                  DialogRect(&dialog, placed.x, placed.y, placed.width, placed.height))
            << "control " << placed.id;
    }
}

// Each setting is read both from the label's own accessors and from the wxFont it draws with, and
// both must agree.
TEST(LoginPage, banner_labels_carry_their_font_and_colours) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    Label* line1 = installer.dialog()->LoginPage()->BannerLine1();
    Label* line2 = installer.dialog()->LoginPage()->BannerLine2();
    const wxColour darkBlue(0, 0, 75);
    EXPECT_EQ(line1->FontFace(), "Arial");
    EXPECT_EQ(line1->FontHeight(), 16);
    EXPECT_EQ(line1->FontWeight(), 700);
    EXPECT_EQ(line2->FontFace(), "Arial");
    EXPECT_EQ(line2->FontHeight(), 12);
    EXPECT_EQ(line2->FontWeight(), 400);
    for (Label* line : {line1, line2}) {
        EXPECT_EQ(line->TextColour(), darkBlue);
        EXPECT_EQ(line->BackgroundBrush().GetColour(), *wxWHITE);
    }
    EXPECT_EQ(line1->LabelFont().GetNumericWeight(), 700);
    EXPECT_EQ(line2->LabelFont().GetNumericWeight(), 400);
}

// Counts the pixels of the captured label that are close to `colour`, in `area` (all of it when
// the area is empty).
int CountPixels(const wxImage& image, const wxColour& colour, wxRect area = wxRect()) {
    // The default wxRect() is empty, so an omitted area means the whole image.
    if (area.IsEmpty()) {
        area = wxRect(0, 0, image.GetWidth(), image.GetHeight());
    }
    int count = 0;
    // GetBottom and GetRight are inclusive: wxRect(140, 0, 10, 20) covers x 140 to 149 and y 0 to
    // 19.
    for (int y = area.GetTop(); y <= area.GetBottom(); ++y) {
        for (int x = area.GetLeft(); x <= area.GetRight(); ++x) {
            // A pixel counts when each channel is within 59 of the colour, leaving room for the
            // smoothed edges of the text.
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 60 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 60 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 60) {
                ++count;
            }
        }
    }
    return count;
}

TEST(Label, starts_with_the_system_look_and_draws_what_it_is_set_to) {
    wxFrame frame(nullptr, wxID_ANY, "label");
    frame.SetClientSize(400, 120);
    auto* label =
        new Label(&frame, kBannerLine1, wxRect(10, 10, 240, 40), Label::Layout::CentredLine);
    // Before anything is set, the label takes the system's window text colour, button face and
    // default GUI font.
    EXPECT_EQ(label->TextColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    EXPECT_EQ(label->BackgroundBrush().GetColour(),
              wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    EXPECT_EQ(label->FontFace(),
              wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName().ToStdString());
    frame.Show();
    WaitUntil([&] { return label->IsShownOnScreen(); });

    label->SetFontFace(std::string(40, 'F'));
    // A 40-character face name is kept as its first 31 characters.
    EXPECT_EQ(label->FontFace(), std::string(31, 'F'));
    label->SetFontFace("Arial");
    label->SetFontHeight(20);
    label->SetFontBold(true);
    label->SetLabel("Setup");
    label->SetBackground(wxColour(0, 200, 0));
    label->SetForeground(wxColour(200, 0, 0));
    Settle();
    wxImage drawn = CaptureClientArea(label).ConvertToImage();
    EXPECT_GT(CountPixels(drawn, wxColour(200, 0, 0)), 20) << "the text in the new colour";
    // More than half of the 240 by 40 label, 4800 pixels, must be the new green.
    EXPECT_GT(CountPixels(drawn, wxColour(0, 200, 0)), 240 * 40 / 2) << "the new background";

    label->SetFontBold(false);
    // Turning bold off gives weight 400 again and leaves the height of 20 as it was.
    EXPECT_EQ(label->FontWeight(), 400);
    EXPECT_EQ(label->LabelFont().GetNumericWeight(), 400);
    EXPECT_EQ(label->FontHeight(), 20);
}

TEST(Label, text_longer_than_the_label_is_cut_at_its_edge_not_wrapped) {
    wxFrame frame(nullptr, wxID_ANY, "label");
    frame.SetClientSize(400, 120);
    auto* label =
        new Label(&frame, kBannerLine2, wxRect(0, 0, 150, 60), Label::Layout::LeftNoWordWrap);
    label->SetFontHeight(12);
    label->SetBackground(*wxWHITE);
    label->SetForeground(*wxBLACK);
    label->SetLabel("Tickets queues escalations approvals service level agreements and more");
    frame.Show();
    WaitUntil([&] { return label->IsShownOnScreen(); });
    Settle();
    wxImage drawn = CaptureClientArea(label).ConvertToImage();
    // Black in the last 10 columns of the top 20 rows shows the line reaches the right edge.
    EXPECT_GT(CountPixels(drawn, *wxBLACK, wxRect(140, 0, 10, 20)), 0)
        << "the line runs to the edge";
    // Rows 24 to 59 must hold no black, so the text was not wrapped onto a second line.
    EXPECT_EQ(CountPixels(drawn, *wxBLACK, wxRect(0, 24, 150, 36)), 0) << "no second line";
}

TEST(MainDialog, about_box_opens_modal_and_closes_with_escape_leaving_the_page_as_it_was) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    MainDialog& dialog = *installer.dialog();
    // Typed before the about box opens, to check afterwards that the box left the page's values
    // alone.
    dialog.LoginPage()->PasswordField()->ChangeValue("typed");

    ModalAnswerer answerer;
    wxString caption;
    std::vector<wxString> texts;
    bool aboutClosed = false;
    answerer.onDialog = [&](wxDialog* about) {
        caption = about->GetTitle();
        EXPECT_EQ(about->GetId(), kAboutDialogId);
        EXPECT_EQ(about->GetClientSize(), DialogSize(about, 172, 95));
        for (wxWindow* child : about->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child)) {
                texts.push_back(text->GetLabelText());
            }
        }
        SaveScreenshot(about, "installer-about");
        FocusOn(about);
        SendKey(WXK_ESCAPE);
    };
    answerer.onClosed = [&](wxDialog*, bool byTest) { aboutClosed = byTest; };
    Click(dialog.AboutButton());
    ASSERT_TRUE(WaitUntil([&] { return aboutClosed; }))
        << "the about box did not close with Escape";
    EXPECT_EQ(caption, "About QZ Installer");
    // The box holds four texts; only the first and third are checked.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Version 2.0");
    EXPECT_EQ(texts[2], "Build - 041113-6");
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
    EXPECT_EQ(dialog.LoginPage()->PasswordField()->GetValue(), "typed");
    EXPECT_EQ(dialog.LoginPage()->ServerField()->GetValue(), "helpdesk-prod");
}

TEST(LoginPage, enter_and_escape_in_the_password_field_start_and_close_nothing) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    MainDialog& dialog = *installer.dialog();
    ModalAnswerer answerer;
    FocusOn(dialog.LoginPage()->PasswordField());
    TypeText("abc");
    EXPECT_EQ(dialog.LoginPage()->PasswordField()->GetValue(), "abc") << "typing reaches the field";
    // Return, keypad Enter and Escape are all pressed in the password field; none may start an
    // install, show a message or close the window.
    PressKey(WXK_RETURN);
    PressKey(WXK_NUMPAD_ENTER);
    PressKey(WXK_ESCAPE);
    Settle();
    EXPECT_FALSE(dialog.LastOutcome().has_value()) << "Enter started an install";
    EXPECT_TRUE(answerer.messages.empty());
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
    EXPECT_EQ(dialog.LoginPage()->PasswordField()->GetValue(), "abc");
}

TEST(LoginPage, port_field_takes_digits_only) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    wxTextCtrl* port = installer.dialog()->LoginPage()->PortField();
    FocusOn(port);
    // Selecting all makes the typing replace "2090"; of "20x9 " the letter and the space are
    // dropped, leaving "209".
    port->SelectAll();
    TypeText("20x9 ");
    EXPECT_EQ(port->GetValue(), "209");
}

TEST(MainDialog, escape_in_the_main_window_closes_it) {
    ManifestInstaller installer(kManifest);
    ASSERT_TRUE(installer.initialised());
    MainDialog& dialog = *installer.dialog();
    FocusOn(dialog.ExitSetupButton());
    // Unlike the password field, Escape here closes the window, within five seconds, without any
    // install having run.
    PressKey(WXK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !dialog.IsShown(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(dialog.LastOutcome().has_value());
}

TEST(Startup, missing_manifest_says_so_and_ends_with_status_3) {
    TempFolder folder;
    InstallerState state;
    state.installerFolder = folder.FolderText();
    ModalAnswerer answerer;
    // With an empty folder the installer shows one OK box and returns kExitManifestMissing without
    // opening its window.
    EXPECT_EQ(RunInstaller(state), kExitManifestMissing);
    ASSERT_EQ(answerer.messages.size(), 1u);
    EXPECT_EQ(answerer.messages[0], "QZInstaller.ini cannot be found. Setup has been cancelled.");
    EXPECT_TRUE(answerer.messageStyles[0] & wxOK);
}

TEST(Startup, unknown_installer_folder_counts_as_a_missing_manifest) {
    InstallerState state;  // the working directory could not be determined
    ModalAnswerer answerer;
    // An installer folder never set is treated the same as a folder without a manifest.
    EXPECT_EQ(RunInstaller(state), kExitManifestMissing);
    EXPECT_EQ(answerer.messages.size(), 1u);
}

}  // namespace
}  // namespace qz::installer::test

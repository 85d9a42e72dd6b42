// The progress window: its size and label, the stored position and the fall-back to centring,
// disabling and enabling the main window, and messages of every length.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "ProgressWnd.h"
#include "UiTest.h"

namespace qz::creator {
namespace {

class ProgressTest : public testing::Test {
  protected:
    void SetUp() override {
        config_ = new wxFileConfig("QZSetupCreatorTest", "", folder_.FolderText() + "settings.ini",
                                   "", wxCONFIG_USE_LOCAL_FILE);
        delete wxConfigBase::Set(config_);
        main_ = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(100, 100), wxSize(500, 400));
        main_->Show();
        wxTheApp->SetTopWindow(main_);
        // A window manager frames and places a new window in its own time.
        test::WaitFor([this] { return !test::OuterRect(main_).IsEmpty(); }, 2000);
        test::Settle();
    }
    void TearDown() override {
        wxTheApp->SetTopWindow(nullptr);
        main_->Destroy();
        delete wxConfigBase::Set(nullptr);
        test::Settle();
    }
    void Store(long x, long y) {
        config_->Write("/Settings/X", x);
        config_->Write("/Settings/Y", y);
    }
    wxPoint Centred(wxWindow* window) const {
        const wxRect owner = main_->GetScreenRect();
        const wxSize size = window->GetSize();
        return {owner.x + (owner.width - size.x) / 2, owner.y + (owner.height - size.y) / 2};
    }

    test::TempFolder folder_;
    wxFileConfig* config_ = nullptr;
    wxFrame* main_ = nullptr;
};

TEST_F(ProgressTest, lifecycle_disables_the_main_window_and_stores_the_position) {
    Store(40, 60);
    {
        ProgressWnd progress(main_, "Creating Setup Program, please wait...");
        wxFrame* window = progress.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetTitle(), "Creating Setup Program, please wait...");
        EXPECT_TRUE(main_->IsEnabled());
        test::Settle();
        EXPECT_EQ(window->GetPosition(), wxPoint(40, 60));
        // Sized for six lines of 390 pixels plus the margins; the label is fixed.
        EXPECT_EQ(window->GetClientSize().GetWidth(), 410);
        EXPECT_GT(window->GetClientSize().GetHeight(), 6 * window->GetCharHeight());
        const wxRect label = progress.label()->GetRect();
        EXPECT_EQ(label.GetPosition(), wxPoint(11, 15));
        EXPECT_EQ(label.width, 387);
        // Two lines of the window's font, never less than 28 pixels.
        EXPECT_GE(label.height, std::max(28, 2 * window->GetCharHeight()));
        EXPECT_LT(label.height, 3 * window->GetCharHeight());
        EXPECT_EQ(progress.label()->GetId(), ProgressWnd::ID_LABEL);

        progress.ShowMessage("Searching for Active Links.....");
        ASSERT_TRUE(progress.MakeModal("Progress"));
        EXPECT_FALSE(main_->IsEnabled());
        EXPECT_TRUE(window->IsEnabled());
        EXPECT_EQ(window->GetTitle(), "Creating Setup Program, please wait...");
        progress.PumpMessages();
        progress.ShowMessage("Exporting data from form\n%s", "Tickets");
        EXPECT_EQ(progress.label()->GetLabel(), "Exporting data from form\nTickets");
        test::Screenshot(window, "creator-progress");
        window->Move(70, 90);
    }
    // Releasing the object ends everything: the main window works again, the position is kept.
    EXPECT_TRUE(main_->IsEnabled());
    long x = -1, y = -1;
    config_->Read("/Settings/X", &x);
    config_->Read("/Settings/Y", &y);
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 90);

    // A second window in the same run opens where the first was left.
    ProgressWnd again(main_, "second");
    test::Settle();
    EXPECT_EQ(again.window()->GetPosition(), wxPoint(70, 90));
}

// Where the display server shows the window (with the window manager's frame when one runs) is
// what is stored, and a stored position puts the window exactly there again.
TEST_F(ProgressTest, the_stored_position_is_where_the_framed_window_stands) {
    Store(40, 60);
    wxPoint left;
    {
        ProgressWnd progress(main_, "Creating Setup Program, please wait...");
        wxFrame* window = progress.window();
        test::WaitFor([&] { return test::OuterRect(window).GetPosition() == wxPoint(40, 60); },
                      2000);
        EXPECT_EQ(test::OuterRect(window).GetPosition(), wxPoint(40, 60));
        // The user moves it: by its title bar under a window manager, which moves the frame.
        const wxRect before = test::OuterRect(window);
        if (test::WindowManagerRuns()) {
            wxUIActionSimulator input;
            const wxPoint grip(before.x + before.width / 2, before.y + 8);
            input.MouseMove(grip);
            test::Settle(100);
            input.MouseDown();
            for (int step = 1; step <= 10; ++step) {
                input.MouseMove(grip + wxPoint(13 * step, 21 * step));
                test::Settle(30);
            }
            input.MouseUp();
        } else {
            window->Move(before.GetPosition() + wxPoint(130, 210));
        }
        test::WaitFor([&] { return test::OuterRect(window).GetPosition() != before.GetPosition(); },
                      2000);
        test::Settle(200);
        left = test::OuterRect(window).GetPosition();
        EXPECT_EQ(left, before.GetPosition() + wxPoint(130, 210));
    }
    long x = -1, y = -1;
    config_->Read("/Settings/X", &x);
    config_->Read("/Settings/Y", &y);
    EXPECT_EQ(wxPoint(x, y), left);

    ProgressWnd again(main_, "Creating Setup Program, please wait...");
    test::WaitFor([&] { return test::OuterRect(again.window()).GetPosition() == left; }, 2000);
    EXPECT_EQ(test::OuterRect(again.window()).GetPosition(), left);
}

TEST_F(ProgressTest, a_position_off_the_screen_or_unset_centres_the_window) {
    // Under a window manager, where a new window lands is the manager's placement and its frame.
    if (test::WindowManagerRuns()) GTEST_SKIP() << "positions are checked on a bare display";
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const std::pair<long, long> positions[] = {{-1, -1}, {screen.width, 10}, {10, screen.height},
                                               {-5, 10}, {10, -5},           {5000, 5000}};
    for (auto [x, y] : positions) {
        Store(x, y);
        ProgressWnd progress(main_, "centred");
        progress.rememberPosition = false;  // keep the stored value for the next case
        test::Settle();
        EXPECT_EQ(progress.window()->GetPosition(), Centred(progress.window()))
            << "stored " << x << "," << y;
    }
    // Nothing stored at all.
    config_->DeleteAll();
    ProgressWnd progress(main_, "centred");
    test::Settle();
    EXPECT_EQ(progress.window()->GetPosition(), Centred(progress.window()));
}

TEST_F(ProgressTest, long_messages_are_cut_at_511_characters) {
    ProgressWnd progress(main_, "long");
    const std::string longText(2000, 'x');
    progress.ShowMessage("%s", longText.c_str());
    EXPECT_EQ(progress.label()->GetLabel().length(), 511u);
    progress.ShowText(longText);
    EXPECT_EQ(progress.label()->GetLabel().length(), 511u);
    const std::string exact(511, 'y');
    progress.ShowText(exact);
    EXPECT_EQ(progress.label()->GetLabel(), wxString(exact));
    // Ampersands are shown as they are.
    progress.ShowMessage("Exporting data from form\n%s", "R&D");
    EXPECT_EQ(progress.label()->GetLabelText(), "Exporting data from form\nR&D");
}

TEST_F(ProgressTest, make_modal_opens_the_window_when_there_is_none) {
    ProgressWnd progress(main_, "first");
    progress.Dismiss();
    EXPECT_EQ(progress.window(), nullptr);
    progress.ShowMessage("ignored without a window");
    ASSERT_TRUE(progress.MakeModal("Progress"));
    ASSERT_NE(progress.window(), nullptr);
    EXPECT_EQ(progress.window()->GetTitle(), "Progress");
    EXPECT_FALSE(main_->IsEnabled());
    progress.Dismiss();
    EXPECT_TRUE(main_->IsEnabled());
    progress.Dismiss();  // a second time changes nothing
    EXPECT_TRUE(main_->IsEnabled());
}

}  // namespace
}  // namespace qz::creator

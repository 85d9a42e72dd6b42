// The About dialog as the first window of a fresh program: before any window of the process has
// been framed, the toolkit does not know how much a window manager's frame takes, and a dialog
// sized only by its first guess came out short, squashed and in the screen's corner.
#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/display.h>
#include <wx/sizer.h>

#include "QZSetupCreatorDlg.h"
#include "UiTest.h"

namespace qz::creator {
namespace {

TEST(AboutDialogTest, a_fresh_about_dialog_opens_whole_and_centred) {
    ASSERT_TRUE(wxTopLevelWindows.empty()) << "the About dialog must be the first window";
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxPoint screenCentre(screen.x + screen.width / 2, screen.y + screen.height / 2);
    bool shown = false;
    test::ModalScript script;
    script.Then([&](wxDialog* about) {
        shown = true;
        wxWindow* web = about->FindWindow(AboutDlg::ID_WEB_ADDRESS);
        ASSERT_NE(web, nullptr);
        const int fittedHeight = about->GetSizer()->GetMinSize().y;
        const auto centre = [&] {
            const wxRect rect = about->GetScreenRect();
            return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
        };
        const auto settled = [&] {
            return about->GetClientSize().y >= fittedHeight &&
                   web->GetSize().y >= web->GetBestSize().y &&
                   std::abs(centre().x - screenCentre.x) <= 20 &&
                   std::abs(centre().y - screenCentre.y) <= 20;
        };
        test::WaitFor(settled, 2000);
        // The whole content has its room, the web address button its full height ...
        EXPECT_GE(about->GetClientSize().y, fittedHeight);
        EXPECT_GE(web->GetSize().y, web->GetBestSize().y);
        EXPECT_GE(web->GetSize().x, web->GetBestSize().x);
        // ... and the dialog stands in the middle of the screen (it has no owner), not in a corner.
        EXPECT_NEAR(centre().x, screenCentre.x, 20);
        EXPECT_NEAR(centre().y, screenCentre.y, 20);
        about->EndModal(wxID_CANCEL);
    });
    AboutDlg about(nullptr);
    about.ShowModal();
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace qz::creator

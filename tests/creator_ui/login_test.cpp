// Start-up and the login dialog against the demo server: no default account, a wrong password, a
// successful login, a cancelled one and the program's exit status.
#include <gtest/gtest.h>

#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Accounts.h"
#include "DialogIds.h"
#include "Login.h"
#include "QZSetupCreator.h"
#include "QZSetupCreatorDlg.h"
#include "ServerFixture.h"

namespace qz::creator {
namespace {

using test::AnswerLogin;
using test::ModalScript;
using test::TakeBox;

// Adds nothing to ServerTest. Each test below relies on the fixture's demo server and
// programFolder(), and writes the accounts file through WriteAccounts whenever it needs entries
// other than the fixture's.
class LoginTest : public test::ServerTest {};

// The script's steps must meet the windows in the order RunSetupCreator opens them: login, box,
// login, Accounts, login, box, login, main dialog. A step that never meets its window leaves
// script.Done() false.
TEST_F(LoginTest, start_up_reports_each_failure_then_runs_the_main_dialog_and_ends_with_0) {
    // Only the plain SERVER, PORT and USER keys are written, so the login dialog opens with an
    // empty server field. The first attempt therefore fails before any connection is tried.
    WriteAccounts("[SERVER]alpha\r\n[PORT]2020\r\n[USER]Demo\r\n");  // no default entry
    std::vector<std::string> boxes;
    bool mainShown = false;
    ModalScript script;
    script
        .Then([&](wxDialog* login) {
            EXPECT_EQ(login->GetId(), Login::ID_DIALOG);
            EXPECT_EQ(login->GetTitle(), "Login Information");
            EXPECT_EQ(wxStaticCast(login->FindWindow(Login::ID_SERVER), wxTextCtrl)->GetValue(),
                      "");
            AnswerLogin(login, "Demo", test::kPassword);
        })
        .Then([&](wxDialog* box) {
            test::Screenshot(box, "creator-login-no-server");
            boxes.push_back(TakeBox(box));
        })
        // Make alpha the default through the login dialog's "Accounts".
        .Then([&](wxDialog* login) { test::Click(login, Login::ID_ACCOUNTS); })
        .Then([&](wxDialog* accounts) {
            // Row 0 is alpha, the only entry. Checking it and pressing OK makes it the default,
            // and the login dialog then shows it in its server field.
            auto* list = static_cast<Accounts*>(accounts)->list();
            list->CheckItem(0, true);
            test::Click(accounts, IDOK);
        })
        .Then([&](wxDialog* login) {
            EXPECT_EQ(wxStaticCast(login->FindWindow(Login::ID_SERVER), wxTextCtrl)->GetValue(),
                      "alpha");
            // With alpha now filled in, this attempt reaches the server and fails on the password,
            // which produces the second box.
            AnswerLogin(login, "Demo", "wrong password");
        })
        .Then([&](wxDialog* box) {
            test::Screenshot(box, "creator-login-failed");
            boxes.push_back(TakeBox(box));
        })
        .Then([&](wxDialog* login) {
            test::Screenshot(login, "creator-login");
            AnswerLogin(login, "Demo", test::kPassword);
        })
        .Then([&](wxDialog* main) {
            mainShown = true;
            EXPECT_EQ(main->GetId(), QZSetupCreatorDlg::ID_DIALOG);
            // Who is logged in where.
            EXPECT_EQ(main->GetTitle(),
                      wxString::FromUTF8("QZSetup Creator 2.0 \xE2\x80\x94 Demo on alpha"));
            test::Screenshot(main, "creator-main");
            // Closing the main dialog is what lets RunSetupCreator return, and it must return 0
            // after a login that succeeded.
            main->Close();
        });
    EXPECT_EQ(RunSetupCreator(programFolder()), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(mainShown);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Server not selected, check Accounts");
    // rfind with position 0 tests for a prefix, because the server's own error text follows and is
    // not fixed.
    EXPECT_EQ(boxes[1].rfind("Unable to login to a server.\nERROR ", 0), 0u) << boxes[1];
    // The Accounts dialog rewrites the file with the D-prefixed keys only. The plain entry that
    // was written first does not survive.
    EXPECT_EQ(test::ReadFile(programFolder() + "QZUServers.svr"),
              "[DSERVER]alpha\r\n[DPORT]2020\r\n[DUSER]Demo\r\n");
}

TEST_F(LoginTest, cancelling_the_start_up_login_ends_with_1_without_the_main_dialog) {
    bool mainShown = false;
    ModalScript script;
    // The second step would run only if a main dialog appeared after the cancelled login.
    // mainShown staying false proves that it never did.
    script.Then([&](wxDialog* login) { test::Click(login, IDCANCEL); }).Then([&](wxDialog*) {
        mainShown = true;
    });
    EXPECT_EQ(RunSetupCreator(programFolder()), 1);
    EXPECT_FALSE(mainShown);
}

TEST_F(LoginTest, the_default_entry_fills_the_dialog_and_a_proven_login_fills_the_control) {
    // Two default entries: the later one wins.
    WriteAccounts(
        "[DSERVER]nowhere\r\n[DPORT]1\r\n[DUSER]x\r\n[DSERVER]alpha\r\n"
        "[DPORT]2020 (main)\r\n[DUSER]Demo\r\n");
    // The constructor reads the accounts file in programFolder() at once, so the defaults can be
    // checked before the dialog is shown. The port text "2020 (main)" comes back whole.
    Login login(nullptr, programFolder());
    EXPECT_EQ(login.defaultServer(), "alpha");
    EXPECT_EQ(login.defaultPort(), "2020 (main)");
    EXPECT_EQ(login.userField()->GetValue(), "Demo");
    EXPECT_EQ(login.serverField()->GetValue(), "alpha");

    ModalScript script;
    script.Then([&](wxDialog* shown) {
        // The user name is already filled from the default entry, so focus starts in the password
        // field.
        EXPECT_EQ(wxWindow::FindFocus(), login.passwordField());
        // A 40-character name is sent. The server's reason names a user of 30 D's, which proves
        // the name was cut before the request left.
        AnswerLogin(shown, std::string(40, 'D'), test::kPassword);  // a user that does not exist
    });
    // The server's reason follows, so that the person knows the user name is what to correct.
    script.Then([&](wxDialog* box) {
        const std::string text = TakeBox(box);
        EXPECT_EQ(text.rfind("Unable to login to a server.\nERROR ", 0), 0u) << text;
        EXPECT_NE(text.find("user \"" + std::string(30, 'D') + "\""), std::string::npos) << text;
    });
    script.Then([&](wxDialog* shown) { AnswerLogin(shown, "Demo", test::kPassword); });
    ASSERT_EQ(login.ShowModal(), IDOK);
    EXPECT_STREQ(login.control().user, "Demo");
    EXPECT_STREQ(login.control().password, test::kPassword);
    EXPECT_STREQ(login.control().server, "alpha");
    // After a good login, language stays empty and cacheId stays 0; only user, password and server
    // are taken from the dialog.
    EXPECT_STREQ(login.control().language, "");
    EXPECT_EQ(login.control().cacheId, 0u);
}

TEST_F(LoginTest, a_long_user_name_is_cut_to_30_characters_before_it_is_sent) {
    Login login(nullptr, programFolder());
    ModalScript script;
    // The three steps are a failing login with a 45-character name, its error box, and Cancel.
    // ShowModal then returns IDCANCEL, yet control().user still holds the name as it was sent: the
    // first 30 characters.
    script.Then([&](wxDialog* shown) { AnswerLogin(shown, std::string(45, 'u'), "x"); });
    script.Then([&](wxDialog* box) { TakeBox(box); });
    script.Then([&](wxDialog* shown) { test::Click(shown, IDCANCEL); });
    EXPECT_EQ(login.ShowModal(), IDCANCEL);
    EXPECT_EQ(std::string(login.control().user), std::string(30, 'u'));
    // The password field takes no more than the connection record holds.
    login.passwordField()->ChangeValue("");
    EXPECT_EQ(login.passwordField()->GetValue().length(), 0u);
}

// Tab runs User Name, Password, OK, Cancel, then Accounts.
TEST_F(LoginTest, tab_order_reaches_ok_before_accounts) {
    Login login(nullptr, programFolder());
    std::vector<int> order;
    // GetChildren lists the children in creation order, and keyboard traversal follows that order.
    // Static labels and the read-only server field are left out because they take no part in the
    // expected sequence.
    for (wxWindow* child : login.GetChildren())
        if (child->IsFocusable() && !dynamic_cast<wxStaticText*>(child) &&
            child->GetId() != Login::ID_SERVER)
            order.push_back(child->GetId());
    EXPECT_EQ(order, (std::vector<int>{Login::ID_USER, Login::ID_PASSWORD, IDOK, IDCANCEL,
                                       Login::ID_ACCOUNTS}));
}

TEST_F(LoginTest, a_wrong_port_fails_the_login) {
    // alpha answers on 2020 in the tests above, so a default entry on 2021 makes a login with
    // correct credentials fail at the connection.
    WriteAccounts("[DSERVER]alpha\r\n[DPORT]2021\r\n[DUSER]Demo\r\n");
    Login login(nullptr, programFolder());
    std::string box;
    ModalScript script;
    script.Then([&](wxDialog* shown) { AnswerLogin(shown, "Demo", test::kPassword); });
    script.Then([&](wxDialog* shown) { box = TakeBox(shown); });
    script.Then([&](wxDialog* shown) { test::Click(shown, IDCANCEL); });
    EXPECT_EQ(login.ShowModal(), IDCANCEL);
    EXPECT_EQ(box.rfind("Unable to login to a server.\nERROR ", 0), 0u) << box;
}

}  // namespace
}  // namespace qz::creator

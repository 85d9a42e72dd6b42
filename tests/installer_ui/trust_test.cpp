// What the installer's window tells beside the install: the changes before it, the check of the
// target after it, a failed step's warning, and Undo, on a real setup folder built by the
// creator's engine from a stand-in source server. Also the installer's message box.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "DemoSetup.h"
#include "InstallPipeline.h"
#include "InstallerReports.h"
#include "MessageBox.h"
#include "PlanDialog.h"
#include "QzServerAdmin.h"
#include "RecordingInstallerWindow.h"
#include "RecordingSurroundings.h"
#include "Resources.h"
#include "SetupBuilder.h"
#include "TestFiles.h"
#include "WindowTest.h"

namespace qz::installer::test {
namespace {

namespace fs = std::filesystem;

// The source server the setup is built from and the target it installs to; the target listens on
// 2093, apart from the source's 2092 passed to BuildDemoSetup.
constexpr const char* kSource = "trustsource";
constexpr const char* kTarget = "trusttarget";
constexpr int kTargetPort = 2093;
constexpr const char* kTargetPassword = "Target#Pass2";
// The packing list that BuildDemoSetup builds the setup from.
constexpr const char* kPackingList = "HD:Service Desk Setup";

// Runs a query through the admin client; a failure is recorded as a non-fatal test failure with
// its message and the test goes on, and the caller gets the rows text as RunSql left it.
std::string Sql(const std::string& server, const std::string& sql) {
    std::string rows;
    const platform::AdminResult result = platform::RunSql(server, sql, rows);
    EXPECT_TRUE(result.ok) << result.message;
    return rows;
}

// Everything before the first newline, or the whole text when there is none, since npos as a count
// takes the rest: "a\nb" gives "a", "" gives "".
std::string FirstLine(const std::string& rows) {
    return rows.substr(0, rows.find('\n'));
}

// For "trusttarget" this is "trusttarget.qzdb" inside platform::ServerDirectory().
fs::path ServerFile(const std::string& server) {
    return fs::path(platform::ServerDirectory()) / (server + ".qzdb");
}

// Changes the target's database directly, as its administrator could: the client API writes
// nothing but imports.
void WriteSql(const std::string& server, const std::string& sql) {
    // The failed-open assert returns from this helper only, so the calling test keeps running.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ServerFile(server).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // sqlite3_exec sets error only on failure; the text is copied before sqlite3_free releases it.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    // The database is closed before the result is asserted, so a failing statement does not leave
    // the file open.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// `qzserver diff a b`: 0 when both servers hold the same, with its report.
int ServerDiff(const std::string& a, const std::string& b, std::string* report) {
    // Gives -1 when QZ_BIN_DIR is not set or the command does not exit normally, a value no test
    // accepts as either same (0) or different (1).
    const char* bin = std::getenv("QZ_BIN_DIR");
    if (bin == nullptr) return -1;
    // Standard output and errors both go to diff.out, which is read back as the report even when
    // the servers differ.
    const fs::path out = fs::path(platform::ServerDirectory()) / "diff.out";
    const std::string command = "'" + (fs::path(bin) / "qzserver").string() + "' diff " + a + " " +
                                b + " > '" + out.string() + "' 2>&1";
    // The binary and output paths are single-quoted; the server names are the fixed names above
    // and are passed unquoted.
    const int status = std::system(command.c_str());
    *report = qz::test::ReadFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Building the setup is done once for the suite; each test then gets a fresh folder with a copy of
// the source database and a newly created empty target, so one test's install or undo never
// reaches the next.
class TrustTest : public testing::Test {
  protected:
    // When the build fails setupFolder_ stays empty, and SetUp turns that into a failure in every
    // test instead of running against nothing.
    static void SetUpTestSuite() {
        suiteFolder_ = std::make_unique<TempFolder>();
        SetupRequest request;
        request.containerKind = ContainerKind::PackingList;
        request.containerName = kPackingList;
        // Each data row pairs a form with a one-character option; the Show Changes test relies on
        // HD:Company's '5' updating records already on the target.
        request.dataRows = {{"HD:Company", '5'}, {"HD:Category", '2'}};
        request.targetServer = kTarget;
        request.targetPort = std::to_string(kTargetPort);
        request.targetUser = "Demo";
        request.disableFilters = 1;
        request.replaceObjects = 1;
        request.title = "Service Desk 3.2";
        std::string error;
        setupFolder_ =
            BuildDemoSetup(suiteFolder_->Path(), kSource, 2092, "Source#Pass2", request, &error);
        ASSERT_FALSE(setupFolder_.empty()) << error;
    }

    // Deleting the suite folder removes the setup and the source server; the environment variable
    // is cleared so it names no deleted folder.
    static void TearDownTestSuite() {
        suiteFolder_.reset();
        unsetenv("QZ_SERVER_DIR");
    }

    void SetUp() override {
        ASSERT_FALSE(setupFolder_.empty()) << "no setup folder was built";
        targetFolder_ = std::make_unique<TempFolder>();
        // Copies the source into the test's own folder before the variable is switched to it, so
        // the source is found alongside the new target.
        fs::copy_file(suiteFolder_->Path() / "servers" / (std::string(kSource) + ".qzdb"),
                      targetFolder_->Path() / (std::string(kSource) + ".qzdb"));
        setenv("QZ_SERVER_DIR", targetFolder_->Path().c_str(), 1);
        // Made after QZ_SERVER_DIR names the fresh folder, so every test starts from a target that
        // holds only what CreateServer puts there.
        const platform::AdminResult made =
            platform::CreateServer(kTarget, kTargetPort, "Demo", kTargetPassword);
        ASSERT_TRUE(made.ok) << made.message;
    }

    void TearDown() override {
        // Points the variable back at the suite's servers before deleting the test folder, so it
        // never names a removed directory.
        setenv("QZ_SERVER_DIR", (suiteFolder_->Path() / "servers").c_str(), 1);
        targetFolder_.reset();
    }

    // Server, port as text, user and password for the target made in SetUp.
    static LoginValues Login() {
        return {kTarget, std::to_string(kTargetPort), "Demo", kTargetPassword};
    }

    // The setup installed without a window, as an earlier run of setup.exe would have.
    static void InstallWithoutWindow() {
        InstallerState state;
        state.installerFolder = setupFolder_;
        ASSERT_TRUE(ReadInstallerSettings(state));
        RecordingInstallerWindow window;
        ASSERT_EQ(Install(state, Login(), window), InstallOutcome::Finished) << window.messageLog;
    }

    // Copies the target's database to "trusttargetbefore" in the same directory, overwriting any
    // earlier copy, as the baseline ServerDiff later compares with.
    static std::string CopyOfTarget() {
        const std::string copy = std::string(kTarget) + "before";
        fs::copy_file(ServerFile(kTarget), ServerFile(copy), fs::copy_options::overwrite_existing);
        return copy;
    }

    // Presses a button as its click event, after the password is set.
    static void Press(MainDialog& dialog, wxButton* button) {
        // ChangeValue sets the password without a text event, so nothing reacts to the typing
        // itself.
        dialog.LoginPage()->PasswordField()->ChangeValue(kTargetPassword);
        wxCommandEvent press(wxEVT_BUTTON, button->GetId());
        press.SetEventObject(button);
        // ProcessEvent runs the button's handler before returning, which is why the tests check
        // outcomes straight after Press without waiting.
        button->GetEventHandler()->ProcessEvent(press);
    }

    // The static members are shared by every test of the suite; targetFolder_ belongs to a single
    // test.
    static std::unique_ptr<TempFolder> suiteFolder_;
    static std::string setupFolder_;
    std::unique_ptr<TempFolder> targetFolder_;
};

std::unique_ptr<TempFolder> TrustTest::suiteFolder_;
std::string TrustTest::setupFolder_;

// The row of `list` whose first column is `name`, as its cells; empty when there is none.
std::vector<std::string> RowOf(wxListCtrl* list, const std::string& name) {
    for (long row = 0; row < list->GetItemCount(); ++row) {
        if (list->GetItemText(row, 0).utf8_string() != name) continue;
        std::vector<std::string> cells;
        for (int column = 0; column < list->GetColumnCount(); ++column) {
            cells.push_back(list->GetItemText(row, column).utf8_string());
        }
        return cells;
    }
    return {};
}

TEST_F(TrustTest, show_changes_on_a_changed_target_lists_the_differences_and_changes_nothing) {
    // The install comes first, so the later changes are differences from an installed setup rather
    // than from an empty target.
    InstallWithoutWindow();
    // After the install someone changed a filter and deleted a menu on the target.
    const std::string filter = FirstLine(Sql(kTarget, "SELECT name FROM filter ORDER BY name"));
    const std::string menu = FirstLine(Sql(kTarget, "SELECT name FROM charmenu ORDER BY name"));
    ASSERT_FALSE(filter.empty());
    ASSERT_FALSE(menu.empty());
    // 1 - enable flips the flag: 1 becomes 0 and 0 becomes 1.
    WriteSql(kTarget, "UPDATE filter SET enable = 1 - enable WHERE name = '" + filter +
                          "'; DELETE FROM charmenu WHERE name = '" + menu + "';");
    // Copied after the manual edits, so the baseline already holds them and any later difference
    // comes from Show Changes.
    const std::string before = CopyOfTarget();

    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    wxButton* showChanges = dialog.LoginPage()->ShowChangesButton();
    EXPECT_EQ(showChanges->GetLabel(), "Show Changes...");
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.InstallButton());

    ModalAnswerer answerer;
    std::vector<std::string> filterRow, menuRow, companyRow;
    std::string summary, details;
    bool closed = false;
    // Runs while the plan dialog is modal; it only copies what it reads into locals and closes
    // with Escape, and the checks follow once the dialog has closed.
    answerer.onDialog = [&](wxDialog* shown) {
        auto* plan = dynamic_cast<PlanDialog*>(shown);
        ASSERT_NE(plan, nullptr);
        filterRow = RowOf(plan->Objects(), filter);
        menuRow = RowOf(plan->Objects(), menu);
        companyRow = RowOf(plan->Records(), "HD:Company");
        summary = plan->Summary()->GetLabelText().utf8_string();
        details = plan->Details()->GetValue().utf8_string();
        SaveScreenshot(plan, "installer-changes");
        plan->Pages()->SetSelection(1);
        SaveScreenshot(plan, "installer-changes-records");
        FocusOn(plan);
        SendKey(WXK_ESCAPE);
    };
    // closed becomes true only when the dialog was closed by input, so Escape itself must close
    // it.
    answerer.onClosed = [&](wxDialog*, bool byInput) { closed = byInput; };
    dialog.LoginPage()->PasswordField()->ChangeValue(kTargetPassword);
    Click(showChanges);
    ASSERT_TRUE(WaitUntil([&] { return closed; })) << "the changes did not close with Escape";
    EXPECT_TRUE(answerer.messages.empty()) << answerer.messages[0];

    // The flipped filter is reported as different and, with replaceObjects set, to be replaced.
    EXPECT_EQ(filterRow,
              (std::vector<std::string>{filter, "filter", "FILTERS", "different", "replace"}));
    // The deleted menu comes back as new, to be created.
    ASSERT_EQ(menuRow.size(), 5u);
    EXPECT_EQ(menuRow[3], "new");
    EXPECT_EQ(menuRow[4], "create");
    // Every company record is on the target already: option 5 updates each.
    ASSERT_EQ(companyRow.size(), 5u);
    EXPECT_EQ(companyRow[2], companyRow[3]);
    EXPECT_NE(companyRow[4].find("update the target's record"), std::string::npos) << companyRow[4];
    // The summary knows of the earlier install because InstallWithoutWindow recorded it; "1
    // different" and "1 new" match the two manual changes.
    EXPECT_NE(summary.find(std::string("This setup was installed on ") + kTarget + " before"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("1 different"), std::string::npos) << summary;
    EXPECT_NE(summary.find("1 new"), std::string::npos) << summary;
    // Reported because the setup was built with disableFilters set.
    EXPECT_NE(details.find("Filters disabled during the install"), std::string::npos) << details;
    // Looking changed nothing, and the window is as it was.
    std::string report;
    // 0 from the diff means opening the plan wrote nothing to the target.
    EXPECT_EQ(ServerDiff(before, kTarget, &report), 0) << report;
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
    EXPECT_TRUE(dialog.InstallButton()->IsEnabled());
}

// The click is sent by hand rather than through Press, which would overwrite the wrong password
// with the right one.
TEST_F(TrustTest, show_changes_with_a_wrong_password_says_why_in_an_error_box) {
    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    ModalAnswerer answerer;
    dialog.LoginPage()->PasswordField()->ChangeValue("wrong");
    wxButton* button = dialog.LoginPage()->ShowChangesButton();
    wxCommandEvent press(wxEVT_BUTTON, button->GetId());
    button->GetEventHandler()->ProcessEvent(press);
    ASSERT_EQ(answerer.messages.size(), 1u);
    // The check looks only for the error code in the text and the error icon in the style.
    EXPECT_NE(answerer.messages[0].find("ERROR 623"), std::string::npos) << answerer.messages[0];
    EXPECT_TRUE(answerer.messageStyles[0] & wxICON_ERROR);
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
}

TEST_F(TrustTest, undo_this_install_puts_the_target_back_as_it_was) {
    // The install replaces the target's own forms (Group, User) and creates the rest: the undo
    // restores the one and deletes the other.
    const std::string before = CopyOfTarget();

    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    ModalAnswerer answerer;
    // Every yes/no question asked while this answerer lives is answered Yes, including the undo
    // question later.
    answerer.yesNoAnswer = wxID_YES;
    Press(dialog, dialog.InstallButton());
    ASSERT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
    wxButton* undo = dialog.MessagesPage()->UndoInstallButton();
    EXPECT_TRUE(undo->IsShown());
    EXPECT_TRUE(undo->IsEnabled());
    EXPECT_EQ(undo->GetLabel(), "Undo This Install...");
    std::string report;
    // The install must change the target, or an undo that restores it would prove nothing.
    ASSERT_EQ(ServerDiff(before, kTarget, &report), 1) << "the install changed nothing";

    Click(undo);
    ASSERT_TRUE(WaitUntil([&] { return dialog.LastUndo().has_value(); }));
    // The answerer was made before the install, so one message means the install raised no box and
    // the undo question is the only one.
    ASSERT_EQ(answerer.messages.size(), 1u);
    const std::string& question = answerer.messages[0];
    EXPECT_TRUE(answerer.messageStyles[0] & wxYES_NO);
    EXPECT_EQ(question.rfind("Undo this install of ", 0), 0u) << question;
    // The restored objects are counted as 3, with form "Group" listed first.
    EXPECT_NE(question.find("Restored as they were: 3 objects\n    form \"Group\""),
              std::string::npos)
        << question;
    EXPECT_NE(question.find("Deleted, as the install created them: "), std::string::npos)
        << question;
    EXPECT_EQ(*dialog.LastUndo(), RollbackOutcome::Finished) << dialog.MessageLogText();
    EXPECT_EQ(ServerDiff(before, kTarget, &report), 0) << report << dialog.MessageLogText();
    EXPECT_EQ(dialog.MessagesPage()->StatusText(), UndoStatusText(RollbackOutcome::Finished));
    EXPECT_NE(dialog.MessageLogText().find("Rolling back server " + std::string(kTarget)),
              std::string::npos);
    EXPECT_TRUE(dialog.MessagesPage()->CompletePicture()->IsShown());
    EXPECT_FALSE(undo->IsEnabled()) << "a second undo would undo what was done since";
    EXPECT_TRUE(dialog.ExitSetupButton()->IsEnabled());
    SaveScreenshot(&dialog, "installer-undone");
}

TEST_F(TrustTest, undo_last_install_finds_it_in_the_history_and_asks_first) {
    const std::string before = CopyOfTarget();
    // The baseline is copied before this install, so a complete undo brings the diff back to 0.
    InstallWithoutWindow();

    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    wxButton* undoLast = dialog.LoginPage()->UndoLastInstallButton();
    {
        // No leaves the target alone.
        ModalAnswerer answerer;
        answerer.yesNoAnswer = wxID_NO;
        Press(dialog, undoLast);
        ASSERT_EQ(answerer.messages.size(), 1u);
        EXPECT_EQ(answerer.messages[0].rfind("Undo the install of \"Service Desk 3.2\" by Demo", 0),
                  0u)
            << answerer.messages[0];
        EXPECT_NE(answerer.messages[0].find("Deleted, as the install created them: "),
                  std::string::npos)
            << answerer.messages[0];
        EXPECT_FALSE(dialog.LastUndo().has_value());
        EXPECT_TRUE(dialog.LoginPage()->IsShown());
    }
    // A new answerer, answering Yes, for the second press.
    ModalAnswerer answerer;
    answerer.yesNoAnswer = wxID_YES;
    Press(dialog, undoLast);
    ASSERT_EQ(dialog.LastUndo(), RollbackOutcome::Finished) << dialog.MessageLogText();
    std::string report;
    EXPECT_EQ(ServerDiff(before, kTarget, &report), 0) << report;
    EXPECT_TRUE(dialog.MessagesPage()->IsShown());

    // Undone, the install is no longer offered.
    ModalAnswerer again;
    // The undo switched to the messages page; going back to the login page makes the Undo Last
    // Install button reachable again.
    dialog.ShowPage(InstallerPage::Login);
    Press(dialog, undoLast);
    ASSERT_EQ(again.messages.size(), 1u);
    EXPECT_EQ(again.messages[0], std::string("The history of ") + kTarget +
                                     " records no install of this setup that is still in place.");
}

TEST_F(TrustTest, a_good_install_ends_with_the_verdict_and_a_damaged_target_with_the_warning) {
    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    ModalAnswerer answerer;
    Press(dialog, dialog.InstallButton());
    ASSERT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
    const std::string log = dialog.MessageLogText();
    // The verdict must be the very last line of the log, its CRLF included.
    const std::string verdict =
        std::string("Verified: every object and record of the setup is on ") + kTarget + ".\r\n";
    // Guards the substr below, which throws when its start lies past the end of the text.
    ASSERT_GE(log.size(), verdict.size());
    EXPECT_EQ(log.substr(log.size() - verdict.size()), verdict) << log;
    EXPECT_TRUE(dialog.MessagesPage()->CompletePicture()->IsShown());
    EXPECT_FALSE(dialog.MessagesPage()->WarningPicture()->IsShown());
    EXPECT_EQ(dialog.MessagesPage()->StatusText(), kSetupFinishedText);

    // The same check on a target that lost a record afterwards names the record and turns the
    // check mark into the warning.
    const std::string form =
        FirstLine(Sql(kTarget, "SELECT schemaId FROM qzschema WHERE name = 'HD:Company'"));
    // The form's rows live in the table named T plus its schema id, so an id of 12 gives T12; the
    // row with the smallest C1 is deleted.
    WriteSql(kTarget, "DELETE FROM T" + form + " WHERE C1 = (SELECT MIN(C1) FROM T" + form + ")");
    // Runs the check again on the same state without a new install, so its text is appended after
    // the log read above.
    VerifyAfterInstall(installer.state, Login(), InstallOutcome::Finished, dialog);
    const std::string after = dialog.MessageLogText().substr(log.size());
    EXPECT_EQ(
        after.rfind(
            "Verify found 1 difference between the setup and " + std::string(kTarget) + ":\r\n", 0),
        0u)
        << after;
    EXPECT_NE(after.find(": missing"), std::string::npos) << after;
    EXPECT_TRUE(dialog.MessagesPage()->WarningPicture()->IsShown());
    EXPECT_FALSE(dialog.MessagesPage()->CompletePicture()->IsShown());
    EXPECT_EQ(dialog.MessagesPage()->StatusText(), kSetupDiffersText);
}

// The folder holds a manifest only, enough for the window to open; each control is found by id
// under its page, placed in dialog units, and hidden or shown as at start.
TEST(InstallerWindow, the_new_controls_sit_where_the_dialog_units_put_them) {
    TempFolder folder;
    WriteFile(folder.Path() / "QZInstaller.ini",
              ManifestLine("SETUPTYPE", "PACKINGLIST") + ManifestLine("SERVER", "helpdesk-prod"));
    ShownInstaller installer(folder.FolderText());
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    wxWindow* login = dialog.LoginPage();
    wxWindow* messages = dialog.MessagesPage();
    const struct {
        wxWindow* parent;
        int id;
        int x, y, width, height;
        bool shown;
    } table[] = {
        {login, kShowChangesButton, 16, 151, 70, 14, true},
        {login, kUndoLastInstallButton, 155, 151, 80, 14, true},
        {messages, kWarningPicture, 0, 0, 210, 37, false},
        {messages, kUndoInstallButton, 83, 74, 76, 12, false},
    };
    for (const auto& placed : table) {
        // FindWindow also searches deeper descendants, so the direct parent is checked on the next
        // line.
        wxWindow* control = placed.parent->FindWindow(placed.id);
        ASSERT_NE(control, nullptr) << placed.id;
        EXPECT_EQ(control->GetParent(), placed.parent) << placed.id;
        EXPECT_EQ(wxRect(control->GetPosition(), control->GetSize()),
                  DialogRect(&dialog, placed.x, placed.y, placed.width, placed.height))
            << "control " << placed.id;
        EXPECT_EQ(control->IsShown(), placed.shown) << placed.id;
    }
    // Tab goes from the password to Show Changes: the new buttons come after the fields.
    EXPECT_EQ(dialog.LoginPage()->PasswordField()->GetNextSibling(),
              dialog.LoginPage()->ShowChangesButton());
}

TEST(InstallerMessageBox, shows_the_system_icon_wraps_its_text_and_keeps_ok_at_its_size) {
    const std::string text =
        "The backup /tmp/a/rather/long/path/of/a/state/folder/targets/deskprod@2091/backups/"
        "20261214T152158Z-2361-5/ cannot be used: records/1.qzx was changed. Nothing was "
        "changed, and the install can be run again once the backup is whole.\n"
        "  struct/extra.def: added, not in the record";
    for (long icon : {wxICON_NONE, wxICON_ERROR}) {
        // Made without a parent and freed by Destroy at the end of each pass; a picture is
        // expected both with no icon style and with the error icon.
        auto* box = new InstallerMessageBox(nullptr, ToWindowText(text), wxOK | icon);
        box->Show();
        WaitUntil([&] { return box->IsShownOnScreen(); });
        Settle();
        EXPECT_EQ(box->GetTitle(), kMessageBoxCaption);
        EXPECT_EQ(box->GetMessage(), ToWindowText(text));
        wxStaticBitmap* picture = nullptr;
        wxStaticText* label = nullptr;
        // Keeps the last bitmap and text child found among the box's children.
        for (wxWindow* child : box->GetChildren()) {
            if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child)) picture = bitmap;
            if (auto* shown = dynamic_cast<wxStaticText*>(child)) label = shown;
        }
        ASSERT_NE(picture, nullptr) << "no icon";
        EXPECT_TRUE(picture->GetBitmap().IsOk());
        EXPECT_GE(picture->GetSize().GetWidth(), 16);
        ASSERT_NE(label, nullptr);
        EXPECT_NE(label->GetLabel().Find('\n'), wxNOT_FOUND) << "the text is not wrapped";
        // The path is cut after a slash, and the indented line keeps its indent.
        EXPECT_NE(label->GetLabel().Find("/targets/\n"), wxNOT_FOUND) << label->GetLabel();
        EXPECT_NE(label->GetLabel().Find("\n  struct/extra.def: added, not in the record"),
                  wxNOT_FOUND)
            << label->GetLabel();
        // The client width is at most the text width plus 160, both in DIP converted to pixels by
        // FromDIP.
        EXPECT_LE(box->GetClientSize().GetWidth(),
                  box->FromDIP(InstallerMessageBox::kTextWidth + 160));
        auto* ok = dynamic_cast<wxButton*>(box->FindWindow(wxID_OK));
        ASSERT_NE(ok, nullptr);
        // A third of the client width is the limit, so an OK button stretched across the box fails
        // here.
        EXPECT_LT(ok->GetSize().GetWidth(), box->GetClientSize().GetWidth() / 3)
            << "the OK button fills the box";
        // At the right, under the text.
        EXPECT_GT(ok->GetPosition().x, box->GetClientSize().GetWidth() / 2);
        EXPECT_GT(ok->GetPosition().y, label->GetPosition().y + label->GetSize().GetHeight());
        if (icon == wxICON_ERROR) SaveScreenshot(box, "installer-message-box");
        box->Destroy();
        // Gives the destroyed box time to go before the next pass opens another.
        Settle(std::chrono::milliseconds(50));
    }
}

}  // namespace
}  // namespace qz::installer::test

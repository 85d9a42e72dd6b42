// Install from the installer's window: a real setup folder made by the creator's engine from a
// stand-in source server, installed onto a fresh stand-in target, in-process and as setup.exe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>

#include "DemoSetup.h"
#include "InstallJournal.h"
#include "QZInstaller.h"
#include "ProgramWindows.h"
#include "QzServerAdmin.h"
#include "RecordingSurroundings.h"
#include "TestFiles.h"
#include "Resources.h"
#include "SetupBuilder.h"
#include "WindowTest.h"

namespace qz::installer::test {
namespace {

namespace fs = std::filesystem;

// The source server holds the demo data the setup is built from. The target is created empty for
// every test, with kTargetPassword as the Demo user's password.
constexpr const char* kSource = "deskdev";
constexpr const char* kTarget = "deskprod";
constexpr const char* kTargetPassword = "Target#Pass1";
// This is the container the setup installs. Its row in the target's qzcontainer table is the sign
// that an install reached the target.
constexpr const char* kPackingList = "HD:Service Desk Setup";
// The finished status texts are compared whole, so any change to the wording in the installer has
// to be made here too.
constexpr const char* kFinishedText = "Setup has finished copying data to your Mendara system.";
constexpr const char* kFinishedWithErrorsText =
    "Setup has finished, but some steps failed. See the messages below.";

// Runs one statement on the named server and returns its rows as text, one line per row ending in
// a newline. A failed call is recorded as a non-fatal failure and the rows gathered so far are
// still returned, so callers compare text and see "" when no row came back.
std::string Sql(const std::string& server, const std::string& sql) {
    std::string rows;
    const platform::AdminResult result = platform::RunSql(server, sql, rows);
    EXPECT_TRUE(result.ok) << result.message;
    return rows;
}

// One packing-list setup, built once from the demo source server, and a fresh target server for
// every test.
class InstallTest : public testing::Test {
  protected:
    // Builds the setup once for the whole suite. A failed assertion here returns early and leaves
    // setupFolder_ empty, which SetUp then reports in every test. The '5' given with HD:Company
    // reappears in the manifest as "/5/HD:Company", which a later test rewrites.
    static void SetUpTestSuite() {
        suiteFolder_ = std::make_unique<TempFolder>();
        SetupRequest request;
        request.containerKind = ContainerKind::PackingList;
        request.containerName = kPackingList;
        request.dataRows = {{"HD:Company", '5'}, {"HD:Category", '5'}};
        request.targetServer = kTarget;
        request.targetPort = "2091";
        request.targetUser = "Demo";
        request.disableFilters = 1;
        request.replaceObjects = 1;
        request.title = "Service Desk 3.1";
        request.subtitle = "Tickets, queues and escalations";
        std::string error;
        // Returns the setup folder's path, or an empty string with error filled in when the build
        // fails.
        setupFolder_ =
            BuildDemoSetup(suiteFolder_->Path(), kSource, 2090, "Source#Pass1", request, &error);
        ASSERT_FALSE(setupFolder_.empty()) << error;
        ASSERT_TRUE(fs::exists(fs::path(setupFolder_) / "setup.exe"));
    }

    // Unsetting QZ_SERVER_DIR keeps later suites in the same process from looking for servers
    // inside the deleted suite folder.
    static void TearDownTestSuite() {
        suiteFolder_.reset();
        unsetenv("QZ_SERVER_DIR");
    }

    void SetUp() override {
        ASSERT_FALSE(setupFolder_.empty()) << "no setup folder was built";
        // Each test gets a server folder of its own: a copy of the source and a new target.
        targetFolder_ = std::make_unique<TempFolder>();
        // The source's database file is copied so that, once QZ_SERVER_DIR points at this folder,
        // both the source and the new target are found there. The first test queries kSource
        // directly.
        fs::copy_file(suiteFolder_->Path() / "servers" / (std::string(kSource) + ".qzdb"),
                      targetFolder_->Path() / (std::string(kSource) + ".qzdb"));
        // This must come before CreateServer so that the target made next lands in this test's
        // folder and starts empty.
        setenv("QZ_SERVER_DIR", targetFolder_->Path().c_str(), 1);
        const platform::AdminResult made =
            platform::CreateServer(kTarget, 2091, "Demo", kTargetPassword);
        ASSERT_TRUE(made.ok) << made.message;
    }

    // QZ_SERVER_DIR is pointed back at the suite's servers before the per-test folder that it
    // names is deleted.
    void TearDown() override {
        setenv("QZ_SERVER_DIR", (suiteFolder_->Path() / "servers").c_str(), 1);
        targetFolder_.reset();
    }

    // The setup folder copied, so that a test may change its files.
    fs::path CopyOfSetup() {
        // The copy lives inside the per-test folder, so it is deleted with that folder in
        // TearDown.
        const fs::path copy = targetFolder_->Path() / "setup";
        fs::copy(setupFolder_, copy, fs::copy_options::recursive);
        return copy;
    }

    // True only when exactly one row comes back with the packing list's name. No row gives "",
    // which does not match.
    static bool TargetHasPackingList() {
        return Sql(kTarget, std::string("SELECT name FROM qzcontainer WHERE name = '") +
                                kPackingList + "'") == std::string(kPackingList) + "\n";
    }

    // Types the password and presses Install as a user does, then waits for the run to end.
    static void TypePasswordAndInstall(MainDialog& dialog, const std::string& password) {
        wxTextCtrl* field = dialog.LoginPage()->PasswordField();
        FocusOn(field);
        // Selecting the field's content first makes the typed text replace it. The second run in
        // the wrong-password test relies on this to replace the wrong password.
        field->SelectAll();
        TypeText(password);
        ASSERT_EQ(field->GetValue(), password);
        Click(dialog.InstallButton());
        // On a second run LastOutcome still holds the first run's value, so the wait also requires
        // that no install is in progress.
        ASSERT_TRUE(
            WaitUntil([&] { return dialog.LastOutcome().has_value() && !dialog.IsInstalling(); },
                      std::chrono::seconds(180)))
            << "Install did not end";
    }

    // A run with failed steps ends under the warning picture, never the check mark.
    static void ExpectFinishedWindow(MainDialog& dialog, bool failedSteps = false) {
        EXPECT_FALSE(dialog.LoginPage()->IsShown());
        EXPECT_TRUE(dialog.MessagesPage()->IsShown());
        // The check mark and the warning picture are exclusive: exactly one of them is shown,
        // chosen by failedSteps.
        EXPECT_EQ(dialog.MessagesPage()->CompletePicture()->IsShown(), !failedSteps);
        EXPECT_EQ(dialog.MessagesPage()->WarningPicture()->IsShown(), failedSteps);
        EXPECT_FALSE(dialog.MessagesPage()->BusyPicture()->IsShown());
        EXPECT_FALSE(dialog.InstallButton()->IsEnabled());
        EXPECT_TRUE(dialog.ExitSetupButton()->IsEnabled());
        EXPECT_TRUE(dialog.AboutButton()->IsEnabled());
    }

    // These are shared by every test in the suite. setupFolder_ is read-only for tests, which use
    // CopyOfSetup when they need to change files.
    static std::unique_ptr<TempFolder> suiteFolder_;
    static std::string setupFolder_;
    std::unique_ptr<TempFolder> targetFolder_;
};

std::unique_ptr<TempFolder> InstallTest::suiteFolder_;
std::string InstallTest::setupFolder_;

TEST_F(InstallTest, typed_password_and_install_fill_the_target_and_show_the_messages_page) {
    // The login fields come filled from the request built in SetUpTestSuite; only the password is
    // left empty.
    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    QZInstallerDlg& login = *dialog.LoginPage();
    EXPECT_EQ(login.ServerField()->GetValue(), kTarget);
    EXPECT_EQ(login.PortField()->GetValue(), "2091");
    EXPECT_EQ(login.UserField()->GetValue(), "Demo");
    EXPECT_EQ(login.PasswordField()->GetValue(), "");
    // The banner labels carry two and three leading spaces, so they are compared with those
    // spaces.
    EXPECT_EQ(login.BannerLine1()->GetLabel(), "  Service Desk 3.1");
    EXPECT_EQ(login.BannerLine2()->GetLabel(), "   Tickets, queues and escalations");

    // The answerer records every message box shown while it exists. An empty list means no box
    // appeared during the run.
    ModalAnswerer answerer;
    TypePasswordAndInstall(dialog, kTargetPassword);
    EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
    EXPECT_TRUE(answerer.messages.empty());
    ExpectFinishedWindow(dialog);
    EXPECT_EQ(dialog.MessagesPage()->StatusText(), kFinishedText);
    EXPECT_TRUE(TargetHasPackingList());
    // Any row at all shows that the form was created; which row comes back is not checked.
    EXPECT_NE(Sql(kTarget, "SELECT name FROM qzschema WHERE name = 'HD:Company'"), "");
    // The filters that were enabled on the source are enabled on the target after the run.
    EXPECT_EQ(Sql(kTarget, "SELECT name FROM filter WHERE enable = 1 ORDER BY name"),
              Sql(kSource, "SELECT name FROM filter WHERE enable = 1 ORDER BY name"));
    SaveScreenshot(&dialog, "installer-messages");
}

TEST_F(InstallTest, an_unfinished_install_is_resumed_when_the_question_is_answered_yes) {
    // SetUp runs once for both passes, so the No pass runs on a target that the Yes pass has
    // already filled.
    for (int answer : {wxID_YES, wxID_NO}) {
        // An earlier run got through its first step, then the program was killed.
        std::string error;
        // The journal is keyed by the setup's identity and the target's server id, both read here
        // as the installer will read them.
        std::optional<SetupIdentity> identity = IdentifySetup(setupFolder_, &error);
        ASSERT_TRUE(identity) << error;
        std::string id = Sql(kTarget, "SELECT serverId FROM qzidentity");
        // The row arrives with its line end, which is stripped before the id is used as a key.
        id.erase(id.find_last_not_of("\r\n") + 1);
        // Records one step named "Importing Regular forms", as an earlier run that was killed
        // would have left it. The resume question quotes that name.
        ASSERT_TRUE(InstallJournal::Begin(id, kTarget, 2091, *identity,
                                          {{1, false, "Importing Regular forms"}}, &error))
            << error;
        ShownInstaller installer(setupFolder_);
        ASSERT_TRUE(installer.initialised);
        MainDialog& dialog = *installer.dialog;
        ModalAnswerer answerer;
        answerer.yesNoAnswer = answer;
        // Typing is another test's subject: the password is set and Install pressed as events.
        dialog.LoginPage()->PasswordField()->ChangeValue(kTargetPassword);
        wxCommandEvent press(wxEVT_BUTTON, kInstallButton);
        press.SetEventObject(dialog.InstallButton());
        // ProcessEvent runs the Install handler synchronously, so the outcome is already set when
        // it returns and no wait is needed.
        dialog.InstallButton()->GetEventHandler()->ProcessEvent(press);
        ASSERT_TRUE(dialog.LastOutcome().has_value());
        // The only box expected is the resume question, answered with yesNoAnswer.
        ASSERT_EQ(answerer.messages.size(), 1u);
        EXPECT_EQ(answerer.messages[0],
                  "A previous install of this setup stopped after Importing "
                  "Regular forms. Resume it?");
        // Yes must log the resume line and not the rerun line; No must log the reverse.
        EXPECT_EQ(dialog.MessageLogText().find("Resuming the previous install after Importing "
                                               "Regular forms.") != std::string::npos,
                  answer == wxID_YES)
            << dialog.MessageLogText();
        EXPECT_EQ(dialog.MessageLogText().find("Running every step again.") != std::string::npos,
                  answer == wxID_NO);
        EXPECT_TRUE(TargetHasPackingList());
        ExpectFinishedWindow(dialog);
    }
}

TEST_F(InstallTest, wrong_password_brings_back_the_login_page_and_install_can_run_again) {
    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    ModalAnswerer answerer;

    TypePasswordAndInstall(dialog, "not-the-password");
    EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Stopped);
    ASSERT_EQ(answerer.messages.size(), 1u);
    // rfind at position 0 tests for a prefix. Only the text up to the error number is fixed; what
    // follows it is not compared.
    EXPECT_EQ(answerer.messages[0].rfind("Unable to login to the server.\nERROR 623: ", 0), 0u)
        << answerer.messages[0];
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
    EXPECT_FALSE(dialog.MessagesPage()->IsShown());
    // After a stopped run the messages page is hidden, but its busy picture is still the one
    // shown.
    EXPECT_TRUE(dialog.MessagesPage()->BusyPicture()->IsShown());
    EXPECT_FALSE(dialog.MessagesPage()->CompletePicture()->IsShown());
    // All three buttons must be usable again so that the user can retry, leave or read About.
    for (wxButton* button :
         {dialog.InstallButton(), dialog.ExitSetupButton(), dialog.AboutButton()}) {
        EXPECT_TRUE(button->IsEnabled()) << button->GetLabel();
    }
    EXPECT_FALSE(TargetHasPackingList());

    TypePasswordAndInstall(dialog, kTargetPassword);
    EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
    // Still one message: the successful second run adds no box.
    EXPECT_EQ(answerer.messages.size(), 1u);
    ExpectFinishedWindow(dialog);
    EXPECT_TRUE(TargetHasPackingList());
}

TEST_F(InstallTest, failing_imports_finish_with_errors_and_fill_the_message_log) {
    const fs::path setup = CopyOfSetup();
    // The filter definition is made unparseable and the menus file is removed, so two import steps
    // fail.
    WriteFile(setup / "struct" / "filters.def",
              "begin filter\r\nthis is not a filter definition\r\n");
    fs::remove(setup / "struct" / "menus.def");
    // A setup of a build without an integrity record: its damage shows only as failed steps.
    fs::remove(setup / "QZInstaller.sha256");
    ShownInstaller installer(setup.string() + "/");
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    ModalAnswerer answerer;

    TypePasswordAndInstall(dialog, kTargetPassword);
    EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::FinishedWithErrors);
    ExpectFinishedWindow(dialog, true);
    EXPECT_EQ(dialog.MessagesPage()->StatusText(), kFinishedWithErrorsText);
    const std::string log = dialog.MessageLogText();
    // The check after the run cannot read the damaged setup either, and says so last.
    EXPECT_NE(log.find("The target could not be verified: The setup cannot be read:"),
              std::string::npos)
        << log;
    // An error entry in the log begins with a line of 89 dashes, then a MESSAGE_TYPE - ERROR line,
    // both ended by CR LF.
    EXPECT_NE(log.find(std::string(89, '-') + "\r\nMESSAGE_TYPE - ERROR\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("MENUS"), std::string::npos) << "the missing file is named: " << log;
    // The window shows the same text, one line per CR LF.
    wxString shown = ToWindowText(log);
    shown.Replace("\r\n", "\n");
    EXPECT_EQ(dialog.MessagesPage()->MessageLog()->GetValue(), shown);
    // The steps after the failing ones still ran.
    EXPECT_TRUE(TargetHasPackingList());
    SaveScreenshot(&dialog, "installer-messages-errors");
}

TEST_F(InstallTest, save_log_writes_the_runs_transcript_and_copy_takes_the_messages) {
    ShownInstaller installer(setupFolder_);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    wxButton* saveLog = dialog.MessagesPage()->SaveLogButton();
    // Save Log is only enabled once a run has produced a transcript.
    EXPECT_FALSE(saveLog->IsEnabled());
    ModalAnswerer answerer;
    TypePasswordAndInstall(dialog, kTargetPassword);
    ASSERT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
    ASSERT_TRUE(saveLog->IsEnabled());

    // The transcript is the run log the target's state folder keeps, as qzsetup's runs write it.
    const std::string transcript = dialog.LastTranscript();
    std::vector<fs::path> logs;
    // The state folder sits under the suite folder, so logs from earlier tests are there too.
    // any_of accepts a match with any one of them.
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(suiteFolder_->Path() / "state" / "qz" / "targets")) {
        if (entry.path().parent_path().filename() == "logs") logs.push_back(entry.path());
    }
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const fs::path& log) {
        return qz::test::ReadFile(log) == transcript;
    })) << transcript;
    // These fragments are the login line with the user, server and port, the status line, and the
    // closing outcome and exit status.
    for (const std::string& expected :
         {std::string(" as Demo on deskprod:2091\n"), std::string("status   ") + kFinishedText,
          std::string("\nOutcome: finished\nExit status: 0\n")}) {
        EXPECT_NE(transcript.find(expected), std::string::npos) << expected << "\n" << transcript;
    }
    // The typed password must never be written to the transcript.
    EXPECT_EQ(transcript.find(kTargetPassword), std::string::npos);

    // Save Log... writes it where the user chose, over a file that was there.
    const fs::path saved = targetFolder_->Path() / "saved.log";
    // A file is put there first to show that SaveLog overwrites it.
    WriteFile(saved, "an older file\n");
    ASSERT_TRUE(dialog.SaveLog(saved.string()));
    EXPECT_EQ(qz::test::ReadFile(saved), transcript);
    EXPECT_TRUE(answerer.messages.empty());
    // A folder that does not exist is named in an error box.
    EXPECT_FALSE(dialog.SaveLog((targetFolder_->Path() / "missing" / "saved.log").string()));
    ASSERT_EQ(answerer.messages.size(), 1u);
    EXPECT_NE(answerer.messages[0].find("missing/saved.log"), std::string::npos)
        << answerer.messages[0];

    // Copy takes the whole message log when nothing of it is selected.
    Click(dialog.MessagesPage()->CopyButton());
    // Settle lets the click's handler finish before the clipboard is read.
    Settle();
    wxTextDataObject copied;
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    EXPECT_EQ(copied.GetText(), dialog.MessagesPage()->MessageLog()->GetValue());
    EXPECT_FALSE(copied.GetText().empty());
}

// Here the integrity record is kept, so an added file and a removed one are reported before the
// run. The target is left untouched.
TEST_F(InstallTest, a_setup_that_differs_from_its_record_lists_the_bad_files_on_the_login_page) {
    const fs::path setup = CopyOfSetup();
    WriteFile(setup / "struct" / "extra.def", "begin filter\r\nend\r\n");
    fs::remove(setup / "struct" / "menus.def");
    ShownInstaller installer(setup.string() + "/");
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    ModalAnswerer answerer;

    TypePasswordAndInstall(dialog, kTargetPassword);
    EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Stopped);
    ASSERT_EQ(answerer.messages.size(), 1u);
    // Each differing file is listed on its own line, indented two spaces, with its path and the
    // reason.
    EXPECT_NE(answerer.messages[0].find("\n  struct/extra.def: added, not in the record\n"),
              std::string::npos)
        << answerer.messages[0];
    EXPECT_NE(answerer.messages[0].find("\n  struct/menus.def: missing\n"), std::string::npos)
        << answerer.messages[0];
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
    EXPECT_FALSE(dialog.MessagesPage()->IsShown());
    EXPECT_TRUE(dialog.InstallButton()->IsEnabled());
    EXPECT_FALSE(TargetHasPackingList());
}

// ---- setup.exe as a program of its own ----

struct StartedProgram {
    // -1 means no child is running: it was never started, fork failed, or it has already been
    // reaped. exitStatus stays -1 until the child is reaped.
    pid_t pid = -1;
    int exitStatus = -1;

    bool WaitForExit(std::chrono::milliseconds timeout) {
        return WaitUntil(
            [&] {
                int status = 0;
                // WNOHANG makes this a poll. WaitUntil repeats it until the child has ended or the
                // timeout passes.
                if (waitpid(pid, &status, WNOHANG) != pid) {
                    return false;
                }
                // A child killed by a signal is given 128 plus the signal's number, as shells
                // report it; SIGKILL, signal 9, gives 137.
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // Clearing pid keeps the destructor from signalling a process id that has already
                // been reaped.
                pid = -1;
                return true;
            },
            timeout);
    }

    // A child that is still running is killed and reaped, so no process or zombie outlives the
    // test.
    ~StartedProgram() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts `program` with `workingDirectory` as its working directory, as Explorer starts it from
// its folder.
StartedProgram Start(const fs::path& program, const fs::path& workingDirectory) {
    StartedProgram started;
    // In the child, a failed chdir or execl ends it with status 127. _exit skips the parent's
    // atexit handlers and stream flushing in the copy. The parent gets the child's pid, or -1 if
    // fork failed, which the callers assert against.
    started.pid = fork();
    if (started.pid == 0) {
        if (chdir(workingDirectory.c_str()) == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    return started;
}

std::optional<ProgramWindow> WaitForWindow(pid_t pid, const std::string& title) {
    std::optional<ProgramWindow> window;
    // Polls for up to 60 seconds. An empty optional means no window of that process with that
    // title appeared.
    WaitUntil([&] { return (window = FindProgramWindow(pid, title)).has_value(); },
              std::chrono::seconds(60));
    return window;
}

TEST_F(InstallTest, setup_exe_runs_in_its_setup_folder_and_installs) {
    const fs::path setup = CopyOfSetup();
    // The setup folder is given as the working directory; the test below shows that another folder
    // ends the program.
    StartedProgram program = Start(setup / "setup.exe", setup);
    ASSERT_GT(program.pid, 0);
    const std::optional<ProgramWindow> window = WaitForWindow(program.pid, kProgramCaption);
    ASSERT_TRUE(window.has_value()) << "setup.exe showed no main window";
    // Gives the other process time to finish laying out and painting its window before input is
    // sent.
    Settle(std::chrono::milliseconds(500));

    // Where the password field and the Install button are, in the dialog units of the display.
    auto* units = new wxDialog(nullptr, wxID_ANY, "units");
    units->SetFont(DialogFont());
    const wxRect password = DialogRect(units, 129, 136, 106, 12);
    const wxRect install = DialogRect(units, 140, 181, 50, 14);
    units->Destroy();
    // Each click goes to the window's screen origin plus the control's offset plus half its size,
    // which is the control's centre.
    const wxPoint origin = window->rect.GetPosition();

    // The window must have focus, or the simulated keys would go to whichever window has it.
    FocusProgramWindow(*window);
    wxUIActionSimulator simulator;
    simulator.MouseMove(origin + password.GetPosition() +
                        wxSize(password.GetWidth() / 2, password.GetHeight() / 2));
    Settle(std::chrono::milliseconds(100));
    simulator.MouseClick();
    Settle(std::chrono::milliseconds(300));
    simulator.Text(kTargetPassword);
    Settle(std::chrono::milliseconds(300));
    simulator.MouseMove(origin + install.GetPosition() +
                        wxSize(install.GetWidth() / 2, install.GetHeight() / 2));
    Settle(std::chrono::milliseconds(100));
    simulator.MouseClick();

    // The window belongs to another process, so the database is polled to see the install's
    // result.
    EXPECT_TRUE(WaitUntil([] { return TargetHasPackingList(); }, std::chrono::seconds(180)))
        << "setup.exe did not install the packing list";
    Settle(std::chrono::seconds(2));
    CloseProgramWindow(*window);
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(60)))
        << "setup.exe did not end when closed";
    EXPECT_EQ(program.exitStatus, 0);
}

TEST_F(InstallTest, setup_exe_started_elsewhere_misses_the_manifest_and_ends_with_status_3) {
    const fs::path setup = CopyOfSetup();
    const fs::path elsewhere = setup / "data";  // a folder without QZInstaller.ini
    StartedProgram program = Start(setup / "setup.exe", elsewhere);
    ASSERT_GT(program.pid, 0);
    const std::optional<ProgramWindow> box = WaitForWindow(program.pid, kMessageBoxCaption);
    ASSERT_TRUE(box.has_value()) << "no message box appeared";
    // The program takes a password: from its start it can write no core file, whatever limit it
    // was started with.
    std::ifstream limits("/proc/" + std::to_string(program.pid) + "/limits");
    std::string line, soft, hard;
    while (std::getline(limits, line) && line.rfind("Max core file size", 0) != 0) {
    }
    std::istringstream(line.substr(std::strlen("Max core file size"))) >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, "0 0") << line;
    EXPECT_FALSE(FindProgramWindow(program.pid, kProgramCaption).has_value())
        << "the main window was shown";
    CloseProgramWindow(*box);
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(60)));
    // Closing the box ends the program with kExitManifestMissing, without its main window ever
    // showing.
    EXPECT_EQ(program.exitStatus, kExitManifestMissing);
}

}  // namespace
TEST_F(InstallTest, a_setup_installed_before_is_installed_again_only_when_asked_yes) {
    // The company records with new request IDs for all: installed twice, they arrive twice.
    // Without an integrity record the manifest identifies the setup.
    const fs::path setup = CopyOfSetup();
    // The manifest is edited by hand: the character at option + 1 is the 5 of the match, and it
    // becomes 1.
    std::string manifest = qz::test::ReadFile(setup / "QZInstaller.ini");
    const size_t option = manifest.find("/5/HD:Company\r\n");
    ASSERT_NE(option, std::string::npos) << manifest;
    manifest[option + 1] = '1';
    WriteFile(setup / "QZInstaller.ini", manifest);
    // The edited manifest would no longer match the integrity record, so the record is removed, as
    // the earlier test shows a mismatch stopping the run.
    fs::remove(setup / "QZInstaller.sha256");
    // Counts rows in the table "T" followed by the form's schemaId, or returns 0 when the form
    // does not exist. atoi reads the leading digits of "N\n".
    auto companies = [] {
        std::string id = Sql(kTarget, "SELECT schemaId FROM qzschema WHERE name = 'HD:Company'");
        id.erase(id.find_last_not_of("\r\n") + 1);
        return id.empty() ? 0 : std::atoi(Sql(kTarget, "SELECT COUNT(*) FROM T" + id).c_str());
    };

    {
        // The block ends the first window before the next runs begin.
        ShownInstaller installer(setup.string() + "/");
        ASSERT_TRUE(installer.initialised);
        ModalAnswerer answerer;
        TypePasswordAndInstall(*installer.dialog, kTargetPassword);
        ASSERT_EQ(installer.dialog->LastOutcome(), InstallOutcome::Finished)
            << installer.dialog->MessageLogText();
        EXPECT_TRUE(answerer.messages.empty());
    }
    const int once = companies();
    ASSERT_GT(once, 0);

    // No stops before any change and brings back the login page; Yes installs again.
    for (int answer : {wxID_NO, wxID_YES}) {
        ShownInstaller installer(setup.string() + "/");
        ASSERT_TRUE(installer.initialised);
        MainDialog& dialog = *installer.dialog;
        ModalAnswerer answerer;
        answerer.yesNoAnswer = answer;
        TypePasswordAndInstall(dialog, kTargetPassword);
        // At least the question must appear; further boxes are not ruled out.
        ASSERT_GE(answerer.messages.size(), 1u);
        // Only the prefix up to "by Demo on host " is compared, because the host name that follows
        // varies.
        EXPECT_EQ(answerer.messages[0].rfind(std::string("This setup was installed on ") + kTarget +
                                                 " before: the install of \"" +
                                                 "Service Desk 3.1\" by Demo on host ",
                                             0),
                  0u)
            << answerer.messages[0];
        EXPECT_NE(answerer.messages[0].find("Install it again?"), std::string::npos);
        if (answer == wxID_NO) {
            EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Stopped);
            EXPECT_TRUE(dialog.LoginPage()->IsShown());
            EXPECT_EQ(companies(), once);
        } else {
            EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
            // Each install adds all the company records again, so a second install doubles the
            // count.
            EXPECT_EQ(companies(), 2 * once);
        }
    }
}

}  // namespace qz::installer::test

// The install journal: its text and checks, its files and lock, and what Install and Recover do
// with the journals they find on a real stand-in target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "InstallJournal.h"
#include "SetupFile.h"
#include "InstallSteps.h"
#include "ServerFixture.h"
#include "StateFolder.h"

namespace fs = std::filesystem;
using namespace qz::installer;
using namespace qz::testing;

namespace {

// Two servers' identities, for journals and locks without a server.
const std::string kSrv7(32, '7'), kSrv8(32, '8');

// SHA-256 from coreutils, apart from the library the journal uses.
std::string Sha256Sum(const std::string& bytes) {
    fs::path file = TestRoot() / "sha256_input";
    WriteBytes(file, bytes);
    std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sha256sum");
    char digest[65] = {};
    size_t got = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    if (got != 64) throw std::runtime_error("sha256sum gave no digest");
    return digest;
}

// A journal text whose body was changed and whose checksum was made to match again.
std::string Signed(const std::string& body) {
    return body + "checksum " + Sha256Sum(body) + "\n";
}

std::string Body(const std::string& text) {
    return text.substr(0, text.rfind("checksum "));
}

void UseStateFolder(const std::string& name) {
    fs::path state = TestRoot() / ("state_" + name);
    fs::remove_all(state);
    fs::create_directories(state);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
}

JournalContents SampleContents() {
    JournalContents contents;
    contents.server = "target one";
    contents.port = 3030;
    contents.setup = {"/setups/Service Desk_1/", "QZInstaller.ini", std::string(64, 'a')};
    contents.disabledFilters = {"plain", "line\nbreak", "per%cent", "tab\there", "\xE9t\xE9", ""};
    contents.completedSteps = {{1, false, "Importing Group form"},
                               {2, true, "Importing data file data\\Group_0.qzx/5/Group"}};
    contents.pendingImport = PendingImport{3, "Importing data file data\\User_1.qzx/1/User",
                                           "Ticket: open\nnow", 12, 345678901234};
    return contents;
}

TEST(JournalTextTest, round_trips_any_name) {
    JournalContents contents = SampleContents();
    std::string text = JournalText(contents);
    std::string problem;
    std::optional<JournalContents> parsed = ParseJournalText(text, &problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(*parsed, contents);
    // One record per line, whatever the names hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    EXPECT_EQ(text.substr(text.rfind("checksum ") + 9, 64), Sha256Sum(Body(text)));
}

TEST(JournalTextTest, refuses_texts_it_cannot_trust) {
    const std::string good = JournalText(SampleContents());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string body = Body(good);
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
    } cases[] = {
        {"a byte changed",
         [&] {
             std::string text = good;
             text[text.find("per%25cent")] = 'P';
             return text;
         }(),
         "checksum does not match"},
        {"cut before its checksum", Body(good), "no checksum line"},
        {"cut in the middle", good.substr(0, good.size() / 2), "no checksum line"},
        {"empty", "", "no checksum line"},
        {"another first line", Signed(replaced("QZ install journal 1", "QZ install journal 2")),
         "first line"},
        {"an unknown key", Signed(replaced("port 3030", "password 3030")), "unknown key"},
        {"a broken escape", Signed(replaced("per%25cent", "per%G5cent")), "broken escape"},
        {"a port out of range", Signed(replaced("port 3030", "port 99999999999")),
         "not a port number"},
        {"a step without number", Signed(replaced("step 1 ok", "step one ok")), "no step number"},
        {"a step without result", Signed(replaced("step 1 ok", "step 1 done")), "not a step"},
        {"no server", Signed(replaced("server target one\n", "")), "lacks the target"},
        {"a pending step without counts", Signed(replaced("pending-step 3 12 ", "pending-step 3 ")),
         "not a pending step"},
        {"a pending form without its step",
         Signed(replaced("pending-step 3 12 345678901234 Importing data file "
                         "data\\User_1.qzx/1/User\n",
                         "")),
         "names a form of no pending step"},
        {"a short digest", Signed(replaced(std::string(64, 'a'), "abc")), "not a SHA-256"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseJournalText(c.text, &problem)) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
}

TEST(JournalFileTest, is_written_privately_found_again_and_removed_when_finished) {
    UseStateFolder("file");
    SetupIdentity setup{"/setups/a/", "QZInstaller.ini", std::string(64, 'b')};
    std::string error;
    std::optional<InstallJournal> journal =
        InstallJournal::Begin(kSrv7, "srv", 7, setup, {{1, false, "Importing Filters"}}, &error);
    ASSERT_TRUE(journal) << error;
    std::optional<std::string> folder = TargetStateFolder(kSrv7, &error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(journal->Path(), *folder + JournalFileName(setup));
    struct stat info {};
    ASSERT_EQ(stat(journal->Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(journal->RecordDisabledFilters({"F1", "F2"}, &error)) << error;
    ASSERT_TRUE(journal->RecordCompletedStep({2, true, "Importing Menus"}, &error)) << error;
    // A temporary file left by a crash in the middle of a write is not a journal.
    WriteBytes(journal->Path() + ".tmp", "half a journal");
    std::optional<std::vector<FoundJournal>> found = FindUnfinishedJournals(kSrv7, &error);
    ASSERT_TRUE(found) << error;
    ASSERT_EQ(found->size(), 1u);
    ASSERT_TRUE((*found)[0].contents) << (*found)[0].problem;
    EXPECT_EQ((*found)[0].contents->disabledFilters, (std::vector<std::string>{"F1", "F2"}));
    EXPECT_EQ(
        (*found)[0].contents->completedSteps,
        (std::vector<JournalStep>{{1, false, "Importing Filters"}, {2, true, "Importing Menus"}}));
    // Each target has its own folder: another server sees nothing.
    EXPECT_TRUE(FindUnfinishedJournals(kSrv8, &error)->empty());

    // A corrupt one is found, not trusted, and still shows the filters it names.
    std::string bytes = ReadBytes(journal->Path());
    bytes[bytes.find("F2")] = 'G';
    WriteBytes(journal->Path(), bytes);
    found = FindUnfinishedJournals(kSrv7, &error);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FALSE((*found)[0].contents);
    EXPECT_EQ((*found)[0].namedFilters, (std::vector<std::string>{"F1", "G2"}));

    ASSERT_TRUE(journal->Finish(&error)) << error;
    EXPECT_TRUE(FindUnfinishedJournals(kSrv7, &error)->empty());
    EXPECT_FALSE(fs::exists(journal->Path()));
}

TEST(JournalFileTest, setup_identity_prefers_the_integrity_record) {
    fs::path folder = TestRoot() / "identity" / "setup";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, folder.parent_path() / "link");
    std::string error;
    EXPECT_FALSE(IdentifySetup(folder.string(), &error));
    EXPECT_NE(error.find("Neither QZInstaller.sha256 nor QZInstaller.ini"), std::string::npos);

    WriteBytes(folder / "QZInstaller.ini", "SETUPTYPE : PACKINGLIST\r\n");
    std::optional<SetupIdentity> identity =
        IdentifySetup((folder.parent_path() / "link").string() + "/", &error);
    ASSERT_TRUE(identity) << error;
    EXPECT_EQ(identity->folder, fs::canonical(folder).string() + "/");
    EXPECT_EQ(identity->digestFile, "QZInstaller.ini");
    EXPECT_EQ(identity->digest, Sha256Sum("SETUPTYPE : PACKINGLIST\r\n"));

    WriteBytes(folder / "QZInstaller.sha256", "0123 QZInstaller.ini\n");
    identity = IdentifySetup(folder.string(), &error);
    ASSERT_TRUE(identity) << error;
    EXPECT_EQ(identity->digestFile, "QZInstaller.sha256");
    EXPECT_EQ(identity->digest, Sha256Sum("0123 QZInstaller.ini\n"));
}

TEST(JournalFileTest, one_run_at_a_time_holds_a_target) {
    UseStateFolder("lock");
    std::string error;
    std::optional<TargetLock> first = TargetLock::Acquire(kSrv7, "srv", &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(TargetLock::Acquire(kSrv7, "srv", &error));
    EXPECT_NE(error.find("Another install or recovery is running"), std::string::npos) << error;
    EXPECT_TRUE(TargetLock::Acquire(kSrv8, "srv", &error)) << error;
    first.reset();
    EXPECT_TRUE(TargetLock::Acquire(kSrv7, "srv", &error)) << error;
}

// ---- Install and Recover on real servers ----

const char* const kSource = "journal_source";
const int kPort = 3030;
const char* const kUser = "Admin";
const char* const kPassword = "target-secret";
const char* const kOwnOn = "Own Filter On";
const char* const kOwnOff = "Own Filter Off";
// Disabled on the target, as a run that disabled it and then died leaves it.
const char* const kLeftOff = "Filter Left Off By A Crash";

struct JournalDemo {
    std::string packingListSetup;  // disables filters
    std::string applicationSetup;
    std::vector<std::string> stepStatus;  // the status lines of a clean install of the packing list
};

const JournalDemo& TheJournalDemo() {
    static const JournalDemo demo = [] {
        JournalDemo made;
        CreateServer(kSource, 2020, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        if (!loaded.ok) throw std::runtime_error(loaded.message);
        qz::SetupRequest request;
        request.containerKind = qz::ContainerKind::PackingList;
        request.containerName = Lines(Sql(kSource, kLargestPackingList))[0];
        request.dataRows.push_back({"User", '1'});
        request.replaceObjects = 1;
        request.conflictingTypes = 2;
        request.disableFilters = 1;
        made.packingListSetup = BuildSetup(request, kSource, 2020, "Demo", "demo-secret");
        qz::SetupRequest application;
        application.containerKind = qz::ContainerKind::Application;
        application.containerName =
            Lines(Sql(kSource, "SELECT name FROM qzcontainer WHERE containerType = 2"))[0];
        application.replaceObjects = 1;
        made.applicationSetup = BuildSetup(application, kSource, 2020, "Demo", "demo-secret");
        return made;
    }();
    return demo;
}

std::set<std::string> EnabledFilters(const std::string& server) {
    std::vector<std::string> names = Lines(Sql(server, "SELECT name FROM filter WHERE enable = 1"));
    return {names.begin(), names.end()};
}

class JournalInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        demo_ = &TheJournalDemo();
        static int targets = 0;
        target_ = "journal_target" + std::to_string(++targets);
        UseStateFolder(target_);
        CreateServer(target_, kPort, kUser, kPassword);
        fs::path source =
            fs::path(qz::platform::ServerDirectory()) / (std::string(kSource) + ".qzdb");
        std::string copy = " executeOrder, timestamp, definition FROM source.filter LIMIT 1; ";
        WriteSql(
            target_,
            "ATTACH DATABASE " + qz::SqlStringLiteral(source.string()) + " AS source; " +
                "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) SELECT " +
                qz::SqlStringLiteral(kOwnOn) + ", 1," + copy +
                "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) SELECT " +
                qz::SqlStringLiteral(kOwnOff) + ", 0," + copy +
                "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) SELECT " +
                qz::SqlStringLiteral(kLeftOff) + ", 0," + copy + "DETACH DATABASE source;");
    }

    LoginValues Login() const { return {target_, std::to_string(kPort), kUser, kPassword}; }

    SetupIdentity Identity(const std::string& setup) const {
        std::string error;
        std::optional<SetupIdentity> identity = IdentifySetup(setup, &error);
        if (!identity) throw std::runtime_error(error);
        return *identity;
    }

    // A journal as a run of the setup that died after its first steps leaves it.
    std::string WriteJournal(const std::string& server, const std::string& setup,
                             std::vector<JournalStep> steps) const {
        std::string error;
        const std::string id = server == target_ ? ServerIdOf(server) : std::string(32, 'e');
        std::optional<InstallJournal> journal =
            InstallJournal::Begin(id, server, kPort, Identity(setup), std::move(steps), &error);
        if (!journal || !journal->RecordDisabledFilters({kLeftOff}, &error))
            throw std::runtime_error(error);
        return journal->Path();
    }

    std::vector<std::string> JournalFiles() const {
        std::string error;
        std::vector<std::string> names;
        for (const auto& entry :
             fs::directory_iterator(*TargetStateFolder(ServerIdOf(target_), &error)))
            if (entry.path().filename().string().rfind("journal-", 0) == 0 &&
                entry.path().filename().string().find('.') == std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }

    // The step descriptions of a packing-list install, learnt from one clean run.
    std::vector<std::string> StepStatusLines() {
        RecordingInstallerWindow window;
        std::string saved = target_;
        target_ = saved + "_clean";
        CreateServer(target_, kPort, kUser, kPassword);
        InstallSetup(demo_->packingListSetup, Login(), window);
        target_ = saved;
        std::vector<std::string> steps;
        for (const std::string& line : window.statusLines) {
            if (line.rfind("Importing", 0) == 0 || line.rfind("Updating", 0) == 0)
                steps.push_back(line);
        }
        return steps;
    }

    const JournalDemo* demo_ = nullptr;
    std::string target_;
};

std::string WithoutDots(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

TEST_F(JournalInstallTest, an_unfinished_run_is_put_right_then_resumed_or_run_again) {
    std::vector<std::string> steps = StepStatusLines();
    ASSERT_GE(steps.size(), 3u);
    for (bool resume : {true, false}) {
        SetUp();
        WriteJournal(target_, demo_->packingListSetup,
                     {{1, false, WithoutDots(steps[0])}, {2, false, WithoutDots(steps[1])}});
        RecordingInstallerWindow window;
        window.questionAnswer = resume;
        ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
            << window.messageLog;
        EXPECT_EQ(window.questions,
                  std::vector<std::string>{"A previous install of this setup stopped after " +
                                           WithoutDots(steps[1]) + ". Resume it?"});
        EXPECT_NE(window.messageLog.find("Enabled again: \"" + std::string(kLeftOff) + "\"."),
                  std::string::npos)
            << window.messageLog;
        auto shown = [&](const std::string& status) {
            return std::count(window.statusLines.begin(), window.statusLines.end(), status);
        };
        EXPECT_EQ(shown(steps[0]), resume ? 0 : 1) << resume;
        EXPECT_EQ(shown(steps[1]), resume ? 0 : 1) << resume;
        EXPECT_EQ(shown(steps[2]), 1) << resume;
        std::set<std::string> enabled = EnabledFilters(target_);
        EXPECT_TRUE(enabled.count(kLeftOff) && enabled.count(kOwnOn)) << resume;
        EXPECT_FALSE(enabled.count(kOwnOff)) << resume;
        EXPECT_TRUE(JournalFiles().empty()) << resume;
    }
}

TEST_F(JournalInstallTest, journals_of_other_setups_and_targets_are_not_applied) {
    // Another setup on this target: its filters go back on, its steps stay for its own next run.
    std::string other =
        WriteJournal(target_, demo_->applicationSetup, {{1, false, "Installing application"}});
    // This setup on another target: not touched at all.
    std::string elsewhere = WriteJournal("journal_elsewhere", demo_->packingListSetup,
                                         {{1, false, "Importing Regular forms"}});
    std::string elsewhereBytes = ReadBytes(elsewhere);

    RecordingInstallerWindow window;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
        << window.messageLog;
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 1u);
    EXPECT_NE(window.messageLog.find("can be resumed by running that setup again"),
              std::string::npos)
        << window.messageLog;
    std::string error;
    std::optional<std::vector<FoundJournal>> found =
        FindUnfinishedJournals(ServerIdOf(target_), &error);
    ASSERT_TRUE(found && found->size() == 1u) << error;
    ASSERT_TRUE((*found)[0].contents);
    EXPECT_EQ((*found)[0].path, other);
    EXPECT_TRUE((*found)[0].contents->disabledFilters.empty());
    EXPECT_EQ((*found)[0].contents->completedSteps.size(), 1u);
    EXPECT_EQ(ReadBytes(elsewhere), elsewhereBytes);

    // The other setup's own run offers to resume it.
    RecordingInstallerWindow second;
    second.questionAnswer = false;
    InstallSetup(demo_->applicationSetup, Login(), second);
    EXPECT_EQ(second.questions, std::vector<std::string>{"A previous install of this setup "
                                                         "stopped after Installing application. "
                                                         "Resume it?"});
}

TEST_F(JournalInstallTest, a_corrupt_journal_is_reported_and_never_trusted) {
    std::string path =
        WriteJournal(target_, demo_->packingListSetup, {{1, false, "Importing Group form"}});
    std::string bytes = ReadBytes(path);
    bytes[bytes.find("step 1 ok")] = 'S';
    WriteBytes(path, bytes);

    RecordingInstallerWindow window;
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window),
              InstallOutcome::FinishedWithErrors);
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 0u);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_NE(window.messageLog.find("The install journal " + path +
                                     " cannot be trusted (its "
                                     "checksum does not match its text), so no filter it names "
                                     "was enabled. It names the filters \"" +
                                     std::string(kLeftOff) + "\"; of these, \"" + kLeftOff +
                                     "\" are disabled now"),
              std::string::npos)
        << window.messageLog;
    // Set aside for the user to read; this run's own journal did not write over it.
    EXPECT_NE(window.messageLog.find("The journal was set aside as " + path + ".set-aside."),
              std::string::npos);
    EXPECT_EQ(ReadBytes(path + ".set-aside"), bytes);
    EXPECT_TRUE(JournalFiles().empty());
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 0u);
}

TEST_F(JournalInstallTest, a_filter_that_cannot_be_enabled_again_is_a_failed_step) {
    fs::path file = fs::path(qz::platform::ServerDirectory()) / (target_ + ".qzdb");
    fs::path away = file.string() + ".away";
    RecordingInstallerWindow window;
    // The server cannot be reached while the filters are enabled again.
    window.onCall = [&](const std::string& call) {
        if (call == "status Enabling Filters.....") fs::rename(file, away);
    };
    InstallOutcome outcome = InstallSetup(demo_->packingListSetup, Login(), window);
    fs::rename(away, file);
    EXPECT_EQ(outcome, InstallOutcome::FinishedWithErrors);
    EXPECT_EQ(window.statusText, kSetupFinishedWithErrorsText);
    EXPECT_NE(window.messageLog.find("The filter \"" + std::string(kOwnOn) +
                                     "\" could not be enabled again and is still disabled."),
              std::string::npos)
        << window.messageLog;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 0u);
    ASSERT_EQ(JournalFiles().size(), 1u);

    // The journal kept them: recovery enables them and closes it.
    InstallerState state;
    state.installerFolder = demo_->packingListSetup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    RecordingInstallerWindow recovery;
    EXPECT_EQ(Recover(state, Login(), recovery), RecoverOutcome::Recovered) << recovery.messageLog;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOff), 0u);
    EXPECT_TRUE(JournalFiles().empty());
}

TEST_F(JournalInstallTest, an_import_that_went_through_before_the_run_died_is_not_repeated) {
    // The journal as it stands when the import of the User records is called, on a target that
    // holds what that import committed: the run died right after the call.
    std::optional<JournalContents> atCall;
    RecordingInstallerWindow first;
    first.onCall = [&](const std::string& call) {
        if (call != "status Preparing to import data....") return;
        std::string error;
        std::optional<std::vector<FoundJournal>> found =
            FindUnfinishedJournals(ServerIdOf(target_), &error);
        if (found && found->size() == 1 && (*found)[0].contents) atCall = (*found)[0].contents;
    };
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), first), InstallOutcome::Finished)
        << first.messageLog;
    ASSERT_TRUE(atCall && !atCall->completedSteps.empty());
    InstallerState state;
    state.installerFolder = demo_->packingListSetup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    ASSERT_EQ(state.settings.dataFiles.size(), 1u);
    const int64_t records = RecordCount(target_, "User");
    ASSERT_GT(records, 0);
    // The setup carries one data file, the User records.
    fs::path dataFile = fs::directory_iterator(demo_->packingListSetup + "data")->path();
    std::string error;
    std::optional<FileText> text =
        ReadSetupFileText(demo_->packingListSetup, "data/" + dataFile.filename().string(), &error);
    ASSERT_TRUE(text) << error;
    ASSERT_EQ(RecordsInDataText(text->view()), records);
    atCall->pendingImport = PendingImport{
        atCall->completedSteps.back().number + 1,
        "Importing data file " + ManifestText(state.installerFolder, state.settings.dataFiles[0]),
        "User", 0, records};

    struct Case {
        const char* name;
        int64_t recordsBefore;
        InstallOutcome outcome;
        const char* log;
        int64_t recordsAfter;
    } cases[] = {
        {"it went through", 0, InstallOutcome::Finished,
         "had gone through when the previous "
         "install stopped: it is not run again.",
         records},
        {"cannot be told", 3, InstallOutcome::FinishedWithErrors,
         "Whether that step went through cannot be told, so it is not run again", records},
        {"it did not go through", records, InstallOutcome::Finished, "", 2 * records},
    };
    for (const Case& c : cases) {
        JournalContents contents = *atCall;
        contents.pendingImport->recordsBefore = c.recordsBefore;
        std::string error;
        std::optional<std::string> folder = TargetStateFolder(ServerIdOf(target_), &error);
        InstallJournal journal = InstallJournal::Adopt(
            *folder + JournalFileName(Identity(demo_->packingListSetup)), contents);
        ASSERT_TRUE(journal.RecordDisabledFilters({}, &error)) << error;
        RecordingInstallerWindow window;
        EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), c.outcome) << c.name;
        EXPECT_NE(window.messageLog.find(c.log), std::string::npos) << c.name << window.messageLog;
        EXPECT_EQ(RecordCount(target_, "User"), c.recordsAfter) << c.name;
        EXPECT_TRUE(JournalFiles().empty()) << c.name;
    }
}

TEST_F(JournalInstallTest, a_target_in_use_by_another_run_is_not_touched) {
    std::string error;
    std::optional<TargetLock> held = TargetLock::Acquire(ServerIdOf(target_), target_, &error);
    ASSERT_TRUE(held) << error;
    RecordingInstallerWindow window;
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Stopped);
    ASSERT_EQ(window.messageBoxes.size(), 1u);
    EXPECT_NE(window.messageBoxes[0].find("Another install or recovery is running"),
              std::string::npos);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_EQ(Sql(target_, "SELECT COUNT(*) FROM qzcontainer"), "0\n");
}

}  // namespace

// One target, one truth: however a target is named and from whichever machine (a state folder of
// its own each), one run at a time holds it, a crash is put right, and its history tells.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <set>

#include "QzsetupRun.h"
#include "ServerFixture.h"

namespace fs = std::filesystem;
using namespace qz::testing;

namespace {

// Names every install in the target's history by the digest line of the setup's integrity record,
// as builds before the one fingerprint wrote them.
void WriteHistoryAsEarlierBuilds(const std::string& server, const std::string& setupFolder) {
    std::string record = ReadBytes(setupFolder + "/QZInstaller.sha256");
    size_t at = record.find("\nrecord ");
    ASSERT_NE(at, std::string::npos) << record;
    std::string digest = record.substr(at + 8, record.find_first_of("\r\n", at + 8) - at - 8);
    const std::string path = qz::platform::ServerDirectory() + "/" + server + ".qzdb";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE qzhistory SET setupDigest = '" + digest + "'";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

const char* const kTarget = "onetarget";
const int kTargetPort = 3040;

std::set<std::string> EnabledFilters(const std::string& server) {
    std::vector<std::string> names = Lines(Sql(server, "SELECT name FROM filter WHERE enable = 1"));
    return {names.begin(), names.end()};
}

// A qzsetup run on "machine" (a state folder of its own), started now.
std::unique_ptr<QzsetupRun> StartOn(const std::string& machine,
                                    const std::vector<std::string>& arguments,
                                    const std::string& input = "target-secret\n") {
    fs::path state = TestRoot() / ("machine-" + machine);
    fs::create_directories(state);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    return std::make_unique<QzsetupRun>(arguments, input, "stdin-" + machine);
}

struct Finished {
    int status;
    std::string output;
};

Finished RunOn(const std::string& machine, const std::vector<std::string>& arguments) {
    std::unique_ptr<QzsetupRun> run = StartOn(machine, arguments);
    int status = run->Wait();
    return {status, run->Output()};
}

class TargetTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CreateServer("onesource", 2040, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent("onesource");
        ASSERT_TRUE(loaded.ok) << loaded.message;
        std::unique_ptr<QzsetupRun> created =
            StartOn("creator",
                    {"create",
                     "--server",
                     "onesource",
                     "--port",
                     "2040",
                     "--user",
                     "Demo",
                     "--password-stdin",
                     "--packing-list",
                     Lines(Sql("onesource", kLargestPackingList))[0],
                     "--data",
                     "5:Group",
                     "--data",
                     "1:HD:Ticket",
                     "--target-server",
                     kTarget,
                     "--target-port",
                     std::to_string(kTargetPort),
                     "--target-user",
                     "Admin",
                     "--disable-filters",
                     "--replace",
                     "--conflicts",
                     "2",
                     "--title",
                     "Service Desk",
                     "--program-folder",
                     ProgramFolder(),
                     "--yes"},
                    "demo-secret\n");
        ASSERT_EQ(created->Wait(), 0) << created->Output();
        setup_ = Lines(created->Output()).back();
        tickets_ = RecordCount("onesource", "HD:Ticket");
    }

    void SetUp() override {
        CreateServer(kTarget, kTargetPort, "Admin", "target-secret");
        for (const char* machine : {"a", "b", "c"})
            fs::remove_all(TestRoot() / ("machine-" + std::string(machine)));
    }

    static std::vector<std::string> Install(const std::string& port,
                                            std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"install", setup_, "--port", port, "--password-stdin"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    static std::string setup_;
    static int tickets_;
};

std::string TargetTest::setup_;
int TargetTest::tickets_ = 0;

TEST_F(TargetTest, installs_started_at_once_by_every_name_and_port_give_one_install) {
    // A second name for the same database.
    fs::path folder = fs::path(qz::platform::ServerDirectory());
    fs::remove(folder / "alias.qzdb");
    fs::create_symlink(folder / (std::string(kTarget) + ".qzdb"), folder / "alias.qzdb");
    std::vector<std::unique_ptr<QzsetupRun>> runs;
    runs.push_back(StartOn("a", Install(std::to_string(kTargetPort))));
    runs.push_back(StartOn("b", Install("0")));
    runs.push_back(StartOn("c", Install("0", {"--server", "alias"})));
    int installed = 0, refused = 0;
    for (auto& run : runs) {
        int status = run->Wait();
        if (status == 0) ++installed;
        if (status == 2) {
            ++refused;
            // Refused by the running install's lease, or, when that one had already finished,
            // as a second install of the same setup: either way named, and nothing changed.
            const std::string& output = run->Output();
            bool held = output.find("Another install of ") != std::string::npos &&
                        output.find(" is running: Admin on host ") != std::string::npos;
            // The refused run names the target by the name it was given.
            bool before = false;
            for (const char* name : {kTarget, "alias"}) {
                before = before || output.find(std::string("This setup was installed on ") + name +
                                               " before") != std::string::npos;
            }
            EXPECT_TRUE(held || before) << output;
        }
    }
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(RecordCount(kTarget, "HD:Ticket"), tickets_);
    fs::remove(folder / "alias.qzdb");
}

TEST_F(TargetTest, a_setup_installed_before_needs_again_and_every_run_is_in_the_history) {
    Finished first = RunOn("a", Install(std::to_string(kTargetPort)));
    ASSERT_EQ(first.status, 0) << first.output;
    const std::set<std::string> enabled = EnabledFilters(kTarget);

    Finished plan = RunOn("b", {"plan", setup_, "--port", "0", "--password-stdin"});
    EXPECT_NE(plan.output.find("This setup was installed on this server before: the install of "
                               "\"Service Desk\" by Admin on host "),
              std::string::npos)
        << plan.output;
    // A history line an earlier build wrote still names the install.
    WriteHistoryAsEarlierBuilds(kTarget, setup_);
    Finished earlier = RunOn("b", {"plan", setup_, "--port", "0", "--password-stdin"});
    EXPECT_NE(earlier.output.find("This setup was installed on this server before"),
              std::string::npos)
        << earlier.output;

    // Refused before any change, by another name of the target, naming the earlier install.
    Finished again = RunOn("b", Install("0"));
    EXPECT_EQ(again.status, 2) << again.output;
    EXPECT_NE(again.output.find("This setup was installed on onetarget before: the install of "
                                "\"Service Desk\" by Admin on host "),
              std::string::npos)
        << again.output;
    EXPECT_NE(again.output.find("--again"), std::string::npos) << again.output;
    EXPECT_EQ(RecordCount(kTarget, "HD:Ticket"), tickets_);

    // With --again, killed once its filters are off; recovered by the server's own port.
    std::unique_ptr<QzsetupRun> killed =
        StartOn("a", Install(std::to_string(kTargetPort), {"--again"}));
    bool disabled = false;
    while (std::optional<std::string> line = killed->NextLine()) {
        disabled = disabled || line->rfind("Disabling Filters", 0) == 0;
        if (disabled && line->rfind("Importing", 0) == 0) {
            killed->Signal(SIGKILL);
            break;
        }
    }
    killed->Wait();
    EXPECT_LT(EnabledFilters(kTarget).size(), enabled.size());
    Finished recovered = RunOn("a", {"recover", setup_, "--port", "0", "--password-stdin"});
    EXPECT_EQ(recovered.status, 0) << recovered.output;
    EXPECT_EQ(EnabledFilters(kTarget), enabled) << recovered.output;

    Finished done = RunOn("a", Install("0", {"--again"}));
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(RecordCount(kTarget, "HD:Ticket"), 2 * tickets_);

    Finished history =
        RunOn("b", {"history", "--server", kTarget, "--user", "Admin", "--password-stdin"});
    ASSERT_EQ(history.status, 0) << history.output;
    std::vector<std::string> operations;
    for (const std::string& line : Lines(history.output)) {
        if (line.rfind("    ", 0) == 0) continue;
        operations.push_back(line.substr(25, line.find("  ", 25) - 25));
    }
    // Newest first: the refused install wrote no line; the killed one never ended.
    EXPECT_EQ(operations, (std::vector<std::string>{"install", "recover", "install", "install"}))
        << history.output;
    EXPECT_NE(history.output.find("did not end"), std::string::npos) << history.output;
    Finished json =
        RunOn("b", {"history", setup_, "--server", kTarget, "--password-stdin", "--json"});
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"setupTitle\": \"Service Desk\""), std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"outcome\": \"recovered\""), std::string::npos) << json.output;

    // The backups the history names; the newest one is rolled back from the other machine's
    // view of the same target, and the rollback is in the history too.
    Finished backups =
        RunOn("a", {"backups", "--server", kTarget, "--user", "Admin", "--password-stdin"});
    EXPECT_EQ(backups.status, 0) << backups.output;
    std::vector<std::string> lines = Lines(backups.output);
    ASSERT_GE(lines.size(), 2u) << backups.output;
    std::string backup = lines[1].substr(4);
    EXPECT_TRUE(fs::exists(backup + "QZBackup.ini")) << backup;
    Finished rolledBack = RunOn("a", {"rollback", backup, "--port", "0", "--password-stdin"});
    EXPECT_EQ(rolledBack.status, 0) << rolledBack.output;
    EXPECT_EQ(RecordCount(kTarget, "HD:Ticket"), tickets_);
    EXPECT_EQ(
        Sql(kTarget, "SELECT operation, outcome FROM qzhistory ORDER BY entryId DESC LIMIT 1"),
        "rollback\tfinished\n");
}

TEST_F(TargetTest, an_install_killed_on_one_machine_is_put_right_from_another) {
    // Installed once (so that the target has filters to switch off), then installed again and
    // killed on machine A once the filters are off and the definitions are in.
    Finished first = RunOn("a", Install(std::to_string(kTargetPort)));
    ASSERT_EQ(first.status, 0) << first.output;
    std::unique_ptr<QzsetupRun> killed =
        StartOn("a", Install(std::to_string(kTargetPort), {"--again"}));
    bool disabled = false;
    while (std::optional<std::string> line = killed->NextLine()) {
        disabled = disabled || line->rfind("Disabling Filters", 0) == 0;
        if (disabled && line->rfind("Importing Filters", 0) == 0) {
            killed->Signal(SIGKILL);
            break;
        }
    }
    killed->Wait();
    ASSERT_TRUE(disabled) << killed->Output();
    EXPECT_NE(EnabledFilters(kTarget), EnabledFilters("onesource"));

    // Machine B has never seen this target: the journal on the target tells it what to do, and
    // carrying that install on needs no --again.
    Finished resumed = RunOn("b", Install("0"));
    EXPECT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("of a run on another machine was taken from the server"),
              std::string::npos)
        << resumed.output;
    EXPECT_NE(resumed.output.find("Resuming the previous install after "), std::string::npos)
        << resumed.output;
    EXPECT_EQ(EnabledFilters(kTarget), EnabledFilters("onesource"));
    EXPECT_EQ(RecordCount(kTarget, "HD:Ticket"), 2 * tickets_);
    EXPECT_EQ(Sql(kTarget, "SELECT COUNT(*) FROM qzjournal"), "0\n");

    // The same from a recovery alone: machine C restores the filters of a run killed on B.
    std::unique_ptr<QzsetupRun> second = StartOn("b", Install("0", {"--again"}));
    disabled = false;
    while (std::optional<std::string> line = second->NextLine()) {
        disabled = disabled || line->rfind("Disabling Filters", 0) == 0;
        if (disabled && line->rfind("Importing", 0) == 0) {
            second->Signal(SIGKILL);
            break;
        }
    }
    second->Wait();
    EXPECT_NE(EnabledFilters(kTarget), EnabledFilters("onesource"));
    Finished recovered = RunOn("c", {"recover", setup_, "--password-stdin"});
    EXPECT_EQ(recovered.status, 0) << recovered.output;
    EXPECT_EQ(EnabledFilters(kTarget), EnabledFilters("onesource")) << recovered.output;
}

}  // namespace

// Real `qzsetup install` runs of a setup carrying about 150,000 records, killed or signalled at
// points spread over the run and then run again: each target must end as one clean install leaves
// it, with the filters it had enabled on again and its own other filters untouched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "InstallJournal.h"
#include "QzsetupRun.h"
#include "ServerFixture.h"
#include "StateFolder.h"

namespace fs = std::filesystem;
using namespace qz::testing;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kSource = "crash_source";
const int kPort = 2020;
const char* const kTargetUser = "Admin";
const char* const kTargetPassword = "target-secret";
const int kWantedRecords = 150000;
const char* const kBigForm = "User";
// The target's own filters, which the setup does not know: one on, one off.
const char* const kOwnOn = "Target Own Filter On";
const char* const kOwnOff = "Target Own Filter Off";

// A fresh target with two filters of its own, copied from a filter of the source.
void MakeTarget(const std::string& name) {
    CreateServer(name, kPort, kTargetUser, kTargetPassword);
    fs::path source = fs::path(qz::platform::ServerDirectory()) / (std::string(kSource) + ".qzdb");
    WriteSql(name, "ATTACH DATABASE " + qz::SqlStringLiteral(source.string()) +
                       " AS source; "
                       "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) "
                       "SELECT " +
                       qz::SqlStringLiteral(kOwnOn) +
                       ", 1, 900, timestamp, definition FROM source.filter LIMIT 1; "
                       "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) "
                       "SELECT " +
                       qz::SqlStringLiteral(kOwnOff) +
                       ", 0, 901, timestamp, definition FROM source.filter LIMIT 1; "
                       "DETACH DATABASE source;");
}

std::set<std::string> EnabledFilters(const std::string& server) {
    std::vector<std::string> names = Lines(Sql(server, "SELECT name FROM filter WHERE enable = 1"));
    return {names.begin(), names.end()};
}

// The journal files left in a target's state folder.
std::vector<std::string> JournalFiles(const std::string& server) {
    std::string error;
    std::optional<std::string> folder =
        qz::installer::TargetStateFolder(ServerIdOf(server), &error);
    if (!folder) throw std::runtime_error(error);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("journal-", 0) == 0) names.push_back(name);
    }
    return names;
}

// One qzsetup process that reads the target's password from its standard input.
class SetupRun : public QzsetupRun {
  public:
    explicit SetupRun(const std::vector<std::string>& arguments)
        : QzsetupRun(arguments, std::string(kTargetPassword) + "\n", "password",
                     (TestRoot() / "stderr").string()) {}
};

// The kill points follow the status lines of the imports; the backup taken before them has tests of
// its own, and its time would stand inside the login's line here.
std::vector<std::string> InstallArguments(const std::string& setup, const std::string& target) {
    return {
        "install", setup,       "--server",         target,       "--port", std::to_string(kPort),
        "--user",  kTargetUser, "--password-stdin", "--no-backup"};
}

std::vector<std::string> WithBackup(std::vector<std::string> arguments) {
    arguments.pop_back();  // --no-backup
    return arguments;
}

std::vector<std::string> RollbackArguments(const std::string& backup) {
    return {"rollback", backup, "--password-stdin"};
}

std::vector<std::string> RecoverArguments(const std::string& setup, const std::string& target) {
    return {"recover", setup,       "--server",        target, "--port", std::to_string(kPort),
            "--user",  kTargetUser, "--password-stdin"};
}

fs::path ServerFile(const std::string& server) {
    return fs::path(qz::platform::ServerDirectory()) / (server + ".qzdb");
}

// One status line of the clean run and how long it stood before the next one.
struct TimedLine {
    std::string text;
    double seconds = 0;
};

// Where a first run is stopped: at the index-th line of its output, after a delay.
struct KillPoint {
    size_t line = 0;
    double delaySeconds = 0;
    std::string Describe(const std::vector<TimedLine>& lines) const {
        return "line " + std::to_string(line) + " \"" + lines[line].text + "\" + " +
               std::to_string(static_cast<int>(delaySeconds * 1000)) + " ms";
    }
};

class InstallCrashTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Clock::time_point start = Clock::now();
        CreateServer(kSource, kPort, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        ASSERT_TRUE(loaded.ok) << loaded.message;
        GrowRecords(kSource, kPort, "Demo", "demo-secret", kBigForm, kWantedRecords);
        ProgramFolder();

        qz::SetupRequest request;
        request.containerKind = qz::ContainerKind::PackingList;
        request.containerName = Lines(Sql(kSource, kLargestPackingList))[0];
        // Options 1 and 3 are those that would import a second copy of records already there.
        request.dataRows.push_back({kBigForm, '1'});
        for (const std::string& form :
             Lines(Sql(kSource, "SELECT name FROM qzschema WHERE schemaType = 1 ORDER BY name"))) {
            if (form != kBigForm && RecordCount(kSource, form) > 0)
                request.dataRows.push_back({form, '3'});
        }
        request.targetServer = "crash_reference";
        request.targetUser = kTargetUser;
        request.replaceObjects = 1;
        request.conflictingTypes = 2;
        request.disableFilters = 1;
        setup_ = new std::string(BuildSetup(request, kSource, kPort, "Demo", "demo-secret"));

        // The clean install every crashed one is compared with, timed line by line.
        MakeTarget("crash_reference");
        SetupRun run(InstallArguments(*setup_, "crash_reference"));
        lines_ = new std::vector<TimedLine>;
        Clock::time_point last = Clock::now();
        while (std::optional<std::string> line = run.NextLine()) {
            Clock::time_point now = Clock::now();
            if (!lines_->empty())
                lines_->back().seconds = std::chrono::duration<double>(now - last).count();
            last = now;
            lines_->push_back({*line, 0});
            if (line->rfind("Setup has finished", 0) == 0) break;
        }
        ASSERT_EQ(run.Wait(), 0) << ReadBytes(TestRoot() / "stderr");
        std::printf(
            "[ setup    ] %d records of %s; clean install %.1f s; suite set up in %.1f s\n",
            RecordCount("crash_reference", kBigForm), kBigForm,
            std::chrono::duration<double>(Clock::now() - last).count() +
                [] {
                    double total = 0;
                    for (const TimedLine& line : *lines_) total += line.seconds;
                    return total;
                }(),
            std::chrono::duration<double>(Clock::now() - start).count());
    }

    static size_t LineOf(const std::string& text) {
        for (size_t i = 0; i < lines_->size(); ++i) {
            if ((*lines_)[i].text == text) return i;
        }
        throw std::runtime_error("the clean run printed no line \"" + text + "\"");
    }

    // The line that stood longest: the big data file's import.
    static size_t LongestLine() {
        size_t longest = 0;
        for (size_t i = 0; i < lines_->size(); ++i) {
            if ((*lines_)[i].seconds > (*lines_)[longest].seconds) longest = i;
        }
        return longest;
    }

    // The kill points: a few spread over the run, or with QZ_CRASH_POINTS=all every line from the
    // filters' disabling to their enabling, at its start and at moments inside it.
    static std::vector<KillPoint> KillPoints() {
        size_t first = LineOf("Disabling Filters.....");
        size_t last = LineOf("Enabling Filters.....");
        const char* mode = std::getenv("QZ_CRASH_POINTS");
        std::vector<KillPoint> points;
        if (mode && std::string(mode) == "all") {
            for (size_t i = first; i <= last; ++i) {
                double length = (*lines_)[i].seconds;
                points.push_back({i, 0});
                for (double part : {0.25, 0.5, 0.75}) {
                    if (length * part >= 0.002) points.push_back({i, length * part});
                }
            }
            return points;
        }
        size_t longest = LongestLine();
        return {{first, 0},
                {LineOf("Importing Regular forms....."),
                 (*lines_)[LineOf("Importing Regular forms.....")].seconds * 0.3},
                {longest, (*lines_)[longest].seconds * 0.5},
                {last, 0}};
    }

    // Everything the target must share with the clean install; the reference's own filters too.
    void ExpectLikeCleanInstall(const std::string& target, const std::string& where) {
        ProgramRunResult diff =
            RunProgram({BinPath("qzserver"), "diff", "crash_reference", target});
        EXPECT_EQ(diff.status, 0) << where << ": " << diff.out;
        EXPECT_EQ(EnabledFilters(target), EnabledFilters("crash_reference")) << where;
        EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 1u) << where;
        EXPECT_EQ(EnabledFilters(target).count(kOwnOff), 0u) << where;
        EXPECT_EQ(RecordCount(target, kBigForm), RecordCount("crash_reference", kBigForm)) << where;
        EXPECT_TRUE(JournalFiles(target).empty()) << where;
    }

    struct ProgramRunResult {
        int status = -1;
        std::string out;
    };

    // Runs a program to its end; its standard input is the password file.
    static ProgramRunResult RunProgram(const std::vector<std::string>& arguments) {
        std::string command;
        for (const std::string& argument : arguments) command += "'" + argument + "' ";
        command += "< '" + (TestRoot() / "password").string() + "' > '" +
                   (TestRoot() / "program.out").string() + "' 2>&1";
        ProgramRunResult result;
        int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadBytes(TestRoot() / "program.out");
        return result;
    }

    // Everything the target must share with its copy taken before the install: its objects, its
    // records and its filters, none left off.
    void ExpectLikeBefore(const std::string& target, const std::string& before,
                          const std::string& where) {
        ProgramRunResult diff = RunProgram({BinPath("qzserver"), "diff", before, target});
        EXPECT_EQ(diff.status, 0) << where << ": " << diff.out;
        EXPECT_EQ(EnabledFilters(target), EnabledFilters(before)) << where;
        EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 1u) << where;
        EXPECT_TRUE(JournalFiles(target).empty()) << where;
    }

    // A fresh target, a copy of it as it was, and its install with a backup, run to the end or
    // killed at a kill point of the install; the backup's folder.
    std::string InstalledWithBackup(const std::string& target, std::optional<KillPoint> kill) {
        MakeTarget(target);
        fs::copy_file(ServerFile(target), ServerFile(target + "_before"),
                      fs::copy_options::overwrite_existing);
        SetupRun run(WithBackup(InstallArguments(*setup_, target)));
        std::string backup;
        size_t index = 0;
        while (std::optional<std::string> line = run.NextLine()) {
            if (line->rfind("Backup: ", 0) == 0) backup = line->substr(8);
            if (kill && line->rfind("Backup", 0) != 0 && index++ == kill->line) {
                std::this_thread::sleep_for(std::chrono::duration<double>(kill->delaySeconds));
                run.Signal(SIGKILL);
            }
        }
        run.Wait();
        if (backup.empty()) {
            // The backup's line comes at the end; a killed run never printed it.
            std::string error;
            fs::path folder =
                fs::path(*qz::installer::TargetStateFolder(ServerIdOf(target), &error)) / "backups";
            for (const auto& entry : fs::directory_iterator(folder))
                backup = entry.path().string() + "/";
        }
        return backup;
    }

    // Runs a program to its end, or kills it at the index-th line of its output after a delay;
    // whether the kill landed.
    static bool RunKilledAt(const std::vector<std::string>& arguments, const KillPoint& point) {
        SetupRun run(arguments);
        for (size_t i = 0; i <= point.line; ++i) {
            if (!run.NextLine()) return run.Wait() == 128 + SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(point.delaySeconds));
        run.Signal(SIGKILL);
        return run.Wait() == 128 + SIGKILL;
    }

    // The output lines of a clean run of the program, timed.
    static std::vector<TimedLine> TimedRun(const std::vector<std::string>& arguments, int* status) {
        SetupRun run(arguments);
        std::vector<TimedLine> lines;
        Clock::time_point last = Clock::now();
        while (std::optional<std::string> line = run.NextLine()) {
            Clock::time_point now = Clock::now();
            if (!lines.empty())
                lines.back().seconds = std::chrono::duration<double>(now - last).count();
            last = now;
            lines.push_back({*line, 0});
        }
        *status = run.Wait();
        return lines;
    }

    static std::string* setup_;
    static std::vector<TimedLine>* lines_;
};

std::string* InstallCrashTest::setup_ = nullptr;
std::vector<TimedLine>* InstallCrashTest::lines_ = nullptr;

}  // namespace

TEST_F(InstallCrashTest, killed_installs_resume_to_the_clean_result) {
    int number = 0;
    int unreached = 0;
    Clock::time_point start = Clock::now();
    std::vector<KillPoint> points = KillPoints();
    for (const KillPoint& point : points) {
        std::string target = "crash_" + std::to_string(++number);
        std::string where = point.Describe(*lines_);
        MakeTarget(target);
        {
            SetupRun first(InstallArguments(*setup_, target));
            for (size_t i = 0; i <= point.line; ++i) {
                std::optional<std::string> line = first.NextLine();
                ASSERT_TRUE(line) << where << ": the run ended early";
                ASSERT_EQ(*line, (*lines_)[i].text) << where;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(point.delaySeconds));
            first.Signal(SIGKILL);
            int status = first.Wait();
            if (status == 0) {
                // The run went through before the kill landed (a point near the end, on a
                // loaded machine): it must have left the clean result, with nothing to resume.
                ++unreached;
                ExpectLikeCleanInstall(target, where + " (ended before the kill)");
                fs::remove(fs::path(qz::platform::ServerDirectory()) / (target + ".qzdb"));
                continue;
            }
            ASSERT_EQ(status, 128 + SIGKILL) << where;
        }
        SetupRun again(InstallArguments(*setup_, target));
        ASSERT_EQ(again.Wait(), 0) << where << ": " << ReadBytes(TestRoot() / "stderr");
        ExpectLikeCleanInstall(target, where);
        fs::remove(fs::path(qz::platform::ServerDirectory()) / (target + ".qzdb"));
    }
    std::printf("[ measured ] %zu kill points (%d reached only after the run ended) in %.1f s\n",
                points.size(), unreached,
                std::chrono::duration<double>(Clock::now() - start).count());
}

TEST_F(InstallCrashTest, a_signal_lets_the_running_import_finish_and_restores_the_filters) {
    struct Case {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    size_t longest = LongestLine();
    for (const Case& c : cases) {
        std::string target = std::string("crash_signal_") + c.name;
        MakeTarget(target);
        std::set<std::string> before = EnabledFilters(target);
        std::vector<std::string> output;
        int status = 0;
        {
            SetupRun first(InstallArguments(*setup_, target));
            for (size_t i = 0; i <= longest; ++i) output.push_back(first.NextLine().value_or(""));
            std::this_thread::sleep_for(
                std::chrono::duration<double>((*lines_)[longest].seconds * 0.3));
            first.Signal(c.signal);
            while (std::optional<std::string> line = first.NextLine()) output.push_back(*line);
            status = first.Wait();
        }
        EXPECT_EQ(status, c.status) << c.name;
        std::string text;
        for (const std::string& line : output) text += line + "\n";
        EXPECT_NE(text.find(std::string("The install was interrupted by ") + c.name + " after "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Enabling Filters....."), std::string::npos) << text;
        // The import under way when the signal came was not cut short.
        EXPECT_EQ(RecordCount(target, kBigForm), RecordCount("crash_reference", kBigForm))
            << c.name;
        std::set<std::string> after = EnabledFilters(target);
        for (const std::string& name : before) EXPECT_EQ(after.count(name), 1u) << c.name << name;
        EXPECT_EQ(after.count(kOwnOff), 0u) << c.name;
        EXPECT_EQ(JournalFiles(target).size(), 1u) << c.name;

        SetupRun again(InstallArguments(*setup_, target));
        ASSERT_EQ(again.Wait(), 0) << c.name;
        EXPECT_NE(ReadBytes(TestRoot() / "stderr")
                      .find("A previous install of this setup stopped after Importing data file "),
                  std::string::npos)
            << ReadBytes(TestRoot() / "stderr");
        ExpectLikeCleanInstall(target, c.name);
        fs::remove(fs::path(qz::platform::ServerDirectory()) / (target + ".qzdb"));
    }
}

TEST_F(InstallCrashTest, a_second_signal_ends_at_once_and_the_journal_covers_it) {
    std::string target = "crash_second_signal";
    MakeTarget(target);
    size_t longest = LongestLine();
    std::string text;
    int status = 0;
    {
        SetupRun first(InstallArguments(*setup_, target));
        for (size_t i = 0; i <= longest; ++i) first.NextLine();
        std::this_thread::sleep_for(
            std::chrono::duration<double>((*lines_)[longest].seconds * 0.3));
        first.Signal(SIGINT);
        // Two signals sent together may arrive as one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first.Signal(SIGINT);
        while (std::optional<std::string> line = first.NextLine()) text += *line + "\n";
        status = first.Wait();
    }
    EXPECT_EQ(status, 130);
    EXPECT_EQ(text.find("Enabling Filters....."), std::string::npos) << text;
    EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 0u)
        << "the filters stay off until the next run";

    // recover only restores the filters; the journal keeps the steps that went through, so the
    // install after it resumes and stores the big form's records once.
    ProgramRunResult recovered =
        RunProgram({BinPath("qzsetup"), "recover", *setup_, "--server", target, "--port",
                    std::to_string(kPort), "--user", kTargetUser, "--password-stdin"});
    EXPECT_EQ(recovered.status, 0) << recovered.out;
    EXPECT_NE(recovered.out.find("Enabled again: "), std::string::npos) << recovered.out;
    EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 1u);
    EXPECT_EQ(EnabledFilters(target).count(kOwnOff), 0u);
    EXPECT_EQ(JournalFiles(target).size(), 1u);
    SetupRun again(InstallArguments(*setup_, target));
    ASSERT_EQ(again.Wait(), 0) << ReadBytes(TestRoot() / "stderr");
    ExpectLikeCleanInstall(target, "two signals, recover, install");
    fs::remove(fs::path(qz::platform::ServerDirectory()) / (target + ".qzdb"));
}

// Ctrl-C during the big import is answered at once, not when the import ends; a second one ends
// the run there and names the filters it leaves disabled with the command that enables them.
TEST_F(InstallCrashTest, ctrl_c_is_answered_at_once_and_a_second_names_what_to_restore) {
    std::string target = "crash_answered";
    MakeTarget(target);
    const size_t longest = LongestLine();
    const std::string bigImport = (*lines_)[longest].text;
    // Standard error comes through the same pipe, as on a terminal.
    QzsetupRun run(InstallArguments(*setup_, target), std::string(kTargetPassword) + "\n",
                   "answered.in");
    // The same status line stands before every data file: the big one is its n-th showing.
    const long showing =
        std::count_if(lines_->begin(), lines_->begin() + longest + 1,
                      [&](const TimedLine& line) { return line.text == bigImport; });
    for (long seen = 0; seen < showing;) {
        std::optional<std::string> line = run.NextLine();
        ASSERT_TRUE(line) << run.Output();
        if (*line == bigImport) ++seen;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>((*lines_)[longest].seconds * 0.2));
    const Clock::time_point sent = Clock::now();
    run.Signal(SIGINT);
    std::optional<std::string> reply = run.NextLine();
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    // Which form it names depends on how far the machine got in the moment before the signal: the
    // big form's, as a rule.
    const std::string answer = reply.value_or("");
    EXPECT_EQ(answer.rfind("Stopping after the current import of ", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("; press Ctrl-C again to stop now.")) << answer;
    EXPECT_LT(seconds, 1.0) << "the import took " << (*lines_)[longest].seconds << " s";
    std::printf("[ measured ] \"%s\" %.0f ms after SIGINT, in an import of %.1f s\n",
                answer.c_str(), seconds * 1000, (*lines_)[longest].seconds);

    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 130);
    const std::string& output = run.Output();
    const size_t stopped =
        output.find("Stopped now. These filters of " + target + " are left disabled: ");
    ASSERT_NE(stopped, std::string::npos) << output;
    const std::string named = output.substr(stopped, output.find('\n', stopped) - stopped);
    EXPECT_NE(named.find("\"" + std::string(kOwnOn) + "\""), std::string::npos) << named;
    EXPECT_EQ(named.find(kOwnOff), std::string::npos) << named;
    EXPECT_NE(
        output.find("Restore them with:\n  qzsetup recover '" + *setup_ + "' --server " + target +
                    " --port " + std::to_string(kPort) + " --user " + kTargetUser + "\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find(kTargetPassword), std::string::npos) << output;
    EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 0u);

    // The command does what it says.
    ProgramRunResult recovered =
        RunProgram({BinPath("qzsetup"), "recover", *setup_, "--server", target, "--port",
                    std::to_string(kPort), "--user", kTargetUser, "--password-stdin"});
    EXPECT_EQ(recovered.status, 0) << recovered.out;
    EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 1u);
    fs::remove(fs::path(qz::platform::ServerDirectory()) / (target + ".qzdb"));
}

TEST_F(InstallCrashTest, killed_rollbacks_and_recoveries_end_as_before_the_install) {
    Clock::time_point start = Clock::now();
    // A clean rollback, timed line by line: where the killed ones stop.
    std::string backup = InstalledWithBackup("crash_rb_reference", std::nullopt);
    ASSERT_FALSE(backup.empty());
    int status = -1;
    std::vector<TimedLine> rollback = TimedRun(RollbackArguments(backup), &status);
    ASSERT_EQ(status, 0) << ReadBytes(TestRoot() / "stderr");
    ExpectLikeBefore("crash_rb_reference", "crash_rb_reference_before", "clean rollback");
    size_t disabling = rollback.size(), longest = 0;
    for (size_t i = 0; i < rollback.size(); ++i) {
        if (rollback[i].text == "Disabling Filters.....") disabling = i;
        if (rollback[i].seconds > rollback[longest].seconds) longest = i;
    }
    ASSERT_LT(disabling, rollback.size());

    std::vector<KillPoint> points = {{disabling, 0}, {longest, rollback[longest].seconds * 0.5}};
    const char* mode = std::getenv("QZ_CRASH_POINTS");
    if (mode && std::string(mode) == "all") {
        points.clear();
        for (size_t i = 0; i + 1 < rollback.size(); ++i) {
            points.push_back({i, 0});
            for (double part : {0.25, 0.5, 0.75}) {
                if (rollback[i].seconds * part >= 0.002)
                    points.push_back({i, rollback[i].seconds * part});
            }
        }
    }
    int number = 0, unreached = 0;
    for (const KillPoint& point : points) {
        std::string target = "crash_rb_" + std::to_string(++number);
        std::string where = "rollback killed at " + point.Describe(rollback);
        std::string folder = InstalledWithBackup(target, std::nullopt);
        if (!RunKilledAt(RollbackArguments(folder), point)) ++unreached;
        SetupRun again(RollbackArguments(folder));
        std::string out;
        while (std::optional<std::string> line = again.NextLine()) out += *line + "\n";
        EXPECT_EQ(again.Wait(), 0) << where << ": " << out;
        ExpectLikeBefore(target, target + "_before", where);
        fs::remove(ServerFile(target));
        fs::remove(ServerFile(target + "_before"));
    }

    // An install killed in its big import, rolled back (the rollback killed too), rolled back
    // again: as before the install; then installed again from the start: as a clean install.
    const KillPoint inImport{LongestLine(), (*lines_)[LongestLine()].seconds * 0.5};
    {
        std::string where = "install killed, rollback killed, rollback";
        std::string folder = InstalledWithBackup("crash_rb_install", inImport);
        ASSERT_FALSE(folder.empty()) << where;
        RunKilledAt(RollbackArguments(folder), {disabling, 0});
        SetupRun again(RollbackArguments(folder));
        std::string out;
        while (std::optional<std::string> line = again.NextLine()) out += *line + "\n";
        EXPECT_EQ(again.Wait(), 0) << where << ": " << out;
        ExpectLikeBefore("crash_rb_install", "crash_rb_install_before", where);
        SetupRun install(InstallArguments(*setup_, "crash_rb_install"));
        EXPECT_EQ(install.Wait(), 0) << where << ": " << ReadBytes(TestRoot() / "stderr");
        EXPECT_EQ(ReadBytes(TestRoot() / "stderr").find("A previous install"), std::string::npos)
            << where;
        ExpectLikeCleanInstall("crash_rb_install", where + ", install");
    }

    // An install killed in its big import, its recovery killed, recovered again, installed
    // again: as a clean install, its records once.
    {
        std::string where = "install killed, recover killed, recover, install";
        MakeTarget("crash_recover");
        ASSERT_TRUE(RunKilledAt(InstallArguments(*setup_, "crash_recover"), inImport)) << where;
        RunKilledAt(RecoverArguments(*setup_, "crash_recover"), {0, 0.01});
        ProgramRunResult recovered = RunProgram([&] {
            std::vector<std::string> arguments = RecoverArguments(*setup_, "crash_recover");
            arguments.insert(arguments.begin(), BinPath("qzsetup"));
            return arguments;
        }());
        EXPECT_EQ(recovered.status, 0) << where << ": " << recovered.out;
        EXPECT_EQ(EnabledFilters("crash_recover").count(kOwnOn), 1u) << where;
        SetupRun install(InstallArguments(*setup_, "crash_recover"));
        EXPECT_EQ(install.Wait(), 0) << where << ": " << ReadBytes(TestRoot() / "stderr");
        ExpectLikeCleanInstall("crash_recover", where);
    }
    std::printf(
        "[ measured ] %zu rollback kill points (%d reached only after the run ended) and "
        "two killed chains in %.1f s\n",
        points.size(), unreached, std::chrono::duration<double>(Clock::now() - start).count());
}

TEST_F(InstallCrashTest, a_signal_during_the_last_import_is_reported) {
    // A setup whose only data file is the big one: its import is the last step.
    qz::SetupRequest request;
    request.containerKind = qz::ContainerKind::PackingList;
    request.containerName = Lines(Sql(kSource, kLargestPackingList))[0];
    request.dataRows.push_back({kBigForm, '1'});
    request.targetServer = "crash_reference";
    request.targetUser = kTargetUser;
    request.replaceObjects = 1;
    request.conflictingTypes = 2;
    request.disableFilters = 1;
    const std::string setup = BuildSetup(request, kSource, kPort, "Demo", "demo-secret");
    const std::string target = "crash_last_import";
    MakeTarget(target);
    std::string text;
    int status = 0;
    {
        SetupRun run(InstallArguments(setup, target));
        int preparing = 0;
        while (std::optional<std::string> line = run.NextLine()) {
            text += *line + "\n";
            // The second of these lines is the data file's own, shown once the step has looked
            // for a signal: its import starts after it.
            if (*line != "Preparing to import data...." || ++preparing != 2) continue;
            run.Signal(SIGTERM);
        }
        status = run.Wait();
    }
    EXPECT_EQ(status, 143) << text;
    EXPECT_NE(text.find("The install was interrupted by SIGTERM after "), std::string::npos)
        << text;
    EXPECT_EQ(RecordCount(target, kBigForm), RecordCount("crash_reference", kBigForm));
    EXPECT_EQ(EnabledFilters(target).count(kOwnOn), 1u);
    EXPECT_TRUE(JournalFiles(target).empty());
    fs::remove(ServerFile(target));
}

// The run log and --json of qzsetup create, install, recover and rollback, as users run them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "TextShape.h"
#include "QzsetupRun.h"
#include "ServerFixture.h"

namespace fs = std::filesystem;
using namespace qz::testing;

namespace {

// Server names and ports for this suite's two servers. The source is made once for the whole suite
// and the target again before each test.
const char* const kSource = "logsource";
const char* const kTarget = "logtarget";
const int kSourcePort = 2060;
const int kTargetPort = 3060;

// One finished qzsetup run: its exit code with everything it wrote to the output and error
// streams. The status stays -1 when the process did not exit normally, for example when a signal
// ended it.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Wraps text in single quotes for the shell and turns each ' into '\'' (close the quote, an
// escaped quote, reopen it). Paths and arguments with spaces or quotes then reach qzsetup as one
// word. For example, it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs qzsetup through the shell with the three streams bound to fixed files under TestRoot, then
// reads the two outputs back. Each call overwrites the previous run's files, so runs must not
// overlap.
Ran QzSetup(const std::vector<std::string>& arguments, const std::string& input) {
    const fs::path in = TestRoot() / "runlog-stdin", out = TestRoot() / "runlog-stdout",
                   err = TestRoot() / "runlog-stderr";
    // The input file is written before the command runs so that the < redirection finds it.
    // Passwords go here through --password-stdin rather than on the command line, which keeps them
    // out of the transcript's Command line.
    WriteBytes(in, input);
    std::string command = Quoted(BinPath("qzsetup"));
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " <" + Quoted(in) + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int status = std::system(command.c_str());
    // std::system returns a wait status. WIFEXITED and WEXITSTATUS take the exit code out of it,
    // and a run ended by a signal is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}

// The whole output read as one JSON document by Python's parser, flattened to "key" and
// "list.0.key" paths with each scalar's value ("#" paths give a list's length). Fails the test
// when the output is not exactly one JSON object.
std::map<std::string, std::string> Json(const std::string& output) {
    // The output goes to a file so that the Python script can parse it exactly as it was written.
    const fs::path file = TestRoot() / "runlog.json";
    WriteBytes(file, output);
    // walk adds each dict key to the path, prints "path.#" with a list's length before walking its
    // items by index, and prints each scalar with None as "null" and newlines escaped. Each entry
    // therefore stays on one tab-separated line. For example,
    // {"steps":[{"result":"succeeded"}],"exitStatus":0} gives "steps.#\t1",
    // "steps.0.result\tsucceeded" and "exitStatus\t0".
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "assert isinstance(d,dict)\n"
        "def walk(p,v):\n"
        "  if isinstance(v,dict):\n"
        "    for k in v: walk(p+[k],v[k])\n"
        "  elif isinstance(v,list):\n"
        "    print('.'.join(p+['#'])+'\\t'+str(len(v)))\n"
        "    for i,x in enumerate(v): walk(p+[str(i)],x)\n"
        "  else:\n"
        "    print('.'.join(p)+'\\t'+('null' if v is None else str(v)).replace('\\n','\\\\n'))\n"
        "walk([],d)\n";
    const fs::path program = TestRoot() / "runlog-json.py";
    WriteBytes(program, script);
    const fs::path flat = TestRoot() / "runlog-json.txt";
    const int status = std::system(
        ("python3 " + Quoted(program) + " " + Quoted(file) + " >" + Quoted(flat)).c_str());
    // A non-zero status means json.load failed (no JSON, or text after the object) or the top
    // level was not a dict. This is an EXPECT, so the test goes on with whatever lines were
    // printed. Later lookups of missing keys through operator[] yield "", and std::stoi throws on
    // that.
    EXPECT_EQ(status, 0) << "not one JSON object:\n" << output;
    std::map<std::string, std::string> fields;
    // Each line is split at its first tab. Lines without a tab are dropped, and a repeated path
    // keeps its last value.
    for (const std::string& line : Lines(ReadBytes(flat))) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return fields;
}

// The "Log: PATH" lines of an error stream.
std::vector<std::string> LogLines(const std::string& err) {
    // Keeps the lines that begin with "Log: " and drops those five characters, in the order the
    // lines were written.
    std::vector<std::string> found;
    for (const std::string& line : Lines(err))
        if (line.rfind("Log: ", 0) == 0) found.push_back(line.substr(5));
    return found;
}

// lstat checks a symlink's own mode rather than its target's. The 07777 mask keeps the permission,
// setuid, setgid and sticky bits and drops the file-type bits. If lstat fails, info stays zeroed
// and 0 is returned after the failed EXPECT.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// An entry's time, "2026-12-15T04:45:01.123Z ", starts its line.
constexpr std::string_view kEntryTime = "####-##-##T##:##:##.###Z ";

// The lines of a transcript that are entries of this kind ("status", ...), without their time.
std::vector<std::string> Entries(const std::string& transcript, const std::string& kind) {
    // A line counts only if it opens with a time of kEntryTime's shape followed by the kind and at
    // least one space. For example, with kind "status", "<time> status   Attempting" yields
    // "Attempting": the search starts just past the six letters of "status" and skips all the
    // padding spaces.
    std::vector<std::string> found;
    for (const std::string& line : Lines(transcript)) {
        // The length check skips lines too short to hold the time before the shape test runs.
        if (line.size() < kEntryTime.size() ||
            !qz::test::HasShape(std::string_view(line).substr(0, kEntryTime.size()), kEntryTime))
            continue;
        std::string rest = line.substr(kEntryTime.size());
        // The space after the kind keeps a longer word that starts with the same letters from
        // matching.
        if (rest.rfind(kind + " ", 0) != 0) continue;
        const size_t text = rest.find_first_not_of(' ', kind.size());
        found.push_back(text == std::string::npos ? "" : rest.substr(text));
    }
    return found;
}

// Each test starts with a target server set up again and an empty state folder of its own. The
// source server and its demo content are shared by all tests, since create only reads from it.
class RunLogTest : public ::testing::Test {
  protected:
    // The source is made and loaded only once, because no test changes it.
    static void SetUpTestSuite() {
        CreateServer(kSource, kSourcePort, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        ASSERT_TRUE(loaded.ok) << loaded.message;
    }

    void SetUp() override {
        CreateServer(kTarget, kTargetPort, "Admin", "target-secret");
        // A state folder of these tests' own: other suites of this program move theirs.
        state_ = TestRoot() / "runlog-state";
        // Clearing the folder removes earlier tests' logs. The killed-install test relies on this,
        // since it expects to find exactly one install log.
        fs::remove_all(state_);
        fs::create_directories(state_);
        // The last argument 1 overwrites any earlier value. Every qzsetup started through
        // std::system inherits this variable, so its logs land under state_/qz.
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
    }

    // The setup of the demo's largest packing list with the records of Group and HD:Ticket.
    Ran Create(bool json) {
        // The packing list is named by the first line of the query's result. The source password
        // comes from stdin, and the two --data entries choose which form records are exported.
        std::vector<std::string> arguments{"create",
                                           "--server",
                                           kSource,
                                           "--port",
                                           std::to_string(kSourcePort),
                                           "--user",
                                           "Demo",
                                           "--password-stdin",
                                           "--packing-list",
                                           Lines(Sql(kSource, kLargestPackingList))[0],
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
                                           "--program-folder",
                                           ProgramFolder(),
                                           "--yes"};
        // With --json the summary is one JSON object on the output. Without it, the last output
        // line is the setup folder.
        if (json) arguments.push_back("--json");
        return QzSetup(arguments, "demo-secret\n");
    }

    // "<state>/qz/targets/<32 hex digits>/logs/<time>-<operation>-<pid>.log", or the state
    // folder's own logs folder for runs that reached no server.
    void ExpectLogPath(const std::string& path, const std::string& operation, bool onServer) {
        // The prefix is ASSERTed first because substr below relies on it. An ASSERT here returns
        // only from this helper, not from the test.
        const std::string prefix = (state_ / "qz").string() + "/";
        ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
        // For a run on a server the shape is "targets/" followed by 32 '%' characters, then
        // "/logs/########T######Z-install-*.log". For a run that reached no server it is just
        // "logs/" with the same file name.
        const std::string shape =
            (onServer ? "targets/" + std::string(32, '%') + "/logs/" : std::string("logs/")) +
            "########T######Z-" + operation + "-*.log";
        EXPECT_TRUE(qz::test::HasShape(path.substr(prefix.size()), shape)) << path;
        // The log must be readable only by its owner (0600), and its folder only by its owner
        // (0700).
        EXPECT_EQ(Mode(path), 0600u);
        EXPECT_EQ(Mode(fs::path(path).parent_path().string()), 0700u);
    }

    // The per-test state folder that SetUp exports as XDG_STATE_HOME.
    fs::path state_;
};

}  // namespace

TEST_F(RunLogTest, create_install_recover_and_rollback_keep_a_transcript_and_report_json) {
    // The JSON create run. Its setup folder is installed, recovered and rolled back below, in that
    // order.
    Ran created = Create(true);
    ASSERT_EQ(created.status, 0) << created.err;
    std::map<std::string, std::string> create = Json(created.out);
    EXPECT_EQ(create["command"], "create");
    EXPECT_EQ(create["outcome"], "created");
    EXPECT_EQ(create["exitStatus"], "0");
    const std::string setup = create["setup"];
    // setup is joined to a file name by plain concatenation, so its JSON value must end with a
    // path separator.
    ASSERT_TRUE(fs::exists(setup + "QZInstaller.ini")) << created.out;
    EXPECT_GT(std::stoi(create["objects"]), 0);
    EXPECT_GT(std::stoi(create["records"]), 0);
    EXPECT_NE(created.err.find("Exporting data from form Group"), std::string::npos);
    // Even with --json, the log's path is printed on the error stream, and exactly once.
    ASSERT_EQ(LogLines(created.err), std::vector<std::string>{create["log"]}) << created.err;
    ExpectLogPath(create["log"], "create", true);
    const std::string createLog = ReadBytes(create["log"]);
    // The transcript's Command line repeats the arguments but not the password read from stdin.
    EXPECT_NE(createLog.find("Command: qzsetup create --server logsource --port 2060 --user Demo "
                             "--password-stdin --packing-list "),
              std::string::npos)
        << createLog;
    EXPECT_NE(createLog.find("Outcome: created\nExit status: 0\n"), std::string::npos);
    EXPECT_EQ(createLog.find("demo-secret"), std::string::npos);

    Ran installed = QzSetup({"install", setup, "--password-stdin", "--json"}, "target-secret\n");
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    std::map<std::string, std::string> install = Json(installed.out);
    EXPECT_EQ(install["command"], "install");
    EXPECT_EQ(install["outcome"], "finished");
    EXPECT_EQ(install["exitStatus"], "0");
    EXPECT_EQ(install["setup"], setup);
    // "steps.#" is the flattened length of the steps list. The loop checks that the steps are
    // numbered from 1 in list order, that each succeeded and that none left records unstored.
    const int steps = std::stoi(install["steps.#"]);
    EXPECT_GE(steps, 5);
    for (int i = 0; i < steps; ++i) {
        const std::string step = "steps." + std::to_string(i) + ".";
        EXPECT_EQ(install[step + "result"], "succeeded") << install[step + "step"];
        EXPECT_EQ(install[step + "number"], std::to_string(i + 1));
        EXPECT_EQ(install[step + "recordsNotStored"], "0");
    }
    // "null" is how the flattener writes a JSON null.
    EXPECT_EQ(install["rejected"], "null");
    EXPECT_EQ(install["history.operation"], "install");
    EXPECT_EQ(install["history.outcome"], "finished");
    EXPECT_EQ(install["history.user"], "Admin");
    const std::string backup = install["backup"];
    ASSERT_TRUE(fs::exists(backup + "QZBackup.sha256")) << installed.out;
    // The status lines went to the error stream, with the log's path once.
    EXPECT_NE(installed.err.find("Attempting to login to Mendara.....\n"), std::string::npos);
    ASSERT_EQ(LogLines(installed.err), std::vector<std::string>{install["log"]}) << installed.err;
    const std::string installLog = install["log"];
    ExpectLogPath(installLog, "install", true);
    // Kept with the target's other state, beside the backup.
    EXPECT_EQ(fs::path(installLog).parent_path().parent_path(),
              fs::path(backup).parent_path().parent_path().parent_path());
    // create logs under a different logs folder than install does.
    EXPECT_NE(fs::path(installLog).parent_path(), fs::path(create["log"]).parent_path());

    const std::string transcript = ReadBytes(installLog);
    // The transcript quotes the setup path the same way Quoted does.
    EXPECT_NE(
        transcript.find("Command: qzsetup install " + Quoted(setup) + " --password-stdin --json\n"),
        std::string::npos)
        << transcript;
    EXPECT_EQ(transcript.find("target-secret"), std::string::npos);
    // Only timed entries of kind "status" are kept, without their times. The first must be the
    // login line and the last the finish line.
    std::vector<std::string> status = Entries(transcript, "status");
    ASSERT_FALSE(status.empty()) << transcript;
    EXPECT_EQ(status.front(), "Attempting to login to Mendara.....");
    EXPECT_EQ(status.back(), "Setup has finished copying data to your Mendara system.");
    std::vector<std::string> messages = Entries(transcript, "message");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Backup of the target before any change: " + backup),
              messages.end())
        << transcript;
    // The last step's line ends with ": succeeded" and is followed directly by the outcome, the
    // exit status and the backup path.
    const std::string ending =
        ": succeeded\nOutcome: finished\nExit status: 0\nBackup: " + backup + "\n";
    // One fragment checks that the Steps section opens with step 1. The other checks the closing
    // summary.
    for (const std::string& end : {std::string("\nSteps:\n  1 "), ending}) {
        EXPECT_NE(transcript.find(end), std::string::npos) << end << "\n---\n" << transcript;
    }
    // The History line is cut out from just after its newline up to the next one.
    const size_t history = transcript.find("\nHistory: ");
    ASSERT_NE(history, std::string::npos) << transcript;
    const std::string historyLine =
        transcript.substr(history + 1, transcript.find('\n', history + 1) - history - 1);
    // The operation appears in the History line as a column with two spaces on each side.
    EXPECT_NE(historyLine.find("  install  "), std::string::npos) << transcript;

    // recover runs on the same setup after install and writes its log into the same target's logs
    // folder.
    Ran recovered = QzSetup({"recover", setup, "--password-stdin", "--json"}, "target-secret\n");
    EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    std::map<std::string, std::string> recover = Json(recovered.out);
    EXPECT_EQ(recover["command"], "recover");
    EXPECT_EQ(recover["outcome"], "recovered");
    EXPECT_EQ(recover["history.operation"], "recover");
    ExpectLogPath(recover["log"], "recover", true);
    EXPECT_EQ(fs::path(recover["log"]).parent_path(), fs::path(installLog).parent_path());

    // rollback takes the backup folder, not the setup folder.
    Ran rolledBack = QzSetup({"rollback", backup, "--password-stdin", "--json"}, "target-secret\n");
    EXPECT_EQ(rolledBack.status, 0) << rolledBack.out << rolledBack.err;
    std::map<std::string, std::string> rollback = Json(rolledBack.out);
    EXPECT_EQ(rollback["command"], "rollback");
    EXPECT_EQ(rollback["outcome"], "rolled back");
    EXPECT_EQ(rollback["exitStatus"], "0");
    EXPECT_EQ(rollback["backup"], backup);
    EXPECT_GT(std::stoi(rollback["lines.#"]), 0);
    ASSERT_EQ(LogLines(rolledBack.err), std::vector<std::string>{rollback["log"]});
    ExpectLogPath(rollback["log"], "rollback", true);
    EXPECT_EQ(fs::path(rollback["log"]).parent_path(), fs::path(installLog).parent_path());
    const std::string rollbackLog = ReadBytes(rollback["log"]);
    // The first message entry in the rollback transcript must equal the first of the JSON "lines".
    EXPECT_EQ(Entries(rollbackLog, "message").front(), rollback["lines.0"]) << rollbackLog;
    EXPECT_NE(rollbackLog.find("\nOutcome: rolled back\nExit status: 0\nBackup: " + backup),
              std::string::npos)
        << rollbackLog;

    // Without --json the lines stay on the output, the log's path once after the backup's.
    Ran plain = QzSetup({"install", setup, "--password-stdin"}, "target-secret\n");
    // This install has no --json. Its status lines and its Log line go to the output, and none to
    // the error stream.
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    std::vector<std::string> lines = Lines(plain.out);
    EXPECT_EQ(lines.front(), "Attempting to login to Mendara.....");
    ASSERT_EQ(LogLines(plain.out).size(), 1u) << plain.out;
    EXPECT_TRUE(LogLines(plain.err).empty()) << plain.err;
    // Searching for the exact "Log: " line finds the single line counted above. Checking it is not
    // the first line makes logLine - 1 valid.
    auto logLine = std::find(lines.begin(), lines.end(), "Log: " + LogLines(plain.out)[0]);
    ASSERT_NE(logLine, lines.begin());
    EXPECT_EQ((logLine - 1)->rfind("Backup: ", 0), 0u) << plain.out;
    ExpectLogPath(LogLines(plain.out)[0], "install", true);

    // create keeps the setup folder as its last line, the log's path just before it.
    Ran again = Create(false);
    // This second create has no --json.
    ASSERT_EQ(again.status, 0) << again.err;
    lines = Lines(again.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(fs::exists(lines.back() + "QZInstaller.ini")) << again.out;
    // substr(5) removes "Log: ", so this holds only when the one Log line is the next-to-last
    // line, just before the setup folder.
    EXPECT_EQ(LogLines(again.out), std::vector<std::string>{lines[lines.size() - 2].substr(5)});
    ExpectLogPath(LogLines(again.out)[0], "create", true);
}

TEST_F(RunLogTest, a_run_that_reaches_no_server_is_logged_and_reported_too) {
    // Only the setup folder is needed here, and it is the last output line of a plain create.
    Ran created = Create(false);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string setup = Lines(created.out).back();

    // A wrong target password stops the install at login. The expected result is exit status 2, no
    // steps, and a null backup and history.
    Ran refused = QzSetup({"install", setup, "--password-stdin", "--json"}, "wrong-password\n");
    EXPECT_EQ(refused.status, 2) << refused.out;
    std::map<std::string, std::string> install = Json(refused.out);
    EXPECT_EQ(install["outcome"], "stopped");
    EXPECT_EQ(install["exitStatus"], "2");
    EXPECT_EQ(install["steps.#"], "0");
    EXPECT_EQ(install["backup"], "null");
    EXPECT_EQ(install["history"], "null");
    // With no server reached, the log goes to the state folder's own logs folder rather than under
    // targets/.
    ExpectLogPath(install["log"], "install", false);
    const std::string transcript = ReadBytes(install["log"]);
    EXPECT_NE(transcript.find("Authentication failed"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\nOutcome: stopped\nExit status: 2\n"), std::string::npos);
    // The wrong password appears in neither the log nor its Command line.
    EXPECT_EQ(transcript.find("wrong-password"), std::string::npos);

    // A backup folder that does not exist is refused with status 2, and that refusal is logged as
    // well.
    Ran missing = QzSetup({"rollback", (state_ / "nothing").string(), "--json"}, "");
    EXPECT_EQ(missing.status, 2) << missing.out << missing.err;
    std::map<std::string, std::string> rollback = Json(missing.out);
    EXPECT_EQ(rollback["outcome"], "refused");
    ExpectLogPath(rollback["log"], "rollback", false);
    EXPECT_NE(ReadBytes(rollback["log"]).find("\nOutcome: refused\nExit status: 2\n"),
              std::string::npos);
}

TEST_F(RunLogTest, a_killed_install_leaves_what_it_did_up_to_then) {
    // A plain create's last output line is the setup folder.
    Ran created = Create(false);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string setup = Lines(created.out).back();

    QzsetupRun run({"install", setup, "--password-stdin"}, "target-secret\n", "runlog-killed",
                   (TestRoot() / "runlog-killed-stderr").string());
    std::vector<std::string> seen;
    // Lines are read as the install prints them, and reading stops at the first one that starts
    // "Importing Regular forms". The install is then killed mid-run.
    while (std::optional<std::string> line = run.NextLine()) {
        seen.push_back(*line);
        if (line->rfind("Importing Regular forms", 0) == 0) break;
    }
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), "Importing Regular forms.....") << run.Output();
    run.Signal(SIGKILL);
    // The test expects Wait to report 128 plus the signal number for a process ended by a signal.
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);

    // SetUp emptied state_, and create logs are named "-create-", so this run's log must be the
    // only "-install-" file.
    std::vector<fs::path> logs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(state_ / "qz"))
        if (entry.path().filename().string().find("-install-") != std::string::npos)
            logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    ExpectLogPath(logs[0].string(), "install", true);
    const std::string transcript = ReadBytes(logs[0]);
    // Every status line shown before the kill is there, and no end the run never reached.
    std::vector<std::string> status = Entries(transcript, "status");
    // Each line already shown must be in the transcript as a status entry, even though the process
    // was killed with no chance to finish.
    for (const std::string& line : seen)
        EXPECT_NE(std::find(status.begin(), status.end(), line), status.end()) << line;
    EXPECT_NE(transcript.find("Backup of the target before any change: "), std::string::npos)
        << transcript;
    // There is no Outcome line, because the summary is written only when a run ends.
    EXPECT_EQ(transcript.find("Outcome:"), std::string::npos) << transcript;
}

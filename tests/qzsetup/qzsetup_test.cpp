// qzsetup as users run it: create a setup from a demo source server, install it on a target.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "ServerFixture.h"

namespace fs = std::filesystem;
using namespace qz::testing;

namespace {

// Outcome of one program run: the exit status, or -1 when the process did not exit normally, and
// the text of standard output and standard error.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Single-quotes text for the shell; each single quote inside becomes '\'', so any argument,
// including one holding line breaks, reaches the program unchanged.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs qzsetup (or another program of the build) with the arguments; input is its standard
// input, environment settings NAME=VALUE go before it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, const std::vector<std::string>& environment = {}) {
    // The three streams go through the fixed files stdin, stdout and stderr under TestRoot();
    // every run overwrites them, and the stdin file exists after any run.
    fs::path in = TestRoot() / "stdin";
    fs::path out = TestRoot() / "stdout";
    fs::path err = TestRoot() / "stderr";
    WriteBytes(in, input);
    const char* binDir = std::getenv("QZ_BIN_DIR");
    if (!binDir) throw std::runtime_error("QZ_BIN_DIR names no folder of programs");
    std::string command;
    // With settings the command starts with env, so the variables hold for this program only, as
    // in env 'QZ_SQL_TIME_LIMIT=1' '<bin>/qzserver' 'ls' 'beta' 'forms'.
    if (!environment.empty()) command = "env ";
    for (const std::string& setting : environment) command += Quoted(setting) + " ";
    command += Quoted((fs::path(binDir) / program).string());
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " <" + Quoted(in) + " >" + Quoted(out) + " 2>" + Quoted(err);
    ProgramRun run;
    int status = std::system(command.c_str());
    // A process ended by a signal is reported as -1, which no expected status matches.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
    return run;
}

// qzsetup with no extra environment settings.
ProgramRun QzSetup(const std::vector<std::string>& arguments, const std::string& input) {
    return RunProgram("qzsetup", arguments, input);
}

// The last line of the text, or an empty string for text with no lines; create prints the setup
// folder last.
std::string LastLine(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    return lines.empty() ? std::string() : lines.back();
}

// Source server alpha (port 2020, user Demo) with demo content is made once for the suite;
// CreateServer runs for target beta (port 3030, user Admin) before each test.
class QzSetupTest : public ::testing::Test {
  protected:
    // packingList_ is the first row of kLargestPackingList and application_ the first container of
    // type 2 on alpha; both are passed to create as the container to pack.
    static void SetUpTestSuite() {
        CreateServer("alpha", 2020, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent("alpha");
        ASSERT_TRUE(loaded.ok) << loaded.message;
        packingList_ = Lines(Sql("alpha", kLargestPackingList))[0];
        application_ =
            Lines(Sql("alpha", "SELECT name FROM qzcontainer WHERE containerType = 2"))[0];
        ProgramFolder();
    }

    void SetUp() override { CreateServer("beta", 3030, "Admin", "target-secret"); }

    // create from alpha with the container given as a packing list or as an application. The
    // target server, port and user are written into the manifest, so a later install of the folder
    // needs only --password-stdin. There is no --data and no --yes: tests add them as each needs.
    static std::vector<std::string> CreateArguments(const std::string& container,
                                                    bool packingList) {
        return {"create",
                "--server",
                "alpha",
                "--port",
                "2020",
                "--user",
                "Demo",
                "--password-stdin",
                packingList ? "--packing-list" : "--application",
                container,
                "--target-server",
                "beta",
                "--target-port",
                "3030",
                "--target-user",
                "Admin",
                "--replace",
                "--conflicts",
                "2",
                "--program-folder",
                ProgramFolder()};
    }

    static std::string packingList_;
    static std::string application_;
};

std::string QzSetupTest::packingList_;
std::string QzSetupTest::application_;

}  // namespace

TEST_F(QzSetupTest, create_and_install_a_packing_list_with_data) {
    std::vector<std::string> arguments = CreateArguments(packingList_, true);
    // Two data forms: Group with option 5 and User with option 3. The manifest gets one line for
    // each, its file numbered by position (Group_0, User_1) and followed by the option and the
    // form.
    for (const char* data : {"--data", "5:Group", "--data", "3:User"}) arguments.push_back(data);
    arguments.push_back("--yes");
    ProgramRun created = QzSetup(arguments, "demo-secret\n");
    ASSERT_EQ(created.status, 0) << created.err;
    std::vector<std::string> lines = Lines(created.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Creating Setup Program, please wait...");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Exporting data from form Group"), lines.end());
    // The setup folder ends with a separator, as the file names appended to it need.
    std::string folder = lines.back();
    ASSERT_TRUE(fs::exists(folder + "QZInstaller.ini")) << folder;
    EXPECT_TRUE(fs::exists(folder + "setup.exe"));
    std::string manifest = ReadBytes(folder + "QZInstaller.ini");
    EXPECT_NE(manifest.find("DATAFILEGROUP     : data\\Group_0.qzx/5/Group\r\n"),
              std::string::npos);
    EXPECT_NE(manifest.find("DATAFILE          : data\\User_1.qzx/3/User\r\n"), std::string::npos);

    ProgramRun installed = QzSetup({"install", folder, "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(Lines(installed.out).front(), "Attempting to login to Mendara.....");
    // The last status line, then the backup's folder on a line of its own, then the message log.
    std::vector<std::string> out = Lines(installed.out);
    // The first line starting with "Backup: " names the folder of the backup the install made.
    auto backup = std::find_if(out.begin(), out.end(), [](const std::string& line) {
        return line.rfind("Backup: ", 0) == 0;
    });
    ASSERT_NE(backup, out.end()) << installed.out;
    EXPECT_EQ(*(backup - 1), "Setup has finished copying data to your Mendara system.");
    // substr(8) drops "Backup: " (8 characters), leaving the folder, which must hold its integrity
    // record.
    EXPECT_TRUE(fs::exists(backup->substr(8) + "QZBackup.sha256")) << *backup;
    // Equal record counts on target and source show every Group and User record arrived.
    EXPECT_EQ(RecordCount("beta", "Group"), RecordCount("alpha", "Group"));
    EXPECT_EQ(RecordCount("beta", "User"), RecordCount("alpha", "User"));
}

TEST_F(QzSetupTest, create_an_application_and_install_it_with_overrides) {
    std::vector<std::string> arguments = CreateArguments(application_, false);
    // The manifest names another server and port: the flags of install win.
    *std::find(arguments.begin(), arguments.end(), "beta") = "gamma";
    ProgramRun created = QzSetup(arguments, "demo-secret\n");
    ASSERT_EQ(created.status, 0) << created.err;
    std::string folder = LastLine(created.out);
    EXPECT_FALSE(fs::exists(folder + "data"));

    // With no flags, install logs in to gamma from the manifest and fails with status 2 and error
    // 90.
    ProgramRun wrong = QzSetup({"install", folder, "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(wrong.status, 2) << wrong.out;
    EXPECT_NE(wrong.err.find("qzsetup: Unable to login to the server.\nERROR 90: "),
              std::string::npos)
        << wrong.err;
    EXPECT_NE(wrong.err.find("no server of this name is known (gamma)"), std::string::npos)
        << wrong.err;
    // --server, --port and --user replace what the manifest names; with a wrong password the login
    // still fails with status 2, now as an authentication failure.
    ProgramRun refused = QzSetup({"install", folder, "--server", "beta", "--port", "3030", "--user",
                                  "Admin", "--password-stdin"},
                                 "not-the-password\n");
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.err.find("Unable to login to the server.\nERROR 623: Authentication failed"),
              std::string::npos)
        << refused.err;

    // The same flags with the right password install the application on beta.
    ProgramRun installed = QzSetup({"install", folder, "--server", "beta", "--port", "3030",
                                    "--user", "Admin", "--password-stdin"},
                                   "target-secret\n");
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    // beta now has a container of type 2.
    EXPECT_NE(Sql("beta", "SELECT name FROM qzcontainer WHERE containerType = 2"), "");
}

TEST_F(QzSetupTest, plan_and_verify_tell_by_their_exit_status) {
    std::vector<std::string> arguments = CreateArguments(packingList_, true);
    // User data with option 2; the setup's only data file is therefore User_0.
    for (const char* data : {"--data", "2:User", "--yes"}) arguments.push_back(data);
    ProgramRun created = QzSetup(arguments, "demo-secret\n");
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string folder = LastLine(created.out);
    CreateServer("beta", 3030, "Admin", "target-secret");
    // run(command, extra) runs command on the setup folder with beta's password, extra arguments
    // appended after --password-stdin.
    auto run = [&](const char* command, std::vector<std::string> extra = {}) {
        std::vector<std::string> all = {command, folder, "--password-stdin"};
        all.insert(all.end(), extra.begin(), extra.end());
        return QzSetup(all, "target-secret\n");
    };

    // plan ends with status 0; its first line names the folder and the target from the manifest,
    // and it lists the User data with its file and duplicate option.
    ProgramRun plan = run("plan");
    EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_EQ(Lines(plan.out).front(), "Install plan of " + folder + " on beta");
    EXPECT_NE(plan.out.find("User (data\\User_0.qzx, duplicate option 2): "), std::string::npos)
        << plan.out;
    // Planning changed nothing.
    EXPECT_EQ(Sql("beta", "SELECT name FROM filter"), "");

    // verify before the install ends with status 1 and reports the setup's contents as missing on
    // beta.
    ProgramRun missing = run("verify");
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find(": missing\n"), std::string::npos) << missing.out;

    // After the install, verify ends with status 0 and its last line says nothing differs.
    ProgramRun installed = run("install");
    EXPECT_EQ(installed.status, 0) << installed.out;
    ProgramRun verified = run("verify");
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(LastLine(verified.out), "Nothing differs.");

    // The User records are on the target now: option 2 would reject every one of them.
    ProgramRun again = run("plan", {"--json"});
    // plan --json ends with status 1. users is alpha's User count, so with 12 records the text
    // must read "records":12,"existingIds":12,"keptIds":0,"newIds":0,"rejected":12.
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_EQ(again.out.rfind("{\"setup\":", 0), 0u) << again.out;
    const std::string users = std::to_string(RecordCount("alpha", "User"));
    EXPECT_NE(again.out.find("\"form\":\"User\",\"duplicateOption\":2,\"records\":" + users +
                             ",\"existingIds\":" + users +
                             ",\"keptIds\":0,\"newIds\":0,"
                             "\"rejected\":" +
                             users),
              std::string::npos)
        << again.out;

    // A wrong password ends verify with status 2 at the login.
    ProgramRun wrong = QzSetup({"verify", folder, "--password-stdin"}, "not-it\n");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Unable to login to the server."), std::string::npos) << wrong.err;

    // With a file of the setup removed, plan ends with status 2, names the missing file and prints
    // nothing on standard output.
    fs::remove(folder + "struct/menus.def");
    ProgramRun refused = run("plan");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("struct/menus.def: missing"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
}

// Without --data and without --yes, create stops with status 3, lists the items not selected and
// adds nothing to the program folder.
TEST_F(QzSetupTest, the_completeness_question_needs_yes) {
    std::vector<std::string> arguments = CreateArguments(packingList_, true);
    size_t before =
        std::distance(fs::directory_iterator(ProgramFolder()), fs::directory_iterator());
    ProgramRun asked = QzSetup(arguments, "demo-secret\n");
    EXPECT_EQ(asked.status, 3);
    EXPECT_NE(
        asked.err.find("The following item(s) have not been selected:\n\n- Data export options\n"),
        std::string::npos)
        << asked.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(ProgramFolder()), fs::directory_iterator()),
              before);
}

// A line break in a value that would become a manifest line is refused before anything is made.
TEST_F(QzSetupTest, create_refuses_line_breaks_in_manifest_values) {
    // The program folder's entry count before the runs; the same count after them shows neither
    // refused create wrote into it.
    size_t before =
        std::distance(fs::directory_iterator(ProgramFolder()), fs::directory_iterator());
    // Each value holds a line break followed by text shaped like a manifest line; create must end
    // with status 1 and a message naming the value that holds it.
    for (const auto& [option, value, what] :
         {std::tuple<const char*, const char*, const char*>{"--title", "x\nREPLACEOBJECTS    : 0",
                                                            "The title holds a line break"},
          {"--target-user", "Admin\r\nSERVER            : evil",
           "The target user name holds a line break"}}) {
        std::vector<std::string> arguments = CreateArguments(application_, false);
        arguments.push_back(option);
        arguments.push_back(value);
        ProgramRun run = QzSetup(arguments, "demo-secret\n");
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_NE(run.err.find(what), std::string::npos) << run.err;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(ProgramFolder()), fs::directory_iterator()),
              before);
}

TEST_F(QzSetupTest, failures_have_their_exit_status) {
    // The create arguments with a wrong source password: status 2 at the login to the source.
    ProgramRun wrongPassword = QzSetup(CreateArguments(packingList_, true), "not-it\n");
    EXPECT_EQ(wrongPassword.status, 2);
    EXPECT_NE(wrongPassword.err.find("Unable to login to a server."), std::string::npos);

    // TestRoot() holds no manifest: install ends with status 2.
    ProgramRun noManifest = QzSetup({"install", TestRoot().string(), "--password-stdin"}, "x\n");
    EXPECT_EQ(noManifest.status, 2);
    EXPECT_NE(noManifest.err.find("QZInstaller.ini cannot be found"), std::string::npos);

    // install without a setup folder is a usage error, status 2.
    ProgramRun wrongArguments = QzSetup({"install"}, "");
    EXPECT_EQ(wrongArguments.status, 2);
    EXPECT_NE(wrongArguments.err.find("install needs SETUPFOLDER"), std::string::npos);

    // --help ends with status 0 and prints the usage, install included, on standard output.
    ProgramRun help = QzSetup({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qzsetup install SETUPFOLDER"), std::string::npos);

    // A setup whose data file is gone stops before the login, naming the file; without its
    // integrity record (a setup of an older build) it finishes with errors and says which file.
    std::vector<std::string> arguments = CreateArguments(packingList_, true);
    for (const char* data : {"--data", "5:User", "--yes"}) arguments.push_back(data);
    ProgramRun created = QzSetup(arguments, "demo-secret\n");
    ASSERT_EQ(created.status, 0) << created.err;
    std::string folder = LastLine(created.out);
    // With the data file removed, the integrity record no longer matches: install ends with status
    // 2, lists the file as missing and does not try to log in.
    fs::remove(folder + "data/User_0.qzx");
    ProgramRun refused = QzSetup({"install", folder, "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.err.find("does not match its integrity record (QZInstaller.sha256)"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("\n  data/User_0.qzx: missing\n"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("Attempting to login"), std::string::npos) << refused.out;
    // Without the integrity record, install runs, skips the DATAFILE step that cannot open its
    // file, and ends with status 1.
    fs::remove(folder + "QZInstaller.sha256");
    ProgramRun installed = QzSetup({"install", folder, "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(installed.status, 1) << installed.out;
    EXPECT_NE(
        installed.out.find("Setup has finished, but some steps failed. See the messages below."),
        std::string::npos);
    EXPECT_NE(
        installed.out.find("Skipped DATAFILE: the file \"data\\User_0.qzx\" cannot be opened"),
        std::string::npos)
        << installed.out;
}

// What a person who typed something wrong is told: each message names the mistake and the way
// on, and no password is asked for a command that cannot run.
TEST_F(QzSetupTest, mistakes_are_answered_with_what_to_do) {
    const std::string file = (TestRoot() / "stdin").string();  // exists: written by every run
    // One mistaken command: the program to run, its arguments, the expected status, the stream the
    // message goes to, and text that must appear in that stream.
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int status;
        bool onOut;  // the text is on standard output (else on standard error)
        std::string expected;
    };
    std::vector<std::string> create = CreateArguments(packingList_, true);
    // createWith(data) is the create arguments with one --data value and --yes appended.
    auto createWith = [&](const char* data) {
        std::vector<std::string> arguments = create;
        arguments.insert(arguments.end(), {"--data", data, "--yes"});
        return arguments;
    };
    // Setup folders that do not exist, a manifest path whose folder does not exist, a file that is
    // not a setup folder, unknown commands and kinds, a missing option value, and option 4 for the
    // Group and User forms; the help cases check that two descriptions are present.
    const Case cases[] = {
        {"qzsetup", {}, 2, false, "qzsetup: no subcommand: use create, install, plan, verify"},
        {"qzsetup", {"--version"}, 0, true, "qzsetup 2.0\n"},
        {"qzserver", {"--version"}, 0, true, "qzserver 2.0\n"},
        {"qzsetup",
         {"install", (TestRoot() / "nope").string()},
         2,
         false,
         "The setup folder " + (TestRoot() / "nope").string() + "/ does not exist."},
        {"qzsetup",
         {"install", (TestRoot() / "nope" / "QZInstaller.ini").string()},
         2,
         false,
         "The setup folder " + (TestRoot() / "nope").string() + "/ does not exist."},
        {"qzsetup",
         {"install", (TestRoot() / "QZInstaller.ini").string()},
         2,
         false,
         "QZInstaller.ini cannot be found in " + TestRoot().string() + "/."},
        {"qzsetup",
         {"history", (TestRoot() / "nope").string(), "--password-stdin"},
         2,
         false,
         "qzsetup: The setup folder " + (TestRoot() / "nope").string() + "/ does not exist."},
        {"qzsetup",
         {"rollback", (TestRoot() / "nope").string(), "--password-stdin"},
         2,
         true,
         "The backup " + (TestRoot() / "nope").string() +
             " cannot be used: " + (TestRoot() / "nope").string() + " does not exist."},
        {"qzserver", {}, 2, false, "qzserver: no command: use create, register, adduser"},
        {"qzserver", {"lst", "beta"}, 2, false, "qzserver: unknown command \"lst\": use create"},
        {"qzserver",
         {"ls"},
         2,
         false,
         "qzserver: ls: missing arguments; usage: qzserver ls NAME [KIND] (see qzserver --help)"},
        {"qzserver",
         {"ls", "beta", "widgets"},
         2,
         false,
         "qzserver: unknown kind \"widgets\": use forms, filters, activelinks"},
        {"qzserver",
         {"import", "beta", (TestRoot() / "nope.def").string()},
         2,
         false,
         "qzserver: cannot read " + (TestRoot() / "nope.def").string() +
             ": No such file or directory"},
        {"qzserver",
         {"create", "gamma", "--admin", "Admin", "--port"},
         2,
         false,
         "qzserver: create: --port needs a value; usage: qzserver create NAME"},
        {"qzsetup",
         {"plan", file, "--password-stdin"},
         2,
         false,
         file + " is not a setup folder: give the folder that holds QZInstaller.ini."},
        {"qzsetup", createWith("4:Group"), 2, false,
         "--data: option 4 (Replace Old Record with New Record) is not offered for the Group "
         "and User forms; for Group use 5"},
        {"qzsetup", createWith("4:User"), 2, false,
         "--data: option 4 (Replace Old Record with New Record) is not offered for the Group "
         "and User forms; for User use 5"},
        {"qzserver", {"--help"}, 0, true, "512 replace old records, 1024 update old records"},
        {"qzsetup", {"--help"}, 0, true, "rejected/<run>/<form>.qzx"},
    };
    // shown is the command line, printed by SCOPED_TRACE with each failure of this case.
    for (const Case& c : cases) {
        std::string shown = c.program;
        for (const std::string& argument : c.arguments) shown += " " + argument;
        SCOPED_TRACE(shown);
        // The password would be the first line read: none is, where the command cannot run.
        ProgramRun run = RunProgram(c.program, c.arguments, "demo-secret\n");
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string& text = c.onOut ? run.out : run.err;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // The way to the help is named once, where it is named at all.
        const size_t help = run.err.find("--help");
        // A second "--help" searched from just after the first fails the case.
        if (help != std::string::npos) {
            EXPECT_EQ(run.err.find("--help", help + 1), std::string::npos) << run.err;
        }
    }
    // Option 4 stays open to every other form.
    ProgramRun other = QzSetup(createWith("4:HD:Company"), "demo-secret\n");
    // HD:Company accepts option 4, and create ends with status 0.
    EXPECT_EQ(other.status, 0) << other.err;
    // The backup of an install is told where install is described, not under recover.
    const std::string help = QzSetup({"--help"}, "").out;
    // The help describes the "Backup: FOLDER" line before the recover entry begins.
    EXPECT_LT(help.find("\"Backup: FOLDER\""), help.find("\nrecover  ")) << help;
    // The help names rejected/<run>/<form>.qzx and not the shorter rejected/<form> path.
    EXPECT_EQ(help.find("rejected/<form>"), std::string::npos);
}

// A setup folder given where a manifest or a backup is meant: the manifest leads to its folder,
// rollback says where the backups are, and plan warns of a setup it cannot verify as install does.
TEST_F(QzSetupTest, a_setup_folder_is_understood_where_it_is_given) {
    std::vector<std::string> arguments = CreateArguments(packingList_, true);
    arguments.push_back("--yes");
    ProgramRun created = QzSetup(arguments, "demo-secret\n");
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string folder = LastLine(created.out);

    // The manifest's path in place of the folder: plan works on the folder that holds it, and its
    // first line names that folder.
    ProgramRun byManifest =
        QzSetup({"plan", folder + "QZInstaller.ini", "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(byManifest.status, 0) << byManifest.err;
    EXPECT_EQ(Lines(byManifest.out).front(), "Install plan of " + folder + " on beta");
    // An unsigned setup is planned with the signer warning and nothing else.
    const std::string unsigned_ =
        "qzsetup: Warning: this setup is not signed (it has no QZInstaller.sig): who built it was "
        "not verified.\n";
    // Standard error is exactly the signer warning, with no other text.
    EXPECT_EQ(byManifest.err, unsigned_);

    // rollback given a setup folder ends with status 2, says it is not a backup, tells where
    // backups are kept and gives the command that lists them.
    ProgramRun rollback = QzSetup({"rollback", folder, "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(rollback.status, 2);
    EXPECT_NE(rollback.err.find("qzsetup: " + folder + " is a setup folder, not a backup."),
              std::string::npos)
        << rollback.err;
    EXPECT_NE(rollback.err.find("/targets/<server id>/backups/"), std::string::npos)
        << rollback.err;
    EXPECT_NE(rollback.err.find("`qzsetup backups " + folder + "`"), std::string::npos)
        << rollback.err;

    // With no integrity record, plan still ends with status 0; its warning comes before the signer
    // warning.
    fs::remove(folder + "QZInstaller.sha256");
    ProgramRun unverified = QzSetup({"plan", folder, "--password-stdin"}, "target-secret\n");
    EXPECT_EQ(unverified.status, 0) << unverified.err;
    EXPECT_EQ(unverified.err,
              "qzsetup: warning: this setup has no integrity record (QZInstaller.sha256): its "
              "files were not verified.\n" +
                  unsigned_);
}

// A server whose database another program keeps locked is reported busy after the bounded wait,
// naming the program, and not as a damaged database: whether the lock keeps the reader out (an
// exclusive lock) or only the next writer (a write transaction).
TEST_F(QzSetupTest, a_locked_server_is_reported_busy_with_its_holder) {
    // QZ_SERVER_DIR is the folder of the server databases; beta's is beta.qzdb there.
    const char* folder = std::getenv("QZ_SERVER_DIR");
    ASSERT_NE(folder, nullptr);
    // Two lock kinds, each with a command that hits it: ls reads (prefix "beta: "), adduser writes
    // (the message in parentheses).
    const struct {
        const char* lock;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"BEGIN EXCLUSIVE", {"ls", "beta", "forms"}, "beta: the server is busy: its database "},
        {"BEGIN IMMEDIATE",
         {"adduser", "beta", "Ann", "--password-stdin"},
         "(the server is busy: its database "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock);
        sqlite3* db = nullptr;
        // The database is opened from this test process, so the pid the message names is getpid().
        ASSERT_EQ(sqlite3_open((fs::path(folder) / "beta.qzdb").c_str(), &db), SQLITE_OK);
        // The transaction stays open until the ROLLBACK below, so the lock lasts for the whole
        // qzserver run.
        ASSERT_EQ(
            sqlite3_exec(db, (std::string(c.lock) + "; UPDATE qzserver SET port = port").c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        const auto start = std::chrono::steady_clock::now();
        // QZ_SQL_TIME_LIMIT=1 is set for this run only; the password line is read by adduser.
        ProgramRun busy =
            RunProgram("qzserver", c.arguments, "ann-secret-1\n", {"QZ_SQL_TIME_LIMIT=1"});
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(busy.status, 2);
        // The wait is the client's time limit and ten seconds more: bounded, not endless.
        EXPECT_GE(waited, 10.5);
        // Less than 20 seconds shows the wait ended on its own bound.
        EXPECT_LT(waited, 20.0);
        EXPECT_NE(busy.err.find(c.message), std::string::npos) << busy.err;
        // The message gives the time waited, 11 seconds (the limit of 1 and ten more), and the pid
        // of the process holding the database open.
        EXPECT_NE(busy.err.find("stayed locked for 11 seconds; open in pid " +
                                std::to_string(getpid()) + " ("),
                  std::string::npos)
            << busy.err;
        EXPECT_NE(busy.err.find("; try again when it has finished"), std::string::npos) << busy.err;
        // Neither the damaged-database message nor the raw "database is locked" text appears.
        EXPECT_EQ(busy.err.find("not a QZ System server database"), std::string::npos) << busy.err;
        EXPECT_EQ(busy.err.find("database is locked"), std::string::npos) << busy.err;
    }
    // Once the lock is gone the same command goes through.
    ProgramRun added =
        RunProgram("qzserver", {"adduser", "beta", "Ann", "--password-stdin"}, "ann-secret-1\n");
    // After ROLLBACK and close, adduser ends with status 0.
    EXPECT_EQ(added.status, 0) << added.err;
}

// What qzsetup checks before it changes anything: plan and install refuse a setup the target
// could not take, with the same words.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>

#include "ServerFixture.h"

namespace fs = std::filesystem;
using namespace qz::testing;

namespace {

// Outcome of one qzsetup run: the exit status, or -1 when the process did not exit normally, and
// the whole text it wrote to standard output and standard error.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for the shell, turning each single quote inside into '\'' (close the
// quote, an escaped quote, reopen), so it's becomes 'it'\''s' and the shell hands it back as one
// unchanged argument.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs qzsetup from the folder QZ_BIN_DIR names, through the shell, with input as its standard
// input; the three streams go through the files preflight.in, .out and .err under TestRoot(),
// which every run overwrites, so one run's output must be read before the next starts. Throws when
// QZ_BIN_DIR is not set.
ToolRun Qzsetup(const std::vector<std::string>& arguments, const std::string& input) {
    const fs::path base = TestRoot() / "preflight";
    WriteBytes(base.string() + ".in", input);
    const char* binDir = std::getenv("QZ_BIN_DIR");
    if (!binDir) throw std::runtime_error("QZ_BIN_DIR names no folder of programs");
    std::string command = Quoted((fs::path(binDir) / "qzsetup").string());
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " <" + Quoted(base.string() + ".in") + " >" + Quoted(base.string() + ".out") +
               " 2>" + Quoted(base.string() + ".err");
    ToolRun run;
    const int status = std::system(command.c_str());
    // A process ended by a signal has no exit code; -1 matches none of the statuses the tests
    // expect, so such a run fails every status check.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(base.string() + ".out");
    run.err = ReadBytes(base.string() + ".err");
    return run;
}

// The value of a manifest key, and the manifest with it changed.
std::string ManifestValue(const std::string& manifest, const std::string& key) {
    // Takes the first line that starts with the key followed by a space, so the key DATAFILE does
    // not match a DATAFILEGROUP line. The value is what follows the first ": ", with a trailing
    // carriage return dropped because manifest lines end in CRLF. A key on no line gives an empty
    // string.
    std::istringstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + " ", 0) != 0) continue;
        std::string value = line.substr(line.find(": ") + 2);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        return value;
    }
    return "";
}

// Replaces the first occurrence of from with to in the copy's manifest and writes it back. setup
// is a folder path ending in a separator, since the file name is appended to it directly. When
// from is not found, ASSERT_NE fails the test and returns from this helper only.
void ReplaceInManifest(const std::string& setup, const std::string& from, const std::string& to) {
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    const size_t at = manifest.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    manifest.replace(at, from.size(), to);
    WriteBytes(setup + "QZInstaller.ini", manifest);
    // Changed by hand, as an older build left setups: no integrity record to match.
    fs::remove(setup + "QZInstaller.sha256");
}

// One source server, pf_source, with demo content serves the whole suite; each SetUp call makes a
// new target server, so every case installs onto a target of its own.
class PreflightTest : public ::testing::Test {
  protected:
    // Runs once before the suite's tests: the source, its largest packing list (the first row of
    // kLargestPackingList) and the program folder are shared by both tests; ProgramFolder() is
    // called once here, ahead of the runs that pass it to create.
    static void SetUpTestSuite() {
        CreateServer("pf_source", 2121, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent("pf_source");
        ASSERT_TRUE(loaded.ok) << loaded.message;
        packingList_ = Lines(Sql("pf_source", kLargestPackingList))[0];
        ProgramFolder();
    }

    // The counter is static and so shared by every call in the process, including the calls a test
    // makes itself: each call gives a new name (pf_target1, pf_target2, ...) on port 3131, and no
    // case sees what another case did.
    void SetUp() override {
        static int targets = 0;
        target_ = "pf_target" + std::to_string(++targets);
        CreateServer(target_, 3131, "Admin", "target-secret");
    }

    // A create run that asks nothing: the password is read from standard input, the User form's
    // data is exported as "5:User", and --yes answers the completeness question; programFolder is
    // passed in so a test can give a folder that lacks a file.
    static std::vector<std::string> CreateArguments(const std::string& programFolder) {
        return {"create",
                "--server",
                "pf_source",
                "--port",
                "2121",
                "--user",
                "Demo",
                "--password-stdin",
                "--packing-list",
                packingList_,
                "--data",
                "5:User",
                "--disable-filters",
                "--replace",
                "--conflicts",
                "2",
                "--program-folder",
                programFolder,
                "--yes"};
    }

    // plan or install of the setup folder on this test's current target, logging in as Admin with
    // the password from standard input.
    std::vector<std::string> TargetArguments(const char* command, const std::string& setup) const {
        return {command, setup,    "--server", target_,           "--port",
                "3131",  "--user", "Admin",    "--password-stdin"};
    }

    static std::string packingList_;
    std::string target_;
};

std::string PreflightTest::packingList_;

}  // namespace

// A setup whose container or data form could not arrive is refused by the plan and by the
// install alike, before the install changes anything.
TEST_F(PreflightTest, plan_and_install_refuse_a_setup_without_its_container_or_data_form) {
    // One setup is built from the source; create prints its folder as the last line of standard
    // output.
    ToolRun created = Qzsetup(CreateArguments(ProgramFolder()), "demo-secret\n");
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    const std::string setup = Lines(created.out).back();
    const std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    const std::string dataFile = ManifestValue(manifest, "DATAFILE");
    const std::string packingListFile = ManifestValue(manifest, "PACKINGLIST");
    const std::string menusFile = ManifestValue(manifest, "MENUS");
    // The DATAFILE value is the data file's path followed by "/5/User", 7 characters; dataPath is
    // what comes before it, so a value x.qzx/5/User gives dataPath x.qzx.
    ASSERT_EQ(dataFile.substr(dataFile.size() - 7), "/5/User") << dataFile;
    ASSERT_FALSE(packingListFile.empty() || menusFile.empty()) << manifest;
    const std::string dataPath = dataFile.substr(0, dataFile.size() - 7);

    // Each case changes one manifest line of a fresh copy and gives the refusal that both commands
    // must print; the word TARGET in a refusal is replaced by the name of the case's target before
    // the check.
    struct Case {
        const char* name;
        std::string from, to;
        std::string refusal;
    } cases[] = {
        {"a data form neither on the target nor in the setup", dataFile, dataPath + "/5/HD:Gone",
         "The data file " + dataPath +
             " is for the form \"HD:Gone\", which TARGET does not have and the setup does not "
             "carry: the install would be refused."},
        {"a packing list file that holds no packing list", "PACKINGLIST       : " + packingListFile,
         "PACKINGLIST       : " + menusFile,
         "The setup's packing list file " + menusFile +
             " holds no packing list: the install would be refused."},
    };
    // Taken by reference because the refusal text is rewritten in place below.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling SetUp again gives this case a new, empty target, so the checks that nothing was
        // changed look at this case's target alone.
        SetUp();
        // Each case edits a copy made for its target; the setup as built stays untouched for the
        // plan at the end.
        const std::string copy = CopySetup(setup, target_);
        ReplaceInManifest(copy, c.from, c.to);
        const size_t at = c.refusal.find("TARGET");
        // 6 is the length of "TARGET"; a refusal without the word is left as it is.
        if (at != std::string::npos) c.refusal.replace(at, 6, target_);
        // plan and install must both end with status 1 and print the same refusal, and install
        // must not get as far as importing.
        for (const char* command : {"plan", "install"}) {
            ToolRun run = Qzsetup(TargetArguments(command, copy), "target-secret\n");
            EXPECT_EQ(run.status, 1) << command << run.out << run.err;
            EXPECT_NE(run.err.find("qzsetup: " + c.refusal + "\n"), std::string::npos)
                << command << run.err;
            EXPECT_EQ(run.out.find("Importing"), std::string::npos) << command << run.out;
        }
        // After the refused install the target still has no filter and an empty qzhistory table.
        EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
        EXPECT_EQ(Sql(target_, "SELECT COUNT(*) FROM qzhistory"), "0\n");
    }

    // The setup as it was built passes the same checks.
    ToolRun planned = Qzsetup(TargetArguments("plan", setup), "target-secret\n");
    // The unchanged setup plans with status 0 and no refusal, so the refusals above come from the
    // edited lines and not from the copies or the targets.
    EXPECT_EQ(planned.status, 0) << planned.out << planned.err;
    EXPECT_EQ(planned.err.find("would be refused"), std::string::npos) << planned.err;
}

// create looks at the program folder and the source's container before it exports anything, and
// names the option that gives the folder.
TEST_F(PreflightTest, create_checks_the_program_folder_and_the_container_first) {
    // A copy of the program folder holding every regular file except qzcatalog_eng.dll; subfolders
    // are not copied.
    const fs::path lacking = TestRoot() / "lacking-program-folder";
    fs::create_directories(lacking);
    for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "qzcatalog_eng.dll")
            fs::copy_file(entry.path(), lacking / name, fs::copy_options::overwrite_existing);
    }
    // The number of entries before the run: the same number afterwards shows create wrote nothing
    // into the folder.
    const size_t before = std::distance(fs::directory_iterator(lacking), fs::directory_iterator());
    ToolRun noCatalog = Qzsetup(CreateArguments(lacking.string()), "demo-secret\n");
    EXPECT_EQ(noCatalog.status, 1) << noCatalog.out << noCatalog.err;
    // The whole of standard error is compared: the message names the folder, the file it lacks,
    // every file the folder must hold and the option that gives it.
    EXPECT_EQ(noCatalog.err,
              "qzsetup: the program folder " + lacking.string() +
                  "/ lacks qzcatalog_eng.dll. Give the folder that holds the installer "
                  "QZInstaller.dat and the runtime libraries qzapi60.dll, qzrpc60.dll, "
                  "qzutl60.dll and qzcatalog_eng.dll with --program-folder; nothing was "
                  "exported.\n");
    // Only the run's log is named: nothing was logged in to or exported.
    EXPECT_TRUE(noCatalog.out.starts_with("Log: ") &&
                noCatalog.out.find('\n') + 1 == noCatalog.out.size())
        << noCatalog.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(lacking), fs::directory_iterator()), before);

    // The same arguments with the complete program folder but a packing list the source does not
    // have, so this run passes the folder check and fails on the list.
    std::vector<std::string> arguments = CreateArguments(lacking.string());
    *std::find(arguments.begin(), arguments.end(), lacking.string()) = ProgramFolder();
    *std::find(arguments.begin(), arguments.end(), packingList_) = "HD:No Such List";
    ToolRun noList = Qzsetup(arguments, "demo-secret\n");
    EXPECT_EQ(noList.status, 1) << noList.out << noList.err;
    EXPECT_NE(noList.err.find("The packing list \"HD:No Such List\" does not exist on the server "
                              "pf_source. Nothing was exported."),
              std::string::npos)
        << noList.err;
    // Neither exporting nor searching started: the packing list is checked before either.
    EXPECT_EQ(noList.out.find("Exporting"), std::string::npos) << noList.out;
    EXPECT_EQ(noList.out.find("Searching"), std::string::npos) << noList.out;
}

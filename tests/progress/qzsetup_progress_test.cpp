// `qzsetup create` and `install` as a person sees them: a form's records counted on one live line
// per data file on a terminal, and plain final lines through a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Terminal.h"

namespace {

namespace fs = std::filesystem;
using namespace qz::test;

constexpr int kRecords = 300'000;
constexpr const char* kForm = "Bulk";

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A demo source that also holds a form of many records, and a setup of its packing list that
// carries them, made by `qzsetup create` on a terminal.
class QzsetupProgress : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qz-setup-progress.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("QZ_SERVER_DIR", (folder_ + "/servers").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        std::ofstream(folder_ + "/password") << "secret\n";
        Run(Program("qzserver") + " create alpha --port 3101 --admin admin --password-stdin <" +
            Quoted(folder_ + "/password"));
        Run(Program("qzserver") + " demo alpha");
        std::ofstream form(folder_ + "/form.def");
        form << "begin schema\n   name           : " << kForm
             << "\n   field {\n      id          : 1\n      name        : Request ID\n"
                "      datatype    : 4\n   }\n"
                "   field {\n      id          : 600\n      name        : Text\n"
                "      datatype    : 4\n   }\nend\n";
        form.close();
        std::ofstream records(folder_ + "/records.def");
        records << "begin records\n   form           : " << kForm
                << "\n   fields         : 1\\600\\\n";
        char line[96];
        for (int id = 1; id <= kRecords; ++id) {
            std::snprintf(line, sizeof line, "   record         : %015d\ttext of record %d\n", id,
                          id);
            records << line;
        }
        records << "end\n";
        records.close();
        Run(Program("qzserver") + " import alpha " + Quoted(folder_ + "/form.def"));
        Run(Program("qzserver") + " import alpha " + Quoted(folder_ + "/records.def") + " 512");

        const std::string program = folder_ + "/program";
        fs::create_directories(program);
        for (const char* file : {"QZInstaller.dat", "qzapi60.dll", "qzrpc60.dll", "qzutl60.dll",
                                 "qzcatalog_eng.dll"}) {
            fs::copy_file(Program(file), program + "/" + file);
        }
        create_ = RunOnTerminal(
            Program("qzsetup"),
            {"create", "--server", "alpha", "--port", "3101", "--user", "admin", "--password-stdin",
             "--packing-list", "HD:Service Desk Setup", "--data", std::string("5:") + kForm,
             "--target-user", "admin", "--replace", "--yes", "--program-folder", program},
            folder_ + "/password", true);
        ASSERT_EQ(create_.exitCode, 0) << create_.screen;
        for (const fs::directory_entry& entry : fs::directory_iterator(program)) {
            if (entry.is_directory()) setup_ = entry.path().string();
        }
        ASSERT_FALSE(setup_.empty()) << create_.screen;
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static void Run(const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    // A new target that has the form, so that the records have somewhere to go.
    static void MakeTarget(const std::string& name, int port) {
        Run(Program("qzserver") + " create " + name + " --port " + std::to_string(port) +
            " --admin admin --password-stdin <" + Quoted(folder_ + "/password"));
        Run(Program("qzserver") + " import " + name + " " + Quoted(folder_ + "/form.def"));
    }

    static std::vector<std::string> InstallArguments(const std::string& target, int port) {
        return {"install",         setup_, "--server", target, "--port", std::to_string(port),
                "--password-stdin"};
    }

    static std::string folder_;
    static std::string setup_;
    static TerminalRun create_;
};

std::string QzsetupProgress::folder_;
std::string QzsetupProgress::setup_;
TerminalRun QzsetupProgress::create_;

// The form's live line on the screen: named at once, a count that only grows, at most ten draws a
// second, and a final line that stays with the count, the time and the rate. A run quicker than a
// tenth of a second between its first count and its last draws no count in between.
void ExpectOneLiveLine(const TerminalRun& run, bool countDrawn) {
    const std::vector<std::string> pieces = Redraws(run.screen);
    const std::string prefix = std::string(kForm) + ": ";
    std::vector<std::string> ours;
    for (const std::string& piece : pieces) {
        if (piece.rfind(prefix, 0) == 0) ours.push_back(piece);
    }
    ASSERT_GE(ours.size(), countDrawn ? 3u : 2u) << run.screen;
    EXPECT_EQ(ours.front(), prefix + "starting\x1b[K");
    uint64_t last = 0;
    size_t live = 0;
    for (size_t i = 1; i + 1 < ours.size(); ++i) {
        const std::string& line = ours[i];
        ASSERT_NE(line.find(" of 300,000 records ("), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_NE(line.find(" elapsed"), std::string::npos) << line;
        const uint64_t done = LeadingCount(line.substr(prefix.size()));
        EXPECT_GE(done, last) << line;
        last = done;
        ++live;
    }
    if (countDrawn) {
        EXPECT_GE(live, 1u) << run.screen;
    }
    EXPECT_LE(live, static_cast<size_t>(run.seconds * 10) + 2) << run.screen;
    const std::string& final = ours.back();
    EXPECT_EQ(final.rfind(prefix + "300,000 records in ", 0), 0u) << final;
    EXPECT_NE(final.find("/s)\x1b[K\n"), std::string::npos) << final;
}

TEST_F(QzsetupProgress, create_and_install_draw_one_live_line_per_data_file_on_a_terminal) {
    {
        // The export writes hundreds of thousands of records a second: its count may never be
        // drawn between the first line and the last.
        SCOPED_TRACE("create");
        ExpectOneLiveLine(create_, false);
    }
    MakeTarget("beta", 3102);
    TerminalRun install = RunOnTerminal(Program("qzsetup"), InstallArguments("beta", 3102),
                                        folder_ + "/password", true);
    ASSERT_EQ(install.exitCode, 0) << install.screen;
    SCOPED_TRACE("install");
    ExpectOneLiveLine(install, true);
    // The status lines keep lines of their own around it.
    EXPECT_NE(install.screen.find("Preparing to import data....\n"), std::string::npos)
        << install.screen;
}

struct PipedRun {
    int exitCode = -1;
    std::string out, errors;
};

// qzsetup with its standard output and error each into a file, as a script or CI runs it.
PipedRun RunPiped(const std::vector<std::string>& arguments, const std::string& input,
                  const std::string& folder) {
    std::string command = Program("qzsetup");
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command +=
        " <" + Quoted(input) + " >" + Quoted(folder + "/out") + " 2>" + Quoted(folder + "/errors");
    PipedRun run;
    const int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    run.out = read(folder + "/out");
    run.errors = read(folder + "/errors");
    return run;
}

// Off a terminal: no carriage return and no escape sequence; the form's final line, once, on a
// line of its own.
void ExpectPlainFinalLine(const PipedRun& run) {
    for (char c : run.errors) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c) << run.errors;
    }
    const std::string final = std::string(kForm) + ": 300,000 records in ";
    const size_t at = run.errors.find(final);
    ASSERT_NE(at, std::string::npos) << run.errors;
    EXPECT_TRUE(at == 0 || run.errors[at - 1] == '\n') << run.errors;
    EXPECT_EQ(run.errors.find(final, at + 1), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("starting"), std::string::npos) << run.errors;
    EXPECT_EQ(run.out.find(final), std::string::npos) << "standard output keeps the status lines";
}

TEST_F(QzsetupProgress, a_pipe_gets_plain_final_lines_only) {
    MakeTarget("gamma", 3103);
    PipedRun install = RunPiped(InstallArguments("gamma", 3103), folder_ + "/password", folder_);
    EXPECT_EQ(install.exitCode, 0) << install.out << install.errors;
    ExpectPlainFinalLine(install);
}

// A rollback counts the records it restores: the install overwrote every record the target held.
TEST_F(QzsetupProgress, a_rollback_counts_the_records_it_puts_back) {
    MakeTarget("delta", 3104);
    Run(Program("qzserver") + " import delta " + Quoted(folder_ + "/records.def") + " 512");
    PipedRun install = RunPiped(InstallArguments("delta", 3104), folder_ + "/password", folder_);
    ASSERT_EQ(install.exitCode, 0) << install.out << install.errors;
    const size_t at = install.out.find("Backup: ");
    ASSERT_NE(at, std::string::npos) << install.out;
    const std::string backup = install.out.substr(at + 8, install.out.find('\n', at) - at - 8);
    PipedRun rollback =
        RunPiped({"rollback", backup, "--password-stdin"}, folder_ + "/password", folder_);
    EXPECT_EQ(rollback.exitCode, 0) << rollback.out << rollback.errors;
    ExpectPlainFinalLine(rollback);
}

}  // namespace

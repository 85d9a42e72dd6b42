// `qzserver import` as a person sees it: on a pseudo-terminal a live line drawn over in place, and
// through a pipe plain lines only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Terminal.h"

namespace {

namespace fs = std::filesystem;
using namespace qz::test;

// Both tests expect this count written as "300,000" in the tool's lines, so changing it means
// changing those texts too.
constexpr int kRecords = 300'000;

std::string Tool() {
    return qz::test::Program("qzserver");
}

// Builds one server and one records file for the whole suite; the form is imported once here, so
// each test imports only the records.
class QzserverProgress : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qz-progress.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // This is set before any qzserver call, so the server made here, and every later run that
        // inherits the environment, lives inside the temporary folder.
        setenv("QZ_SERVER_DIR", (folder_ + "/servers").c_str(), 1);
        // The password goes in on standard input; a failed ASSERT here returns before the form and
        // records files are written.
        ASSERT_EQ(std::system(("printf 'secret\\n' | " + Tool() +
                               " create alpha --port 3001 --admin admin --password-stdin"
                               " >/dev/null")
                                  .c_str()),
                  0);
        std::ofstream form(folder_ + "/form.def");
        // Form R has two fields, 1 and 600, which are the two fields the records file names in its
        // fields line.
        form << "begin schema\n   name           : R\n"
                "   field {\n      id          : 1\n      name        : Request ID\n"
                "      datatype    : 4\n   }\n"
                "   field {\n      id          : 600\n      name        : Text\n"
                "      datatype    : 4\n   }\nend\n";
        form.close();
        std::ofstream records(folder_ + "/records.def");
        records << "begin records\n   form           : R\n   fields         : 1\\600\\\n";
        char line[96];
        // Each record line holds the id padded to 15 digits, a tab, then the text: id 7 gives
        // "000000000000007\ttext of record 7".
        for (int id = 1; id <= kRecords; ++id) {
            std::snprintf(line, sizeof line, "   record         : %015d\ttext of record %d\n", id,
                          id);
            records << line;
        }
        records << "end\n";
        records.close();
        ASSERT_EQ(
            std::system((Tool() + " import alpha " + folder_ + "/form.def >/dev/null").c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static std::string folder_;
};

std::string QzserverProgress::folder_;

TEST_F(QzserverProgress, a_terminal_sees_one_live_line_and_its_final_count) {
    TerminalRun run = RunOnTerminal(Tool(), {"import", "alpha", folder_ + "/records.def", "512"});
    ASSERT_EQ(run.exitCode, 0) << run.screen;
    // Without rawOutput the pty turns each LF into CR LF. The final line's newline therefore ends
    // up at the start of the next piece, as in "\nimported ...".
    const std::vector<std::string> lines = Redraws(run.screen);
    ASSERT_GE(lines.size(), 3u) << run.screen;
    EXPECT_EQ(lines.front(), "records.def: starting\x1b[K");
    // The live line: the count grows, never more often than ten times a second.
    const std::string prefix = "records.def: ";
    uint64_t last = 0;
    size_t live = 0;
    // The last piece is the tool's own line, so the loop stops before it; pieces without " of
    // 300,000 records (" are the starting and final lines.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        if (line.find(" of 300,000 records (") == std::string::npos) continue;
        ++live;
        const uint64_t done = LeadingCount(line.substr(prefix.size()));
        EXPECT_GE(done, last) << line;
        last = done;
        EXPECT_NE(line.find(" elapsed"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_GE(live, 1u) << run.screen;
    // This allows ten draws a second over the measured run time, plus two: a 1.5 s run allows at
    // most 17 live lines.
    EXPECT_LE(live, static_cast<size_t>(run.seconds * 10) + 2) << run.screen;
    // The final line stays, with the count, the time and the rate; the tool's own line follows
    // on a line of its own.
    const std::string& final = lines[lines.size() - 2];
    // The final line is second to last, just before the tool's own line.
    EXPECT_EQ(final.rfind("records.def: 300,000 records in ", 0), 0u) << final;
    EXPECT_NE(final.find("/s)\x1b[K"), std::string::npos) << final;
    EXPECT_EQ(lines.back().rfind("\nimported ", 0), 0u) << lines.back();
}

// Through a pipe: no carriage return and no escape, only the final line per file; refused
// duplicates still show the count they went through, beside the refusal.
TEST_F(QzserverProgress, a_pipe_sees_plain_final_lines_only) {
    struct Case {
        const char* option;
        int exitCode;
        const char* refusal;
    };
    // Two runs over the same records: the "128" run must exit 2 and print a refusal naming 300000
    // of 300000 records, and the "512" run must exit 0.
    for (const Case& test : {Case{"512", 0, nullptr}, Case{"128", 2, "300000 of 300000 records"}}) {
        SCOPED_TRACE(test.option);
        // The redirections apply left to right: standard error goes into the pipe and standard
        // output is then discarded.
        const std::string command = Tool() + " import alpha " + folder_ + "/records.def " +
                                    test.option + " 2>&1 >/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string errors;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) errors.append(buffer, got);
        // pclose gives the shell's wait status, which is read as an exit code the same way
        // RunOnTerminal does.
        const int status = pclose(pipe);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, test.exitCode) << errors;
        for (char c : errors) {
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
        }
        EXPECT_EQ(errors.rfind("records.def: 300,000 records in ", 0), 0u) << errors;
        const size_t end = errors.find('\n');
        ASSERT_NE(end, std::string::npos);
        // The first line must end with the rate, as in "(2,500/s)".
        EXPECT_EQ(errors.compare(end - 3, 3, "/s)"), 0) << errors;
        // When a refusal is expected, its text must come after the final line; otherwise the final
        // line must be all that was written.
        if (test.refusal) {
            EXPECT_NE(errors.find(test.refusal, end), std::string::npos) << errors;
        } else {
            EXPECT_EQ(end + 1, errors.size()) << errors;
        }
    }
}

}  // namespace

// The qzserver tool, run as a program against real server files: create, demo, ls and diff.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "PlatformFixture.h"

namespace {

TEST_P(BackendTest, qzserver_creates_lists_and_compares_servers) {
    ToolRun created = RunQzServer(CreateArguments("alpha", 2020, "Demo"), "pass word");
    ASSERT_EQ(created.exitCode, 0) << created.output;
    // Users of servers on one PostgreSQL cluster are its roles: beta's administrator is another.
    ASSERT_EQ(RunQzServer(CreateArguments("beta", 2021, "Other"), "pw").exitCode, 0);
    EXPECT_EQ(RunQzServer(CreateArguments("alpha", 2020, "Demo"), "pw").exitCode, 2);
    EXPECT_EQ(
        RunQzServer("create ../evil --port 2020 --admin Demo --password-stdin", "pw").exitCode, 2);
    // The password read from standard input is the user's password.
    EXPECT_EQ(Query(Control("alpha", "Demo", "pass word"), "SELECT 1").size(), 1u);
    EXPECT_TRUE(Query(Control("alpha", "Demo", "pass word\n"), "SELECT 1").empty());

    ASSERT_EQ(RunQzServer("demo alpha").exitCode, 0);
    ToolRun listed = RunQzServer("ls alpha");
    EXPECT_EQ(listed.exitCode, 0);
    for (const char* shown :
         {"HD:Ticket\tregular, 1200 records", "filters (10)", "activelinks (10)", "escalations (2)",
          "menus (3)", "applications (1)", "HD:Service Desk Setup", "HD:Ticket Company\tjoin"}) {
        EXPECT_NE(listed.output.find(shown), std::string::npos) << shown << "\n" << listed.output;
    }
    EXPECT_EQ(RunQzServer("sql alpha \"SELECT count(*) FROM filter WHERE enable = 1\"").output,
              "7\n");

    ToolRun different = RunQzServer("diff alpha beta");
    EXPECT_EQ(different.exitCode, 1);
    EXPECT_NE(different.output.find("form \"HD:Ticket\": only on alpha"), std::string::npos)
        << different.output;

    // The same demo on beta names beta where alpha's names alpha: equal. The application's
    // entry in "QZ System Application State" carries the time of the load; it is copied over.
    ASSERT_EQ(RunQzServer("demo beta").exitCode, 0);
    std::string state = Export(Control("alpha", "Demo", "pass word"), API_ITEM_RECORDS,
                               "QZ System Application State");
    ASSERT_EQ(Import(Control("beta", "Other", "pw"), state, 512), 0);
    ToolRun same = RunQzServer("diff alpha beta");
    EXPECT_EQ(same.exitCode, 0) << same.output;

    // One changed record and one changed flag are found.
    std::string messages;
    ASSERT_EQ(Import(Control("beta", "Other", "pw"),
                     "begin records\n   form           : HD:Ticket\n   fields         : 1\\8\\\n"
                     "   record         : 000000000000007\tchanged\nend\n",
                     1024, &messages),
              0)
        << messages;
    uint32_t off = 0;
    ApiControl beta = Control("beta", "Other", "pw");
    ApiStatusList status{};
    ASSERT_EQ(ApiSetFilter(&beta, "HD:Ticket-Notify", nullptr, nullptr, nullptr, nullptr, &off,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status),
              0);
    ToolRun changed = RunQzServer("diff alpha beta");
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.output.find("filter \"HD:Ticket-Notify\" differs"), std::string::npos)
        << changed.output;
    EXPECT_NE(changed.output.find("records of form \"HD:Ticket\": 0 only on alpha, 0 only on beta, "
                                  "1 differ (first: request ID 000000000000007)"),
              std::string::npos)
        << changed.output;
    EXPECT_EQ(RunQzServer("diff alpha nowhere").exitCode, 2);
    EXPECT_EQ(RunQzServer("--help").exitCode, 0);
}

// Files written through text streams end their lines in CR LF; the import reads a file in pieces
// of 256 KiB, and a line end just before, across or just after a piece's end must read as one.
TEST_P(BackendTest, qzserver_import_reads_crlf_files_across_its_reading_pieces) {
    MakeServer("gamma");
    const std::string form =
        "begin schema\n   name           : Lines\n   schema-type    : 1\n"
        "   field {\n      id          : 1\n      name        : Request ID\n"
        "      datatype    : 4\n   }\n   field {\n      id          : 8\n"
        "      name        : Text\n      datatype    : 4\n   }\nend\n";
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    };
    ASSERT_EQ(RunQzServer("import gamma " + write("form.def", crlf(form))).exitCode, 0);

    // Records whose CR LF falls at each offset around the first piece's end.
    const size_t piece = 256 * 1024;
    for (size_t cr_at : {piece - 2, piece - 1, piece}) {
        SCOPED_TRACE(cr_at);
        std::string head = "begin records\n   form           : Lines\n   fields         : 1\\8\\\n";
        std::string text = head, file = crlf(head);
        bool padded = false;
        for (int id = 1; file.size() < 2 * piece; ++id) {
            char number[16];
            std::snprintf(number, sizeof number, "%015d", id);
            std::string line = std::string("   record         : ") + number + "\t";
            size_t value = 40 + id % 50;
            // Lines are shorter than 150 bytes: the first that starts within 300 bytes of
            // cr_at is padded to end there.
            if (!padded && file.size() < cr_at && cr_at - file.size() <= 300) {
                value = cr_at - file.size() - line.size();
                padded = true;
            }
            line += std::string(value, 'a' + id % 26);
            text += line + "\n";
            file += line + "\r\n";
        }
        text += "end\n";
        file += "end\r\n";
        ASSERT_EQ(file.substr(cr_at, 2), "\r\n");
        ToolRun imported = RunQzServer("import gamma " + write("records.def", file) + " 512");
        ASSERT_EQ(imported.exitCode, 0) << imported.output;
        EXPECT_TRUE(Export(Control("gamma"), API_ITEM_RECORDS, "Lines") == text);
    }
}

}  // namespace

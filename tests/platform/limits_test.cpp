// Limits a server keeps whatever it is given: request IDs that run out, the modes of its files,
// blank-edged logins, and the bounds of the sql tool.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "PlatformFixture.h"
#include "RecordsText.h"
#include "qzcatalog.h"

namespace {

// Form R has only the fields Records fills, 1 and 600, and gives no schema type.
const char kForm[] =
    "begin schema\n"
    "   name           : R\n"
    "   field {\n      id          : 1\n      name        : Request ID\n      datatype    : 4\n   "
    "}\n"
    "   field {\n      id          : 600\n      name        : Text\n      datatype    : 4\n   }\n"
    "end\n";

// Each line is a request ID and a text, separated by a tab, for fields 1 and 600 of R.
std::string Records(const std::vector<std::string>& lines) {
    return qz::test::RecordsText("R", {1, 600}, lines);
}

// Fifteen digits end at 999999999999999. With the highest ID at …998, option 2048 gives both
// records new IDs: the first gets …999, the second has none left, so "1 of 2" is rejected. In "the
// text holds the largest ID", duplicate 3 needs an ID past …999, taken by the other record, so it
// is rejected.
TEST_P(BackendTest, a_new_request_id_past_fifteen_digits_rejects_the_record) {
    struct Case {
        const char* name;
        std::string highest;  // the form's highest request ID before the import
        uint32_t option;
        std::vector<std::string> records;
        std::string rejected;  // "N of M", or "" when every record is imported
        std::vector<std::string> ids;
    } cases[] = {
        {"new IDs for all, none left",
         "999999999999999",
         2048,
         {"000000000000001\ta", "5\tb"},
         "2 of 2",
         {"999999999999999"}},
        {"new IDs for all, one left",
         "999999999999998",
         2048,
         {"000000000000001\ta", "5\tb"},
         "1 of 2",
         {"999999999999998", "999999999999999"}},
        {"new ID for a duplicate, none left",
         "999999999999999",
         256,
         {"999999999999999\tdup", "000000000000007\tfree"},
         "1 of 2",
         {"000000000000007", "999999999999999"}},
        {"the text holds the largest ID",
         "000000000000003",
         256,
         {"000000000000003\tdup", "999999999999999\ttop"},
         "1 of 2",
         {"000000000000003", "999999999999999"}},
        {"new ID for a duplicate, one left",
         "999999999999998",
         256,
         {"999999999999998\tdup"},
         "",
         {"999999999999998", "999999999999999"}},
    };
    // copy holds R on port 1998 and receives every case's export in turn.
    MakeServer("copy", 1998);
    ApiControl copy = Control("copy");
    ASSERT_EQ(Import(copy, kForm, 0), 0);
    int port = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string server = "s" + std::to_string(port);
        MakeServer(server, port++);
        ApiControl control = Control(server);
        std::string messages;
        ASSERT_EQ(Import(control, kForm, 0), 0);
        // Seeds R with one record at the case's highest ID before the records under test arrive.
        ASSERT_EQ(Import(control, Records({c.highest + "\thighest"}), 128, &messages), 0);
        int32_t result = Import(control, Records(c.records), c.option, &messages);
        if (c.rejected.empty()) {
            EXPECT_EQ(result, 0) << messages;
            EXPECT_EQ(messages, "");
        } else {
            EXPECT_EQ(result, API_MESSAGE_ERROR);
            EXPECT_NE(messages.find(" " + std::to_string(QZ_MSG_RECORD_NO_ID_LEFT) + " "),
                      std::string::npos)
                << messages;
            EXPECT_NE(messages.find("(" + c.rejected + " records of form \"R\")"),
                      std::string::npos)
                << messages;
        }
        std::string exported = Export(control, API_ITEM_RECORDS, "R");
        std::vector<std::string> ids;
        // Collects each exported request ID: skip the 17-character record key, then take
        // everything up to the tab.
        for (size_t at = 0; (at = exported.find("record         : ", at)) != std::string::npos;) {
            at += 17;
            ids.push_back(exported.substr(at, exported.find('\t', at) - at));
        }
        EXPECT_EQ(ids, c.ids) << exported;
        // What the form holds still moves: its records import elsewhere.
        EXPECT_EQ(Import(copy, exported, 512, &messages), 0) << messages;
    }
}

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    // Keeps the permission and special bits only; a failed stat yields 0xffff, which no kept mode
    // can equal.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xffff;
}

// The mode of every file in the folder now, by name.
std::map<std::string, unsigned> Modes(const std::string& folder) {
    std::map<std::string, unsigned> modes;
    // Keyed by file name in a map, so the comparison ignores the order the directory lists entries
    // in.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        modes[entry.path().filename()] = ModeOf(entry.path());
    }
    return modes;
}

// Sets the process's umask for the life of the object.
class Umask {
  public:
    // umask returns the mask it replaces; the destructor puts that back, so later tests see the
    // process's usual mask.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

TEST_F(SqliteServerTest, server_files_and_their_journals_are_open_to_the_owner_only) {
    // Nothing masked: the modes are the tool's own.
    Umask open(0);
    // Neither folder exists yet, so the tool creates both, and with a zero umask their 0700 modes
    // are its own choice.
    const std::string parent = folder_ + "/new", servers = parent + "/servers";
    setenv("QZ_SERVER_DIR", servers.c_str(), 1);
    ToolRun created = RunQzServer("create alpha --port 2020 --admin Demo --password-stdin", "pw");
    ASSERT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(RunQzServer("adduser alpha Other --password-stdin", "pw2").exitCode, 0);
    ASSERT_EQ(RunQzServer("demo alpha").exitCode, 0);
    EXPECT_EQ(ModeOf(parent), 0700u);
    EXPECT_EQ(ModeOf(servers), 0700u);
    // After create, adduser and demo, the folder holds the database file alone, with no journal
    // left behind.
    EXPECT_EQ(Modes(servers), (std::map<std::string, unsigned>{{"alpha.qzdb", 0600}}));

    // A reader holds the database while an import writes: the import's journal stays in the
    // folder until the reader lets go.
    const std::string database = servers + "/alpha.qzdb";
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // BEGIN followed by a SELECT holds a read lock until COMMIT, so the writer cannot finish and
    // its journal stays visible.
    ASSERT_EQ(
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM qzschema;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    int32_t imported = -1;
    std::string messages;
    std::thread writer([&] { imported = Import(Control("alpha", "Demo", "pw"), kForm, 1); });
    std::map<std::string, unsigned> during;
    // Polls every 10 ms for up to about five seconds until the journal appears; during keeps the
    // last listing taken.
    for (int i = 0; i < 500 && !during.count("alpha.qzdb-journal"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        during = Modes(servers);
    }
    // Committing lets the writer finish; imported is read only after join.
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    writer.join();
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(during, (std::map<std::string, unsigned>{{"alpha.qzdb", 0600},
                                                       {"alpha.qzdb-journal", 0600}}));

    // A server switched to write-ahead logging keeps its log and shared memory private too.
    ASSERT_EQ(sqlite3_exec(reader, "PRAGMA journal_mode=WAL; SELECT count(*) FROM qzschema;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(Import(Control("alpha", "Demo", "pw"), kForm, 1, &messages), 0) << messages;
    EXPECT_EQ(Modes(servers),
              (std::map<std::string, unsigned>{
                  {"alpha.qzdb", 0600}, {"alpha.qzdb-shm", 0600}, {"alpha.qzdb-wal", 0600}}));
    // The reader is closed only after the listing, so the log files are there to be checked.
    sqlite3_close(reader);
}

TEST_P(BackendTest, logins_with_blanks_at_their_edges_are_refused) {
    ASSERT_EQ(RunQzServer(CreateArguments("alpha", 2020, "Demo"), "pw").exitCode, 0);
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        std::string refusal;  // "" when the login is accepted
    } cases[] = {
        {"user with a leading blank", " Lee", "pw", "ERROR 626"},
        {"user with a trailing blank", "Lee ", "pw", "ERROR 626"},
        {"password with a leading blank", "Lee", " pw", "ERROR 625"},
        {"password with a trailing blank", "Lee", "pw ", "ERROR 625"},
        {"password with a trailing tab", "Lee", "pw\t", "ERROR 625"},
        {"blanks inside", "Lee Ann", "p w", ""},
    };
    int port = 2100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string server = "s" + std::to_string(port);
        // Each case tries both to create a new server with this login as administrator and to add
        // the login to alpha.
        ToolRun created = RunQzServer(CreateArguments(server, port++, c.user), c.password);
        ToolRun added = RunQzServer("adduser alpha '" + c.user + "' --password-stdin", c.password);
        // Checked once both runs are done: a refused create must leave no entry file.
        bool exists = std::filesystem::exists(EntryPath(server));
        if (c.refusal.empty()) {
            EXPECT_EQ(created.exitCode, 0) << created.output;
            EXPECT_EQ(added.exitCode, 0) << added.output;
            EXPECT_TRUE(exists);
            EXPECT_EQ(Query(Control("alpha", c.user, c.password), "SELECT 1").size(), 1u);
            continue;
        }
        // Refusals exit with 2; user names give error 626 and passwords 625, as the case table
        // shows.
        EXPECT_EQ(created.exitCode, 2);
        EXPECT_NE(created.output.find(c.refusal), std::string::npos) << created.output;
        EXPECT_FALSE(exists);
        EXPECT_EQ(added.exitCode, 2);
        EXPECT_NE(added.output.find(c.refusal), std::string::npos) << added.output;
    }
}

TEST_F(SqliteServerTest,
       qzserver_sql_stops_endless_statements_refuses_pointers_and_escapes_values) {
    ASSERT_EQ(RunQzServer("create alpha --port 2020 --admin Demo --password-stdin", "pw").exitCode,
              0);
    const std::string endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT ";
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        // Runs that succeed are compared whole, since the escaping of tabs, line ends and
        // backslashes is the point; failures need only the message part.
        std::string output;  // all of it when the run succeeds, else a part of it
    } cases[] = {
        {"endless count", "\"" + endless + "count(*) FROM c\" --time-limit 1", 2,
         "ERROR 557: The SQL statement ran longer than its time limit and was stopped (after 1 "
         "second: WITH RECURSIVE"},
        {"endless rows", "\"" + endless + "x FROM c\" --time-limit 2", 2,
         "ERROR 557: The SQL statement ran longer than its time limit and was stopped (after 2 "
         "seconds"},
        {"tokenizer pointer", "\"SELECT fts3_tokenizer('simple')\"", 2,
         "the function fts3_tokenizer cannot be used"},
        {"tokenizer in capitals", "\"SELECT hex(FTS3_TOKENIZER('porter'))\"", 2,
         "the function fts3_tokenizer cannot be used"},
        {"values that would break rows",
         "\"SELECT 'a' || char(9) || 'b', 'one' || char(10) || 'two' || char(13), "
         "'back\\\\slash', NULL, 7\"",
         0, "a\\tb\tone\\ntwo\\r\tback\\\\slash\t\t7\n"},
        {"a time limit that is enough", "\"SELECT count(*) FROM qzschema\" --time-limit 5", 0,
         "4\n"},
        {"no time limit at all", "\"SELECT 1\" --time-limit 0", 2, "--time-limit needs"},
        {"a time limit that is not a number", "\"SELECT 1\" --time-limit soon", 2,
         "--time-limit needs"},
        {"a time limit too long", "\"SELECT 1\" --time-limit 3601", 2, "--time-limit needs"},
    };
    // Time limits of 1, 2 and 5 seconds are accepted, while 0, a non-number and 3601 are refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = RunQzServer("sql alpha " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.output, c.output);
        } else {
            EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
        }
    }
    // Clients meet the same refusal.
    int32_t result = 0;
    std::string messages;
    // A client query meets the same refusal: no rows, an error result, and the same message.
    EXPECT_TRUE(
        Query(Control("alpha", "Demo", "pw"), "SELECT fts3_tokenizer('simple')", &result, &messages)
            .empty());
    EXPECT_EQ(result, API_MESSAGE_ERROR);
    EXPECT_NE(messages.find("the function fts3_tokenizer cannot be used"), std::string::npos)
        << messages;
}

// A client's endless statement holds the file's read lock until its time limit, which the
// setting shortens here; the administrator's import waits it out and then succeeds.
TEST_F(SqliteServerTest, a_client_statement_stops_at_its_time_limit_and_writers_then_go_on) {
    MakeServer("alpha");
    ASSERT_TRUE(qz::platform::AddUser("alpha", "reader", "read-pw").ok);
    ASSERT_EQ(Import(Control("alpha"), kForm, 0), 0);
    // The client's statement picks up a two-second limit from this variable, which is unset again
    // once the reader has finished.
    setenv("QZ_SQL_TIME_LIMIT", "2", 1);
    int32_t queried = 0;
    std::string queryMessages;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        // Ends on its own after minutes, should the limit not stop it.
        Query(Control("alpha", "reader", "read-pw"),
              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000000)"
              " SELECT count(*) FROM c",
              &queried, &queryMessages);
    });
    // Gives the reader time to start its statement before the import begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string importMessages;
    // The import must wait until the reader's statement is stopped, then succeed; the exported
    // records prove it wrote.
    const int32_t imported = Import(Control("alpha"), Records({"1\tby the administrator"}), 512,
                                    &importMessages, API_ITEM_RECORDS, "R");
    reader.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    unsetenv("QZ_SQL_TIME_LIMIT");
    EXPECT_EQ(imported, 0) << importMessages;
    EXPECT_EQ(queried, API_MESSAGE_ERROR);
    EXPECT_NE(queryMessages.find(" 557 The SQL statement ran longer than its time limit and was"
                                 " stopped (after 2 seconds: WITH RECURSIVE"),
              std::string::npos)
        << queryMessages;
    // Two seconds of limit plus the import must stay far below the minutes the statement would
    // take unstopped.
    EXPECT_LT(seconds.count(), 10.0);
    EXPECT_NE(Export(Control("alpha"), API_ITEM_RECORDS, "R").find("by the administrator"),
              std::string::npos);
}

// A password in an argument is visible to every user of the machine: the tool refuses one in a
// connection string before it connects anywhere, and never repeats it.
TEST_F(PlatformTest, qzserver_refuses_a_password_in_a_connection_string) {
    // Both commands get a connection string with a password in it; each must fail with code 2,
    // never echo the password, and leave no alpha.qzpg entry.
    for (const char* command : {"create alpha --port 5432 --admin Demo --password-stdin --postgres",
                                "register alpha --postgres"}) {
        SCOPED_TRACE(command);
        ToolRun run = RunQzServer(
            std::string(command) + " 'host=127.0.0.1 dbname=nowhere password=Se3cret-in-argv'",
            "pw");
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("holds no password"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Se3cret-in-argv"), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/alpha.qzpg"));
    }
}

}  // namespace

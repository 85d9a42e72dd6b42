// Servers kept in PostgreSQL: logins as roles with their rights, read-only client SQL, and records
// stored through COPY exactly as the SQLite backend stores them. Registered only when
// QZ_TEST_PG names a throwaway cluster (a superuser's libpq connection string).
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>
#include <chrono>

#include "PlatformFixture.h"
#include "QzEngine.h"
#include "qzcatalog.h"

namespace {

// The value of `key` in a connection string, "" when it has none.
std::string ConnValue(const std::string& conninfo, const char* key) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    std::string value;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, key) == 0 && option->val) value = option->val;
    }
    PQconninfoFree(options);
    return value;
}

class PostgresTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        cluster_ = std::getenv("QZ_TEST_PG");
        // The qzserver tool and administration reach servers as libpq's default role.
        setenv("PGUSER", ConnValue(cluster_, "user").c_str(), 1);
        const std::string password = ConnValue(cluster_, "password");
        if (!password.empty()) setenv("PGPASSWORD", password.c_str(), 1);
        super_ = PQconnectdb(cluster_.c_str());
        ASSERT_EQ(PQstatus(super_), CONNECTION_OK) << PQerrorMessage(super_);
        prefix_ = "qzt_" + std::to_string(getpid()) + "_" + std::to_string(++instances_);
    }
    void TearDown() override {
        for (const std::string& database : databases_) {
            Super("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
            Super("DROP ROLE IF EXISTS qz_" + database + "_admin");
            Super("DROP ROLE IF EXISTS qz_" + database + "_user");
        }
        for (const std::string& role : roles_) Super("DROP ROLE IF EXISTS \"" + role + "\"");
        PQfinish(super_);
        PlatformTest::TearDown();
    }

    bool Super(const std::string& sql) {
        PGresult* result = PQexec(super_, sql.c_str());
        bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(super_);
        PQclear(result);
        return ok;
    }

    // A connection string of a new database of the cluster, without the superuser's login.
    std::string NewDatabase() {
        std::string database = prefix_ + "_" + std::to_string(databases_.size());
        databases_.push_back(database);
        Super("CREATE DATABASE " + database);
        std::string conninfo = "dbname=" + database;
        for (const char* key : {"host", "port"}) {
            if (!ConnValue(cluster_, key).empty()) {
                conninfo += std::string(" ") + key + "=" + ConnValue(cluster_, key);
            }
        }
        return conninfo;
    }
    int ClusterPort() { return std::atoi(ConnValue(cluster_, "port").c_str()); }
    // A server in a new database, with user "admin", password "secret".
    void MakePgServer(const std::string& name) {
        auto result = qz::platform::CreatePostgresServer(name, NewDatabase(), ClusterPort(),
                                                         "admin", "secret");
        ASSERT_TRUE(result.ok) << result.message;
    }
    // A login role name of this test only; dropped at the end.
    std::string Role(const std::string& what) {
        roles_.push_back(prefix_ + "_" + what);
        return roles_.back();
    }

    struct Call {
        int32_t result;
        std::string messages;
    };
    // Runs a statement through the client API; `types` receives the value types of its first row.
    Call Sql(ApiControl control, const std::string& sql, std::vector<uint32_t>* types = nullptr) {
        ApiQueryResult rows{};
        ApiStatusList status{};
        Call call{ApiQuerySql(&control, sql.c_str(), 0, &rows, nullptr, &status), ""};
        call.messages = Describe(status);
        if (types && rows.numItems > 0) {
            for (uint32_t i = 0; i < rows.valueListList[0].numItems; ++i) {
                types->push_back(rows.valueListList[0].valueList[i].dataType);
            }
        }
        ApiFreeQueryResult(&rows);
        ApiFreeStatusList(&status, 0);
        return call;
    }

    std::string cluster_, prefix_;
    PGconn* super_ = nullptr;
    std::vector<std::string> databases_, roles_;
    static inline int instances_ = 0;
};

// Registers a test of the fixture when a cluster is there to run it.
bool RegisterPostgresTest(const char* name, int line, std::function<PostgresTest*()> make) {
    const char* cluster = std::getenv("QZ_TEST_PG");
    if (!cluster || !*cluster) return false;
    testing::RegisterTest("PostgresTest", name, nullptr, nullptr, __FILE__, line,
                          [make]() -> PostgresTest* { return make(); });
    return true;
}

#define POSTGRES_TEST(name)                                                                       \
    class name##_Test : public PostgresTest {                                                     \
      public:                                                                                     \
        void TestBody() override;                                                                 \
    };                                                                                            \
    [[maybe_unused]] const bool name##_registered =                                               \
        RegisterPostgresTest(#name, __LINE__, []() -> PostgresTest* { return new name##_Test; }); \
    void name##_Test::TestBody()

POSTGRES_TEST(logins_are_roles_of_the_postgresql_server_with_its_rights) {
    MakePgServer("alpha");
    const std::string entry = folder_ + "/alpha.qzpg";
    struct stat info {};
    ASSERT_EQ(stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(entry);
    std::string line;
    std::getline(file, line);
    EXPECT_NE(line.find("dbname="), std::string::npos) << line;
    EXPECT_NE(line.find("port=" + std::to_string(ClusterPort())), std::string::npos) << line;
    EXPECT_EQ(line.find("user"), std::string::npos) << line;
    EXPECT_EQ(line.find("password"), std::string::npos) << line;

    EXPECT_EQ(Query(Control("alpha"), "SELECT count(*) FROM qzschema"),
              (std::vector<std::vector<std::string>>{{"4"}}));
    // Calls of one login share a connection; one that the server ended is replaced.
    const std::string backend = Query(Control("alpha"), "SELECT pg_backend_pid()")[0][0];
    EXPECT_EQ(Query(Control("alpha"), "SELECT pg_backend_pid()")[0][0], backend);
    Super("SELECT pg_terminate_backend(" + backend + ")");
    auto fresh = Query(Control("alpha"), "SELECT pg_backend_pid()");
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0][0], backend);
    struct Refused {
        const char* name;
        ApiControl control;
        int32_t message;
        const char* reason;
    } refused[] = {
        {"wrong password", Control("alpha", "admin", "wrong-Pa55"), QZ_MSG_LOGIN_FAILED,
         "password authentication failed"},
        {"unknown role", Control("alpha", Role("nobody"), "secret"), QZ_MSG_LOGIN_FAILED,
         "password authentication failed"},
        {"empty password", Control("alpha", "admin", ""), QZ_MSG_LOGIN_FAILED, "admin"},
        {"server down", Control("alpha"), QZ_MSG_SERVER_PORT, "refused"},
    };
    refused[3].control.port = 1;
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        std::string messages;
        int32_t result = 0;
        EXPECT_TRUE(Query(c.control, "SELECT 1", &result, &messages).empty());
        EXPECT_EQ(result, API_MESSAGE_ERROR);
        EXPECT_NE(messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
            << messages;
        EXPECT_NE(messages.find(c.reason), std::string::npos) << messages;
        EXPECT_EQ(messages.find("wrong-Pa55"), std::string::npos) << messages;
    }

    // A user may read and store records, and change no definition.
    const std::string reader = Role("reader");
    auto added = qz::platform::AddUser("alpha", reader, "read-pw");
    ASSERT_TRUE(added.ok) << added.message;
    EXPECT_FALSE(qz::platform::AddUser("alpha", reader, "read-pw").ok);
    ApiControl admin = Control("alpha"), user = Control("alpha", reader, "read-pw");
    ASSERT_EQ(Import(admin, kRecordForm, 0), 0);
    std::string messages;
    EXPECT_EQ(Import(user,
                     "begin records\n   form           : R\n   fields         : 1\\600\\\n"
                     "   record         : 1\tby the user\nend\n",
                     512, &messages, API_ITEM_RECORDS, "R"),
              0)
        << messages;
    EXPECT_EQ(Import(user, kRecordForm, API_IMPORT_REPLACE, &messages), API_MESSAGE_ERROR);
    EXPECT_NE(messages.find("permission denied"), std::string::npos) << messages;
    ApiStatusList status{};
    EXPECT_EQ(ApiDeleteObject(&user, API_ITEM_FORM, "R", &status), API_MESSAGE_ERROR);
    ApiFreeStatusList(&status, 0);
    EXPECT_EQ(Query(admin, "SELECT count(*) FROM qzschema WHERE name = 'R'")[0][0], "1");
    EXPECT_NE(Export(admin, API_ITEM_RECORDS, "R").find("by the user"), std::string::npos);

    // A role of the cluster that is no user of this server is refused; the same role may
    // administer another server.
    const std::string stranger = Role("stranger");
    auto other = qz::platform::CreatePostgresServer("beta", NewDatabase(), ClusterPort(), stranger,
                                                    "strange-pw");
    ASSERT_TRUE(other.ok) << other.message;
    int32_t result = 0;
    EXPECT_TRUE(
        Query(Control("alpha", stranger, "strange-pw"), "SELECT 1", &result, &messages).empty());
    EXPECT_NE(messages.find(" 623 "), std::string::npos) << messages;
    EXPECT_FALSE(Query(Control("beta", stranger, "strange-pw"), "SELECT 1").empty());
    // An existing role joins a new server only with its own password.
    auto wrong = qz::platform::CreatePostgresServer("gamma", NewDatabase(), ClusterPort(), stranger,
                                                    "not-its-pw");
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.message.find("624"), std::string::npos) << wrong.message;
    EXPECT_FALSE(std::ifstream(folder_ + "/gamma.qzpg").good());
}

// A role that the PostgreSQL server lets in without its password (the test superuser is
// trusted from this machine), and any superuser, is neither a login nor a new user of a server.
POSTGRES_TEST(superusers_and_roles_let_in_without_a_password_are_no_logins) {
    MakePgServer("alpha");
    const std::string boss = Role("boss");
    ASSERT_TRUE(Super("CREATE ROLE " + boss + " LOGIN SUPERUSER PASSWORD 'boss-pw'"));
    struct Case {
        const char* name;
        std::string role, password, reason;
    } cases[] = {
        {"trusted", ConnValue(cluster_, "user"), "any-Pa55", "without checking its password"},
        {"superuser", boss, "boss-pw", "is a superuser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 0;
        std::string messages;
        EXPECT_TRUE(
            Query(Control("alpha", c.role, c.password), "SELECT 1", &result, &messages).empty());
        EXPECT_EQ(result, API_MESSAGE_ERROR);
        EXPECT_NE(messages.find(" 623 "), std::string::npos) << messages;
        EXPECT_NE(messages.find(c.reason), std::string::npos) << messages;
        EXPECT_EQ(Import(Control("alpha", c.role, c.password), kRecordForm, 0), API_MESSAGE_ERROR);
        auto added = qz::platform::AddUser("alpha", c.role, c.password);
        EXPECT_FALSE(added.ok);
        EXPECT_NE(added.message.find(c.reason), std::string::npos) << added.message;
        EXPECT_EQ(added.message.find(c.password), std::string::npos) << added.message;
    }
    EXPECT_EQ(Query(Control("alpha"), "SELECT count(*) FROM qzschema WHERE name = 'R'")[0][0], "0");
}

// A server made before writers took their lock has neither its table nor its function: the
// administrator's first write makes them, and users still cannot take the lock.
POSTGRES_TEST(a_server_made_before_the_writers_lock_gets_it_at_the_first_write) {
    MakePgServer("alpha");
    PGconn* server = PQconnectdb((cluster_ + " dbname=" + databases_.back()).c_str());
    ASSERT_EQ(PQstatus(server), CONNECTION_OK) << PQerrorMessage(server);
    PGresult* dropped =
        PQexec(server, "DROP FUNCTION qz.qzlockwriters(); DROP TABLE qz.qzwriterlock");
    EXPECT_EQ(PQresultStatus(dropped), PGRES_COMMAND_OK) << PQerrorMessage(server);
    PQclear(dropped);
    PQfinish(server);

    std::string messages;
    EXPECT_EQ(Import(Control("alpha"), kRecordForm, 0, &messages), 0) << messages;
    EXPECT_EQ(Query(Control("alpha"), "SELECT count(*) FROM qzschema WHERE name = 'R'")[0][0], "1");
    const std::string reader = Role("reader");
    ASSERT_TRUE(qz::platform::AddUser("alpha", reader, "read-pw").ok);
    Call function = Sql(Control("alpha", reader, "read-pw"), "SELECT qzlockwriters()");
    EXPECT_EQ(function.result, API_MESSAGE_ERROR);
    EXPECT_NE(function.messages.find("only a transaction that writes"), std::string::npos)
        << function.messages;
}

// The writers' lock is one no user can take: not through the client's SQL, and not by locking
// its table in a session of its own. A lock a user may take (a form's table, in a session that
// writes) holds an administrator's import up for a bounded time, then the import fails.
POSTGRES_TEST(a_user_holds_up_no_writer_beyond_the_writers_wait) {
    MakePgServer("alpha");
    const std::string reader = Role("reader");
    ASSERT_TRUE(qz::platform::AddUser("alpha", reader, "read-pw").ok);
    ApiControl admin = Control("alpha"), user = Control("alpha", reader, "read-pw");
    ASSERT_EQ(Import(admin, kRecordForm, 0), 0);
    const std::string table =
        "T" + Query(admin, "SELECT schemaId FROM qzschema WHERE name = 'R'")[0][0];
    auto records = [](const std::string& id) {
        return "begin records\n   form           : R\n   fields         : 1\\600\\\n"
               "   record         : " +
               id + "\tby the administrator\nend\n";
    };
    auto timedImport = [&](const std::string& id, std::string* messages) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = Import(admin, records(id), 512, messages, API_ITEM_RECORDS, "R");
        return std::make_pair(
            result,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };

    // Through the client's SQL: neither the old advisory lock nor the writers' function holds
    // anything up.
    Call function = Sql(user, "SELECT qzlockwriters(), pg_sleep(4)");
    EXPECT_EQ(function.result, API_MESSAGE_ERROR);
    EXPECT_NE(function.messages.find("only a transaction that writes"), std::string::npos)
        << function.messages;
    std::thread sleeper([&] {
        Sql(user, "SELECT pg_advisory_xact_lock(7285), pg_advisory_lock(7285), pg_sleep(4)");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string messages;
    auto [result, seconds] = timedImport("1", &messages);
    sleeper.join();
    EXPECT_EQ(result, 0) << messages;
    EXPECT_LT(seconds, 3.0);

    // In a session of the user's own, as psql would open it.
    std::string entry;
    std::getline(std::ifstream(folder_ + "/alpha.qzpg"), entry);
    PGconn* own = PQconnectdb((entry + " user=" + reader + " password=read-pw").c_str());
    ASSERT_EQ(PQstatus(own), CONNECTION_OK) << PQerrorMessage(own);
    auto run = [&](const std::string& sql) {
        PGresult* answer = PQexec(own, sql.c_str());
        std::string error = PQresultErrorMessage(answer);
        PQclear(answer);
        return error;
    };
    EXPECT_NE(run("BEGIN; LOCK TABLE qz.qzwriterlock IN EXCLUSIVE MODE").find("permission denied"),
              std::string::npos);
    run("ROLLBACK");
    EXPECT_EQ(run("BEGIN; LOCK TABLE qz." + table + " IN ACCESS EXCLUSIVE MODE"), "");
    setenv("QZ_SQL_TIME_LIMIT", "1", 1);  // writers wait this and 10 seconds more
    std::tie(result, seconds) = timedImport("2", &messages);
    unsetenv("QZ_SQL_TIME_LIMIT");
    EXPECT_EQ(result, API_MESSAGE_ERROR);
    EXPECT_NE(messages.find("lock timeout"), std::string::npos) << messages;
    EXPECT_GT(seconds, 10.0);
    EXPECT_LT(seconds, 20.0);
    run("ROLLBACK");
    // The user's session may also take the writers' lock by writing, as any writer does: the
    // administrator then waits the same bounded time, with a message that says why.
    EXPECT_EQ(run("BEGIN; SELECT qz.qzlockwriters()"), "");
    setenv("QZ_SQL_TIME_LIMIT", "1", 1);
    std::tie(result, seconds) = timedImport("3", &messages);
    unsetenv("QZ_SQL_TIME_LIMIT");
    EXPECT_EQ(result, API_MESSAGE_ERROR);
    EXPECT_NE(messages.find("another writer kept the server for more than 11 seconds"),
              std::string::npos)
        << messages;
    run("ROLLBACK");
    PQfinish(own);
    EXPECT_EQ(timedImport("4", &messages).first, 0) << messages;
}

POSTGRES_TEST(client_sql_only_reads_one_statement_within_its_time_limit) {
    MakePgServer("alpha");
    ApiControl admin = Control("alpha");
    struct Case {
        const char* sql;
        int32_t message;
    } cases[] = {
        {"DELETE FROM qzschema", QZ_MSG_SQL_WRITE},
        {"CREATE TABLE extra(a INTEGER)", QZ_MSG_SQL_WRITE},
        {"SET search_path = public", QZ_MSG_SQL_WRITE},
        {"DEALLOCATE ALL", QZ_MSG_SQL_WRITE},
        {"SELECT nextval('qzschema_schemaid_seq')", QZ_MSG_SQL_WRITE},
        {"SELECT 1; SELECT 2", QZ_MSG_SQL_SEVERAL},
        {"SELECT * FROM nowhere", QZ_MSG_SQL_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Call call = Sql(admin, c.sql);
        EXPECT_EQ(call.result, API_MESSAGE_ERROR);
        EXPECT_NE(call.messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
            << call.messages;
    }
    EXPECT_EQ(Query(admin, "SELECT count(*) FROM qzschema"),
              (std::vector<std::vector<std::string>>{{"4"}}));
    // Value types as the SQLite backend gives them: unsigned columns, 32-bit integers, wider
    // integers and texts, NULL.
    std::vector<uint32_t> types;
    Call typed = Sql(admin,
                     "SELECT timestamp, schemaType, name, NULL, 5000000000, count(*) FROM qzschema"
                     " WHERE name = 'User' GROUP BY timestamp, schemaType, name",
                     &types);
    EXPECT_EQ(typed.result, 0) << typed.messages;
    EXPECT_EQ(types, (std::vector<uint32_t>{API_VALUE_ULONG, API_VALUE_INTEGER, API_VALUE_CHAR,
                                            API_VALUE_NULL, API_VALUE_CHAR, API_VALUE_INTEGER}));
    // A lock a statement takes for its session ends with the statement, though the connection
    // stays for the next call.
    EXPECT_EQ(Sql(admin, "SELECT pg_advisory_lock(7285)").result, 0);
    PGresult* locks = PQexec(super_, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'");
    EXPECT_STREQ(PQgetvalue(locks, 0, 0), "0");
    PQclear(locks);
    // A client's limit is a setting, as on SQLite.
    setenv("QZ_SQL_TIME_LIMIT", "1", 1);
    Call limited = Sql(admin, "SELECT pg_sleep(30)");
    unsetenv("QZ_SQL_TIME_LIMIT");
    EXPECT_NE(limited.messages.find(" 557 "), std::string::npos) << limited.messages;
    EXPECT_NE(limited.messages.find("after 1 second:"), std::string::npos) << limited.messages;
    ToolRun slow = RunQzServer("sql alpha 'SELECT pg_sleep(30)' --time-limit 1");
    EXPECT_EQ(slow.exitCode, 2) << slow.output;
    EXPECT_NE(slow.output.find("557"), std::string::npos) << slow.output;
}

// The records of one text imported under each option into a SQLite server and a PostgreSQL
// server: the same records afterwards, the same messages, the same rejected lines.
POSTGRES_TEST(records_through_copy_are_stored_as_the_sqlite_backend_stores_them) {
    const std::string before =
        "begin records\n   form           : R\n   fields         : 1\\600\\601\\602\\603\\\n"
        "   record         : 2\told two\t2\t2.5\tkept\n"
        "   record         : 5\told five\t5\t\\N\tkept\n"
        "   record         : 999999999999998\tnear the end\t0\t0\t\\N\n"
        "end\n";
    // Duplicates of the server and of the text itself, and values of every awkward kind.
    std::string text =
        "begin records\n   form           : R\n   fields         : 1\\600\\602\\\n"
        "   record         : 5\tnew five \\\\ back\\tslash\t-1e-300\n"
        "   record         : 7\tseven\\nline \xe9\xff \" '\t0.1\n"
        "   record         : 7\tseven again\t\\N\n"
        "   record         : 999999999999998\tlast\t1\n"
        "   record         : 3\t\\\\N\t3\n";
    for (int i = 10; i < 2600; ++i) {
        text += "   record         : " + std::to_string(i) + "\trow " + std::to_string(i) +
                "\\t\t" + std::to_string(i) + ".25\n";
    }
    text += "end\n";
    struct Outcome {
        int32_t result;
        std::string messages, records;
        std::vector<std::string> rejected;
    };
    auto run = [&](const std::string& server, uint32_t options, const std::string& records) {
        ApiControl control = Control(server);
        EXPECT_EQ(Import(control, kRecordForm, 0), 0);
        EXPECT_EQ(Import(control, before, 512), 0);
        Outcome outcome;
        ApiExportItem item{API_ITEM_RECORDS, "R", 0, 0};
        ApiExportItemList items{1, &item};
        ApiRejectedRecordList rejected{};
        ApiStatusList status{};
        outcome.result = ApiImportDefinitionsReport(&control, &items, records.c_str(), options,
                                                    &rejected, &status);
        outcome.messages = Describe(status);
        for (uint32_t i = 0; i < rejected.numItems; ++i) {
            outcome.rejected.push_back(std::to_string(rejected.rejectedList[i].line) + " " +
                                       std::to_string(rejected.rejectedList[i].messageNum) + " " +
                                       rejected.rejectedList[i].reason);
        }
        ApiFreeRejectedRecordList(&rejected);
        ApiFreeStatusList(&status, 0);
        outcome.records = Export(control, API_ITEM_RECORDS, "R");
        return outcome;
    };
    const std::string broken =
        text.substr(0, text.size() - 4) + "   record         : 12\tnot a number\tabc\nend\n";
    const struct Case {
        const char* name;
        uint32_t options;
        const std::string& records;
    } cases[] = {
        {"new ID for all", 2048, text}, {"reject", 128, text}, {"new ID for duplicates", 256, text},
        {"replace", 512, text},         {"merge", 1024, text}, {"a bad record", 512, broken},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lite = "s" + std::to_string(number), pg = "p" + std::to_string(number);
        ++number;
        MakeServer(lite);
        MakePgServer(pg);
        Outcome expected = run(lite, c.options, c.records);
        Outcome got = run(pg, c.options, c.records);
        EXPECT_EQ(got.result, expected.result) << got.messages;
        EXPECT_EQ(got.messages, expected.messages);
        EXPECT_EQ(got.rejected, expected.rejected);
        EXPECT_TRUE(got.records == expected.records) << got.records.substr(0, 600) << "\n---\n"
                                                     << expected.records.substr(0, 600);
        if (c.options != 2048 && &c.records == &text) {
            // The bulk was stored, and read back through more than one batch of rows.
            EXPECT_GT(got.records.size(), 2500u * 20);
        }
    }
}

// The tool creates a server in PostgreSQL, a second folder reaches it by its entry alone, and
// diff compares it with a SQLite server.
POSTGRES_TEST(qzserver_creates_registers_and_compares_across_backends) {
    const std::string conninfo = NewDatabase();
    ToolRun created =
        RunQzServer("create alpha --postgres '" + conninfo + "' --port " +
                        std::to_string(ClusterPort()) + " --admin admin --password-stdin",
                    "secret");
    ASSERT_EQ(created.exitCode, 0) << created.output;
    ASSERT_EQ(
        RunQzServer("create beta --port 2000 --admin admin --password-stdin", "secret").exitCode,
        0);
    const std::string file = folder_ + "/R.def";
    std::ofstream(file) << kRecordForm
                        << "begin records\n   form           : R\n   fields         : 1\\600\\\n"
                           "   record         : 1\tone\n   record         : 2\ttwo\nend\n";
    for (const char* server : {"alpha", "beta"}) {
        ToolRun imported = RunQzServer(std::string("import ") + server + " " + file + " 513");
        ASSERT_EQ(imported.exitCode, 0) << imported.output;
    }
    ToolRun same = RunQzServer("diff alpha beta");
    EXPECT_EQ(same.exitCode, 0) << same.output;
    ASSERT_EQ(Import(Control("alpha"),
                     "begin records\n   form           : R\n   fields         : 1\\600\\\n"
                     "   record         : 2\tchanged\nend\n",
                     512),
              0);
    ToolRun differs = RunQzServer("diff alpha beta");
    EXPECT_EQ(differs.exitCode, 1) << differs.output;

    const std::string second = folder_ + "/second";
    setenv("QZ_SERVER_DIR", second.c_str(), 1);
    ToolRun registered = RunQzServer("register gamma --postgres '" + conninfo + "'");
    EXPECT_EQ(registered.exitCode, 0) << registered.output;
    EXPECT_EQ(Query(Control("gamma"), "SELECT count(*) FROM qzschema WHERE name = 'R'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_NE(RunQzServer("register delta --postgres 'dbname=x user=someone'").exitCode, 0);
    setenv("QZ_SERVER_DIR", folder_.c_str(), 1);
}

}  // namespace

// The entry's sslmode decides how a connection is protected: verified TLS with the cluster's
// certificate, no TLS when the entry says so, and no login at all against a certificate that the
// given authority did not sign.
POSTGRES_TEST(the_entry_decides_tls_and_a_certificate_not_trusted_is_refused) {
    const char* authority = std::getenv("QZ_TEST_PG_CA");
    ASSERT_NE(authority, nullptr) << "the test cluster names its certificate in QZ_TEST_PG_CA";
    const std::string database = NewDatabase();
    auto made =
        qz::platform::CreatePostgresServer("plain", database, ClusterPort(), "admin", "secret");
    ASSERT_TRUE(made.ok) << made.message;
    const std::string stranger = folder_ + "/stranger-ca.pem";
    std::ofstream(stranger) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        std::string options;
        const char* tlsVersion;  // null: the login is refused
    } cases[] = {
        {"verified", std::string(" host=localhost sslmode=verify-full sslrootcert=") + authority,
         "TLSv1.3"},
        {"without", " sslmode=disable", ""},
        {"untrusted", " host=localhost sslmode=verify-full sslrootcert=" + stranger, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("tls_") + c.name;
        auto registered = qz::platform::RegisterPostgresServer(name, database + c.options);
        ASSERT_TRUE(registered.ok) << registered.message;
        int32_t result = 0;
        std::string messages;
        auto rows = Query(Control(name),
                          "SELECT coalesce(version, '') FROM pg_stat_ssl WHERE pid = "
                          "pg_backend_pid()",
                          &result, &messages);
        if (c.tlsVersion == nullptr) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(result, API_MESSAGE_ERROR);
            EXPECT_NE(messages.find("certificate"), std::string::npos) << messages;
        } else {
            ASSERT_EQ(rows.size(), 1u) << messages;
            EXPECT_EQ(rows[0][0], c.tlsVersion);
        }
    }
}

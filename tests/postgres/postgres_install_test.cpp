// Setups moved between servers on SQLite and on PostgreSQL by the real programs (qzserver,
// qzsetup): across backends, two installs and readers at once, and logins, servers and
// connections that fail.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "QzsetupRun.h"
#include "ServerFixture.h"
#include "TestCluster.h"

namespace fs = std::filesystem;
using namespace qz::testing;

namespace {

// Logins are roles of the whole cluster: these names are this program's own.
const char* const kSourceUser = "Mover";
const char* const kTargetUser = "Installer";
const char* const kSourcePassword = "demo-secret";
const char* const kTargetPassword = "target-secret";
const char* const kDataForm = "HD:Ticket";
const char* const kPackingList = "HD:Service Desk Setup";

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program of this build with the arguments, `input` as its standard input and the
// variables of `environment` ("NAME=value") set for it.
ProgramRun RunProgram(const char* program, const std::vector<std::string>& arguments,
                      const std::string& input = "",
                      const std::vector<std::string>& environment = {}) {
    static std::atomic<int> counter{0};
    const fs::path base = TestRoot() / ("run" + std::to_string(++counter));
    WriteBytes(base.string() + ".in", input);
    std::string command = "env";
    for (const std::string& variable : environment) command += " " + Quoted(variable);
    command += " " + Quoted(BinPath(program));
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " <" + Quoted(base.string() + ".in") + " >" + Quoted(base.string() + ".out") +
               " 2>" + Quoted(base.string() + ".err");
    ProgramRun run;
    int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(base.string() + ".out");
    run.err = ReadBytes(base.string() + ".err");
    return run;
}

std::string LastLine(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    return lines.empty() ? std::string() : lines.back();
}

// The clusters a run can reach: the one QZ_TEST_PG names, or none (then nothing here runs).
std::vector<std::string> Clusters() {
    std::string conninfo = TestClusterConnInfo();
    if (conninfo.empty()) return {};
    return {conninfo};
}

class PostgresInstallTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { AdministerAsClusterSuperuser(); }

    // A server on a database of its own on the test cluster, made as an administrator does.
    // Its port is the cluster's: the port a user types with the name is the PostgreSQL port.
    void MakePostgresServer(const std::string& name, const std::string& admin,
                            const std::string& password,
                            const std::vector<std::string>& environment = {}) {
        const int port = PortOf(TestClusterConnInfo());
        const std::string database = scratch_.MakeDatabase(name);
        ProgramRun made =
            RunProgram("qzserver",
                       {"create", name, "--postgres", ClusterScratch::SuperuserConnInfo(database),
                        "--port", std::to_string(port), "--admin", admin, "--password-stdin"},
                       password + "\n", environment);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }

    // A setup of the demo's packing list with the records of kDataForm under `option`, built by
    // qzsetup from `source`.
    std::string MakeSetup(const std::string& source, int port, int option,
                          const std::vector<std::string>& environment = {}) {
        ProgramRun made =
            RunProgram("qzsetup",
                       {"create", "--server", source, "--port", std::to_string(port), "--user",
                        kSourceUser, "--password-stdin", "--packing-list", kPackingList, "--data",
                        std::to_string(option) + ":" + kDataForm, "--disable-filters", "--replace",
                        "--conflicts", "2", "--program-folder", ProgramFolder(), "--yes"},
                       std::string(kSourcePassword) + "\n", environment);
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return LastLine(made.out);
    }

    ProgramRun Install(const std::string& setup, const std::string& target, int port,
                       const std::string& user = kTargetUser,
                       const std::string& password = kTargetPassword,
                       const std::vector<std::string>& environment = {}) {
        return RunProgram("qzsetup",
                          {"install", setup, "--server", target, "--port", std::to_string(port),
                           "--user", user, "--password-stdin", "--no-backup"},
                          password + "\n", environment);
    }

    ClusterScratch scratch_;
};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PostgresInstallTest);
INSTANTIATE_TEST_SUITE_P(Cluster, PostgresInstallTest, ::testing::ValuesIn(Clusters()),
                         [](const ::testing::TestParamInfo<std::string>&) { return "QZ_TEST_PG"; });

// A setup from SQLite installed into PostgreSQL, and one from PostgreSQL installed into SQLite,
// leave their targets as a SQLite-only install leaves its target.
TEST_P(PostgresInstallTest, setups_cross_backends_and_arrive_as_on_sqlite) {
    // Definitions name their source server, so both sources are "source": one on SQLite in the
    // test's server folder, one on PostgreSQL in the folder of another machine.
    CreateServer("source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "source"}).status, 0);
    const fs::path otherMachine = TestRoot() / "other-machine";
    fs::create_directories(otherMachine);
    const std::vector<std::string> there = {"QZ_SERVER_DIR=" + otherMachine.string()};
    MakePostgresServer("source", kSourceUser, kSourcePassword, there);
    ProgramRun demo = RunProgram("qzserver", {"demo", "source"}, "", there);
    ASSERT_EQ(demo.status, 0) << demo.out << demo.err;

    const std::string fromLite = MakeSetup("source", 2020, 2);
    const std::string fromPostgres = MakeSetup("source", 0, 2, there);
    ASSERT_FALSE(fromLite.empty());
    ASSERT_FALSE(fromPostgres.empty());

    CreateServer("lite_reference", 3030, kTargetUser, kTargetPassword);
    MakePostgresServer("pg_target", kTargetUser, kTargetPassword);
    CreateServer("lite_target", 3032, kTargetUser, kTargetPassword);
    for (const auto& [setup, target, port] :
         {std::tuple<std::string, std::string, int>{fromLite, "lite_reference", 3030},
          // A typed port 0 takes the port of the server's entry.
          {fromLite, "pg_target", 0},
          {fromPostgres, "lite_target", 3032}}) {
        SCOPED_TRACE(target);
        ProgramRun installed = Install(setup, target, port);
        EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    EXPECT_GT(RecordCount("pg_target", kDataForm), 1000);
    for (const char* target : {"pg_target", "lite_target"}) {
        ProgramRun diff = RunProgram("qzserver", {"diff", target, "lite_reference"});
        EXPECT_EQ(diff.status, 0) << target << "\n" << diff.out << diff.err;
    }
    // One changed record on the PostgreSQL target is seen.
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, "pg_target", 0, kTargetUser, kTargetPassword);
    EXPECT_EQ(ApiImportDefinitions(&control, nullptr,
                                   "begin records\n   form           : HD:Ticket\n"
                                   "   fields         : 1\\8\\\n"
                                   "   record         : 000000000000007\tchanged\nend\n",
                                   API_IMPORT_DUP_MERGE, &status),
              0);
    ApiFreeStatusList(&status, 0);
    ProgramRun differs = RunProgram("qzserver", {"diff", "pg_target", "lite_reference"});
    EXPECT_EQ(differs.status, 1) << differs.out << differs.err;
    EXPECT_NE(differs.out.find("1 differ (first: request ID 000000000000007)"), std::string::npos)
        << differs.out;
}

// Imports text on a server as its administrator, the records into `form` when one is named.
void ImportOn(const std::string& server, int port, const std::string& text, uint32_t options,
              const char* form = nullptr) {
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, server, port, kTargetUser, kTargetPassword);
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    if (form) std::snprintf(item.itemName, sizeof item.itemName, "%s", form);
    ApiExportItemList items{1, &item};
    ApiImportDefinitions(&control, form ? &items : nullptr, text.c_str(), options, &status);
    EXPECT_EQ(status.numItems, 0u) << server << ": " << qz::StatusText(status);
    ApiFreeStatusList(&status, 0);
}

// The demo with "HD:Ticket Company" (a join form in the setup) as a regular form holding two
// records, and "HD:Company" with a field the setup's form lacks, holding values.
void PrepareReplacedForms(const std::string& server, int port) {
    ImportOn(server, port,
             "begin schema\n   name           : HD:Ticket Company\n   schema-type    : 1\n"
             "   field {\n      id          : 1\n      name        : Request ID\n"
             "      datatype    : 4\n      option      : 1\n   }\n"
             "   field {\n      id          : 8\n      name        : Short Description\n"
             "      datatype    : 4\n      option      : 1\n   }\nend\n",
             API_IMPORT_REPLACE | API_IMPORT_CONFLICT_REPLACE_TYPE);
    ImportOn(server, port,
             "begin records\n   form           : HD:Ticket Company\n   fields         : 1\\8\\\n"
             "   record         : 000000000000001\tfirst\n"
             "   record         : 000000000000002\tsecond\nend\n",
             API_IMPORT_DUP_REJECT, "HD:Ticket Company");
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, server, port, kTargetUser, kTargetPassword);
    ApiExportItem item{};
    item.itemType = API_ITEM_FORM;
    std::snprintf(item.itemName, sizeof item.itemName, "HD:Company");
    ApiExportItemList items{1, &item};
    char* text = nullptr;
    ApiExportDefinitions(&control, &items, nullptr, 0, nullptr, &text, &status);
    std::string company = text ? text : "";
    ApiFreeText(text);
    ApiFreeStatusList(&status, 0);
    ASSERT_NE(company.rfind("end"), std::string::npos);
    company.insert(company.rfind("end"),
                   "   field {\n      id          : 536870990\n      name        : Target Note\n"
                   "      datatype    : 4\n      option      : 2\n   }\n");
    ImportOn(server, port, company, API_IMPORT_REPLACE);
    ImportOn(server, port,
             "begin records\n   form           : HD:Company\n   fields         : 1\\536870990\\\n"
             "   record         : 000000000000001\tkept one\n"
             "   record         : 000000000000002\tkept two\nend\n",
             API_IMPORT_DUP_MERGE, "HD:Company");
}

// A setup that replaces a form with one of another type and deletes fields the target's forms
// have beyond its own, installed into PostgreSQL and rolled back: the target holds again what a
// SQLite server prepared the same way holds.
TEST_P(PostgresInstallTest, a_rollback_brings_back_what_replaced_forms_took_along) {
    CreateServer("source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "source"}).status, 0);
    ProgramRun made = RunProgram("qzsetup",
                                 {"create",
                                  "--server",
                                  "source",
                                  "--port",
                                  "2020",
                                  "--user",
                                  kSourceUser,
                                  "--password-stdin",
                                  "--packing-list",
                                  kPackingList,
                                  "--data",
                                  "4:HD:Company",
                                  "--disable-filters",
                                  "--replace",
                                  "--delete-extra-fields",
                                  "--conflicts",
                                  "2",
                                  "--program-folder",
                                  ProgramFolder(),
                                  "--yes"},
                                 std::string(kSourcePassword) + "\n");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string setup = LastLine(made.out);

    MakePostgresServer("pg_replaced", kTargetUser, kTargetPassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "pg_replaced"}).status, 0);
    CreateServer("lite_before", 3030, kTargetUser, kTargetPassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "lite_before"}).status, 0);
    PrepareReplacedForms("pg_replaced", 0);
    PrepareReplacedForms("lite_before", 3030);
    // The two differ where a server writes itself (the application state record): the rollback
    // must leave exactly these differences.
    const ProgramRun before = RunProgram("qzserver", {"diff", "pg_replaced", "lite_before"});
    ASSERT_EQ(before.out.find("HD:Company"), std::string::npos) << before.out;

    ProgramRun installed = RunProgram("qzsetup",
                                      {"install", setup, "--server", "pg_replaced", "--port", "0",
                                       "--user", kTargetUser, "--password-stdin"},
                                      std::string(kTargetPassword) + "\n");
    ASSERT_LE(installed.status, 1) << installed.out << installed.err;
    size_t at = installed.out.find("Backup: ");
    ASSERT_NE(at, std::string::npos) << installed.out;
    const std::string backup = installed.out.substr(at + 8, installed.out.find('\n', at) - at - 8);
    EXPECT_NE(RunProgram("qzserver", {"diff", "pg_replaced", "lite_before"}).out, before.out);

    ProgramRun rolled = RunProgram("qzsetup", {"rollback", backup, "--password-stdin"},
                                   std::string(kTargetPassword) + "\n");
    EXPECT_EQ(rolled.status, 0) << rolled.out << rolled.err;
    ProgramRun diff = RunProgram("qzserver", {"diff", "pg_replaced", "lite_before"});
    EXPECT_EQ(diff.out, before.out) << diff.err << rolled.out;
}

// Two machines install into one server at once while twenty readers count its records: every
// count a reader sees is one of whole imports, and no import is lost.
TEST_P(PostgresInstallTest, two_installs_and_twenty_readers_on_one_target) {
    CreateServer("busy_source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "busy_source"}).status, 0);
    // Duplicate option 1: every run adds the file's records again under new request IDs.
    const std::string setup = MakeSetup("busy_source", 2020, 1);
    const int records = RecordCount("busy_source", kDataForm);
    MakePostgresServer("busy", kTargetUser, kTargetPassword);
    ProgramRun first = Install(setup, "busy", PortOf(GetParam()));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(RecordCount("busy", kDataForm), records);
    const std::string table = FormTable("busy", kDataForm);

    std::atomic<bool> done{false};
    std::vector<std::set<int>> seen(20);
    std::vector<int> errors(20, 0), reads(20, 0);
    std::vector<std::thread> readers;
    for (size_t r = 0; r < seen.size(); ++r) {
        readers.emplace_back([&, r] {
            ApiControl control{};
            ApiStatusList status{};
            LogIn(control, status, "busy", PortOf(GetParam()), kTargetUser, kTargetPassword);
            do {
                ApiQueryResult rows{};
                int32_t result = ApiQuerySql(&control, ("SELECT COUNT(*) FROM " + table).c_str(), 0,
                                             &rows, nullptr, &status);
                if (result >= API_MESSAGE_ERROR || rows.numItems != 1) {
                    ++errors[r];
                } else {
                    const ApiValue& value = rows.valueListList[0].valueList[0];
                    seen[r].insert(value.dataType == API_VALUE_INTEGER
                                       ? value.u.intVal
                                       : std::atoi(value.u.charVal ? value.u.charVal : "-1"));
                    ++reads[r];
                }
                ApiFreeQueryResult(&rows);
                ApiFreeStatusList(&status, 0);
            } while (!done);
        });
    }
    // Each "machine" keeps its install journal and target lock in a state folder of its own, and
    // types the target its own way: by the PostgreSQL port, by port 0, by a second entry of the
    // same database. The lease on the target lets exactly one of them install.
    const fs::path folder = qz::platform::ServerDirectory();
    fs::remove(folder / "busy_alias.qzpg");
    fs::copy_file(folder / "busy.qzpg", folder / "busy_alias.qzpg");
    const std::vector<std::pair<std::string, int>> ways = {
        {"busy", PortOf(GetParam())}, {"busy", 0}, {"busy_alias", 0}};
    std::vector<ProgramRun> installs(ways.size());
    std::vector<std::thread> installers;
    for (size_t i = 0; i < installs.size(); ++i) {
        const fs::path state = TestRoot() / ("machine" + std::to_string(i));
        fs::remove_all(state);
        fs::create_directories(state);
        installers.emplace_back([&, i, state] {
            installs[i] = RunProgram("qzsetup",
                                     {"install", setup, "--server", ways[i].first, "--port",
                                      std::to_string(ways[i].second), "--user", kTargetUser,
                                      "--password-stdin", "--no-backup", "--again"},
                                     std::string(kTargetPassword) + "\n",
                                     {"XDG_STATE_HOME=" + state.string()});
        });
    }
    for (std::thread& installer : installers) installer.join();
    done = true;
    for (std::thread& reader : readers) reader.join();

    int installed = 0;
    for (const ProgramRun& install : installs) {
        if (install.status == 0) {
            ++installed;
            continue;
        }
        EXPECT_EQ(install.status, 2) << install.out << install.err;
        EXPECT_NE(install.err.find(" is running: " + std::string(kTargetUser) + " on host "),
                  std::string::npos)
            << install.err;
    }
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(RecordCount("busy", kDataForm), 2 * records);
    // Without --again the same setup is refused before any change, naming the earlier install.
    ProgramRun again = Install(setup, "busy_alias", 0);
    EXPECT_EQ(again.status, 2) << again.out << again.err;
    EXPECT_NE(again.err.find("give --again to install it again"), std::string::npos) << again.err;
    EXPECT_EQ(RecordCount("busy", kDataForm), 2 * records);
    EXPECT_EQ(Lines(Sql("busy", "SELECT operation, outcome FROM qzhistory ORDER BY entryId")),
              (std::vector<std::string>{"install\tfinished", "install\tfinished"}));
    fs::remove(folder / "busy_alias.qzpg");
    for (size_t r = 0; r < seen.size(); ++r) {
        SCOPED_TRACE("reader " + std::to_string(r));
        EXPECT_EQ(errors[r], 0);
        EXPECT_GT(reads[r], 0);
        for (int count : seen[r]) {
            EXPECT_TRUE(count == records || count == 2 * records)
                << count << " records of " << records << " a run";
        }
    }
}

// Logins the server refuses and a server that does not answer stop the install before any change,
// with the reason.
TEST_P(PostgresInstallTest, refused_logins_and_a_server_that_is_down_change_nothing) {
    CreateServer("login_source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "login_source"}).status, 0);
    const std::string setup = MakeSetup("login_source", 2020, 2);
    MakePostgresServer("guarded", kTargetUser, kTargetPassword);
    // A server entry naming a port nothing listens on (a keyword given twice takes its last value).
    const std::string down = ClusterScratch::EntryConnInfo("postgres") + " port=1";
    ProgramRun registered = RunProgram("qzserver", {"register", "down", "--postgres", down});
    ASSERT_EQ(registered.status, 0) << registered.out << registered.err;
    const std::string before = Sql("guarded", "SELECT name FROM qzschema ORDER BY name");

    struct Case {
        const char* name;
        std::string server, user, password;
        int port;
        std::string message;
    } cases[] = {
        {"wrong password", "guarded", kTargetUser, "not-it", 0, "Authentication failed"},
        {"unknown role", "guarded", "Nobody", kTargetPassword, 0, "Authentication failed"},
        {"server down", "down", kTargetUser, kTargetPassword, 1, "Unable to login to the server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun install = Install(setup, c.server, c.port, c.user, c.password);
        EXPECT_EQ(install.status, 2) << install.out << install.err;
        EXPECT_NE(install.err.find("Unable to login to the server."), std::string::npos)
            << install.err;
        EXPECT_NE(install.err.find(c.message), std::string::npos) << install.err;
        EXPECT_EQ(install.out.find("Importing"), std::string::npos) << install.out;
    }
    EXPECT_EQ(Sql("guarded", "SELECT name FROM qzschema ORDER BY name"), before);

    // qzserver administers as libpq's default role: a refused one is named with where it comes
    // from, so that the person knows which variable to set.
    ASSERT_EQ(RunProgram("qzserver", {"adduser", "guarded", "Plain", "--password-stdin"},
                         "plain-secret\n")
                  .status,
              0);
    const std::string noPasswords = "PGPASSFILE=" + (TestRoot() / "no-pgpass").string();
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::string message;
    } admins[] = {
        {"no role given",
         {"-u", "PGUSER", "-u", "PGPASSWORD", noPasswords},
         "set PGUSER to a role that may administer the server and give its password in "
         "PGPASSWORD or ~/.pgpass"},
        {"a user of the server",
         {"PGUSER=Plain", "PGPASSWORD=plain-secret", noPasswords},
         "user \"Plain\" on server guarded: the role is not an administrator of this server; set "
         "PGUSER to a role that administers it (its password in PGPASSWORD or ~/.pgpass)"},
    };
    for (const auto& admin : admins) {
        SCOPED_TRACE(admin.name);
        ProgramRun listed =
            RunProgram("qzserver", {"ls", "guarded", "forms"}, "", admin.environment);
        EXPECT_EQ(listed.status, 2) << listed.out;
        EXPECT_NE(listed.err.find(admin.message), std::string::npos) << listed.err;
        EXPECT_EQ(listed.err.find("user \"\""), std::string::npos) << listed.err;
    }
}

// A plain user of a PostgreSQL server may read it but not change its definitions or filters: the
// plan says the install would be refused, and the install refuses before it changes anything.
TEST_P(PostgresInstallTest, a_plain_user_is_refused_by_the_plan_and_the_install_alike) {
    CreateServer("plain_source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "plain_source"}).status, 0);
    const std::string setup = MakeSetup("plain_source", 2020, 2);
    MakePostgresServer("hq2", kTargetUser, kTargetPassword);
    ASSERT_EQ(RunProgram("qzserver", {"adduser", "hq2", "ann", "--password-stdin"}, "ann-secret\n")
                  .status,
              0);
    const std::string before = Sql("hq2", "SELECT name, enable FROM filter ORDER BY name") +
                               Sql("hq2", "SELECT name FROM qzschema ORDER BY name");
    const std::string refusal =
        "qzsetup: ann is not an administrator of hq2: the install would be refused.\n";
    for (const char* command : {"plan", "install"}) {
        SCOPED_TRACE(command);
        ProgramRun run = RunProgram(
            "qzsetup",
            {command, setup, "--server", "hq2", "--port", "0", "--user", "ann", "--password-stdin"},
            "ann-secret\n");
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Importing"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Disabling"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Sql("hq2", "SELECT name, enable FROM filter ORDER BY name") +
                  Sql("hq2", "SELECT name FROM qzschema ORDER BY name"),
              before);
    // The server's administrator passes the same check.
    ProgramRun planned = RunProgram("qzsetup",
                                    {"plan", setup, "--server", "hq2", "--port", "0", "--user",
                                     kTargetUser, "--password-stdin"},
                                    std::string(kTargetPassword) + "\n");
    EXPECT_EQ(planned.status, 0) << planned.out << planned.err;
    EXPECT_EQ(planned.err.find("administrator"), std::string::npos) << planned.err;
}

// One qzsetup install whose output is read line by line while it runs.
class RunningInstall : public QzsetupRun {
  public:
    RunningInstall(const std::vector<std::string>& arguments, const std::string& password)
        : QzsetupRun(arguments, password + "\n", "running.in") {}
};

// A cluster of the test's own, which it may stop as a crash of the database server would.
class OwnCluster {
  public:
    OwnCluster() : state_((TestRoot() / "own-cluster.state").string()) {
        std::string out = Script("start");
        size_t at = out.find("QZ_TEST_PG='");
        if (at == std::string::npos) throw std::runtime_error("no cluster started: " + out);
        at += 12;
        conninfo_ = out.substr(at, out.find('\'', at) - at);
    }
    ~OwnCluster() {
        try {
            Script("stop");
        } catch (const std::exception&) {
        }
    }
    const std::string& ConnInfo() const { return conninfo_; }
    void Kill() { Script("kill"); }
    void Restart() { Script("restart"); }

  private:
    std::string Script(const std::string& command) {
        const char* source = std::getenv("QZ_SOURCE_DIR");
        if (!source) throw std::runtime_error("QZ_SOURCE_DIR names no source tree");
        const std::string output = (TestRoot() / "own-cluster.out").string();
        std::string line = Quoted(std::string(source) + "/tests/tools/pg_cluster.sh") + " " +
                           command + " " + Quoted(state_) + " >" + Quoted(output) + " 2>&1";
        int status = std::system(line.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("pg_cluster.sh " + command + " failed: " + ReadBytes(output));
        }
        return ReadBytes(output);
    }
    std::string state_, conninfo_;
};

// The database server stops in the middle of a data import: the install says so, the form holds
// none of the file's records or all of them, and the filters it switched off are on again after
// the next run.
TEST_P(PostgresInstallTest, a_server_stopped_in_the_middle_of_an_import_leaves_no_half_import) {
    CreateServer("drop_source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "drop_source"}).status, 0);
    // Enough records that the import is still running when the server stops.
    GrowRecords("drop_source", 2020, kSourceUser, kSourcePassword, kDataForm, 70000);
    const std::string setup = MakeSetup("drop_source", 2020, 1);
    const int records = RecordCount("drop_source", kDataForm);

    OwnCluster cluster;
    ProgramRun made = RunProgram(
        "qzserver",
        {"create", "fragile", "--postgres", cluster.ConnInfo(), "--port",
         std::to_string(PortOf(cluster.ConnInfo())), "--admin", kTargetUser, "--password-stdin"},
        std::string(kTargetPassword) + "\n");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // A first install lays out the forms and filters, so the second one has filters to switch off
    // and records to add.
    ProgramRun first = Install(setup, "fragile", 0);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string enabled = Sql("fragile", "SELECT name FROM filter WHERE enable = 1");
    ASSERT_NE(enabled, "");

    // The same setup a second time: its records arrive again, as this test wants.
    RunningInstall install({"install", setup, "--server", "fragile", "--port", "0", "--user",
                            kTargetUser, "--password-stdin", "--no-backup", "--again"},
                           kTargetPassword);
    // The data file's import is the step after the second "Preparing to import data" line; the
    // server stops once the import's statement is running on it.
    int preparing = 0;
    while (preparing < 2) {
        std::optional<std::string> line = install.NextLine();
        ASSERT_TRUE(line) << install.Output();
        if (line->find("Preparing to import data") != std::string::npos) ++preparing;
    }
    const std::string busy =
        "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND "
        "pid <> pg_backend_pid() AND state IN ('active', 'idle in transaction')";
    bool importing = false;
    for (int i = 0; i < 1000 && !importing; ++i) {
        importing = SqlAt(cluster.ConnInfo(), busy) != "0\n";
        if (!importing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cluster.Kill();
    const int exitStatus = install.Wait();
    ASSERT_TRUE(importing) << install.Output();
    EXPECT_NE(exitStatus, 0) << install.Output();
    // The log says why: the server cannot be reached. The records were refused by nobody: no
    // file of rejected records (when the cut came while they were written, one line for them
    // all; when it came at the commit, none).
    EXPECT_NE(install.Output().find("ERROR"), std::string::npos) << install.Output();
    EXPECT_EQ(install.Output().find("with the reason for each"), std::string::npos)
        << install.Output();

    cluster.Restart();
    const int after = RecordCount("fragile", kDataForm);
    EXPECT_EQ(after, records) << "the import stopped in the middle stored records";
    ProgramRun recovered = RunProgram("qzsetup",
                                      {"recover", setup, "--server", "fragile", "--port", "0",
                                       "--user", kTargetUser, "--password-stdin"},
                                      std::string(kTargetPassword) + "\n");
    EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    EXPECT_EQ(Sql("fragile", "SELECT name FROM filter WHERE enable = 1"), enabled);

    // The steps before the cut went through: the next install runs only the import that failed.
    ProgramRun resumed = Install(setup, "fragile", 0);
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("A previous install of this setup stopped after"), std::string::npos)
        << resumed.err;
    EXPECT_EQ(resumed.out.find("Importing Regular forms"), std::string::npos) << resumed.out;
    EXPECT_EQ(RecordCount("fragile", kDataForm), 2 * records);
}

}  // namespace

// An install killed on one machine is carried on from another, which has never seen the target:
// the journal kept on the target puts its filters back and resumes it without duplicates.
TEST_P(PostgresInstallTest, an_install_killed_on_one_machine_is_put_right_from_another) {
    CreateServer("far_source", 2020, kSourceUser, kSourcePassword);
    ASSERT_EQ(RunProgram("qzserver", {"demo", "far_source"}).status, 0);
    const std::string setup = MakeSetup("far_source", 2020, 1);
    const int records = RecordCount("far_source", kDataForm);
    MakePostgresServer("far", kTargetUser, kTargetPassword);
    const fs::path machineA = TestRoot() / "far-a", machineB = TestRoot() / "far-b";
    for (const fs::path& machine : {machineA, machineB}) {
        fs::remove_all(machine);
        fs::create_directories(machine);
    }
    ProgramRun first = Install(setup, "far", 0, kTargetUser, kTargetPassword,
                               {"XDG_STATE_HOME=" + machineA.string()});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string enabled =
        Sql("far", "SELECT name FROM filter WHERE enable = 1 ORDER BY name");

    setenv("XDG_STATE_HOME", machineA.c_str(), 1);
    {
        RunningInstall killed(
            {"install", setup, "--server", "far", "--port", std::to_string(PortOf(GetParam())),
             "--user", kTargetUser, "--password-stdin", "--no-backup", "--again"},
            kTargetPassword);
        bool disabled = false;
        while (std::optional<std::string> line = killed.NextLine()) {
            disabled = disabled || line->rfind("Disabling Filters", 0) == 0;
            if (disabled && line->rfind("Importing", 0) == 0) {
                killed.Signal(SIGKILL);
                break;
            }
        }
        killed.Wait();
        ASSERT_TRUE(disabled) << killed.Output();
    }
    unsetenv("XDG_STATE_HOME");
    EXPECT_NE(Sql("far", "SELECT name FROM filter WHERE enable = 1 ORDER BY name"), enabled);

    ProgramRun resumed = Install(setup, "far", 0, kTargetUser, kTargetPassword,
                                 {"XDG_STATE_HOME=" + machineB.string()});
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("of a run on another machine was taken from the server"),
              std::string::npos)
        << resumed.out;
    EXPECT_EQ(Sql("far", "SELECT name FROM filter WHERE enable = 1 ORDER BY name"), enabled);
    EXPECT_EQ(RecordCount("far", kDataForm), 2 * records);
    EXPECT_EQ(Sql("far", "SELECT operation, outcome FROM qzhistory ORDER BY entryId"),
              "install\tfinished\ninstall\t\ninstall\tfinished\n");
}

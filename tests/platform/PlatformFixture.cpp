// The per-test server folder and the client-API helpers of the platform tests.
#include "PlatformFixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Only SQLite when TestClusterConnInfo gives an empty string; otherwise each suite instantiated
// with this list runs twice, SQLite first.
std::vector<Backend> TestBackends() {
    if (qz::testing::TestClusterConnInfo().empty()) return {Backend::kSqlite};
    return {Backend::kSqlite, Backend::kPostgres};
}

// Gives the suffix gtest adds to each parameterized test name, such as
// Backends/BackendTest.Name/SQLite; "unknown" covers a value outside the two enumerators.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    switch (info.param) {
        case Backend::kSqlite:
            return "SQLite";
        case Backend::kPostgres:
            return "PostgreSQL";
    }
    return "unknown";
}

// Lets gtest print a Backend by its name in failure output; the index 0 is not read by
// BackendName.
void PrintTo(Backend backend, std::ostream* out) {
    *out << BackendName(::testing::TestParamInfo<Backend>(backend, 0));
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::ValuesIn(TestBackends()), BackendName);

void PlatformTest::SetUp() {
    folder_ = serverFolder_.Path().string();
    // The last argument 1 overwrites any value already in the environment, so each test gets its
    // own folder; TearDown unsets it again.
    setenv("QZ_SERVER_DIR", folder_.c_str(), 1);
    if (backend_ == Backend::kPostgres) qz::testing::AdministerAsClusterSuperuser();
}

void PlatformTest::TearDown() {
    // Removes what scratch_ handed out through MakeDatabase, which MakeServer and CreateArguments
    // call on PostgreSQL.
    scratch_.RemoveAll();
    unsetenv("QZ_SERVER_DIR");
}

void PlatformTest::MakeServer(const std::string& name, int port) {
    // On PostgreSQL the server gets a scratch database named after it and the cluster's port,
    // whatever `port` says; on SQLite `port` is passed as given.
    auto result =
        backend_ == Backend::kPostgres
            ? qz::platform::CreatePostgresServer(
                  name, qz::testing::ClusterScratch::SuperuserConnInfo(scratch_.MakeDatabase(name)),
                  Port(port), "admin", "secret")
            : qz::platform::CreateServer(name, port, "admin", "secret");
    // ASSERT in a void helper returns only from MakeServer, so the calling test goes on after a
    // failure unless it checks for one.
    ASSERT_TRUE(result.ok) << result.message;
}

int PlatformTest::Port(int port) const {
    // Example: Port(1999) is 1999 on SQLite, and on PostgreSQL it is the port PortOf reads from
    // the cluster's connection info.
    return backend_ == Backend::kPostgres ? qz::testing::PortOf(qz::testing::TestClusterConnInfo())
                                          : port;
}

std::string PlatformTest::CreateArguments(const std::string& name, int port,
                                          const std::string& admin) {
    // Shell single-quoting: each quote in `admin` becomes '\'' (close, escaped quote, reopen), so
    // admin o'k reaches the shell as 'o'\''k'.
    std::string quoted = "'";
    for (char c : admin) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string where;
    if (backend_ == Backend::kPostgres) {
        where = " --postgres '" +
                qz::testing::ClusterScratch::SuperuserConnInfo(scratch_.MakeDatabase(name)) + "'";
    }
    // On SQLite, name "alpha" and port 1999 give: create alpha --port 1999 --admin 'admin'
    // --password-stdin.
    return "create " + name + where + " --port " + std::to_string(Port(port)) + " --admin " +
           quoted + " --password-stdin";
}

std::string PlatformTest::EntryPath(const std::string& name) const {
    // For example folder_/alpha.qzdb on SQLite and folder_/alpha.qzpg on PostgreSQL.
    return folder_ + "/" + name + (backend_ == Backend::kPostgres ? ".qzpg" : ".qzdb");
}

ApiControl PlatformTest::Control(const std::string& server, const std::string& user,
                                 const std::string& password) {
    ApiControl control{};
    // ApiControl{} starts zeroed and at most size-1 bytes are copied, so each field stays
    // NUL-terminated; longer strings are cut.
    std::strncpy(control.user, user.c_str(), sizeof control.user - 1);
    std::strncpy(control.password, password.c_str(), sizeof control.password - 1);
    std::strncpy(control.server, server.c_str(), sizeof control.server - 1);
    return control;
}

std::string PlatformTest::Describe(const ApiStatusList& status) {
    std::string text;
    for (uint32_t i = 0; i < status.numItems; ++i) {
        const ApiStatusEntry& entry = status.statusList[i];
        // One line per entry as "type number text", so a test can find a message number by
        // searching for it between spaces.
        text += std::to_string(entry.messageType) + " " + std::to_string(entry.messageNum) + " " +
                entry.messageText;
        if (entry.appendedText) text += std::string(" (") + entry.appendedText + ")";
        text += "\n";
    }
    return text;
}

std::vector<std::vector<std::string>> PlatformTest::Query(const ApiControl& control,
                                                          const std::string& sql, int32_t* result,
                                                          std::string* messages) {
    // A copy because the API takes a non-const pointer; the caller's control stays as it was.
    ApiControl copy = control;
    ApiQueryResult rows{};
    ApiStatusList status{};
    int32_t code = ApiQuerySql(&copy, sql.c_str(), 0, &rows, nullptr, &status);
    if (result) *result = code;
    // Both lists are freed only after their contents have been copied into strings.
    if (messages) *messages = Describe(status);
    std::vector<std::vector<std::string>> out;
    for (uint32_t i = 0; i < rows.numItems; ++i) {
        std::vector<std::string> row;
        for (uint32_t j = 0; j < rows.valueListList[i].numItems; ++j) {
            const ApiValue& value = rows.valueListList[i].valueList[j];
            switch (value.dataType) {
                case API_VALUE_INTEGER:
                    row.push_back(std::to_string(value.u.intVal));
                    break;
                case API_VALUE_ULONG:
                    row.push_back(std::to_string(value.u.ulongVal));
                    break;
                case API_VALUE_CHAR:
                    row.push_back(value.u.charVal);
                    break;
                // Any other data type, NULL included, becomes "".
                default:
                    row.push_back("");
            }
        }
        out.push_back(row);
    }
    ApiFreeQueryResult(&rows);
    ApiFreeStatusList(&status, 0);
    return out;
}

std::string PlatformTest::Export(const ApiControl& control, uint32_t kind, const std::string& name,
                                 std::string* messages) {
    ApiControl copy = control;
    ApiExportItem item{};
    item.itemType = kind;
    std::strncpy(item.itemName, name.c_str(), sizeof item.itemName - 1);
    // A list of exactly one item, naming `kind` and `name`.
    ApiExportItemList items{1, &item};
    char* text = nullptr;
    ApiStatusList status{};
    ApiExportDefinitions(&copy, &items, nullptr, 0, nullptr, &text, &status);
    if (messages) *messages = Describe(status);
    // A null text becomes "" before ApiFreeText.
    std::string out = text ? text : "";
    ApiFreeText(text);
    ApiFreeStatusList(&status, 0);
    return out;
}

int32_t PlatformTest::Import(const ApiControl& control, const std::string& text, uint32_t options,
                             std::string* messages, uint32_t kind, const std::string& name) {
    ApiControl copy = control;
    ApiExportItem item{};
    item.itemType = kind;
    std::strncpy(item.itemName, name.c_str(), sizeof item.itemName - 1);
    ApiExportItemList items{1, &item};
    ApiStatusList status{};
    int32_t result =
        ApiImportDefinitions(&copy, kind ? &items : nullptr, text.c_str(), options, &status);
    if (messages) *messages = Describe(status);
    ApiFreeStatusList(&status, 0);
    return result;
}

std::string PlatformTest::AdminSql(const std::string& server, const std::string& sql) {
    std::string rows;
    auto result = qz::platform::RunSql(server, sql, rows);
    // EXPECT rather than ASSERT: a failure is recorded and the rows text is still returned.
    EXPECT_TRUE(result.ok) << result.message;
    return rows;
}

ToolRun RunQzServer(const std::string& arguments, const std::string& input) {
    const char* bin = std::getenv("QZ_BIN_DIR");
    // printf '%s\n' feeds `input` plus a line break; empty input pipes nothing. Standard error
    // joins the same pipe, and without QZ_BIN_DIR the program is looked for in the current
    // directory.
    std::string command = (input.empty() ? "" : "printf '%s\\n' '" + input + "' | ") +
                          std::string(bin ? bin : ".") + "/qzserver " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, ""};
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    int status = pclose(pipe);
    // The exit code stays -1 when popen fails, and is -1 when the program did not exit normally,
    // as on a signal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Administration of stand-in servers through the server engine, without a login of the
// platform: whoever can write the database file administers a SQLite server, and a server in
// PostgreSQL is administered by the role libpq's defaults (PGUSER, PGPASSWORD, ~/.pgpass) name.
#include "QzServerAdmin.h"

#include "DemoContent.h"
#include "EscapedText.h"
#include "QzEngine.h"

namespace qz::platform {
namespace {

// Turns a failed status into a not-ok result that carries the status's own description.
AdminResult Failure(const rpc::Status& status) {
    return {false, status.Describe()};
}

}  // namespace

// Each call looks the folder up again and tries to create it, so the functions below that call it
// twice repeat both steps.
std::string ServerDirectory() {
    std::string folder = rpc::DefaultServerDirectory();
    // A folder it cannot make shows up as the failure of the command that needs it.
    rpc::CreateServerFolder(folder);
    return folder;
}

AdminResult CreateServer(const std::string& name, int port, const std::string& adminUser,
                         const std::string& adminPassword) {
    rpc::Status status;
    if (!rpc::CreateServer(ServerDirectory(), name, port, adminUser, adminPassword, status)) {
        return Failure(status);
    }
    // The database path in the message comes from a second ServerDirectory call, not from the one
    // used to create the server.
    return {true, "server " + name + " created in " +
                      rpc::ServerDatabasePath(ServerDirectory(), name) + ", port " +
                      std::to_string(port)};
}

AdminResult CreatePostgresServer(const std::string& name, const std::string& conninfo, int port,
                                 const std::string& adminUser, const std::string& adminPassword) {
    rpc::Status status;
    if (!rpc::CreatePostgresServer(ServerDirectory(), name, conninfo, port, adminUser,
                                   adminPassword, status)) {
        return Failure(status);
    }
    return {true, "server " + name + " created in PostgreSQL, entry " +
                      rpc::ServerEntryPath(ServerDirectory(), name) + ", port " +
                      std::to_string(port)};
}

AdminResult RegisterPostgresServer(const std::string& name, const std::string& conninfo) {
    rpc::Status status;
    if (!rpc::RegisterPostgresServer(ServerDirectory(), name, conninfo, status)) {
        return Failure(status);
    }
    return {true, "server " + name + " registered, entry " +
                      rpc::ServerEntryPath(ServerDirectory(), name)};
}

AdminResult AddUser(const std::string& server, const std::string& user,
                    const std::string& password) {
    rpc::Status status;
    if (!rpc::AddLogin(ServerDirectory(), server, user, password, status)) return Failure(status);
    return {true, "user " + user + " added to server " + server};
}

AdminResult LoadDemoContent(const std::string& server) {
    rpc::Status status;
    // Opens the server as administrator without a login; if it cannot be opened, the status of
    // that failure is returned.
    auto session = rpc::Session::OpenAsAdministrator(ServerDirectory(), server, status);
    if (!session) return Failure(status);
    DemoSummary summary;
    // On success the message lists every count from the summary that LoadDemo filled in.
    if (!LoadDemo(*session, summary, status)) return Failure(status);
    return {true, "demo content loaded into server " + server + ": " + summary.Describe()};
}

AdminResult RunSql(const std::string& server, const std::string& sql, std::string& tabSeparatedRows,
                   unsigned timeLimitSeconds) {
    // Cleared first, so a failed open or query leaves no rows from an earlier call.
    tabSeparatedRows.clear();
    rpc::Status status;
    auto session = rpc::Session::OpenAsAdministrator(ServerDirectory(), server, status);
    if (!session) return Failure(status);
    // Set on the session before the query so the limit covers it.
    session->SetSqlTimeLimit(timeLimitSeconds);
    std::vector<rpc::QueryRow> rows;
    uint32_t matches = 0;
    if (!session->QuerySql(sql, 0, rows, matches, status)) return Failure(status);
    for (const rpc::QueryRow& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) tabSeparatedRows += '\t';
            const rpc::QueryValue& value = row[i];
            // Text is escaped for a tabbed line, other non-null values are written from
            // value.integer, and NULL adds nothing, leaving an empty field between tabs. For
            // example, a text value holding a tab, then NULL, then 5, gives the escaped text, two
            // tabs, 5 and a line feed.
            if (value.type == rpc::kText) {
                AppendEncoded(tabSeparatedRows, value.text, Escaping::kTabbedValue);
            } else if (value.type != rpc::kNull) {
                tabSeparatedRows += std::to_string(value.integer);
            }
        }
        tabSeparatedRows += '\n';
    }
    // The message gives the number of rows returned.
    return {true, std::to_string(rows.size()) + " rows"};
}

}  // namespace qz::platform

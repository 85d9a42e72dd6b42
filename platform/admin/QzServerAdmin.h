// Administration of stand-in servers for tools and tests: create a server, add users, load the
// demo content, run read-only SQL as the administrator who owns the database file.
#ifndef QZ_PLATFORM_ADMIN_QZSERVERADMIN_H
#define QZ_PLATFORM_ADMIN_QZSERVERADMIN_H

#include <string>

namespace qz::platform {

struct AdminResult {
    bool ok;
    std::string message;  // what was done, or every status message of the failure
};

// The folder of server databases: $QZ_SERVER_DIR, else ~/.local/share/qz/servers. Created on
// demand. Server NAME is the file NAME.qzdb in it.
std::string ServerDirectory();

// A new server with its metadata tables, the built-in forms and one user.
AdminResult CreateServer(const std::string& name, int port, const std::string& adminUser,
                         const std::string& adminPassword);

// A new server in the existing PostgreSQL database that `conninfo` names, with the schema, the
// server's roles and one administrator login; writes the server entry NAME.qzpg.
AdminResult CreatePostgresServer(const std::string& name, const std::string& conninfo, int port,
                                 const std::string& adminUser, const std::string& adminPassword);

// Writes the entry of a server that exists in the PostgreSQL database `conninfo` names.
AdminResult RegisterPostgresServer(const std::string& name, const std::string& conninfo);

AdminResult AddUser(const std::string& server, const std::string& user,
                    const std::string& password);

// Imports the service-desk demo application with its workflow, menus, containers and records.
AdminResult LoadDemoContent(const std::string& server);

// How long RunSql lets a statement run unless told otherwise.
inline constexpr unsigned kSqlTimeLimitSeconds = 10;

// Runs one read-only statement, stopped with a failure after `timeLimitSeconds`; rows end in
// "\n", values are separated by tabs (NULL is empty). Inside a value a backslash is written
// "\\", a tab "\t", a line feed "\n" and a carriage return "\r", so each row stays one line.
AdminResult RunSql(const std::string& server, const std::string& sql, std::string& tabSeparatedRows,
                   unsigned timeLimitSeconds = kSqlTimeLimitSeconds);

}  // namespace qz::platform

#endif

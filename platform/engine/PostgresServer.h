// Servers kept in a PostgreSQL database: the server entry that names it, the connection of a
// login, and the roles that are the server's users and administrators.
#ifndef QZ_PLATFORM_ENGINE_POSTGRESSERVER_H
#define QZ_PLATFORM_ENGINE_POSTGRESSERVER_H

#include <memory>
#include <string>

#include "PostgresDatabase.h"

namespace qz::rpc {

// Connects to the server of the entry. With a user and password, the login must be a member of
// the server's user role; without them libpq's defaults are used and the role must administer
// the server. `isAdministrator` tells whether the login may change definitions.
std::unique_ptr<PostgresDatabase> OpenPostgresServer(const std::string& folder,
                                                     const std::string& server, int32_t port,
                                                     const std::string* user,
                                                     const std::string* password,
                                                     bool& isAdministrator, Status& status);

// Ends a session's use of its database. A connection of a login that is healthy and outside
// any transaction is kept a short while for the next session of the same login, so that a
// program's many calls do not each pay a connection and its authentication; any other
// database is closed.
void ReleaseDatabase(std::unique_ptr<Database> db);

// Adds a login role that is a member of the server's user role.
bool AddPostgresLogin(const std::string& folder, const std::string& server, const std::string& user,
                      const std::string& password, Status& status);

}  // namespace qz::rpc

#endif

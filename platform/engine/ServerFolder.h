// What a server folder holds and what a new server or login must look like: the checks and paths
// that both kinds of server, SQLite files and PostgreSQL entries, share. The exported part is
// declared in QzEngine.h.
#ifndef QZ_PLATFORM_ENGINE_SERVERFOLDER_H
#define QZ_PLATFORM_ENGINE_SERVERFOLDER_H

#include <cstdint>
#include <string>

#include "QzEngine.h"

namespace qz::rpc {

// Whether `folder` holds the server entry of `name` (NAME.qzpg).
bool HasServerEntry(const std::string& folder, const std::string& name);

// A server is kept in PostgreSQL when its entry names it and no database file of its name lies
// beside the entry.
bool UsesPostgres(const std::string& folder, const std::string& server);

// A user name a person can type at a login: 1 to 30 characters, no control character, no blank
// at either end (the programs trim those).
bool ValidAccessText(const std::string& text);
// A password: 1 to 30 characters, no blank at either end.
bool ValidPassword(const std::string& password);
// What a new server of either kind needs: a valid name, a TCP port, an administrator's user name
// and password. Reports the first fault in `status`.
bool ValidNewServer(const std::string& name, int32_t port, const std::string& adminUser,
                    const std::string& adminPassword, Status& status);
// What a new login needs: a valid user name and password. Reports the first fault in `status`.
bool ValidNewLogin(const std::string& user, const std::string& password, Status& status);

}  // namespace qz::rpc

#endif

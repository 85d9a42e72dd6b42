// Servers in PostgreSQL databases: server entries, creation of the schema and roles, logins as
// roles authenticated by the PostgreSQL server itself.
#include "PostgresServer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "ServerFolder.h"
#include "Sql.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {
namespace {

// Role names hold at most 63 bytes: "qz_" and "_admin" leave this much for the database's.
constexpr size_t kMaxDatabaseName = 54;
// The tables of a server that only its administrators change.
constexpr const char* kMetadataTables =
    "qzserver, qzschema, qzfield, qzcontainer, qzreference, filter, actlink, escalation,"
    " charmenu, distmapping";
// The connection settings an entry may hold: where the server is and how to trust it, never
// who connects.
constexpr const char* kEntryKeys[] = {"host",    "hostaddr",    "port",   "dbname",
                                      "sslmode", "sslrootcert", "sslcrl", "connect_timeout"};
constexpr std::string_view kDuplicateObject = "42710", kUniqueViolation = "23505";

bool IsEntryKey(const char* key) {
    for (const char* allowed : kEntryKeys) {
        if (std::strcmp(key, allowed) == 0) return true;
    }
    return false;
}

// A value as a connection string writes it: quoted, with backslashes and quotes escaped.
std::string ConnValue(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// Reads `conninfo` into the line an entry holds: the entry keys only, `port` (when not 0)
// replacing the string's own. False with the reason when it is no connection string or names
// no database.
bool EntryLine(const std::string& conninfo, int32_t port, std::string& line, std::string& error,
               bool refuseLogins) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
    if (!options) {
        error = "not a connection string: " + std::string(message ? message : "out of memory");
        PQfreemem(message);
        return false;
    }
    line.clear();
    bool hasDatabase = false;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val || !*option->val) continue;
        const std::string key = option->keyword;
        if (key == "password") {
            // An argument is visible to every user of the machine (ps, /proc); libpq takes the
            // password from PGPASSWORD or ~/.pgpass instead.
            error =
                "a connection string here holds no password: give it through PGPASSWORD or"
                " ~/.pgpass";
            PQconninfoFree(options);
            return false;
        }
        if (!IsEntryKey(option->keyword)) {
            if (refuseLogins) {
                error = "a server entry holds no \"" + key + "\"";
                PQconninfoFree(options);
                return false;
            }
            continue;
        }
        if (key == "port" && port != 0) continue;
        hasDatabase = hasDatabase || key == "dbname";
        line += (line.empty() ? "" : " ") + key + "=" + ConnValue(option->val);
    }
    PQconninfoFree(options);
    if (port != 0) line += (line.empty() ? "" : " ") + std::string("port=") + std::to_string(port);
    if (!hasDatabase) {
        error = "the connection string names no database (dbname=...)";
        return false;
    }
    return true;
}

bool ReadEntry(const std::string& folder, const std::string& server, std::string& conninfo,
               Status& status) {
    std::ifstream file(ServerEntryPath(folder, server));
    std::string line, error;
    if (!file || !std::getline(file, line)) {
        status.Error(QZ_MSG_SERVER_DATABASE, server + ": the server entry cannot be read");
        return false;
    }
    if (!EntryLine(line, 0, conninfo, error, true)) {
        status.Error(QZ_MSG_SERVER_DATABASE, server + ": server entry: " + error);
        return false;
    }
    return true;
}

// Writes the entry under a temporary name and links it into place, so that no half-written
// entry is ever read and an existing server is never overwritten. It names no secret, but only
// its owner needs it: 0600.
bool WriteEntry(const std::string& folder, const std::string& name, const std::string& line,
                Status& status) {
    if (!CreateServerFolder(folder)) {
        status.Error(QZ_MSG_SERVER_DATABASE, folder + ": " + std::strerror(errno));
        return false;
    }
    const std::string path = ServerEntryPath(folder, name);
    std::error_code error;
    if (std::filesystem::exists(ServerDatabasePath(folder, name), error) ||
        std::filesystem::exists(path, error)) {
        status.Error(QZ_MSG_SERVER_EXISTS, name);
        return false;
    }
    std::mt19937_64 random{std::random_device{}()};
    const std::string temporary = path + ".new-" + std::to_string(random());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::string text = line + "\n";
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok && ::link(temporary.c_str(), path.c_str()) != 0) {
        status.Error(errno == EEXIST ? QZ_MSG_SERVER_EXISTS : QZ_MSG_SERVER_DATABASE,
                     path + ": " + std::strerror(errno));
        std::filesystem::remove(temporary, error);
        return false;
    }
    if (!ok) status.Error(QZ_MSG_SERVER_DATABASE, temporary + ": " + std::strerror(errno));
    std::filesystem::remove(temporary, error);
    return ok;
}

// Connections of logins whose sessions ended, each kept for the next session of its login: the
// server, the port, the user and the password (as a digest keyed for this process, never in
// the clear) must all be the same. A connection waits at most kIdleSeconds, so a changed
// password or right shows soon after.
class ConnectionPool {
  public:
    static constexpr size_t kMaxIdle = 4;
    static constexpr auto kIdleTime = std::chrono::seconds(30);

    std::string Key(const std::string& conninfo, int32_t port, const std::string& user,
                    const std::string& password) {
        unsigned char digest[crypto_generichash_BYTES];
        std::lock_guard<std::mutex> lock(mutex_);
        if (!keyed_) {
            randombytes_buf(key_, sizeof key_);
            keyed_ = true;
        }
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                           key_, sizeof key_);
        return conninfo + '\0' + std::to_string(port) + '\0' + user + '\0' +
               std::string(reinterpret_cast<char*>(digest), sizeof digest);
    }
    std::unique_ptr<PostgresDatabase> Take(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        Expire();
        for (auto idle = idle_.begin(); idle != idle_.end(); ++idle) {
            if (idle->db->PoolKey() != key) continue;
            std::unique_ptr<PostgresDatabase> db = std::move(idle->db);
            idle_.erase(idle);
            return db;
        }
        return nullptr;
    }
    void Keep(std::unique_ptr<PostgresDatabase> db) {
        std::lock_guard<std::mutex> lock(mutex_);
        Expire();
        if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
        idle_.push_back({std::move(db), std::chrono::steady_clock::now()});
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.clear();
    }

  private:
    struct Idle {
        std::unique_ptr<PostgresDatabase> db;
        std::chrono::steady_clock::time_point since;
    };
    void Expire() {
        const auto now = std::chrono::steady_clock::now();
        while (!idle_.empty() && now - idle_.front().since > kIdleTime) idle_.erase(idle_.begin());
    }
    std::mutex mutex_;
    std::vector<Idle> idle_;
    bool keyed_ = false;
    unsigned char key_[crypto_generichash_KEYBYTES];
};

ConnectionPool& Pool() {
    // Lives for the process; its connections are closed at exit so that the server sees them
    // end cleanly.
    static ConnectionPool* pool = [] {
        auto* made = new ConnectionPool();
        std::atexit([] { Pool().Clear(); });
        return made;
    }();
    return *pool;
}

bool IsMember(PostgresDatabase& db, const std::string& role) {
    PgResult member = db.Run("SELECT pg_has_role(current_user, $1, 'MEMBER')", {role.c_str()});
    return PQgetvalue(member.get(), 0, 0)[0] == 't';
}

bool RoleExists(PostgresDatabase& db, const std::string& role) {
    PgResult found = db.Run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role.c_str()});
    return PQntuples(found.get()) > 0;
}

// Makes `user` a login role that is a member of `role`, inside the open transaction. A role of
// that name may exist on the PostgreSQL server already (roles belong to the whole cluster):
// it is taken when the password logs it in, and refused otherwise.
void GrantLogin(PostgresDatabase& db, const std::string& entry, const std::string& user,
                const std::string& password, const std::string& role, const std::string& server) {
    bool created = false;
    if (!RoleExists(db, user)) {
        char* verifier =
            PQencryptPasswordConn(db.Handle(), password.c_str(), user.c_str(), "scram-sha-256");
        if (!verifier) {
            throw EngineError{QZ_MSG_INTERNAL,
                              "password hashing: " + std::string(PQerrorMessage(db.Handle()))};
        }
        const std::string sql = "SAVEPOINT qzlogin; CREATE ROLE " + db.QuoteIdentifier(user) +
                                " LOGIN PASSWORD " + db.QuoteLiteral(verifier);
        PQfreemem(verifier);
        PgResult result(PQexec(db.Handle(), sql.c_str()));
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
            created = true;
            db.Execute("RELEASE SAVEPOINT qzlogin");
        } else if (state && (state == kDuplicateObject || state == kUniqueViolation)) {
            // Made at the same moment by another server's creation: taken like any other.
            db.Execute("ROLLBACK TO SAVEPOINT qzlogin");
        } else {
            db.Check(result.get(), PGRES_COMMAND_OK, "creating the login role");
        }
    }
    if (!created) {
        Status login;
        std::unique_ptr<PostgresDatabase> check =
            PostgresDatabase::Connect(entry, 0, &user, &password, server, login);
        if (!check) {
            const std::string reason =
                login.Entries().empty() ? std::string() : login.Entries().front().appended;
            throw EngineError{QZ_MSG_LOGIN_EXISTS,
                              user +
                                  ": a role of this name exists on the PostgreSQL server and"
                                  " this password does not log it in (" +
                                  reason + ")"};
        }
    }
    db.Execute("GRANT " + db.QuoteIdentifier(role) + " TO " + db.QuoteIdentifier(user));
}

}  // namespace

std::unique_ptr<PostgresDatabase> OpenPostgresServer(const std::string& folder,
                                                     const std::string& server, int32_t port,
                                                     const std::string* user,
                                                     const std::string* password,
                                                     bool& isAdministrator, Status& status) {
    std::string conninfo;
    if (!ReadEntry(folder, server, conninfo, status)) return nullptr;
    if (user && (user->empty() || !password || password->empty())) {
        // libpq would take an empty user or password from its environment instead.
        status.Error(QZ_MSG_LOGIN_FAILED, "user \"" + *user + "\" on server " + server);
        return nullptr;
    }
    if (user && sodium_init() < 0) {
        status.Add(kFatal, QZ_MSG_INTERNAL, "libsodium cannot start");
        return nullptr;
    }
    const std::string key = user ? Pool().Key(conninfo, port, *user, *password) : std::string();
    std::unique_ptr<PostgresDatabase> db = user ? Pool().Take(key) : nullptr;
    if (db) {
        // A connection that waited may have lost its server: a new one is made then.
        PgResult alive(PQexec(db->Handle(), "SELECT 1"));
        if (PQresultStatus(alive.get()) != PGRES_TUPLES_OK) db.reset();
    }
    if (!db) db = PostgresDatabase::Connect(conninfo, port, user, password, server, status);
    if (!db) return nullptr;
    db->SetPoolKey(key);
    bool member = false;
    try {
        if (!RoleExists(*db, db->UserRole()) || !RoleExists(*db, db->AdminRole())) {
            status.Error(QZ_MSG_SERVER_DATABASE, server + ": database \"" + db->DatabaseName() +
                                                     "\" holds no QZ System server (no role " +
                                                     db->AdminRole() + ")");
            return nullptr;
        }
        isAdministrator = IsMember(*db, db->AdminRole());
        member = isAdministrator || IsMember(*db, db->UserRole());
    } catch (const EngineError& error) {
        status.Error(QZ_MSG_SERVER_DATABASE, server + ": " + error.appended);
        return nullptr;
    }
    const std::string who = user ? *user : std::string(PQuser(db->Handle()));
    if (!member || (!user && !isAdministrator)) {
        status.Error(QZ_MSG_LOGIN_FAILED,
                     "user \"" + who + "\" on server " + server + ": the role is not " +
                         (user ? "a user" : "an administrator") + " of this server" +
                         (user ? ""
                               : "; set PGUSER to a role that administers it (its password "
                                 "in PGPASSWORD or ~/.pgpass)"));
        return nullptr;
    }
    db->SetActsAsAdministrator(isAdministrator);
    return db;
}

void ReleaseDatabase(std::unique_ptr<Database> db) {
    auto* postgres = dynamic_cast<PostgresDatabase*>(db.get());
    if (!postgres || postgres->PoolKey().empty() || PQstatus(postgres->Handle()) != CONNECTION_OK ||
        PQtransactionStatus(postgres->Handle()) != PQTRANS_IDLE) {
        return;
    }
    db.release();
    Pool().Keep(std::unique_ptr<PostgresDatabase>(postgres));
}

bool CreatePostgresServer(const std::string& folder, const std::string& name,
                          const std::string& conninfo, int32_t port, const std::string& adminUser,
                          const std::string& adminPassword, Status& status) {
    if (!ValidNewServer(name, port, adminUser, adminPassword, status)) return false;
    std::string entry, error;
    if (!EntryLine(conninfo, port, entry, error, false)) {
        status.Error(QZ_MSG_ARGUMENT, "--postgres: " + error);
        return false;
    }
    std::error_code exists;
    if (std::filesystem::exists(ServerDatabasePath(folder, name), exists) ||
        std::filesystem::exists(ServerEntryPath(folder, name), exists)) {
        status.Error(QZ_MSG_SERVER_EXISTS, name);
        return false;
    }
    std::unique_ptr<PostgresDatabase> db =
        PostgresDatabase::Connect(conninfo, port, nullptr, nullptr, name, status);
    if (!db) return false;
    bool ok = Guarded(status, [&] {
        const std::string database = db->DatabaseName();
        if (database.size() > kMaxDatabaseName) {
            throw EngineError{QZ_MSG_ARGUMENT, "database name \"" + database +
                                                   "\" is longer than " +
                                                   std::to_string(kMaxDatabaseName) + " bytes"};
        }
        PgResult encoding = db->Run("SELECT current_setting('server_encoding')");
        const std::string serverEncoding = PQgetvalue(encoding.get(), 0, 0);
        if (serverEncoding != "UTF8" && serverEncoding != "SQL_ASCII" &&
            serverEncoding != "LATIN1") {
            throw EngineError{QZ_MSG_SERVER_DATABASE,
                              "database \"" + database + "\" is encoded " + serverEncoding +
                                  "; a server needs UTF8, LATIN1 or SQL_ASCII"};
        }
        const std::string user = db->QuoteIdentifier(db->UserRole());
        const std::string admin = db->QuoteIdentifier(db->AdminRole());
        const std::string schema = db->QuoteIdentifier(kPostgresSchema);
        db->Execute("BEGIN");
        PgResult schemaFound =
            db->Run("SELECT 1 FROM pg_namespace WHERE nspname = $1", {kPostgresSchema});
        if (RoleExists(*db, db->UserRole()) || RoleExists(*db, db->AdminRole()) ||
            PQntuples(schemaFound.get()) > 0) {
            throw EngineError{QZ_MSG_SERVER_EXISTS,
                              "database \"" + database + "\" holds a server already"};
        }
        db->Execute("CREATE ROLE " + user + " NOLOGIN; CREATE ROLE " + admin + " NOLOGIN IN ROLE " +
                    user);
        GrantLogin(*db, entry, adminUser, adminPassword, db->AdminRole(), name);
        // The creating role lays out the schema as the administrator role, which owns it all.
        PgResult super = db->Run("SELECT rolsuper FROM pg_roles WHERE rolname = current_user");
        if (PQgetvalue(super.get(), 0, 0)[0] != 't')
            db->Execute("GRANT " + admin + " TO CURRENT_USER");
        db->Execute("CREATE SCHEMA " + schema + " AUTHORIZATION " + admin + "; SET LOCAL ROLE " +
                    admin + "; GRANT USAGE ON SCHEMA " + schema + " TO " + user +
                    "; CREATE DOMAIN qzunsigned AS BIGINT CHECK (VALUE >= 0)"
                    "; ALTER DEFAULT PRIVILEGES IN SCHEMA " +
                    schema + " GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO " + user);
        CreateStorage(*db, name, port, Now());
        db->Execute(std::string("REVOKE INSERT, UPDATE, DELETE ON ") + kMetadataTables + " FROM " +
                    user);
        // The writers' lock, which no client's SQL can hold (see PostgresDatabase::Begin).
        db->Execute(db->WriterLockSql());
        db->Commit();
    });
    if (!ok) {
        db->Rollback();
        return false;
    }
    return WriteEntry(folder, name, entry, status);
}

bool RegisterPostgresServer(const std::string& folder, const std::string& name,
                            const std::string& conninfo, Status& status) {
    if (!IsValidServerName(name)) {
        status.Error(QZ_MSG_SERVER_NAME, "\"" + name + "\"");
        return false;
    }
    std::string entry, error;
    if (!EntryLine(conninfo, 0, entry, error, true)) {
        status.Error(QZ_MSG_ARGUMENT, "--postgres: " + error);
        return false;
    }
    return WriteEntry(folder, name, entry, status);
}

bool AddPostgresLogin(const std::string& folder, const std::string& server, const std::string& user,
                      const std::string& password, Status& status) {
    bool administrator = false;
    std::unique_ptr<PostgresDatabase> db =
        OpenPostgresServer(folder, server, 0, nullptr, nullptr, administrator, status);
    if (!db) return false;
    std::string entry;
    if (!ReadEntry(folder, server, entry, status)) return false;
    bool ok = Guarded(status, [&] {
        db->Execute("BEGIN");
        PgResult member = db->Run(
            "SELECT 1 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member JOIN pg_roles g"
            " ON g.oid = m.roleid WHERE r.rolname = $1 AND g.rolname IN ($2, $3)",
            {user.c_str(), db->UserRole().c_str(), db->AdminRole().c_str()});
        if (PQntuples(member.get()) > 0) throw EngineError{QZ_MSG_LOGIN_EXISTS, user};
        GrantLogin(*db, entry, user, password, db->UserRole(), server);
        db->Commit();
    });
    if (!ok) db->Rollback();
    return ok;
}

}  // namespace qz::rpc

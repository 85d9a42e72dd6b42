// The server database on a PostgreSQL server reached through libpq: statements, transactions,
// the read-only client SQL and bulk record loading of the networked backend.
#ifndef QZ_PLATFORM_ENGINE_POSTGRESDATABASE_H
#define QZ_PLATFORM_ENGINE_POSTGRESDATABASE_H

#include <libpq-fe.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "Database.h"

namespace qz::rpc {

// The schema that holds a server's tables inside its database.
inline constexpr const char* kPostgresSchema = "qz";

// A PGresult that is cleared with its owner.
class PgResult {
  public:
    PgResult() = default;
    explicit PgResult(PGresult* result) : result_(result) {}
    PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    PgResult& operator=(PgResult&& other) noexcept {
        std::swap(result_, other.result_);
        return *this;
    }
    ~PgResult() { PQclear(result_); }
    PGresult* get() const { return result_; }

  private:
    PGresult* result_ = nullptr;
};

class PostgresDatabase final : public Database {
  public:
    // Connects with the server entry's connection string. A `port` other than 0 replaces the
    // entry's; user and password null take libpq's defaults (PGUSER, PGPASSWORD, ~/.pgpass).
    // Null, with the reason in `status`, when no connection is made: a refused login gives the
    // login message, a server that does not answer the port message, each with the server's
    // reason.
    static std::unique_ptr<PostgresDatabase> Connect(const std::string& conninfo, int32_t port,
                                                     const std::string* user,
                                                     const std::string* password,
                                                     const std::string& server, Status& status);
    ~PostgresDatabase() override;

    std::unique_ptr<StatementBackend> Prepare(std::string_view sql) override;
    std::unique_ptr<StatementBackend> PrepareLarge(std::string_view sql) override;
    void Execute(std::string_view sql) override;
    void Begin(bool write) override;
    void Commit() override;
    void Rollback() noexcept override;
    std::string TypeName(ColumnType type) const override;
    bool QueryReadOnly(std::string_view sql, uint32_t maxRetrieve, uint32_t timeLimitSeconds,
                       std::vector<QueryRow>& rows, uint32_t& matches, Status& status) override;
    std::unique_ptr<RecordLoader> LoadRecords(const RecordLoad& load) override;

    PGconn* Handle() const { return conn_; }
    // The database's name and the roles derived from it: members of the user role may log in
    // to the server, members of the administrator role change its definitions.
    const std::string& DatabaseName() const { return database_; }
    std::string UserRole() const { return "qz_" + database_ + "_user"; }
    std::string AdminRole() const { return "qz_" + database_ + "_admin"; }
    // Whether write transactions act as the administrator role, so that the tables they create
    // belong to it rather than to the login.
    void SetActsAsAdministrator(bool administrator) { administrator_ = administrator; }
    // The login this connection belongs to when it may serve a later session of the same login
    // (see ReleaseDatabase); empty when it may not.
    const std::string& PoolKey() const { return poolKey_; }
    void SetPoolKey(std::string key) { poolKey_ = std::move(key); }
    // The statements that make the writers' lock (see Begin): a table no user may lock, taken
    // through a function that runs as the administrator role and refuses a read-only transaction.
    // Run as the administrator role; made again over an existing lock, they change nothing.
    std::string WriterLockSql() const;
    // A name quoted as an identifier, or a value as a literal, by the server's own rules.
    std::string QuoteIdentifier(std::string_view name) const;
    std::string QuoteLiteral(std::string_view value) const;
    // Runs one statement with text parameters (null: SQL NULL); throws EngineError.
    PgResult Run(const std::string& sql, const std::vector<const char*>& params = {});
    // A name for a prepared statement or cursor, unique in this connection.
    std::string NextName(const char* prefix) { return prefix + std::to_string(++names_); }
    // The prepared statement of `sql` in this connection, prepared on first use.
    const std::string& PreparedName(const std::string& sql, int parameters);
    // Throws EngineError with the server's message for a result that is not `expected`.
    void Check(const PGresult* result, ExecStatusType expected, std::string_view what) const;

  private:
    explicit PostgresDatabase(PGconn* conn) : conn_(conn) {}
    bool IsUnsignedColumn(Oid table, int column);

    PGconn* conn_;
    std::string database_, poolKey_;
    bool administrator_ = false;
    unsigned long names_ = 0;
    std::map<std::string, std::string> prepared_;
    bool unsignedLoaded_ = false;
    std::set<std::pair<Oid, int>> unsignedColumns_;
};

}  // namespace qz::rpc

#endif

// The server database as one SQLite file: statements, transactions and the read-only client SQL
// of the embedded backend.
#ifndef QZ_PLATFORM_ENGINE_SQLITEDATABASE_H
#define QZ_PLATFORM_ENGINE_SQLITEDATABASE_H

#include <sqlite3.h>

#include <string>

#include "Database.h"

namespace qz::rpc {

// What to tell when a database file stayed locked past the writers' wait: that the server is
// busy, for how long it was waited for, and the programs of this user that have the file open.
std::string BusyDatabaseText(const std::string& path);

class SqliteDatabase final : public Database {
  public:
    // Opens the file with sqlite3_open_v2 flags; null, with the reason in `error`, when it cannot.
    static std::unique_ptr<SqliteDatabase> Open(const std::string& path, int flags,
                                                std::string& error);
    ~SqliteDatabase() override;

    std::unique_ptr<StatementBackend> Prepare(std::string_view sql) override;
    void Execute(std::string_view sql) override;
    void Begin(bool write) override;
    void Commit() override;
    void Rollback() noexcept override;
    std::string TypeName(ColumnType type) const override;
    bool QueryReadOnly(std::string_view sql, uint32_t maxRetrieve, uint32_t timeLimitSeconds,
                       std::vector<QueryRow>& rows, uint32_t& matches, Status& status) override;

    sqlite3* Handle() const { return db_; }

  private:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace qz::rpc

#endif

// Small owning wrappers over SQLite statements; a failure throws EngineError, which every entry
// point of the engine turns into a status entry.
#ifndef QZ_PLATFORM_ENGINE_SQL_H
#define QZ_PLATFORM_ENGINE_SQL_H

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz::rpc {

// A failure inside the engine: the catalog message number and what it is about.
struct EngineError {
    int32_t number;
    std::string appended;
};

[[noreturn]] void ThrowDatabase(sqlite3* db, std::string_view what);

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value);
    Statement& Bind(int index, std::string_view value);
    Statement& BindNull(int index);
    // true for a row, false when done.
    bool Step();
    void Reset();

    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const;
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    sqlite3_stmt* Raw() const { return stmt_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void Execute(sqlite3* db, const char* sql);

// A write transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    void Commit();

  private:
    sqlite3* db_;
    bool open_ = true;
};

// A name quoted as an SQL identifier ("T12", "C536870913" need none, but say so anyway).
std::string QuoteIdentifier(std::string_view name);

}  // namespace qz::rpc

#endif

// Small owning wrappers over the statements and transactions of a server database; a failure
// throws EngineError, which every entry point of the engine turns into a status entry.
#ifndef QZ_PLATFORM_ENGINE_SQL_H
#define QZ_PLATFORM_ENGINE_SQL_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Database.h"

namespace qz::rpc {

class Statement {
  public:
    Statement(Database& db, std::string_view sql) : stmt_(db.Prepare(sql)) {}
    // A query of many rows, read a batch at a time (see Database::PrepareLarge).
    struct ManyRows {};
    Statement(Database& db, std::string_view sql, ManyRows) : stmt_(db.PrepareLarge(sql)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value) {
        stmt_->BindInt(index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view value) {
        stmt_->BindText(index, value, false);
        return *this;
    }
    // The text lives until the statement next steps or resets: it is not copied.
    Statement& BindStable(int index, std::string_view value) {
        stmt_->BindText(index, value, true);
        return *this;
    }
    Statement& BindReal(int index, double value) {
        stmt_->BindReal(index, value);
        return *this;
    }
    Statement& BindNull(int index) {
        stmt_->BindNull(index);
        return *this;
    }
    // true for a row, false when done.
    bool Step() { return stmt_->Step(); }
    void Reset() { stmt_->Reset(); }
    int64_t Changes() const { return stmt_->Changes(); }

    int ColumnCount() const { return stmt_->ColumnCount(); }
    ValueKind Kind(int column) const { return stmt_->Kind(column); }
    int64_t Int(int column) const { return stmt_->Int(column); }
    double Real(int column) const { return stmt_->Real(column); }
    std::string_view TextView(int column) const { return stmt_->Text(column); }
    std::string Text(int column) const { return std::string(stmt_->Text(column)); }
    bool IsNull(int column) const { return stmt_->Kind(column) == ValueKind::kNull; }

  private:
    std::unique_ptr<StatementBackend> stmt_;
};

inline void Execute(Database& db, std::string_view sql) {
    db.Execute(sql);
}

// A write transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Database& db, bool write = true) : db_(db) { db.Begin(write); }
    ~Transaction() {
        if (open_) db_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        db_.Commit();
        open_ = false;
    }

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace qz::rpc

#endif

// Statement, transaction and error helpers of the engine's SQLite storage.
#include "Sql.h"

#include "qzcatalog.h"

namespace qz::rpc {

// Builds the thrown text from the caller's phrase, a colon and SQLite's latest message for the
// connection, for example "binding: datatype mismatch". With a null handle the tail is "no
// database".
void ThrowDatabase(sqlite3* db, std::string_view what) {
    std::string appended(what);
    appended += ": ";
    appended += db ? sqlite3_errmsg(db) : "no database";
    throw EngineError{QZ_MSG_DATABASE, appended};
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // Only the first statement in `sql` is compiled. The tail pointer is passed as null, so any
    // text after that statement is neither run nor reported.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        ThrowDatabase(db, "preparing a statement");
    }
}

Statement& Statement::Bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) ThrowDatabase(db_, "binding");
    return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the view may end as soon
    // as Bind returns.
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        ThrowDatabase(db_, "binding");
    }
    return *this;
}

Statement& Statement::BindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) ThrowDatabase(db_, "binding");
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowDatabase(db_, "running a statement");
}

// Reset rewinds the statement for another run. clear_bindings puts every parameter back to NULL,
// so the next run carries no value from the last one.
void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Unlike Statement, sqlite3_exec runs every statement in `sql` in turn. The error text SQLite
// allocates is copied into the exception and freed with sqlite3_free before the throw.
void Execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw EngineError{QZ_MSG_DATABASE, text};
    }
}

// BEGIN IMMEDIATE takes the write lock now rather than at the first write, so a busy file fails
// here and not midway through the work.
Transaction::Transaction(sqlite3* db) : db_(db) {
    Execute(db, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // The result is ignored because a destructor must not throw.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    Execute(db_, "COMMIT");
    open_ = false;
}

// Wraps the name in double quotes and doubles each embedded quote, so a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace qz::rpc
